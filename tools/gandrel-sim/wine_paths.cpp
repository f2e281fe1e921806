#include "wine_paths.h"

#include <unistd.h>

#include <cctype>

#include "bin_folder.h"
#include "prefix_guard.h"

namespace windows_side {

namespace fs = std::filesystem;

std::string WindowsPath(const fs::path& p) {
    std::string s = "Z:" + fs::absolute(p).lexically_normal().string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string HostPathOf(const std::string& dllDir, const std::string& windowsName) {
    std::string name = windowsName;
    for (char& c : name)
        if (c == '/') c = '\\';
    if (name.compare(0, 4, "\\\\?\\") == 0 || name.compare(0, 4, "\\??\\") == 0) {
        name = name.substr(4);
        if (name.compare(0, 4, "UNC\\") == 0) return "";
    }
    const fs::path dir = fs::absolute(dllDir);
    const fs::path prefix = prefix_guard::PrefixFor(dir, BuildDirOf(dir));
    // A drive is what the prefix's dosdevices link names; a prefix not yet made will have Wine's
    // two defaults.
    auto driveRoot = [&](char letter) -> std::string {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        std::error_code ec;
        const fs::path root = fs::canonical(prefix / "dosdevices" / (std::string(1, lower) + ":"), ec);
        if (!ec) return root.string();
        if (lower == 'z') return "/";
        if (lower == 'c') return (prefix / "drive_c").string();
        return "";
    };
    auto under = [](const std::string& root, std::string rest) -> std::string {
        if (root.empty()) return "";
        for (char& c : rest)
            if (c == '\\') c = '/';
        return root + (root.back() == '/' ? "" : "/") + rest;
    };
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return "";
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return under(driveRoot(name[0]), name.substr(2));
    if (name.compare(0, 2, "\\\\") == 0) return "";  // a share: not a file of this machine
    if (!name.empty() && name[0] == '\\') {
        // Rooted on the current folder's drive: the drive whose root lies deepest above it.
        std::string best;
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const std::string root = driveRoot(letter);
            if (root.empty()) continue;
            const std::string withSlash = root.back() == '/' ? root : root + "/";
            if ((std::string(cwd) + "/").compare(0, withSlash.size(), withSlash) == 0 && root.size() > best.size())
                best = root;
        }
        return under(best, name.substr(1));
    }
    return under(cwd, name);
}

}  // namespace windows_side
