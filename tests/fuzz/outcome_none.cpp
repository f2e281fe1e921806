// Under libFuzzer an input's outcome is not kept: only crashes and aborts count.
#include "fuzz_outcome.h"

void FuzzOutcome(const char*, ...) {}
