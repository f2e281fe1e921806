/* An executable linked without the loader's mitigations, without relocations and with a link
   time, for pe_check's self-test: the checks must catch what a changed linker default or a stray
   flag would drop (an executable, because a linker keeps relocations in a DLL regardless). */
int main(void) { return 0; }
