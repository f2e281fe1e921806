#include "wire_client.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace runner {
namespace {

HANDLE g_in = INVALID_HANDLE_VALUE;
HANDLE g_out = INVALID_HANDLE_VALUE;
CRITICAL_SECTION g_sendLock;
CRITICAL_SECTION g_callLock;
bool g_locksReady = false;

void InitLocks() {
    if (g_locksReady) return;
    InitializeCriticalSection(&g_sendLock);
    InitializeCriticalSection(&g_callLock);
    g_locksReady = true;
}

bool WriteAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(g_out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

bool ReadAll(std::uint8_t* p, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!ReadFile(g_in, p + done, static_cast<DWORD>(size - done), &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

[[noreturn]] void Broken() {
    std::fprintf(stderr, "gandrel-runner: the wire to gandrel-sim broke\n");
    std::fflush(stderr);
    ExitProcess(3);
}

}  // namespace

void UseStandardHandlesAsWire() {
    InitLocks();
    g_in = GetStdHandle(STD_INPUT_HANDLE);
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
}

bool OpenWire() {
    InitLocks();
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &g_in, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &g_out, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    // The C runtime's standard output, which every DLL of the process shares, now goes to
    // standard error; the wire keeps the duplicated handles.
    std::fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return true;
}

void Send(const bridge::Writer& message) {
    const std::vector<std::uint8_t> bytes = message.Frame();
    EnterCriticalSection(&g_sendLock);
    const DWORD error = GetLastError();
    const bool ok = WriteAll(bytes);
    SetLastError(error);
    LeaveCriticalSection(&g_sendLock);
    if (!ok) Broken();
}

bridge::Reader Receive() {
    const DWORD error = GetLastError();
    std::uint8_t head[4];
    if (!ReadAll(head, 4)) Broken();
    const std::uint32_t n = bridge::FrameLength(head);
    if (n == 0) Broken();
    std::vector<std::uint8_t> body(n);
    if (!ReadAll(body.data(), n)) Broken();
    SetLastError(error);
    return bridge::Reader(std::move(body));
}

bridge::Reader Exchange(const bridge::Writer& call) {
    // One call at a time owns the reply stream.
    EnterCriticalSection(&g_callLock);
    Send(call);
    bridge::Reader reply = Receive();
    LeaveCriticalSection(&g_callLock);
    if (reply.Type() != bridge::Msg::Reply) Broken();
    return reply;
}

void Fatal(const std::string& text, bridge::AloneReason alone) {
    if (g_out == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "gandrel-runner: %s\n", text.c_str());
        std::fflush(stderr);
    } else {
        const bridge::Writer w = bridge::Encode(bridge::FatalMessage{alone, text});
        EnterCriticalSection(&g_sendLock);
        WriteAll(w.Frame());
    }
    ExitProcess(3);
}

}  // namespace runner
