#include "wine_functions.h"

namespace runner {

namespace {

template <typename F>
void Take(HMODULE k, const char* name, F* f) {
    *f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(k, name)));
}

}  // namespace

Wine::Wine() {
    HMODULE k = GetModuleHandleA("kernel32.dll");
#define RUNNER_TAKE_WINE_FUNCTION(name) Take(k, #name, &(name));
    RUNNER_WINE_FUNCTIONS(RUNNER_TAKE_WINE_FUNCTION)
#undef RUNNER_TAKE_WINE_FUNCTION
    InitializeCriticalSection(&lock);
}

Wine g_wine;

}  // namespace runner
