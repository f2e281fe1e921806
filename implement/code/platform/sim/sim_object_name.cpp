// How the system reads the name of a named kernel object, as Wine 8 does on trying: "Global\",
// "Local\" and "Session\" are links in every session's namespace, "Session\" leads to one link a
// session (its number in decimal, as the system names it: "0" and the caller's own), and any
// other backslash names a folder that is not there.
#include <cstring>
#include <string>

#include "sim_internal.h"

namespace winsim {
namespace detail {

namespace {

enum class Folder { Names, Sessions };

bool IsLink(Folder folder, const std::string& part, DWORD sessionId) {
    if (folder == Folder::Names) return part == "Global" || part == "Local" || part == "Session";
    return part == "0" || part == std::to_string(sessionId);
}

}  // namespace

DWORD ObjectNameError(const char* name, std::size_t maxLength, DWORD sessionId) {
    // The ANSI calls convert the name into a buffer of MAX_PATH characters first.
    if (std::strlen(name) > maxLength) return ERROR_FILENAME_EXCED_RANGE;
    if (name[0] == '\\') return ERROR_BAD_PATHNAME;
    Folder folder = Folder::Names;
    const std::string text = name;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\\', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) return ERROR_INVALID_NAME;
        const bool link = IsLink(folder, part, sessionId);
        if (end == std::string::npos) return link ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;  // a link is no mutex
        if (!link) return ERROR_PATH_NOT_FOUND;
        folder = folder == Folder::Names && part == "Session" ? Folder::Sessions : Folder::Names;
        start = end + 1;
    }
}

}  // namespace detail
}  // namespace winsim
