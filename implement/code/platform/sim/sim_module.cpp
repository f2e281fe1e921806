// Modules: registered module files, loaded by LoadLibrary with reference counts, exports
// found by GetProcAddress, and the file names of the host program and of loaded modules.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim_internal.h"
#include "winsim_module.h"

namespace {

using winsim::detail::MachineLock;

struct Module {
    winsim::ModuleSpec desc;
    int loads = 0;
    int refs = 0;
    bool pinned = false;  // kept to the process's end; its count no longer moves
    ULONG_PTR base = 0;
};

struct Modules {
    std::vector<Module> list;
    ULONG_PTR nextBase = 0x10000000;
};

// A local static is built on first use, so other static initialisers can register modules whatever
// order they run in.
Modules& Mods() {
    static Modules m;
    return m;
}

// Whether path's file name is name, compared without case and without copying.
bool EndsWithFileName(const std::string& path, const std::string& name) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() - start != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(path[start + i])) !=
            std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The pointer leads into the vector and is good only until a module is added or removed, so
// callers hold the machine lock while they use it.
Module* FindByPath(const std::string& path) {
    for (Module& m : Mods().list)
        if (winsim::detail::IEquals(m.desc.path, path)) return &m;
    return nullptr;
}

bool IsKnownDll(const std::string& name) {
    for (const char* known : {"kernel32.dll", "ntdll.dll", "advapi32.dll"})
        if (winsim::detail::IEquals(name, known)) return true;
    return false;
}

Module* InSystemFolder(const std::string& name) { return FindByPath(std::string(winsim::kSystemFolder) + "\\" + name); }

// A path must match whole. A bare name is looked for as Windows looks: beside the host program
// (not for a KnownDLL), then in the system folder, then, for the modules tests lay out
// elsewhere, anywhere.
Module* FindForLoad(const std::string& name) {
    if (name.find_first_of("\\/") != std::string::npos) return FindByPath(name);
    if (!IsKnownDll(name))
        if (Module* m = FindByPath(winsim::HostProgramFolder() + name)) return m;
    if (Module* m = InSystemFolder(name)) return m;
    for (Module& m : Mods().list)
        if (EndsWithFileName(m.desc.path, name)) return &m;
    return nullptr;
}

// A system module stays mapped once it was: the process's own modules load them all.
bool Mapped(const Module& m) { return m.refs > 0 || (m.desc.system && m.base != 0); }

Module* FindByHandle(HMODULE h) {
    for (Module& m : Mods().list)
        if (Mapped(m) && m.base == reinterpret_cast<ULONG_PTR>(h)) return &m;
    return nullptr;
}

// Each module is given this much address space from its base.
const ULONG_PTR kModuleSpan = 0x10000;

Module* FindByAddress(const void* p) {
    const ULONG_PTR a = reinterpret_cast<ULONG_PTR>(p);
    for (Module& m : Mods().list)
        if (Mapped(m) && m.base != 0 && a >= m.base && a - m.base < kModuleSpan) return &m;
    return nullptr;
}

// A system module is mapped once the process asks for it by name, as its own imports would
// have mapped it.
void MapSystemModule(Module* m) {
    if (m && m->desc.system && m->desc.loadable && m->base == 0) {
        m->base = Mods().nextBase;
        Mods().nextBase += kModuleSpan;
    }
}

const bool g_registered = [] {
    winsim::detail::OnReset([] {
        winsim::detail::Guard guard(MachineLock());
        // System modules are part of the machine, not of a test's layout.
        auto& list = Mods().list;
        list.erase(std::remove_if(list.begin(), list.end(), [](const Module& m) { return !m.desc.system; }),
                   list.end());
        for (Module& m : list) {
            m.loads = 0;
            m.refs = 0;
            m.pinned = false;
        }
    });
    // The system modules are the machine's: loaded by anyone, freed or not, they stay.
    winsim::detail::OnLeakReport([](std::vector<std::string>& lines) {
        for (const Module& m : Mods().list)
            if (m.refs > 0 && !m.desc.system)
                lines.push_back("module " + m.desc.path + " still loaded (" + std::to_string(m.refs) +
                                (m.refs == 1 ? " reference)" : " references)"));
    });
    return true;
}();

HMODULE LoadModule(Module* m) {
    if (!m || !m->desc.loadable) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!Mapped(*m)) {
        m->base = Mods().nextBase;
        Mods().nextBase += kModuleSpan;
    }
    if (!m->pinned) ++m->refs;
    ++m->loads;
    return reinterpret_cast<HMODULE>(m->base);
}

HMODULE Load(const std::string& name) {
    winsim::detail::Guard guard(MachineLock());
    return LoadModule(FindForLoad(name));
}

}  // namespace

namespace winsim {

const char kSystemFolder[] = "C:\\Windows\\System32";

void RegisterModule(ModuleSpec desc) {
    winsim::detail::Guard guard(MachineLock());
    if (Module* m = FindByPath(desc.path)) {
        // Only the description is replaced. Counts and base stay, so handles already given out
        // keep working and see the new exports.
        m->desc = std::move(desc);
        return;
    }
    Module m;
    m.desc = std::move(desc);
    Mods().list.push_back(std::move(m));
}

// Removes the entry even while it is loaded; its handles then match nothing. An unknown path
// changes nothing.
void UnregisterModule(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    auto& list = Mods().list;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (detail::IEquals(it->desc.path, path)) {
            list.erase(it);
            return;
        }
    }
}

int ModuleLoads(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    Module* m = FindByPath(path);
    return m ? m->loads : 0;
}

int ModuleRefCount(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    Module* m = FindByPath(path);
    return m ? m->refs : 0;
}

bool ModulePinned(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    Module* m = FindByPath(path);
    return m && m->pinned;
}

// Returns the paths in the order of registration, loaded or not.
std::vector<std::string> ModuleFiles() {
    winsim::detail::Guard guard(MachineLock());
    std::vector<std::string> out;
    for (const Module& m : Mods().list) out.push_back(m.desc.path);
    return out;
}

}  // namespace winsim

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(lpLibFileName);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(winsim::detail::Narrow(lpLibFileName));
}

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (!lpLibFileName || hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwFlags == 0) return Load(lpLibFileName);
    // The one flag the libraries use; kernel32 refuses it where it does not know it.
    if (dwFlags != LOAD_LIBRARY_SEARCH_SYSTEM32 || !winsim::detail::SearchFlagsSupported()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string name = lpLibFileName;
    winsim::detail::Guard guard(MachineLock());
    return LoadModule(name.find_first_of("\\/") != std::string::npos ? FindByPath(name) : InSystemFolder(name));
}

// A module already mapped, found as LoadLibraryA would find it; no reference is taken.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) return reinterpret_cast<HMODULE>(1);  // the host program; never looked into here
    winsim::detail::Guard guard(MachineLock());
    Module* m = FindForLoad(lpModuleName);
    MapSystemModule(m);
    if (!m || !Mapped(*m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(m->base);
}

// A mapped module by name or by an address inside it. A reference is taken unless
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given; GET_MODULE_HANDLE_EX_FLAG_PIN keeps
// the module to the end of the process, whatever FreeLibrary calls follow.
BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (!phModule) return winsim::detail::Fail(ERROR_INVALID_PARAMETER);
    *phModule = nullptr;
    const DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                         GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if ((dwFlags & ~kKnown) != 0 ||
        ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)))
        return winsim::detail::Fail(ERROR_INVALID_PARAMETER);
    const bool bByAddress = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0;
    if (!lpModuleName && !bByAddress) {
        *phModule = reinterpret_cast<HMODULE>(1);  // the host program, as GetModuleHandleA(NULL)
        return TRUE;
    }
    winsim::detail::Guard guard(MachineLock());
    Module* m = nullptr;
    if (bByAddress) {
        m = FindByAddress(lpModuleName);
    } else {
        m = FindForLoad(lpModuleName);
        MapSystemModule(m);
        if (m && !Mapped(*m)) m = nullptr;
    }
    if (!m) return winsim::detail::Fail(ERROR_MOD_NOT_FOUND);
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) m->pinned = true;
    else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !m->pinned) ++m->refs;
    *phModule = reinterpret_cast<HMODULE>(m->base);
    return TRUE;
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    const std::size_t n = std::strlen(winsim::kSystemFolder);
    if (!lpBuffer || uSize <= n) return static_cast<UINT>(n + 1);
    std::memcpy(lpBuffer, winsim::kSystemFolder, n + 1);
    return static_cast<UINT>(n);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    winsim::detail::Guard guard(MachineLock());
    Module* m = FindByHandle(hModule);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpProcName) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    auto it = m->desc.exports.find(lpProcName);
    // An export registered with a null function counts as missing.
    if (it == m->desc.exports.end() || !it->second) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    // A null handle means the host program, which is not in the module list.
    if (!hModule) {
        path = winsim::HostProgramPath();
    } else {
        winsim::detail::Guard guard(MachineLock());
        Module* m = FindByHandle(hModule);
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m->desc.path;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Too small: truncated to nSize characters with the NUL, and nSize returned.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        // Reached also when the path length equals nSize, since the NUL needs a place: a
        // 10-character path with nSize 10 gives 9 characters and returns 10, while nSize 11 gives
        // it whole.
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    winsim::detail::Guard guard(MachineLock());
    Module* m = FindByHandle(hLibModule);
    if (!m) return winsim::detail::Fail(ERROR_INVALID_HANDLE);
    // A system module mapped without a reference of ours stays as it is, and a pinned one
    // stays whatever is freed.
    if (m->refs > 0 && !m->pinned) --m->refs;
    return TRUE;
}

}  // extern "C"
