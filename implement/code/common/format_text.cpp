#include "format_text.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
namespace {

// Longer texts than this are not measured: a cut text then reports the area's size, which still
// tells the caller that it was cut.
const std::size_t kMeasuredMax = 1u << 20;

}  // namespace
#endif

int FormatTextV(char* szOut, std::size_t cchOut, const char* szFormat, va_list args) {
#ifdef _WIN32
    // msvcrt's _vsnprintf leaves a text that fills the area exactly unterminated and answers -1
    // for one that does not fit; the whole length is then found by formatting again into larger
    // heap areas (msvcrt's _vscprintf would need a compiler runtime wrapper for old Windows).
    va_list again;
    va_copy(again, args);
    int n = cchOut ? _vsnprintf(szOut, cchOut, szFormat, args) : -1;
    if (cchOut && (n < 0 || static_cast<std::size_t>(n) >= cchOut)) szOut[cchOut - 1] = '\0';
    for (std::size_t cb = cchOut < 128 ? 256 : 2 * cchOut; n < 0 && cb <= kMeasuredMax; cb *= 2) {
        char* pArea = static_cast<char*>(std::malloc(cb));
        if (!pArea) break;
        va_list once;
        va_copy(once, again);
        const int nWhole = _vsnprintf(pArea, cb, szFormat, once);
        va_end(once);
        std::free(pArea);
        if (nWhole >= 0 && static_cast<std::size_t>(nWhole) < cb) n = nWhole;
    }
    va_end(again);
    if (n < 0 && cchOut) n = cchOut > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cchOut);
    return n;
#else
    return std::vsnprintf(szOut, cchOut, szFormat, args);
#endif
}

int FormatText(char* szOut, std::size_t cchOut, const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    const int n = FormatTextV(szOut, cchOut, szFormat, args);
    va_end(args);
    return n;
}
