#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace probe {
namespace {

// Both threads write whole lines; this keeps a trace line from splitting one of the probe's.
struct PrintLock {
    CRITICAL_SECTION cs;
    PrintLock() { InitializeCriticalSection(&cs); }
};
PrintLock g_lock;

void WriteLine(FILE* f, const std::string& line) {
    EnterCriticalSection(&g_lock.cs);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
    LeaveCriticalSection(&g_lock.cs);
}

// The section holds the writer's process id and then its text, cut by the writer to fit with a
// NUL: a text of kLongest bytes may have been longer.
const DWORD kBufferSize = 4096;
const std::size_t kLongest = kBufferSize - sizeof(DWORD) - 1;
const char kFlushPrefix[] = "gandrel-probe: flush ";

struct Viewer {
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE mapping = nullptr;
    HANDLE flushed = nullptr;
    const char* view = nullptr;
    TraceLineFn onLine = nullptr;
    bool running = false;
    LONG asked = 0;          // the last flush marker written (main thread only)
    volatile LONG seen = 0;  // the last flush marker the viewer received
};
Viewer g_viewer;

// One trace text as lines of its own. Bytes of 0x80 and above pass unchanged, since the
// libraries' error texts are in the machine's code page; control characters are shown escaped
// so that they cannot rewrite the terminal.
void PrintTrace(std::string text) {
    const bool cut = text.size() == kLongest;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part.back() == '\r') part.pop_back();
        std::string line = "trace: ";
        for (unsigned char c : part) {
            if (c < 0x20 && c != '\t') line += Format("\\x%02X", c);
            else if (c == 0x7F) line += "\\x7F";
            else line += static_cast<char>(c);
        }
        if (end == std::string::npos) {
            if (cut)
                line += Format(" [cut: the debugger output holds %u bytes a line]", static_cast<unsigned>(kLongest));
            WriteLine(stdout, line);
            return;
        }
        WriteLine(stdout, line);
        start = end + 1;
    }
}

bool FlushNumber(const std::string& text, LONG* pn) {
    const std::size_t n = sizeof kFlushPrefix - 1;
    if (text.compare(0, n, kFlushPrefix) != 0) return false;
    *pn = std::strtol(text.c_str() + n, nullptr, 10);
    return true;
}

DWORD WINAPI ViewDebugOutput(void*) {
    const DWORD self = GetCurrentProcessId();
    for (;;) {
        if (WaitForSingleObject(g_viewer.dataReady, INFINITE) != WAIT_OBJECT_0) return 0;
        DWORD pid;
        std::memcpy(&pid, g_viewer.view, sizeof pid);
        const char* text = g_viewer.view + sizeof pid;
        std::string s(text, strnlen(text, kBufferSize - sizeof pid));
        // The copy is taken: the next writer may go on while this line is printed.
        SetEvent(g_viewer.bufferReady);
        if (pid != self) continue;
        LONG n = 0;
        if (FlushNumber(s, &n)) {
            InterlockedExchange(&g_viewer.seen, n);
            SetEvent(g_viewer.flushed);
        } else if (g_viewer.onLine) {
            g_viewer.onLine(s);
        } else {
            PrintTrace(s);
        }
    }
}

void CloseViewer() {
    if (g_viewer.view) UnmapViewOfFile(g_viewer.view);
    for (HANDLE h : {g_viewer.bufferReady, g_viewer.dataReady, g_viewer.mapping, g_viewer.flushed})
        if (h) CloseHandle(h);
    g_viewer = Viewer();
}

}  // namespace

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s;
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        s.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return s;
}

void Print(const std::string& line) {
    FlushTrace();
    WriteLine(stdout, line);
}

void PrintError(const std::string& text) {
    FlushTrace();
    WriteLine(stderr, "gandrel-probe: " + text);
}

std::string WindowsError(DWORD code, const std::string& subject) {
    std::string s = Format("Windows error %lu", static_cast<unsigned long>(code));
    char message[512] = {0};
    // The width flag turns the message's own line breaks into blanks: the error stays one line.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD n = FormatMessageA(flags, nullptr, code, 0, message, sizeof message, nullptr);
    if (n == 0)
        n = FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), message, sizeof message,
                           nullptr);
    if (n >= sizeof message) n = sizeof message - 1;
    std::string text(message, n);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Read without its arguments, a message keeps its inserts ("Bad EXE format for %1."): each
    // one names the subject instead.
    std::string filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
            filled += subject;
        } else {
            filled += text[i];
        }
    }
    if (!filled.empty()) s += ": " + filled;
    return s;
}

std::string Escaped(const char* p, std::size_t n, std::size_t limit) {
    std::string out;
    const std::size_t shown = n < limit ? n : limit;
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '"') out += "\\\"";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += Format("\\x%02X", c);
    }
    if (n > shown) out += "...";
    return out;
}

std::string Escaped(const std::string& s, std::size_t limit) { return Escaped(s.data(), s.size(), limit); }

std::string PathShown(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) out += Format("\\x%02X", c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::string Hex(const unsigned char* p, std::size_t n, std::size_t limit) {
    std::string out;
    const std::size_t shown = n < limit ? n : limit;
    for (std::size_t i = 0; i < shown; ++i) out += Format("%02X", p[i]);
    if (n > shown) out += "...";
    return out;
}

bool StartTraceViewer(std::string* error, TraceLineFn onLine) {
    if (g_viewer.running) {
        *error = "--trace: this process receives the debugger output already";
        return false;
    }
    g_viewer.onLine = onLine;
    g_viewer.bufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    const DWORD createError = GetLastError();
    if (!g_viewer.bufferReady) {
        *error = "--trace: cannot create the event DBWIN_BUFFER_READY: " + WindowsError(createError);
        return false;
    }
    if (createError == ERROR_ALREADY_EXISTS) {
        CloseViewer();
        *error = "--trace: another debugger-output viewer is running (DBWIN_BUFFER_READY exists); close it or "
                 "leave out --trace";
        return false;
    }
    g_viewer.dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    if (g_viewer.dataReady) {
        g_viewer.mapping =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, "DBWIN_BUFFER");
    }
    if (g_viewer.mapping)
        g_viewer.view = static_cast<const char*>(MapViewOfFile(g_viewer.mapping, FILE_MAP_READ, 0, 0, kBufferSize));
    if (g_viewer.view) g_viewer.flushed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = g_viewer.flushed ? CreateThread(nullptr, 0, ViewDebugOutput, nullptr, 0, nullptr) : nullptr;
    if (!thread) {
        const DWORD lastError = GetLastError();
        CloseViewer();
        *error = "--trace: cannot receive the debugger output: " + WindowsError(lastError);
        return false;
    }
    CloseHandle(thread);
    g_viewer.running = true;
    SetEvent(g_viewer.bufferReady);
    return true;
}

void FlushTrace() {
    if (!g_viewer.running) return;
    const LONG n = ++g_viewer.asked;
    OutputDebugStringA(Format("%s%ld", kFlushPrefix, static_cast<long>(n)).c_str());
    // A writer waits at most 10 seconds for the section, so the marker arrives within that or
    // never; an earlier marker arriving late does not end this wait.
    const DWORD start = GetTickCount();
    while (InterlockedCompareExchange(&g_viewer.seen, 0, 0) < n) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= 10000) break;
        WaitForSingleObject(g_viewer.flushed, 10000 - spent);
    }
}

}  // namespace probe
