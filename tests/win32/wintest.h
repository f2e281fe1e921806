// A small test harness for the Windows tests under Wine: checks report file and line, and the
// program ends with the counts and a non-zero exit code when any check failed, or with exit code
// 77 (CTest's SKIP_RETURN_CODE) when what it tests is not on this machine.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace wintest {

// The exit code of a test that could not run here.
const int kSkipped = 77;

inline int& Passed() {
    static int n = 0;
    return n;
}
inline int& Failed() {
    static int n = 0;
    return n;
}

inline void Check(bool ok, const char* expr, const char* file, int line) {
    if (ok) {
        ++Passed();
    } else {
        ++Failed();
        std::printf("FAILED: %s:%d: %s\n", file, line, expr);
        std::fflush(stdout);
    }
}

template <typename A, typename B>
void CheckEq(const A& a, const B& b, const char* ea, const char* eb, const char* file, int line) {
    if (a == b) {
        ++Passed();
    } else {
        ++Failed();
        std::printf("FAILED: %s:%d: %s == %s (%lld vs %lld)\n", file, line, ea, eb, static_cast<long long>(a),
                    static_cast<long long>(b));
        std::fflush(stdout);
    }
}

inline void CheckStr(const char* a, const char* b, const char* ea, const char* eb, const char* file, int line) {
    if (a && b && std::strcmp(a, b) == 0) {
        ++Passed();
    } else {
        ++Failed();
        std::printf("FAILED: %s:%d: %s == %s (\"%s\" vs \"%s\")\n", file, line, ea, eb, a ? a : "(null)",
                    b ? b : "(null)");
        std::fflush(stdout);
    }
}

inline std::string& SkipReason() {
    static std::string why;
    return why;
}

// What the test is about is not on this machine: it ends as skipped (unless a check failed).
inline void Skip(const char* why) { SkipReason() = why; }

// Checks that hold only on a machine without what this one has: said, and left out.
inline void SkipPart(const char* what) {
    std::printf("skipped here: %s\n", what);
    std::fflush(stdout);
}

inline int Finish() {
    std::printf("%d passed, %d failed\n", Passed(), Failed());
    if (Failed() != 0) return 1;
    if (SkipReason().empty()) return 0;
    std::printf("skipped: %s\n", SkipReason().c_str());
    return kSkipped;
}

// A file in the folder of this program.
inline std::string Beside(const char* file) {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1) + file;
}

}  // namespace wintest

#define CHECK(expr) wintest::Check((expr), #expr, __FILE__, __LINE__)
#define CHECK_EQ(a, b) wintest::CheckEq((a), (b), #a, #b, __FILE__, __LINE__)
#define CHECK_STR(a, b) wintest::CheckStr((a), (b), #a, #b, __FILE__, __LINE__)
