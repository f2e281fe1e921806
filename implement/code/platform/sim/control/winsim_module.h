// Control interface of the simulated modules and of the files module search sees: registered
// module files that LoadLibrary loads and GetProcAddress serves, the host program's path, plain
// files beside the modules, long forms of 8.3 short paths, and open directory searches. Reset()
// removes every module but the system ones and brings the host program's path back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "winsim.h"

namespace winsim {

// --- Modules -------------------------------------------------------------------------------
struct ModuleSpec {
    std::string path;                        // full path, e.g. "C:\\Program Files\\Tool\\TSP_A.dll"
    std::map<std::string, FARPROC> exports;  // by name
    bool loadable = true;                    // false: LoadLibraryA fails with ERROR_MOD_NOT_FOUND
    bool system = false;                     // survives Reset (its counts start again)
};
// Registers a module file (again: replaces it); it also exists as a file for directory searches.
void RegisterModule(ModuleSpec desc);
void UnregisterModule(const std::string& path);
int ModuleLoads(const std::string& path);  // successful LoadLibrary calls so far
// Current references (0: not loaded). A pinned module's count stops where it was when it was
// pinned: as on Windows, neither LoadLibrary nor FreeLibrary moves it after that.
int ModuleRefCount(const std::string& path);
bool ModulePinned(const std::string& path);  // pinned by GetModuleHandleExA, kept to the process's end
std::vector<std::string> ModuleFiles();      // every registered module file, in registration order

// A function as an export, through the generic function type, as GetProcAddress's callers cast
// it back to their own.
template <typename F>
FARPROC Export(F* fn) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

// The system folder, as GetSystemDirectoryA gives it; system modules lie in it. A bare module
// name is looked for as Windows looks: beside the host program first, then in the system folder
// (the KnownDLLs kernel32, ntdll and advapi32 only there), and LoadLibraryExA with
// LOAD_LIBRARY_SEARCH_SYSTEM32 only there.
extern const char kSystemFolder[];  // "C:\\Windows\\System32"

// --- The host program ----------------------------------------------------------------------
// The executable of the process, as GetModuleFileNameA(NULL) reports it. Reset brings back
// kDefaultHostProgramPath.
extern const char kDefaultHostProgramPath[];
void SetHostProgramPath(const std::string& path);
std::string HostProgramPath();
// The folder of the host program with its closing backslash, where plug-in modules are searched.
std::string HostProgramFolder();

// --- Files and searches --------------------------------------------------------------------
// A plain file that directory searches find (it cannot be loaded). Searches return the host
// program, then the module files in registration order, then the plain files in the order added.
void AddFile(const std::string& path);
void RemoveFile(const std::string& path);

// GetLongPathNameA replaces a leading shortPath (whole path components, compared without case)
// by longPath. The longest matching short path applies first; each mapping applies once per call.
void SetLongPathName(const std::string& shortPath, const std::string& longPath);

// Searches FindFirstFileA opened that FindClose has not closed yet.
int OpenFindHandles();

}  // namespace winsim
