#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform.h"

void LiveTrace(int nDepth, const char* szFormat, ...) {
    char szLine[kTraceLineSize];
    std::memset(szLine, 0, sizeof szLine);
    // Room for the message ends two bytes early: the line feed and the NUL always fit.
    const int nLast = kTraceLineSize - 2;
    int nLen = std::snprintf(szLine, nLast + 1, "[%d-%ld] ", static_cast<int>(GetCurrentProcessId()),
                             static_cast<long>(GetCurrentThreadId()));
    if (nLen < 0) nLen = 0;
    if (nLen > nLast) nLen = nLast;
    for (int i = 0; i < nDepth && nLen + 6 <= nLast; ++i) {
        std::memcpy(szLine + nLen, "      ", 6);
        nLen += 6;
    }
    if (szFormat && nLen < nLast) {
        va_list args;
        va_start(args, szFormat);
        const int nMsg = std::vsnprintf(szLine + nLen, static_cast<std::size_t>(nLast - nLen + 1), szFormat, args);
        va_end(args);
        if (nMsg > 0) nLen += nMsg < nLast - nLen ? nMsg : nLast - nLen;
    }
    szLine[nLen] = '\n';
    szLine[nLen + 1] = '\0';
    OutputDebugStringA(szLine);
}

void SilentTrace(int, const char*, ...) {}
