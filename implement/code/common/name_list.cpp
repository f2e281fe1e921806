#include "name_list.h"

#include <cstring>

namespace {

// strnlen, which Windows XP's msvcrt.dll does not have.
std::size_t BoundedLength(const char* sz, std::size_t nMax) {
    const void* pEnd = std::memchr(sz, '\0', nMax);
    return pEnd ? static_cast<std::size_t>(static_cast<const char*>(pEnd) - sz) : nMax;
}

}  // namespace

TNameListReader::TNameListReader(const char* pArea, std::size_t cbArea, int nCount)
    : m_pArea(pArea), m_cbArea(pArea ? cbArea : 0), m_nPos(0), m_nLeft(nCount) {}

bool TNameListReader::Next(const char** ppName, std::size_t* pnLength) {
    if (m_nLeft <= 0 || m_nPos >= m_cbArea) return false;
    const std::size_t nRest = m_cbArea - m_nPos;
    const std::size_t nLength = BoundedLength(m_pArea + m_nPos, nRest);
    if (nLength == nRest) return false;
    *ppName = m_pArea + m_nPos;
    *pnLength = nLength;
    m_nPos += nLength + 1;
    --m_nLeft;
    return true;
}

TNameListWriter::TNameListWriter(char* pArea, std::size_t cbArea, std::size_t nUsed)
    : m_pArea(pArea), m_cbArea(pArea ? cbArea : 0), m_nUsed(nUsed) {}

bool TNameListWriter::Append(const char* pFirst, std::size_t nFirst, const char* pSecond, std::size_t nSecond) {
    if (m_nUsed > m_cbArea) return false;
    const std::size_t nRoom = m_cbArea - m_nUsed;
    if (nFirst >= nRoom || nSecond >= nRoom - nFirst) return false;
    if (nFirst) std::memcpy(m_pArea + m_nUsed, pFirst, nFirst);
    if (nSecond) std::memcpy(m_pArea + m_nUsed + nFirst, pSecond, nSecond);
    m_pArea[m_nUsed + nFirst + nSecond] = '\0';
    m_nUsed += nFirst + nSecond + 1;
    return true;
}

bool TNameListWriter::AppendText(const char* szText) {
    if (!szText || m_nUsed > m_cbArea) return false;
    const std::size_t nRoom = m_cbArea - m_nUsed;
    const std::size_t nLength = BoundedLength(szText, nRoom);
    return nLength < nRoom && Append(szText, nLength);
}
