// Version queries: the two records that GetVersionExA fills, told apart by their size field.
#pragma once
#include "decl_base.h"

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

#define VER_NT_WORKSTATION 0x0000001

// The members both records begin with, declared once: GetVersionExA takes either record through
// the one pointer type and fills these alike. The records stay two unrelated types, as on Windows.
#define WINSIM_OSVERSIONINFOA_MEMBERS \
    DWORD dwOSVersionInfoSize;        \
    DWORD dwMajorVersion;             \
    DWORD dwMinorVersion;             \
    DWORD dwBuildNumber;              \
    DWORD dwPlatformId;               \
    CHAR szCSDVersion[128]

// No pointers inside, so both records have their 32-bit sizes (148 and 156 bytes) here too.
struct OSVERSIONINFOA {
    WINSIM_OSVERSIONINFOA_MEMBERS;
};
typedef OSVERSIONINFOA* POSVERSIONINFOA;
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

struct OSVERSIONINFOEXA {
    WINSIM_OSVERSIONINFOA_MEMBERS;
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
typedef OSVERSIONINFOEXA* POSVERSIONINFOEXA;
typedef OSVERSIONINFOEXA* LPOSVERSIONINFOEXA;
#undef WINSIM_OSVERSIONINFOA_MEMBERS
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156, "the records' Windows sizes");

extern "C" {
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
}
