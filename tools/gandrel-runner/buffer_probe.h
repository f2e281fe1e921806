// Probing the caller's memory as the system does before it touches a buffer.
#pragma once

#include <windows.h>

#include <cstddef>

namespace runner {

// How the memory is asked about: VirtualQuery, or a stand-in that counts for the tests.
typedef SIZE_T(WINAPI* MemoryQuery)(LPCVOID, PMEMORY_BASIC_INFORMATION, SIZE_T);

// Whether the caller's memory can be read (or written) for n bytes.
bool Accessible(const void* p, std::size_t n, bool write);
// The length of a text the caller passed, found without reading past readable memory; -1 when
// it does not end inside it (a null pointer included). Asks once for each region the text
// reaches into, not once a byte.
long TextLength(const char* text, MemoryQuery query = VirtualQuery);

}  // namespace runner
