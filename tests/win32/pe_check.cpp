// Checks the shipped images as the Windows loader and a debugger see them, from their headers:
// ASLR (DYNAMIC_BASE, with a non-empty .reloc of HIGHLOW entries the loader can apply), DEP
// (NX_COMPAT), no structured exception handlers (NO_SEH: a 32-bit image without a SafeSEH table
// needs it, or every handler counts as unsafe), stack protection (functions that check
// __stack_chk_guard and call __stack_chk_fail, found by the symbols of the debug file); no time
// stamps (the bytes must not depend on when they were built); no symbols or
// debug sections left in them; a .gnu_debuglink naming <file>.debug beside them, with that
// file's CRC.
//   pe_check FILE...                          each FILE (beside this program unless absolute)
//   pe_check --self-test GOOD.dll UNHARDENED.exe
//   pe_check --imports FILE only|none DLL...  FILE imports only (none of) these DLLs, any case
//   pe_check --imports-self-test FIXTURE.exe   FIXTURE imports hid.dll, and the import checks say so
// The self-test damages copies of GOOD.dll in memory, one fault at a time, and checks that each
// is reported; UNHARDENED.exe is linked without the mitigations and must fail for them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pe_image.h"
#include "wintest.h"

namespace {

std::string Beside(const std::string& file) {
    if (file.size() > 1 && (file[1] == ':' || file[0] == '\\' || file[0] == '/')) return file;
    char path[MAX_PATH] = {0};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return file;
    std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1) + file;
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

// Reads a debug file named by the link; returns false when it does not exist.
using DebugFileReader = std::function<bool(const std::string& name, std::vector<std::uint8_t>* bytes)>;

void CheckRelocations(const pe::Image& im, std::vector<std::string>* faults, int* highLowCount) {
    if (im.fileCharacteristics & pe::kFileRelocsStripped)
        faults->push_back("relocations stripped (IMAGE_FILE_RELOCS_STRIPPED)");
    const pe::DataDirectory dir = im.Directory(pe::kBaseRelocDirectory);
    if (dir.rva == 0 || dir.size == 0) {
        faults->push_back("no base relocation directory: the loader cannot move the image");
        return;
    }
    const pe::Section* s = im.SectionOf(dir.rva, dir.size);
    std::size_t at = 0;
    if (!s || s->name != ".reloc" || !im.FileOffset(dir.rva, dir.size, &at)) {
        faults->push_back("base relocation directory outside a .reloc section");
        return;
    }
    // Blocks of (page RVA, block size) and 16-bit entries: type in the top 4 bits.
    std::uint32_t done = 0;
    while (done < dir.size) {
        if (dir.size - done < 8) {
            faults->push_back("malformed relocation block: header cut off");
            return;
        }
        const std::uint32_t blockSize = im.U32(at + done + 4);
        if (blockSize < 8 || blockSize % 2 != 0 || blockSize > dir.size - done) {
            faults->push_back("malformed relocation block: size " + std::to_string(blockSize));
            return;
        }
        for (std::uint32_t e = 8; e < blockSize; e += 2) {
            const unsigned type = im.U16(at + done + e) >> 12;
            if (type == pe::kRelocHighLow) {
                ++*highLowCount;
            } else if (type != pe::kRelocAbsolute) {
                faults->push_back("unexpected relocation type " + std::to_string(type));
                return;
            }
        }
        done += blockSize;
    }
    if (*highLowCount == 0) faults->push_back("base relocation directory without HIGHLOW entries");
}

// The time stamp at offset 4 of the directory's first structure, when the directory exists.
void CheckDirectoryStamp(const pe::Image& im, int index, const char* what, std::vector<std::string>* faults) {
    const pe::DataDirectory dir = im.Directory(index);
    if (dir.rva == 0 || dir.size == 0) return;
    std::size_t at = 0;
    if (dir.size < 8 || !im.FileOffset(dir.rva, 8, &at)) {
        faults->push_back(std::string(what) + " outside the sections");
        return;
    }
    if (im.U32(at + 4) != 0) faults->push_back(std::string(what) + " time stamp set (" + Hex(im.U32(at + 4)) + ")");
}

// A debug directory (a linker's build id, say) holds entries of 28 bytes, each with a time stamp.
void CheckDebugDirectory(const pe::Image& im, std::vector<std::string>* faults) {
    const pe::DataDirectory dir = im.Directory(pe::kDebugDirectory);
    if (dir.rva == 0 || dir.size == 0) return;
    std::size_t at = 0;
    if (dir.size % 28 != 0 || !im.FileOffset(dir.rva, dir.size, &at)) {
        faults->push_back("malformed debug directory");
        return;
    }
    for (std::uint32_t off = 0; off < dir.size; off += 28)
        if (im.U32(at + off + 4) != 0)
            faults->push_back("debug directory time stamp set (" + Hex(im.U32(at + off + 4)) + ")");
}

// *debugImage receives the debug file when it is the one linked and holds debug information.
void CheckDebugLink(const pe::Image& im, const std::string& fileName, const DebugFileReader& readDebugFile,
                    std::vector<std::string>* faults, pe::Image* debugImage) {
    for (const auto& s : im.sections)
        if (s.name.compare(0, 6, ".debug") == 0) faults->push_back("debug section " + s.name + " not stripped");
    if (im.symbolCount != 0) faults->push_back("COFF symbols not stripped (" + std::to_string(im.symbolCount) + ")");

    const pe::Section* link = im.FindSection(".gnu_debuglink");
    if (!link) {
        faults->push_back("no .gnu_debuglink to a debug file");
        return;
    }
    // The file name, NUL-terminated and padded to 4 bytes, then the CRC-32 of the debug file.
    const std::size_t begin = link->rawOffset;
    const std::size_t size =
        link->virtualSize != 0 && link->virtualSize < link->rawSize ? link->virtualSize : link->rawSize;
    std::size_t n = 0;
    while (n < size && im.bytes[begin + n] != 0) ++n;
    const std::size_t crcAt = (n + 4) & ~std::size_t(3);
    if (n == size || crcAt + 4 > size) {
        faults->push_back("malformed .gnu_debuglink");
        return;
    }
    const std::string name(reinterpret_cast<const char*>(&im.bytes[begin]), n);
    const std::uint32_t crc = im.U32(begin + crcAt);
    if (name != fileName + ".debug") {
        faults->push_back(".gnu_debuglink names " + name + ", not " + fileName + ".debug");
        return;
    }
    std::vector<std::uint8_t> debug;
    if (!readDebugFile(name, &debug)) {
        faults->push_back("debug file " + name + " missing");
        return;
    }
    const bool crcMatches = pe::Crc32(debug) == crc;
    if (!crcMatches) faults->push_back(".gnu_debuglink CRC does not match " + name);
    pe::Image parsed;
    std::string error;
    if (!pe::Parse(std::move(debug), &parsed, &error)) {
        faults->push_back("debug file " + name + ": " + error);
    } else if (!parsed.FindSection(".debug_info")) {
        faults->push_back("debug file " + name + " holds no .debug_info");
    } else if (crcMatches) {
        *debugImage = std::move(parsed);
    }
}

// -fstack-protector-strong makes every function with an array or an address taken compare
// __stack_chk_guard before it returns and call __stack_chk_fail on a mismatch. Linked from an
// archive, the two exist in the image only when something refers to them, and the calls and
// the guard's address (an absolute operand, relocated) show that code really does.
void CheckStackProtection(const pe::Image& im, const pe::Image& symbols, std::vector<std::string>* faults,
                          int* protectedCalls) {
    std::uint32_t failRva = 0, guardRva = 0;
    if (symbols.symbolCount == 0) {
        faults->push_back("no symbols (image or debug file) to find the stack protection by");
        return;
    }
    if (!pe::FindSymbol(symbols, "___stack_chk_fail", &failRva))
        faults->push_back("no stack protection: __stack_chk_fail not linked in");
    if (!pe::FindSymbol(symbols, "___stack_chk_guard", &guardRva))
        faults->push_back("no stack protection: __stack_chk_guard not linked in");
    if (failRva == 0 || guardRva == 0) return;
    const pe::Section* text = im.FindSection(".text");
    if (!text) {
        faults->push_back("no .text section");
        return;
    }
    const std::size_t size =
        text->virtualSize != 0 && text->virtualSize < text->rawSize ? text->virtualSize : text->rawSize;
    const std::uint32_t guardVa = im.imageBase + guardRva;
    int guardReads = 0;
    for (std::size_t k = 0; k + 5 <= size; ++k) {
        const std::size_t at = text->rawOffset + k;
        if (im.U32(at) == guardVa) ++guardReads;
        // call rel32: E8, then the target relative to the next instruction.
        if (im.bytes[at] == 0xE8 && text->virtualAddress + std::uint32_t(k) + 5 + im.U32(at + 1) == failRva)
            ++*protectedCalls;
    }
    if (*protectedCalls == 0) faults->push_back("no stack protection: no call to __stack_chk_fail");
    if (guardReads == 0) faults->push_back("no stack protection: __stack_chk_guard never read");
}

// Every fault of one image, empty when it passes.
std::vector<std::string> Faults(const std::vector<std::uint8_t>& bytes, const std::string& fileName,
                                const DebugFileReader& readDebugFile, std::string* summary) {
    std::vector<std::string> faults;
    pe::Image im;
    std::string error;
    if (!pe::Parse(bytes, &im, &error)) {
        faults.push_back(error);
        return faults;
    }
    if (im.machine != 0x014C) faults.push_back("not an i386 image (machine " + Hex(im.machine) + ")");
    if (!(im.dllCharacteristics & pe::kDllDynamicBase)) faults.push_back("DYNAMIC_BASE not set: no ASLR");
    if (!(im.dllCharacteristics & pe::kDllNxCompat)) faults.push_back("NX_COMPAT not set: no DEP");
    if (!(im.dllCharacteristics & pe::kDllNoSeh))
        faults.push_back("NO_SEH not set: a scanner asks for a SafeSEH table");
    int highLow = 0;
    CheckRelocations(im, &faults, &highLow);
    if (im.timeDateStamp != 0) faults.push_back("link time stamp set (" + Hex(im.timeDateStamp) + ")");
    if ((im.fileCharacteristics & pe::kFileDll) && im.Directory(pe::kExportDirectory).size == 0)
        faults.push_back("DLL without export directory");
    CheckDirectoryStamp(im, pe::kExportDirectory, "export directory", &faults);
    CheckDirectoryStamp(im, pe::kResourceDirectory, "resource directory", &faults);
    CheckDebugDirectory(im, &faults);
    pe::Image debugImage;
    CheckDebugLink(im, fileName, readDebugFile, &faults, &debugImage);
    int protectedCalls = 0;
    CheckStackProtection(im, im.symbolCount != 0 ? im : debugImage, &faults, &protectedCalls);
    if (summary) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "DllCharacteristics 0x%04X, %d HIGHLOW relocations, %u sections, %d calls to __stack_chk_fail",
                      static_cast<unsigned>(im.dllCharacteristics), highLow, static_cast<unsigned>(im.sections.size()),
                      protectedCalls);
        *summary = buf;
    }
    return faults;
}

}  // namespace

namespace {

DebugFileReader BesideReader() {
    return [](const std::string& name, std::vector<std::uint8_t>* bytes) { return ReadFileBytes(Beside(name), bytes); };
}

bool Contains(const std::vector<std::string>& faults, const char* part) {
    for (const auto& f : faults)
        if (f.find(part) != std::string::npos) return true;
    return false;
}

void Print(const std::vector<std::string>& faults) {
    for (const auto& f : faults) std::printf("  fault: %s\n", f.c_str());
}

int CheckFiles(int count, char** files) {
    for (int i = 0; i < count; ++i) {
        const std::string path = Beside(files[i]);
        std::vector<std::uint8_t> bytes;
        if (!ReadFileBytes(path, &bytes)) {
            std::printf("FAILED: %s: cannot read\n", path.c_str());
            ++wintest::Failed();
            continue;
        }
        std::string summary;
        const std::vector<std::string> faults = Faults(bytes, BaseName(path), BesideReader(), &summary);
        if (faults.empty()) {
            ++wintest::Passed();
            std::printf("ok %s: %s\n", BaseName(path).c_str(), summary.c_str());
        }
        for (const auto& f : faults) {
            ++wintest::Failed();
            std::printf("FAILED: %s: %s\n", BaseName(path).c_str(), f.c_str());
        }
    }
    return wintest::Finish();
}

struct Damage {
    typedef std::function<void(std::vector<std::uint8_t>&, const pe::Image&)> Apply;
    const char* what;
    Apply apply;
    const char* fault;  // part of the fault text the damage must bring
};

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::size_t CoffAt(const pe::Image& im) { return im.U32(0x3C) + 4; }
std::size_t OptionalAt(const pe::Image& im) { return CoffAt(im) + 20; }
std::size_t DirectoryAt(const pe::Image& im, int index) { return OptionalAt(im) + 96 + std::size_t(index) * 8; }

std::size_t DirectoryData(const pe::Image& im, int index) {
    std::size_t at = 0;
    const pe::DataDirectory d = im.Directory(index);
    im.FileOffset(d.rva, 8, &at);
    return at;
}

std::size_t SectionHeaderAt(const pe::Image& im, const char* name) {
    const std::size_t table = OptionalAt(im) + im.U16(CoffAt(im) + 16);
    for (std::size_t i = 0; i < im.sections.size(); ++i)
        if (im.sections[i].name == name) return table + i * 40;
    return 0;
}

// The damages most rows make: a DLL characteristic cleared, a directory emptied (its size 0), and
// a 32-bit field of a directory's data overwritten.
Damage::Apply WithoutDllCharacteristic(std::uint16_t flag) {
    return [flag](auto& b, const auto& i) { Put16(b, OptionalAt(i) + 70, i.dllCharacteristics & ~flag); };
}
Damage::Apply WithoutDirectory(int index) {
    return [index](auto& b, const auto& i) { Put32(b, DirectoryAt(i, index) + 4, 0); };
}
Damage::Apply InDirectoryData(int index, std::size_t offset, std::uint32_t value) {
    return [=](auto& b, const auto& i) { Put32(b, DirectoryData(i, index) + offset, value); };
}

int SelfTest(const std::string& goodName, const std::string& unhardenedName) {
    std::vector<std::uint8_t> good;
    CHECK(ReadFileBytes(Beside(goodName), &good));
    pe::Image im;
    std::string error;
    CHECK(pe::Parse(good, &im, &error));
    if (wintest::Failed() != 0) return wintest::Finish();
    const std::string name = BaseName(goodName);
    const std::vector<std::string> baseline = Faults(good, name, BesideReader(), nullptr);
    Print(baseline);
    CHECK(baseline.empty());

    const pe::Section* link = im.FindSection(".gnu_debuglink");
    CHECK(link != nullptr && link->virtualSize >= 8 && link->virtualSize <= link->rawSize);
    if (!link || link->virtualSize < 8 || link->virtualSize > link->rawSize) return wintest::Finish();
    const Damage damages[] = {
        {"DYNAMIC_BASE cleared", WithoutDllCharacteristic(pe::kDllDynamicBase), "DYNAMIC_BASE not set"},
        {"NX_COMPAT cleared", WithoutDllCharacteristic(pe::kDllNxCompat), "NX_COMPAT not set"},
        {"NO_SEH cleared", WithoutDllCharacteristic(pe::kDllNoSeh), "NO_SEH not set"},
        {"code without its stack checks",
         [](auto& b, const auto& i) {
             const pe::Section* t = i.FindSection(".text");
             std::fill(b.begin() + t->rawOffset, b.begin() + t->rawOffset + t->rawSize, std::uint8_t(0xCC));
         },
         "no call to __stack_chk_fail"},
        {"relocations marked stripped",
         [](auto& b, const auto& i) { Put16(b, CoffAt(i) + 18, i.fileCharacteristics | pe::kFileRelocsStripped); },
         "relocations stripped"},
        {"relocation directory emptied", WithoutDirectory(pe::kBaseRelocDirectory), "no base relocation directory"},
        {"relocation directory pointed into .text",
         [](auto& b, const auto& i) {
             Put32(b, DirectoryAt(i, pe::kBaseRelocDirectory), i.FindSection(".text")->virtualAddress);
         },
         "outside a .reloc section"},
        {"first relocation block of size 0", InDirectoryData(pe::kBaseRelocDirectory, 4, 0),
         "malformed relocation block"},
        {"first relocation block past the directory",
         [](auto& b, const auto& i) {
             Put32(b, DirectoryData(i, pe::kBaseRelocDirectory) + 4, i.Directory(pe::kBaseRelocDirectory).size + 8);
         },
         "malformed relocation block"},
        {"first relocation entry of type 10",
         [](auto& b, const auto& i) { Put16(b, DirectoryData(i, pe::kBaseRelocDirectory) + 8, 0xA000); },
         "unexpected relocation type 10"},
        {"link time stamp", [](auto& b, const auto& i) { Put32(b, CoffAt(i) + 4, 0x5F000000); }, "link time stamp set"},
        {"export time stamp", InDirectoryData(pe::kExportDirectory, 4, 1), "export directory time stamp set"},
        {"resource time stamp", InDirectoryData(pe::kResourceDirectory, 4, 1), "resource directory time stamp set"},
        {"export directory removed", WithoutDirectory(pe::kExportDirectory), "DLL without export directory"},
        {"a section named .debug_x",
         [](auto& b, const auto& i) { std::memcpy(&b[SectionHeaderAt(i, ".rdata")], ".debug_x", 8); },
         "debug section .debug_x not stripped"},
        {"debug link CRC changed", [link](auto& b, const auto&) { b[link->rawOffset + link->virtualSize - 1] ^= 0xFF; },
         "CRC does not match"},
        {"debug link to another name", [link](auto& b, const auto&) { b[link->rawOffset] = 'X'; }, "names X"},
        {"debug link removed",
         [](auto& b, const auto& i) { std::memcpy(&b[SectionHeaderAt(i, ".gnu_debuglink")], ".nolink", 8); },
         "no .gnu_debuglink"},
        {"PE header offset past the end",
         [](auto& b, const auto&) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size())); },
         "PE header offset outside"},
        {"not an image", [](auto& b, const auto&) { b[0] = 'X'; }, "no MZ header"},
        {"section count past the file", [](auto& b, const auto& i) { Put16(b, CoffAt(i) + 2, 0xFFFF); },
         "section table truncated"},
        {"long section name past the file",
         [](auto& b, const auto& i) { std::memcpy(&b[SectionHeaderAt(i, ".gnu_debuglink")], "/9999999", 8); },
         "long section name outside"},
        {"section data past the file",
         [](auto& b, const auto& i) { Put32(b, SectionHeaderAt(i, ".text") + 16, 0x7FFFFFFF); },
         "section data outside"},
        {"i686 machine replaced", [](auto& b, const auto& i) { Put16(b, CoffAt(i), 0x8664); }, "not an i386 image"},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> bytes = good;
        d.apply(bytes, im);
        const std::vector<std::string> faults = Faults(bytes, name, BesideReader(), nullptr);
        const bool found = Contains(faults, d.fault);
        if (!found) {
            std::printf("FAILED: %s: expected a fault with \"%s\"\n", d.what, d.fault);
            Print(faults);
        }
        CHECK(found);
    }

    // The debug file read in place of the real one: another image without debug information, and
    // none at all.
    {
        const DebugFileReader stripped = [&good](const std::string&, std::vector<std::uint8_t>* out) {
            *out = good;
            return true;
        };
        const std::vector<std::string> faults = Faults(good, name, stripped, nullptr);
        CHECK(Contains(faults, "CRC does not match"));
        CHECK(Contains(faults, "holds no .debug_info"));
        const DebugFileReader missing = [](const std::string&, std::vector<std::uint8_t>*) { return false; };
        CHECK(Contains(Faults(good, name, missing, nullptr), ("debug file " + name + ".debug missing").c_str()));
    }

    // Every cut of the file fails, whatever the length: the headers in detail, then the rest.
    int cutsPassed = 0;
    for (std::size_t length = 0; length < good.size(); length += length < 4096 ? 1 : 4093) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        if (Faults(cut, name, BesideReader(), nullptr).empty()) {
            std::printf("FAILED: file cut to %u bytes passes\n", static_cast<unsigned>(length));
            ++cutsPassed;
        }
    }
    CHECK_EQ(cutsPassed, 0);

    // Linked without the mitigations: the checks catch what the linker left out.
    std::vector<std::uint8_t> unhardened;
    CHECK(ReadFileBytes(Beside(unhardenedName), &unhardened));
    const std::vector<std::string> faults = Faults(unhardened, BaseName(unhardenedName), BesideReader(), nullptr);
    Print(faults);
    CHECK(Contains(faults, "DYNAMIC_BASE not set"));
    CHECK(Contains(faults, "NX_COMPAT not set"));
    CHECK(Contains(faults, "no base relocation directory"));
    CHECK(Contains(faults, "relocations stripped"));
    CHECK(Contains(faults, "link time stamp set"));
    CHECK(Contains(faults, "NO_SEH not set"));
    CHECK(Contains(faults, "no stack protection: __stack_chk_fail not linked in"));
    return wintest::Finish();
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// The faults of FILE's import table against a list: with `only`, each DLL it imports must be
// listed; otherwise none of the listed may be imported.
std::vector<std::string> ImportFaults(const std::vector<std::uint8_t>& bytes, bool only,
                                      const std::vector<std::string>& list, std::vector<std::string>* imported) {
    std::vector<std::string> faults;
    pe::Image im;
    std::string error;
    if (!pe::Parse(bytes, &im, &error) || !pe::ImportedDlls(im, imported, &error)) {
        faults.push_back(error);
        return faults;
    }
    if (imported->empty()) faults.push_back("no import directory");
    for (const auto& dll : *imported) {
        bool listed = false;
        for (const auto& l : list) listed = listed || SameName(dll, l);
        if (listed != only) faults.push_back("imports " + dll);
    }
    return faults;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

int CheckImports(const std::string& file, const std::string& mode, const std::vector<std::string>& list) {
    std::vector<std::uint8_t> bytes;
    CHECK(ReadFileBytes(Beside(file), &bytes));
    CHECK(mode == "only" || mode == "none");
    std::vector<std::string> imported;
    const std::vector<std::string> faults = ImportFaults(bytes, mode == "only", list, &imported);
    std::printf("%s imports: %s\n", file.c_str(), Joined(imported).c_str());
    for (const auto& f : faults) {
        ++wintest::Failed();
        std::printf("FAILED: %s: %s\n", file.c_str(), f.c_str());
    }
    if (faults.empty()) ++wintest::Passed();
    return wintest::Finish();
}

int ImportsSelfTest(const std::string& fixture) {
    std::vector<std::uint8_t> bytes;
    CHECK(ReadFileBytes(Beside(fixture), &bytes));
    std::vector<std::string> imported;
    const std::vector<std::string> known = {"ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll", "SETUPAPI.dll"};
    std::vector<std::string> faults = ImportFaults(bytes, true, known, &imported);
    std::printf("%s imports: %s\n", fixture.c_str(), Joined(imported).c_str());
    CHECK(Contains(faults, "imports HID.DLL") || Contains(faults, "imports hid.dll"));
    CHECK_EQ(faults.size(), 1u);
    CHECK(Contains(ImportFaults(bytes, false, {"Hid.Dll"}, &imported), "imports"));
    CHECK(ImportFaults(bytes, false, {"VERSION.dll"}, &imported).empty());
    // The first import named outside the file.
    pe::Image im;
    std::string error;
    CHECK(pe::Parse(bytes, &im, &error));
    std::size_t at = 0;
    CHECK(im.FileOffset(im.Directory(pe::kImportDirectory).rva, 20, &at));
    std::vector<std::uint8_t> moved = bytes;
    for (int k = 12; k < 16; ++k) moved[at + k] = 0xFF;
    CHECK(Contains(ImportFaults(moved, true, known, &imported), "name outside"));
    return wintest::Finish();
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--imports") == 0)
        return CheckImports(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (argc == 3 && std::strcmp(argv[1], "--imports-self-test") == 0) return ImportsSelfTest(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--self-test") == 0) return SelfTest(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: pe_check FILE... | pe_check --self-test GOOD.dll UNHARDENED.exe\n");
        return 2;
    }
    return CheckFiles(argc - 1, argv + 1);
}
