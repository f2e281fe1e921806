// Whole reads and writes on a descriptor (pipes to the runner, the prefix journal, standard
// error), through interruptions and short counts.
#pragma once

#include <cstddef>

namespace windows_side {

bool WriteAll(int fd, const void* data, std::size_t size);
// *got: how many bytes came, also when the stream ended first.
bool ReadFully(int fd, void* data, std::size_t size, std::size_t* got = nullptr);

}  // namespace windows_side
