// The SetupAPI walk over the present device interfaces of one class, shared by the providers
// that find their keys that way (HID, mass storage), and the append of a path to the path list
// a provider's EnumDevice fills.
#pragma once

#include <cstddef>
#include <type_traits>

#include "tsp_base.h"

// How one walk ended.
struct TInterfaceWalk {
    int nKept;         // paths the visitor kept
    bool bHadSet;      // SetupDiGetClassDevsA gave an information set
    bool bReleased;    // SetupDiDestroyDeviceInfoList released it again
    bool bEnumFailed;  // the walk ended on a failed SetupDiEnumDeviceInterfaces (dwError is its error)
    DWORD dwError;     // the error that ended the walk: ERROR_NO_MORE_ITEMS at the end of the list
};

// What EnumDevice returns for a walk: the paths kept, but 0 when there was no information set or
// it could not be released (paths already written stay where they are).
inline int WalkCount(const TInterfaceWalk& walk) { return walk.bHadSet && walk.bReleased ? walk.nKept : 0; }

// Called with each interface path, NUL-terminated, non-empty and shorter than TSP_PATH_SIZE
// characters (longer ones are skipped: no device name could hold them). The text lives only for
// the call. Returns true when the caller kept the path, which counts it.
typedef bool (*TInterfaceVisitor)(const char* szDevicePath, void* pContext);

// Walks the present interfaces of guidClass (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) by index from
// 0 until SetupDiEnumDeviceInterfaces fails (ERROR_NO_MORE_ITEMS at the end of the list), a
// detail query fails other than with ERROR_INSUFFICIENT_BUFFER on the size query, or a detail
// record cannot be allocated (ERROR_NOT_ENOUGH_MEMORY); then releases the set.
TInterfaceWalk WalkPresentInterfaces(const GUID& guidClass, TInterfaceVisitor pfnVisit, void* pContext);

// The same with any callable bool(const char*), e.g. a lambda.
template <typename F>
TInterfaceWalk WalkPresentInterfaces(const GUID& guidClass, F&& visit) {
    typedef typename std::remove_reference<F>::type Visitor;
    return WalkPresentInterfaces(
        guidClass,
        [](const char* szDevicePath, void* pContext) -> bool {
            return (*static_cast<Visitor*>(pContext))(szDevicePath);
        },
        const_cast<void*>(static_cast<const void*>(&visit)));
}

// Appends szPath and its NUL to the path list szOut of cbOut bytes, at *pnUsed, and moves
// *pnUsed past it. A path that does not fit whole is not written: returns false.
bool AppendDevicePath(char* szOut, std::size_t cbOut, std::size_t* pnUsed, const char* szPath);
