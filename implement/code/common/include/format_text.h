// snprintf as C99 gives it (always terminated, the whole text's length returned), on each
// platform's own C runtime: on Windows msvcrt's formatter, so that the DLLs carry no formatter
// of the compiler's runtime. Only the conversions every msvcrt.dll knows (%d %u %x %X %s, flags,
// widths) may be used.
#pragma once

#include <cstdarg>
#include <cstddef>

// The compiler checks a printf-style format against its arguments (the trace routines use it too).
#if defined(__GNUC__)
#define GANDREL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define GANDREL_PRINTF(f, a)
#endif

int FormatText(char* szOut, std::size_t cchOut, const char* szFormat, ...) GANDREL_PRINTF(3, 4);
int FormatTextV(char* szOut, std::size_t cchOut, const char* szFormat, va_list args);
