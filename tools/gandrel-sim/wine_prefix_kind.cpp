#include "wine_prefix_kind.h"

#include <fstream>

namespace wine_prefix {

Kind KindOf(const std::filesystem::path& prefix) {
    std::ifstream in(prefix / "system.reg", std::ios::binary);
    // The note comes within the file's first lines, before any key.
    std::string line;
    for (int i = 0; i < 8 && std::getline(in, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "#arch=win32") return Kind::Win32;
        if (line == "#arch=win64") return Kind::Win64;
        if (!line.empty() && line[0] == '[') break;
    }
    return Kind::None;
}

std::string SoftwareKey32(Kind kind, const std::string& path) {
    return (kind == Kind::Win64 ? "software\\\\wow6432node\\\\" : "software\\\\") + path;
}

}  // namespace wine_prefix
