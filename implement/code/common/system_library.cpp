#include "system_library.h"

#include <cstring>

HMODULE LoadSystemLibrary(const char* szFileName) {
    if (!szFileName || !*szFileName || std::strpbrk(szFileName, "\\/:")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    HMODULE hKernel32 = GetModuleHandleA("kernel32.dll");
    if (hKernel32 && GetProcAddress(hKernel32, "AddDllDirectory"))
        return LoadLibraryExA(szFileName, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    char szPath[MAX_PATH];
    const UINT cchDir = GetSystemDirectoryA(szPath, MAX_PATH);
    const std::size_t cchName = std::strlen(szFileName);
    if (cchDir == 0 || cchDir >= MAX_PATH || cchDir + 1 + cchName >= MAX_PATH) {
        if (cchDir != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    szPath[cchDir] = '\\';
    std::memcpy(szPath + cchDir + 1, szFileName, cchName + 1);
    return LoadLibraryA(szPath);
}
