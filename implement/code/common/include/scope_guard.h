// Cleanup that no way out of a scope can skip: the guard runs its action when the scope ends,
// unless what it guards was handed on (Dismiss). An open path then has one cleanup and one
// hand-off instead of a copy of its cleanup at every early return.
#pragma once

#include <utility>

template <typename F>
class TScopeGuard {
public:
    explicit TScopeGuard(F fnAction) : m_fnAction(std::move(fnAction)), m_bActive(true) {}
    ~TScopeGuard() {
        if (m_bActive) m_fnAction();
    }
    TScopeGuard(const TScopeGuard&) = delete;
    TScopeGuard& operator=(const TScopeGuard&) = delete;

    void Dismiss() { m_bActive = false; }

private:
    F m_fnAction;
    bool m_bActive;
};

// auto closeHandle = OnScopeExit([&] { CloseHandle(hHandle); });
template <typename F>
TScopeGuard<F> OnScopeExit(F fnAction) {
    return TScopeGuard<F>(std::move(fnAction));
}
