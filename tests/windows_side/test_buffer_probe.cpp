// The runner's TextLength on real Windows memory (under Wine): a text is scanned region by
// region, asking the system once for each region it reaches into, and one that runs into memory
// it cannot read (no access, a guard page, reserved only) or starts at a null pointer is refused
// without touching that memory.
#include <windows.h>

#include <cstring>

#include "buffer_probe.h"
#include "wintest.h"

namespace {

int g_queries = 0;

SIZE_T WINAPI CountingQuery(LPCVOID p, PMEMORY_BASIC_INFORMATION mbi, SIZE_T n) {
    ++g_queries;
    return VirtualQuery(p, mbi, n);
}

const DWORD kReservedOnly = 0;  // the second page left reserved, not committed

// Two pages of a fresh reservation (a third, reserved only, follows them), filled with 'a',
// the text's NUL at nul (none when -1), then given their protections.
struct Case {
    const char* what;
    DWORD first;
    DWORD second;
    int start;  // where the text starts, from the first page's start
    int nul;    // where its NUL is, or -1
    long length;
    int queries;
};

void Run(const Case& c, DWORD page) {
    char* base = static_cast<char*>(VirtualAlloc(nullptr, 3 * page, MEM_RESERVE, PAGE_NOACCESS));
    CHECK(base != nullptr);
    if (!base) return;
    CHECK(VirtualAlloc(base, 2 * page, MEM_COMMIT, PAGE_READWRITE) == base);
    std::memset(base, 'a', 2 * page);
    if (c.nul >= 0) base[c.nul] = '\0';
    DWORD old = 0;
    CHECK(VirtualProtect(base, page, c.first, &old));
    if (c.second == kReservedOnly) CHECK(VirtualFree(base + page, page, MEM_DECOMMIT));
    else CHECK(VirtualProtect(base + page, page, c.second, &old));

    g_queries = 0;
    const long n = runner::TextLength(base + c.start, CountingQuery);
    if (n != c.length || g_queries != c.queries)
        std::printf("FAILED: %s: length %ld (expected %ld), %d queries (expected %d)\n", c.what, n, c.length, g_queries,
                    c.queries);
    CHECK_EQ(n, c.length);
    CHECK_EQ(g_queries, c.queries);
    // The guard is still on the page: it was never touched.
    if (c.second & PAGE_GUARD) {
        MEMORY_BASIC_INFORMATION mbi;
        CHECK(VirtualQuery(base + page, &mbi, sizeof mbi) != 0);
        CHECK((mbi.Protect & PAGE_GUARD) != 0);
    }
    CHECK(VirtualFree(base, 0, MEM_RELEASE));
}

}  // namespace

int main() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const int page = static_cast<int>(si.dwPageSize);
    const DWORD rw = PAGE_READWRITE;
    const Case cases[] = {
        {"a text whose NUL is the last byte of a page, an unreadable page after it", rw, PAGE_NOACCESS, 0, page - 1,
         page - 1, 1},
        {"an empty text at the last byte of a page, an unreadable page after it", rw, PAGE_NOACCESS, page - 1, page - 1,
         0, 1},
        {"a text that crosses into a readable page of the same region", rw, rw, page - 10, page + 5, 15, 1},
        {"a text two pages long in one region", rw, rw, 0, 2 * page - 1, 2 * page - 1, 1},
        {"a text that crosses into a readable page of another region", rw, PAGE_READONLY, page - 10, page + 5, 15, 2},
        {"a text that runs into a page without access", rw, PAGE_NOACCESS, page - 10, -1, -1, 2},
        {"a text that runs into a guard page", rw, rw | PAGE_GUARD, page - 10, -1, -1, 2},
        {"a text that runs into reserved memory", rw, kReservedOnly, page - 10, -1, -1, 2},
        {"a text that runs through a readable page into reserved memory", rw, PAGE_READONLY, 0, -1, -1, 3},
        {"a text that starts on a page without access", PAGE_NOACCESS, rw, 0, page + 5, -1, 1},
    };
    for (const Case& c : cases) Run(c, static_cast<DWORD>(page));

    g_queries = 0;
    CHECK_EQ(runner::TextLength(nullptr, CountingQuery), -1L);
    CHECK_EQ(runner::TextLength(nullptr), -1L);
    // The system's own query, as the runner calls it.
    const char text[] = "Gandrel.dll";
    CHECK_EQ(runner::TextLength(text), static_cast<long>(sizeof text - 1));
    return wintest::Finish();
}
