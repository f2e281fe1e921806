// The stack guard of the shipped images. Its value before it is seeded is the default cookie of
// Microsoft's toolchain, which the Windows loader recognises and replaces where it seeds the
// cookie that an image's load configuration names (common/dll/load_config.cpp).
#pragma once

#define GANDREL_UNSEEDED_COOKIE 0xBB40E64Eu

// Seeds the guard unless the loader did. Called before any protected function of the image runs.
extern "C" void GandrelSeedStackGuard(void);
