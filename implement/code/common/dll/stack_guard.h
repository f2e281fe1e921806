// The stack guard's value before it is seeded: the default cookie of Microsoft's toolchain, which
// the Windows loader recognises and replaces where it seeds cookies itself.
#pragma once

#define GANDREL_UNSEEDED_COOKIE 0xBB40E64Eu
