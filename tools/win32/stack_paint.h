// Painting a thread's stack below the caller, to read a call's high-water mark afterwards: for the
// runner's measure of CheckKeyExist with keys and for the Windows test of it without.
#pragma once

#include <windows.h>

#include <cstring>

namespace win32 {

// From the top down, page by page, so that each page's guard is met in order and the stack grows.
__attribute__((noinline)) inline void PaintStack(unsigned char* top, unsigned char* bottom, unsigned char paint) {
    const UINT_PTR page = 4096;
    for (unsigned char* p = top; p > bottom;) {
        unsigned char* const pageStart =
            reinterpret_cast<unsigned char*>(reinterpret_cast<UINT_PTR>(p - 1) & ~(page - 1));
        unsigned char* const from = pageStart < bottom ? bottom : pageStart;
        std::memset(from, paint, static_cast<SIZE_T>(p - from));
        p = from;
    }
}

}  // namespace win32
