// The base of what owns a file, a folder, a lock or a thread: never copied, so that it is
// released once.
#pragma once

namespace tools {

class NoCopy {
public:
    NoCopy(const NoCopy&) = delete;
    NoCopy& operator=(const NoCopy&) = delete;

protected:
    NoCopy() = default;
    ~NoCopy() = default;
};

}  // namespace tools
