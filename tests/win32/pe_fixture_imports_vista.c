/* Imports GetTickCount64, which Windows XP does not have: what the allowed-imports check must refuse. */
#include <windows.h>

int main(void) { return (int)(GetTickCount64() & 1u); }
