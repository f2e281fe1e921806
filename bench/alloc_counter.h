// Counts heap allocations made in this program (operator new, malloc, calloc, and realloc when
// it allocates afresh), so benchmarks can report allocations per operation. Allocations made on
// a thread while it is inside an Excluded scope are counted apart: the benchmarks wrap every
// call into the simulated Windows in one, so that what the platform allocates is not charged to
// the libraries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace alloc_counter {

// Every allocation in the process so far.
std::uint64_t Count();
// Those made inside an Excluded scope.
std::uint64_t ExcludedCount();
// Count() - ExcludedCount(): what the code outside the scopes allocated.
inline std::uint64_t OwnCount() { return Count() - ExcludedCount(); }

// Records the sizes of the allocations made outside Excluded scopes, up to the first 4096,
// from StartRecording until StopRecording, which returns them in order.
void StartRecording();
std::vector<std::size_t> StopRecording();

// Scopes nest; only the outermost one on a thread matters.
class Excluded {
public:
    Excluded();
    ~Excluded();
    Excluded(const Excluded&) = delete;
    Excluded& operator=(const Excluded&) = delete;
    // Whether the calling thread is inside a scope.
    static bool Active();
};

}  // namespace alloc_counter
