// The stack guard of a shipped program (gandrel-probe): seeded by the first constructor that
// runs, before main and before any protected function of ours. A program starts outside the
// loader lock, so a constructor may call Windows here.
#ifdef _WIN32
#include "stack_guard.h"

namespace {

__attribute__((constructor(101), no_stack_protector, used)) void SeedProgramGuard() { GandrelSeedStackGuard(); }

}  // namespace
#endif
