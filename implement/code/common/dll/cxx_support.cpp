// What the C++ library's templates call when they would throw, for a program built without
// exceptions (gandrel-probe): each ends the process, as an exception nobody catches would. With
// these defined here, none of libstdc++'s throwing code, and so none of its exception machinery,
// unwinder or threading runtime, is linked.
#ifdef _WIN32
#include <cstdlib>

namespace std {
[[noreturn]] void __throw_bad_exception() { abort(); }
[[noreturn]] void __throw_bad_alloc() { abort(); }
[[noreturn]] void __throw_bad_array_new_length() { abort(); }
[[noreturn]] void __throw_bad_cast() { abort(); }
[[noreturn]] void __throw_bad_typeid() { abort(); }
[[noreturn]] void __throw_logic_error(const char*) { abort(); }
[[noreturn]] void __throw_domain_error(const char*) { abort(); }
[[noreturn]] void __throw_invalid_argument(const char*) { abort(); }
[[noreturn]] void __throw_length_error(const char*) { abort(); }
[[noreturn]] void __throw_out_of_range(const char*) { abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { abort(); }
[[noreturn]] void __throw_runtime_error(const char*) { abort(); }
[[noreturn]] void __throw_range_error(const char*) { abort(); }
[[noreturn]] void __throw_overflow_error(const char*) { abort(); }
[[noreturn]] void __throw_underflow_error(const char*) { abort(); }
[[noreturn]] void __throw_bad_function_call() { abort(); }
// A failed check of the library's assertions. Declared noreturn by libstdc++ in the GNU spelling,
// which clang does not let a later [[noreturn]] follow.
__attribute__((noreturn)) void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { abort(); }
}  // namespace std
#endif
