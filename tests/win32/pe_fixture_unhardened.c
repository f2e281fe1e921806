/* An executable linked without the loader's mitigations, without relocations and with a link
   time, for pe_check's self-test: the checks must catch what a changed linker default or a stray
   flag would drop (an executable, because a linker keeps relocations in a DLL regardless). It is
   built without stack protection, and it links a structured exception handler into the chain at
   %fs:0 as SEH code does, for the self-test of no_seh_frames.sh. It is read, never run. */
static int __cdecl handler(void* record, void* frame, void* context, void* dispatcher) {
    (void)record;
    (void)frame;
    (void)context;
    (void)dispatcher;
    return 1; /* ExceptionContinueSearch */
}

static void with_handler(void) {
    void* registration[2] = {0, (void*)handler};
    __asm__ volatile("movl %%fs:0, %%eax\n\t"
                     "movl %%eax, (%0)\n\t"
                     "movl %0, %%fs:0\n\t"
                     "movl (%0), %%eax\n\t"
                     "movl %%eax, %%fs:0"
                     :
                     : "r"(registration)
                     : "eax", "memory");
}

int main(void) {
    with_handler();
    return 0;
}
