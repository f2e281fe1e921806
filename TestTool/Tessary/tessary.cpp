#include "tessary.h"

#include "platform.h"

GANDREL_EXPORT int __cdecl QOR_Gandrel(char* szVersion) {
    // The update tool always passes a text; a null one is refused rather than written through.
    if (!szVersion) return -1;
    const std::uint32_t nInstalled = ReadDisplayVersion();
    // Nothing is written before the first dot, nor at all without one: a caller may hand in a
    // text it cannot have written to, such as a literal.
    char* pOut = szVersion;
    while (*pOut && *pOut != '.') ++pOut;
    if (*pOut) {
        for (const char* pIn = pOut; *pIn; ++pIn)
            if (*pIn != '.') *pOut++ = *pIn;
        *pOut = '\0';
    }
    const std::uint32_t nOffered = ParseAutoBase(szVersion);
    if (nInstalled == nOffered) return 0;
    return nInstalled < nOffered ? 1 : -1;
}
