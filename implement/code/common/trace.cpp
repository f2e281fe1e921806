#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_text.h"
#include "platform.h"

namespace {

// Every line the library writes is short; a caller's worker thread may have little stack, so
// only a line longer than this takes a heap area of the full line size.
const int kShortLineSize = 512;

// Builds the line in szLine (cbLine bytes, zero-filled) and returns whether the message was
// cut for want of room.
bool FormatLine(char* szLine, int cbLine, int nDepth, const char* szFormat, va_list args) {
    // Room for the message ends two bytes early: the line feed and the NUL always fit.
    const int nLast = cbLine - 2;
    int nLen = FormatText(szLine, static_cast<std::size_t>(nLast) + 1, "[%d-%ld] ",
                          static_cast<int>(GetCurrentProcessId()), static_cast<long>(GetCurrentThreadId()));
    if (nLen < 0) nLen = 0;
    if (nLen > nLast) nLen = nLast;
    for (int i = 0; i < nDepth && nLen + 6 <= nLast; ++i) {
        std::memcpy(szLine + nLen, "      ", 6);
        nLen += 6;
    }
    bool bCut = false;
    if (szFormat && nLen < nLast) {
        const int nMsg = FormatTextV(szLine + nLen, static_cast<std::size_t>(nLast - nLen) + 1, szFormat, args);
        bCut = nMsg > nLast - nLen;
        if (nMsg > 0) nLen += nMsg < nLast - nLen ? nMsg : nLast - nLen;
    }
    szLine[nLen] = '\n';
    szLine[nLen + 1] = '\0';
    return bCut;
}

}  // namespace

void LiveTrace(int nDepth, const char* szFormat, ...) {
    char szShort[kShortLineSize];
    std::memset(szShort, 0, sizeof szShort);
    va_list args;
    va_start(args, szFormat);
    const bool bLong = FormatLine(szShort, kShortLineSize, nDepth, szFormat, args);
    va_end(args);
    char* szLong = bLong ? static_cast<char*>(std::calloc(1, kTraceLineSize)) : nullptr;
    if (szLong) {
        va_start(args, szFormat);
        FormatLine(szLong, kTraceLineSize, nDepth, szFormat, args);
        va_end(args);
    }
    // Without the heap area the line goes out cut short, still with its line end.
    OutputDebugStringA(szLong ? szLong : szShort);
    std::free(szLong);
}

void SilentTrace(int, const char*, ...) {}
