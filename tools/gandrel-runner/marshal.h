// One served call on its way from a thunk to gandrel-sim and back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "buffer_probe.h"
#include "call_codec.h"
#include "wire_client.h"

namespace runner {

using bridge::Fn;

// One call on its way to gandrel-sim, its arguments in the order and of the kinds the wire
// names (served_calls.h). A buffer the system could not probe fails the call with
// ERROR_NOACCESS before anything leaves the process, as the system fails it.
class Marshal {
public:
    explicit Marshal(Fn fn) : m_fn(fn), m_lastError(GetLastError()) {}
    Marshal& Dword(DWORD v) { return Put(bridge::Dword(v)); }
    Marshal& Handle(const void* h) {
        return Put(bridge::Handle(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(h))));
    }
    // The runner's id of the caller's OVERLAPPED (overlapped_transfers.h).
    Marshal& Overlapped(std::uint32_t id) { return Put(bridge::Overlapped(id)); }
    Marshal& In(const void* p, std::size_t n) { return Put(bridge::In(Probe(p, n, false), n)); }
    Marshal& InOut(void* p, std::size_t n) {
        void* q = const_cast<void*>(Probe(p, n, true));
        return Put(bridge::InOut(q, n));
    }
    // A buffer the call reads, and writes only when write: what the call writes otherwise stays
    // with gandrel-sim.
    Marshal& InOut(void* p, std::size_t n, bool write) {
        if (write) return InOut(p, n);
        return Put(bridge::InOut(Probe(p, n, false), n, nullptr));
    }
    Marshal& Out(void* p, std::size_t n) { return Put(bridge::Out(const_cast<void*>(Probe(p, n, true)), n)); }
    Marshal& Text(const char* text) {
        if (!text) return Put(bridge::Text(nullptr, 0));
        const long n = TextLength(text);
        if (n < 0) m_bad = true;
        return Put(bridge::Text(n < 0 ? "" : text, n < 0 ? 0 : static_cast<std::size_t>(n)));
    }
    Marshal& ReplyWord() { return Put(bridge::ReplyWord()); }
    Marshal& ReplyEnded() { return Put(bridge::ReplyEnded()); }
    bool Bad() const { return m_bad; }
    // Makes the call; the reply's outputs are in the caller's buffers, its Word values in Got().
    bridge::Reply Go() {
        bridge::Writer w(bridge::Msg::Call);
        std::string refusal;
        if (!bridge::EncodeCall(m_fn, m_lastError, m_values.data(), m_values.size(), &w, &refusal)) Fatal(refusal);
        bridge::Reader r = Exchange(w);
        bridge::Reply reply;
        if (!bridge::DecodeReply(r, m_fn, m_values.data(), m_values.size(), &reply, &refusal)) Fatal(refusal);
        return reply;
    }
    DWORD Got(std::size_t i) const { return m_values[i].word; }
    // The call's result as T, with the last error it left; ERROR_NOACCESS and FALSE without
    // making it when a buffer could not be probed.
    template <typename T>
    T Result();

private:
    Marshal& Put(const bridge::Value& v) {
        m_values.push_back(v);
        return *this;
    }
    const void* Probe(const void* p, std::size_t n, bool write) {
        if (p && !Accessible(p, n, write)) m_bad = true;
        return m_bad ? nullptr : p;
    }
    Fn m_fn;
    DWORD m_lastError;
    std::vector<bridge::Value> m_values;
    bool m_bad = false;
};

// The result of a call, with the last error it left.
template <typename T>
inline T Answer(const bridge::Reply& r) {
    SetLastError(r.error);
    return static_cast<T>(r.result);
}

inline BOOL NoAccess() {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
}

template <typename T>
T Marshal::Result() {
    if (m_bad) return static_cast<T>(NoAccess());
    return Answer<T>(Go());
}

}  // namespace runner
