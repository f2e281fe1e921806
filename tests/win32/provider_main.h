// The program of a provider's Windows test: run with `keys`, the provider on the keys attached to
// this machine (a test of its own, which skips where there are none); run without, the checks
// that need no key.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "attached_keys.h"
#include "exchange_limits.h"
#include "wintest.h"

namespace attached {

template <typename Provider>
int ProviderTestMain(int argc, char** argv, std::vector<std::string> (*keys)(), const char* whyNone,
                     void (*withoutKeys)()) {
    if (argc > 1 && std::strcmp(argv[1], "keys") == 0) {
        // Every attached key is listed, and opens.
        CheckProviderOnKeys<Provider>(keys(), TSP_PATH_LIST_SIZE, whyNone);
    } else {
        withoutKeys();
    }
    return wintest::Finish();
}

}  // namespace attached
