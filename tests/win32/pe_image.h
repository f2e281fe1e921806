// A small reader of 32-bit PE images (DLLs and executables) for the release checks: the file
// header, the optional header's DllCharacteristics and data directories, the section table
// (with long names from the string table), and reads by RVA. Every read is bounded by the file:
// a truncated or inconsistent image is reported, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

enum : std::uint16_t {
    kFileRelocsStripped = 0x0001,
    kFileDll = 0x2000,
    kDllDynamicBase = 0x0040,
    kDllNxCompat = 0x0100,
    kDllNoSeh = 0x0400,
    kOptionalMagicPe32 = 0x010B,
};

enum DirectoryIndex {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kBaseRelocDirectory = 5,
    kDebugDirectory = 6
};

enum : std::uint16_t { kRelocAbsolute = 0, kRelocHighLow = 3 };

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

struct Section {
    std::string name;
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

struct Image {
    std::vector<std::uint8_t> bytes;
    std::uint16_t machine = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t symbolTableOffset = 0;
    std::uint32_t symbolCount = 0;
    std::uint16_t fileCharacteristics = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t imageBase = 0;
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;

    DataDirectory Directory(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < directories.size() ? directories[index]
                                                                                  : DataDirectory();
    }

    const Section* FindSection(const std::string& name) const {
        for (const auto& s : sections)
            if (s.name == name) return &s;
        return nullptr;
    }

    // The section that holds [rva, rva + size) in its file data, or null.
    const Section* SectionOf(std::uint32_t rva, std::uint32_t size) const {
        for (const auto& s : sections) {
            const std::uint64_t inFile = s.rawSize < s.virtualSize || s.virtualSize == 0 ? s.rawSize : s.virtualSize;
            if (rva >= s.virtualAddress && std::uint64_t(rva) + size <= std::uint64_t(s.virtualAddress) + inFile)
                return &s;
        }
        return nullptr;
    }

    // The file offset of [rva, rva + size), when the whole range lies in one section's file data.
    bool FileOffset(std::uint32_t rva, std::uint32_t size, std::size_t* offset) const {
        const Section* s = SectionOf(rva, size);
        if (!s) return false;
        const std::uint64_t at = std::uint64_t(s->rawOffset) + (rva - s->virtualAddress);
        if (at + size > bytes.size()) return false;
        *offset = static_cast<std::size_t>(at);
        return true;
    }

    bool Has(std::size_t offset, std::size_t size) const {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    }

    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    std::uint32_t U32(std::size_t at) const {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    }
};

// Parses the headers of a PE32 image. On failure *error says what is wrong.
inline bool Parse(std::vector<std::uint8_t> bytes, Image* image, std::string* error) {
    Image& im = *image;
    im = Image();
    im.bytes = std::move(bytes);
    auto fail = [&](const char* what) {
        *error = what;
        return false;
    };
    if (!im.Has(0, 0x40) || im.bytes[0] != 'M' || im.bytes[1] != 'Z') return fail("no MZ header");
    const std::size_t peAt = im.U32(0x3C);
    if (!im.Has(peAt, 4 + 20)) return fail("PE header offset outside the file");
    if (im.U32(peAt) != 0x00004550) return fail("no PE signature");
    const std::size_t coff = peAt + 4;
    im.machine = im.U16(coff);
    const std::uint16_t sectionCount = im.U16(coff + 2);
    im.timeDateStamp = im.U32(coff + 4);
    im.symbolTableOffset = im.U32(coff + 8);
    im.symbolCount = im.U32(coff + 12);
    const std::uint16_t optionalSize = im.U16(coff + 16);
    im.fileCharacteristics = im.U16(coff + 18);
    const std::size_t opt = coff + 20;
    if (optionalSize < 96 || !im.Has(opt, optionalSize)) return fail("optional header truncated");
    if (im.U16(opt) != kOptionalMagicPe32) return fail("not a PE32 (32-bit) image");
    im.imageBase = im.U32(opt + 28);
    im.dllCharacteristics = im.U16(opt + 70);
    const std::uint32_t directoryCount = im.U32(opt + 92);
    if (directoryCount > 16 || 96 + std::size_t(directoryCount) * 8 > optionalSize)
        return fail("data directories do not fit the optional header");
    for (std::uint32_t i = 0; i < directoryCount; ++i) {
        DataDirectory d;
        d.rva = im.U32(opt + 96 + i * 8);
        d.size = im.U32(opt + 100 + i * 8);
        im.directories.push_back(d);
    }
    const std::size_t table = opt + optionalSize;
    if (!im.Has(table, std::size_t(sectionCount) * 40)) return fail("section table truncated");
    // Names longer than 8 bytes are "/<decimal offset>" into the string table after the symbols.
    const std::uint64_t strings = std::uint64_t(im.symbolTableOffset) + std::uint64_t(im.symbolCount) * 18;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::size_t at = table + std::size_t(i) * 40;
        Section s;
        std::size_t n = 0;
        while (n < 8 && im.bytes[at + n] != 0) ++n;
        s.name.assign(reinterpret_cast<const char*>(&im.bytes[at]), n);
        if (s.name.size() > 1 && s.name[0] == '/') {
            std::uint64_t offset = 0;
            for (std::size_t k = 1; k < s.name.size(); ++k) {
                if (s.name[k] < '0' || s.name[k] > '9') return fail("malformed long section name");
                offset = offset * 10 + std::uint64_t(s.name[k] - '0');
            }
            if (im.symbolTableOffset == 0 || strings + offset >= im.bytes.size())
                return fail("long section name outside the file");
            std::size_t p = static_cast<std::size_t>(strings + offset);
            std::string longName;
            while (p < im.bytes.size() && im.bytes[p] != 0) longName.push_back(static_cast<char>(im.bytes[p++]));
            if (p >= im.bytes.size()) return fail("long section name not terminated");
            s.name = longName;
        }
        s.virtualSize = im.U32(at + 8);
        s.virtualAddress = im.U32(at + 12);
        s.rawSize = im.U32(at + 16);
        s.rawOffset = im.U32(at + 20);
        if (s.rawSize != 0 && !im.Has(s.rawOffset, s.rawSize)) return fail("section data outside the file");
        im.sections.push_back(s);
    }
    return true;
}

// The names of the DLLs the import directory names, in its order. On failure *error says what is
// wrong.
inline bool ImportedDlls(const Image& im, std::vector<std::string>* names, std::string* error) {
    names->clear();
    const DataDirectory dir = im.Directory(kImportDirectory);
    if (dir.rva == 0 || dir.size == 0) return true;
    // Descriptors of 20 bytes (the name's RVA at 12), up to an all-zero one.
    for (std::uint32_t off = 0;; off += 20) {
        std::size_t at = 0;
        if (off > 0xFFFFFF || !im.FileOffset(dir.rva + off, 20, &at)) {
            *error = "import directory not terminated inside a section";
            return false;
        }
        bool zero = true;
        for (int k = 0; k < 20; ++k) zero = zero && im.bytes[at + k] == 0;
        if (zero) return true;
        const Section* s = im.SectionOf(im.U32(at + 12), 1);
        std::size_t nameAt = 0;
        if (!s || !im.FileOffset(im.U32(at + 12), 1, &nameAt)) {
            *error = "imported DLL name outside the sections";
            return false;
        }
        const std::size_t end = std::size_t(s->rawOffset) +
                                (s->rawSize < s->virtualSize || s->virtualSize == 0 ? s->rawSize : s->virtualSize);
        std::string name;
        while (nameAt < end && nameAt < im.bytes.size() && im.bytes[nameAt] != 0)
            name.push_back(static_cast<char>(im.bytes[nameAt++]));
        if (nameAt >= end || nameAt >= im.bytes.size()) {
            *error = "imported DLL name not terminated";
            return false;
        }
        names->push_back(name);
    }
}

// The RVA of the COFF symbol NAME defined in a section of IM (an unstripped image or a debug
// file, whose section table is the image's). GNU ld writes a symbol's value as its offset in its
// section. Returns false when the table lacks the symbol or is cut off.
inline bool FindSymbol(const Image& im, const std::string& name, std::uint32_t* rva) {
    const std::uint64_t table = im.symbolTableOffset;
    const std::uint64_t strings = table + std::uint64_t(im.symbolCount) * 18;
    if (table == 0 || strings + 4 > im.bytes.size()) return false;
    for (std::uint32_t i = 0; i < im.symbolCount; ++i) {
        const std::size_t at = static_cast<std::size_t>(table + std::uint64_t(i) * 18);
        std::string symbol;
        if (im.U32(at) == 0) {
            // A long name: 0, then its offset in the string table.
            std::uint64_t p = strings + im.U32(at + 4);
            while (p < im.bytes.size() && im.bytes[p] != 0) symbol.push_back(static_cast<char>(im.bytes[p++]));
            if (p >= im.bytes.size()) return false;
        } else {
            std::size_t n = 0;
            while (n < 8 && im.bytes[at + n] != 0) ++n;
            symbol.assign(reinterpret_cast<const char*>(&im.bytes[at]), n);
        }
        const std::int16_t section = static_cast<std::int16_t>(im.U16(at + 12));
        if (symbol == name && section > 0 && static_cast<std::size_t>(section) <= im.sections.size()) {
            *rva = im.sections[section - 1].virtualAddress + im.U32(at + 8);
            return true;
        }
        i += im.bytes[at + 17];  // auxiliary records
    }
    return false;
}

// The CRC-32 (IEEE 802.3, reflected) that .gnu_debuglink stores for its debug file.
inline std::uint32_t Crc32(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace pe
