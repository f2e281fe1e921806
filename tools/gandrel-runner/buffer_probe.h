// Probing the caller's memory as the system does before it touches a buffer.
#pragma once

#include <cstddef>

namespace runner {

// Whether the caller's memory can be read (or written) for n bytes.
bool Accessible(const void* p, std::size_t n, bool write);
// The length of a text the caller passed, found without reading past readable memory; -1 when
// it does not end inside it.
long TextLength(const char* sz);

}  // namespace runner
