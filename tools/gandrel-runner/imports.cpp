#include "imports.h"

#include <cstdint>
#include <cstring>

#include "import_table.h"
#include "served.h"
#include "wire_client.h"

namespace runner {
namespace {

using image::At;
using image::Headers;
using image::WriteSlot;

// --- What a guarded call does ---

std::string g_loading;                  // the DLL being loaded
std::vector<std::string> g_guardNames;  // "dll!name" of each guarded export, by thunk index
typedef HANDLE(WINAPI* PFN_CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
PFN_CreateFileA g_realCreateFileA = nullptr;

extern "C" void __cdecl GuardHit(DWORD index) {
    const std::string what = index < g_guardNames.size() ? g_guardNames[index] : "a device function";
    Fatal(g_loading + " called " + what +
          " while loading, before the runner could bind its imports: that call would reach Wine");
}

HANDLE WINAPI GuardedCreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                 LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                 DWORD flagsAndAttributes, HANDLE templateFile) {
    if (IsDevicePath(fileName))
        Fatal(g_loading + " opened the device " + fileName +
              " while loading, before the runner could bind its imports: that call would reach Wine");
    return g_realCreateFileA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                             flagsAndAttributes, templateFile);
}

const std::size_t kThunkSize = 10;  // push imm32; call rel32

}  // namespace

bool BindImports(HMODULE module, std::vector<std::string>* bound, std::string* error) {
    const IMAGE_DATA_DIRECTORY& delay =
        Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    std::string refused;
    if (delay.VirtualAddress != 0 && delay.Size != 0) refused += " delay-load imports;";
    image::ForEachImport(module, [&](const image::Import& import) {
        if (!import.name) {
            if (IsDeviceDll(import.dll)) refused += std::string(" ") + import.dll + " by ordinal;";
            return;
        }
        void* served = ServedFunction(import.dll, import.name);
        if (served) {
            if (!WriteSlot(import.slot, static_cast<ULONG_PTR>(reinterpret_cast<std::uintptr_t>(served)))) {
                refused += std::string(" ") + import.dll + "!" + import.name + " (its slot could not be written);";
                return;
            }
            if (bound) bound->push_back(std::string(import.dll) + "!" + import.name);
        } else if (IsDeviceFacing(import.dll, import.name)) {
            refused += std::string(" ") + import.dll + "!" + import.name + ";";
        }
    });
    if (refused.empty()) return true;
    refused.pop_back();
    *error = "the DLL imports device calls the runner does not serve:" + refused;
    return false;
}

LoadGuard::LoadGuard(const std::string& dllName) {
    g_loading = dllName;
    g_guardNames.clear();
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    g_realCreateFileA =
        reinterpret_cast<PFN_CreateFileA>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "CreateFileA")));
    // One thunk per export of the device DLLs, each telling which export was called.
    const char* const kDeviceDlls[] = {"setupapi.dll", "hid.dll"};
    std::size_t total = 0;
    for (const char* dll : kDeviceDlls) {
        HMODULE h = LoadLibraryA(dll);
        if (h)
            total += At<IMAGE_EXPORT_DIRECTORY>(
                         h, Headers(h)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress)
                         ->NumberOfFunctions;
    }
    m_thunks = VirtualAlloc(nullptr, total * kThunkSize + 16, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (!m_thunks) Fatal("no memory for the load guard");
    for (const char* dll : kDeviceDlls) {
        HMODULE h = GetModuleHandleA(dll);
        if (h) PatchExports(h, dll, nullptr, nullptr);
    }
    PatchExports(kernel32, "kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&GuardedCreateFileA));
}

LoadGuard::~LoadGuard() {
    for (auto it = m_patches.rbegin(); it != m_patches.rend(); ++it) WriteSlot(it->slot, it->original);
    // The thunks stay: a module loaded meanwhile may hold them, and calling one still says so.
}

// dllName names the module in messages: the name Wine records for a module depends on who loaded it first.
void LoadGuard::PatchExports(HMODULE module, const char* dllName, const char* onlyName, void* replacement) {
    const IMAGE_DATA_DIRECTORY& dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return;
    const IMAGE_EXPORT_DIRECTORY* ed = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
    DWORD* functions = At<DWORD>(module, ed->AddressOfFunctions);
    const DWORD* names = At<DWORD>(module, ed->AddressOfNames);
    const WORD* ordinals = At<WORD>(module, ed->AddressOfNameOrdinals);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module);
    for (DWORD f = 0; f < ed->NumberOfFunctions; ++f) {
        if (functions[f] == 0) continue;
        std::string name = "#" + std::to_string(ed->Base + f);
        for (DWORD i = 0; i < ed->NumberOfNames; ++i)
            if (ordinals[i] == f) name = At<const char>(module, names[i]);
        if (onlyName && name != onlyName) continue;
        void* target = replacement;
        if (!target) {
            BYTE* thunk = static_cast<BYTE*>(m_thunks) + g_guardNames.size() * kThunkSize;
            const DWORD index = static_cast<DWORD>(g_guardNames.size());
            g_guardNames.push_back(std::string(dllName) + "!" + name);
            thunk[0] = 0x68;  // push index
            std::memcpy(thunk + 1, &index, 4);
            thunk[5] = 0xE8;  // call GuardHit
            const DWORD rel = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&GuardHit) -
                                                 reinterpret_cast<std::uintptr_t>(thunk + kThunkSize));
            std::memcpy(thunk + 6, &rel, 4);
            target = thunk;
        }
        // The loader adds the module base to an export's address; on 32-bit Windows that sum
        // wraps, so any address can be written as such an offset.
        const DWORD rva = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(target) - base);
        m_patches.push_back(Patch{&functions[f], functions[f]});
        if (!WriteSlot(&functions[f], rva)) m_patches.pop_back();
    }
}

}  // namespace runner
