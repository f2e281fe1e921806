// A small test harness for the Windows tests under Wine: checks report file and line, and the
// program ends with the counts and a non-zero exit code when any check failed.
#pragma once

#include <cstdio>
#include <cstring>

namespace wintest {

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

inline int Finish() {
    std::printf("%d passed, %d failed\n", Passed(), Failed());
    return Failed() == 0 ? 0 : 1;
}

}  // namespace wintest

#define CHECK(expr) wintest::Check((expr), #expr, __FILE__, __LINE__)
#define CHECK_EQ(a, b) wintest::CheckEq((a), (b), #a, #b, __FILE__, __LINE__)
#define CHECK_STR(a, b) wintest::CheckStr((a), (b), #a, #b, __FILE__, __LINE__)
