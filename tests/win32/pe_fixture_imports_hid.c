/* An executable that imports hid.dll, which is not one of the KnownDLLs: what pe_check's import
   check must catch. */
#include <windows.h>

void __stdcall HidD_GetHidGuid(GUID* guid);

int main(void) {
    GUID g;
    HidD_GetHidGuid(&g);
    return (int)g.Data1 & 0;
}
