#include "fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace windows_side {

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadFully(int fd, void* data, std::size_t size, std::size_t* got) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    bool whole = true;
    while (done < size) {
        const ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (got) *got = done;
    return whole;
}

}  // namespace windows_side
