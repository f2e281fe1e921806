// Lists of NUL-ended names packed one after another in a fixed area: the device paths a provider
// lists, the device names of the device manager, the names a plug-in module lists, the module
// files found, the accepted keys. Whatever count or bytes a list comes with, it is neither read
// nor written past its area.
#pragma once

#include <cstddef>

// Walks a list: at most nCount names (none for a count of 0 or less), each ended by a NUL
// inside the area. Empty names are names too; callers for whom one ends the list stop there.
class TNameListReader {
public:
    TNameListReader(const char* pArea, std::size_t cbArea, int nCount);
    // The next name and its length; false once the count is reached or no NUL ends the rest.
    bool Next(const char** ppName, std::size_t* pnLength);

private:
    const char* m_pArea;
    std::size_t m_cbArea;
    std::size_t m_nPos;
    int m_nLeft;
};

// Appends names to a list area of cbArea bytes, of which nUsed are taken already.
class TNameListWriter {
public:
    TNameListWriter(char* pArea, std::size_t cbArea, std::size_t nUsed = 0);
    // One name made of the nFirst bytes of pFirst and the nSecond bytes of pSecond, and its NUL;
    // false, writing nothing, when it does not fit whole.
    bool Append(const char* pFirst, std::size_t nFirst, const char* pSecond = nullptr, std::size_t nSecond = 0);
    // A NUL-ended text, read no further than would fit.
    bool AppendText(const char* szText);
    std::size_t Used() const { return m_nUsed; }

private:
    char* m_pArea;
    std::size_t m_cbArea;
    std::size_t m_nUsed;
};
