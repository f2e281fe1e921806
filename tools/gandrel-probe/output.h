// gandrel-probe's output: its own lines and, with --trace, the DLLs' debugger-output lines in the
// order they happened, plus the texts every command shares (Windows errors, escaped bytes).
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

namespace probe {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line on standard output, after every trace line written before it.
void Print(const std::string& line);
// One line on standard error, "gandrel-probe: " and the text, after every trace line before it.
void PrintError(const std::string& text);

// "Windows error 126: The specified module could not be found." A message's inserts (%1, ...)
// are filled with subject, the thing the failed call was given ("it" when there is none).
std::string WindowsError(DWORD code, const std::string& subject = "it");

// Bytes as one printable line: printable ASCII as it is, '"' as \", anything else as \xNN; at
// most limit bytes are shown, then "...".
std::string Escaped(const char* p, std::size_t n, std::size_t limit = 200);
std::string Escaped(const std::string& s, std::size_t limit = 200);
// A path as one line: control characters as \xNN, everything else as it is, since paths are in
// the machine's code page.
std::string PathShown(const std::string& path);
// Upper-case hex of at most limit bytes, then "...".
std::string Hex(const unsigned char* p, std::size_t n, std::size_t limit = 64);

// Receives the debugger output as a viewer does (the DBWIN_BUFFER section and its two events),
// keeping this process's lines only, each handed to onLine on the viewer's thread (printed as
// trace lines when none is given). False, with the reason, when another viewer holds them.
typedef void (*TraceLineFn)(const std::string& line);
bool StartTraceViewer(std::string* error, TraceLineFn onLine = nullptr);
// Returns once every line this process wrote before the call has been printed.
void FlushTrace();

}  // namespace probe
