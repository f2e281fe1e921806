// A loaded module's import table, walked and rewritten in place: how the runner binds a DLL's
// device calls to the served ones and how the capture puts its recorders before the probe's
// driver calls. Header only: it is built into the lean probe and into the runner alike.
#pragma once

#include <windows.h>

namespace image {

template <typename T>
T* At(HMODULE module, DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

inline const IMAGE_NT_HEADERS* Headers(HMODULE module) {
    const IMAGE_DOS_HEADER* dos = At<IMAGE_DOS_HEADER>(module, 0);
    return At<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
}

// One import: the DLL it is taken from, the function's name (null: taken by ordinal) and its
// slot in the import address table, which holds the address calls go to.
struct Import {
    const char* dll;
    const char* name;
    ULONG_PTR* slot;
};

// Calls visit(const Import&) for each import of the module, in the order of its table.
template <typename Visit>
void ForEachImport(HMODULE module, Visit visit) {
    const IMAGE_DATA_DIRECTORY& dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (const auto* d = At<const IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name; ++d) {
        const char* dll = At<const char>(module, d->Name);
        // The names, when the linker kept them apart from the slots the loader overwrote.
        const auto* names =
            At<const IMAGE_THUNK_DATA>(module, d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk);
        auto* slots = At<IMAGE_THUNK_DATA>(module, d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            const char* name = IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)
                                   ? nullptr
                                   : reinterpret_cast<const char*>(
                                         At<const IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData)->Name);
            visit(Import{dll, name, reinterpret_cast<ULONG_PTR*>(&slots->u1.Function)});
        }
    }
}

// Writes a slot of a table the loader leaves read-only (an import's, or an export's), and gives
// the page its protection back.
template <typename T>
bool WriteSlot(T* slot, T value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = value;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    return true;
}

}  // namespace image
