// The second process of unit_test_lock, started from beside it:
//   lock_child contend <base name> <mapping name> <passes>   exit code: overlaps seen (100: failure)
//   lock_child abandon <base name>                           ends while owning the lock (exit 0)
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "lock_contend.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "contend") == 0) {
        HANDLE hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, argv[3]);
        if (!hMapping) return 100;
        auto* shared = static_cast<LockShared*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LockShared)));
        if (!shared) return 100;
        const int nOverlaps = Contend(shared, argv[2], std::atoi(argv[4]));
        UnmapViewOfFile(shared);
        CloseHandle(hMapping);
        return nOverlaps < 0 ? 100 : nOverlaps;
    }
    if (argc == 3 && std::strcmp(argv[1], "abandon") == 0) {
        TNamedMutex* lock = new TNamedMutex;
        if (AcquireLock(*lock, argv[2]) != kLockDone || lock->Wait() != kLockDone) return 100;
        // No Release, no destructor: the process ends owning the lock.
        ExitProcess(0);
    }
    return 101;
}
