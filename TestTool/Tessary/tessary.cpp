#include "tessary.h"

#include "platform.h"

GANDREL_EXPORT int __cdecl QOR_Gandrel(char* szVersion) {
    // The update tool always passes a text; a null one is refused rather than written through.
    if (!szVersion) return -1;
    const std::uint32_t nInstalled = ReadDisplayVersion();
    char* pOut = szVersion;
    for (const char* pIn = szVersion; *pIn; ++pIn)
        if (*pIn != '.') *pOut++ = *pIn;
    *pOut = '\0';
    const std::uint32_t nOffered = ParseAutoBase(szVersion);
    if (nInstalled == nOffered) return 0;
    return nInstalled < nOffered ? 1 : -1;
}
