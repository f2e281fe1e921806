// Many processes on one key's transaction lock, through the real named mutex (TNamedMutex).
// The parent starts PROCESSES copies of itself; each opens the lock as the device manager does,
// waits for the others, then runs TRANSACTIONS transactions: Wait, check through a named file
// mapping that no other process is inside, Release. The parent reports the transactions run,
// the overlaps seen (a second process inside) and the time taken.
//   lock_contention [PROCESSES TRANSACTIONS [unlocked]]   defaults 8 200
//   lock_contention worker <base> <mapping> <index> <transactions> <locked>   (started by the parent)
// "unlocked" runs the same transactions without taking the lock, to show that the check sees
// overlaps when nothing keeps the processes apart; it fails when it sees none.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "named_mutex.h"
#include "wintest.h"

namespace {

const int kMaxProcesses = 64;

struct ContentionShared {
    volatile LONG ready;     // workers holding their lock handle, waiting for the start
    volatile LONG start;     // set by the parent once every worker is ready
    volatile LONG inside;    // workers between Wait and Release: never more than one
    volatile LONG total;     // transactions completed, by all workers
    volatile LONG overlaps;  // times a worker found another inside
    volatile LONG done[kMaxProcesses];
};

// Opens the lock as the device manager does: open, else create, which also holds a lock that
// another process made in between.
int AcquireLock(TNamedMutex& lock, const char* szBase) {
    if (lock.Open(szBase) == kLockDone) return kLockDone;
    return lock.Create(szBase);
}

ContentionShared* MapShared(HANDLE hMapping) {
    return static_cast<ContentionShared*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ContentionShared)));
}

int Worker(const char* szBase, const char* szMapping, int nIndex, int nTransactions, bool bLocked) {
    HANDLE hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, szMapping);
    if (!hMapping) return 100;
    ContentionShared* shared = MapShared(hMapping);
    if (!shared || nIndex < 0 || nIndex >= kMaxProcesses) return 100;
    TNamedMutex lock;
    if (AcquireLock(lock, szBase) != kLockDone) return 101;
    InterlockedIncrement(&shared->ready);
    while (!shared->start) Sleep(0);
    for (int i = 0; i < nTransactions; ++i) {
        if (bLocked && lock.Wait() != kLockDone) return 102;
        if (InterlockedIncrement(&shared->inside) != 1) InterlockedIncrement(&shared->overlaps);
        // A few yields inside widen the window any other process would need to barge in.
        for (int k = 0; k < 3; ++k) {
            Sleep(0);
            if (shared->inside != 1) InterlockedIncrement(&shared->overlaps);
        }
        InterlockedIncrement(&shared->total);
        InterlockedDecrement(&shared->inside);
        if (bLocked && lock.Release() != kLockDone) return 103;
    }
    InterlockedIncrement(&shared->done[nIndex]);
    UnmapViewOfFile(shared);
    CloseHandle(hMapping);
    return 0;
}

HANDLE StartWorker(const std::string& args) {
    char szSelf[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, szSelf, MAX_PATH);
    std::string cmd = "\"" + std::string(szSelf) + "\" worker " + args;
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int Parent(int nProcesses, int nTransactions, bool bLocked) {
    char szBase[128];
    std::snprintf(szBase, sizeof szBase, "DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_contention-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    char szMapping[96];
    std::snprintf(szMapping, sizeof szMapping, "Local\\gandrel-contention-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    HANDLE hMapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ContentionShared), szMapping);
    CHECK(hMapping != nullptr);
    if (!hMapping) return wintest::Finish();
    ContentionShared* shared = MapShared(hMapping);
    CHECK(shared != nullptr);
    if (!shared) return wintest::Finish();

    std::vector<HANDLE> workers;
    for (int i = 0; i < nProcesses; ++i) {
        HANDLE h = StartWorker(std::string(szBase) + " " + szMapping + " " + std::to_string(i) + " " +
                               std::to_string(nTransactions) + (bLocked ? " 1" : " 0"));
        CHECK(h != nullptr);
        if (h) workers.push_back(h);
    }
    // Timed from the moment all hold their handle, so process start-up is not counted.
    while (shared->ready < static_cast<LONG>(workers.size())) Sleep(1);
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    InterlockedExchange(&shared->start, 1);
    for (HANDLE h : workers) {
        WaitForSingleObject(h, INFINITE);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(h, &code);
        CHECK_EQ(code, 0u);
        CloseHandle(h);
    }
    QueryPerformanceCounter(&end);
    const double ms =
        1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart);
    const long expected = static_cast<long>(nProcesses) * nTransactions;
    std::printf("lock contention%s: %d processes x %d transactions = %ld run, %ld expected, overlaps %ld, %.0f ms"
                " (%.0f transactions/s)\n",
                bLocked ? "" : " without the lock", nProcesses, nTransactions, static_cast<long>(shared->total),
                expected, static_cast<long>(shared->overlaps), ms, ms > 0 ? 1000.0 * shared->total / ms : 0.0);
    CHECK_EQ(shared->total, expected);
    if (bLocked) CHECK_EQ(shared->overlaps, 0);
    else CHECK(shared->overlaps > 0);
    for (int i = 0; i < nProcesses; ++i) CHECK_EQ(shared->done[i], 1);
    UnmapViewOfFile(shared);
    CloseHandle(hMapping);
    return wintest::Finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "worker") == 0)
        return Worker(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::strcmp(argv[6], "1") == 0);
    const int nProcesses = argc >= 2 ? std::atoi(argv[1]) : 8;
    const int nTransactions = argc >= 3 ? std::atoi(argv[2]) : 200;
    const bool bLocked = !(argc >= 4 && std::strcmp(argv[3], "unlocked") == 0);
    if (nProcesses < 2 || nProcesses > kMaxProcesses || nTransactions < 1) {
        std::printf("usage: lock_contention [PROCESSES (2-%d) TRANSACTIONS [unlocked]]\n", kMaxProcesses);
        return 2;
    }
    return Parent(nProcesses, nTransactions, bLocked);
}
