#include "new_file.h"

#include <windows.h>

#include <vector>

#include "output.h"

namespace probe {
namespace {

std::string FullPath(const std::string& path) {
    std::vector<char> full(32768, '\0');
    char* filePart = nullptr;
    const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), &filePart);
    if (n == 0 || n >= full.size()) return "";
    return std::string(full.data(), n);
}

// Where the folders of a full path begin: after "C:\", "\\server\share\" or their "\\?\" forms.
std::size_t RootLength(const std::string& p) {
    std::size_t at = 0;
    bool share = false;
    if (p.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        at = 8;
        share = true;
    } else if (p.compare(0, 4, "\\\\?\\") == 0) {
        at = 4;
    } else if (p.compare(0, 2, "\\\\") == 0) {
        at = 2;
        share = true;
    }
    if (!share) return p.size() >= at + 3 && p[at + 1] == ':' ? at + 3 : at;
    for (int parts = 0; parts < 2 && at < p.size(); ++parts) {
        const std::size_t slash = p.find('\\', at);
        at = slash == std::string::npos ? p.size() : slash + 1;
    }
    return at;
}

// A reparse point that stands for another name (a symbolic link, junction or mount point) is a
// link; so is one whose tag is not given (Wine marks a Unix link as a reparse point and leaves
// the tag unset). Only the tags known to be the file itself (a cloud file's placeholder,
// deduplicated, compressed or archived data) are not.
bool IsLink(const WIN32_FIND_DATAA& fd) {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    const DWORD tag = fd.dwReserved0;
    if (IsReparseTagNameSurrogate(tag)) return true;
    const bool cloud = (tag & 0xFFFF0FFFu) == 0x9000001Au;
    const bool data = tag == 0x80000013u /* dedup */ || tag == 0x80000017u /* WOF */ || tag == 0xC0000004u /* HSM */ ||
                      tag == 0x80000006u /* HSM2 */ || tag == 0x80000007u /* SIS */;
    return !cloud && !data;
}

bool Find(const std::string& path, WIN32_FIND_DATAA* fd) {
    ZeroMemory(fd, sizeof *fd);
    const HANDLE h = FindFirstFileA(path.c_str(), fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

// The file's identity (volume and file index), the name it was reached by not followed.
bool IdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return ok != 0;
}

std::string Exists(const std::string& shown) {
    return shown + " exists: capture makes a new file, and replaces one only when told (--force)";
}

bool WriteAll(HANDLE h, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = text.size() - done > 1u << 20 ? 1u << 20 : static_cast<DWORD>(text.size() - done);
        if (!WriteFile(h, text.data() + done, chunk, &n, nullptr)) return false;
        // A write that took nothing leaves no error of its own to name.
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += n;
    }
    return true;
}

// Creates path new and writes text to it; a file it made and could not fill is removed.
bool CreateAndWrite(const std::string& path, const std::string& text, DWORD* error) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    const bool written = WriteAll(h, text);
    *error = written ? 0 : GetLastError();
    CloseHandle(h);
    if (!written) DeleteFileA(path.c_str());
    return written;
}

}  // namespace

bool CheckNewFile(const std::string& path, bool replace, const std::vector<std::string>& read, std::string* error) {
    const std::string shown = PathShown(path);
    const std::string full = FullPath(path);
    if (full.empty()) {
        *error = "cannot write " + shown + ": " + WindowsError(GetLastError(), shown);
        return false;
    }
    const std::size_t root = RootLength(full);
    if (full.find_first_of("*?", root) != std::string::npos) {
        *error = "cannot write " + shown + ": a file's name holds no * or ?";
        return false;
    }
    if (full.size() <= root || full.back() == '\\') {
        *error = "cannot write " + shown + ": it names a folder, not a file";
        return false;
    }
    WIN32_FIND_DATAA fd;
    for (std::size_t slash = full.find('\\', root); slash != std::string::npos; slash = full.find('\\', slash + 1)) {
        const std::string folder = full.substr(0, slash);
        if (!Find(folder, &fd)) {
            *error = "cannot write " + shown + ": there is no folder " + PathShown(folder);
            return false;
        }
        if (IsLink(fd)) {
            *error = shown + " goes through the link " + PathShown(folder) + ": capture writes nothing through a link";
            return false;
        }
    }
    if (!Find(full, &fd)) return true;
    if (IsLink(fd)) {
        *error = shown + " is a link: capture writes nothing through a link";
        return false;
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = "cannot write " + shown + ": it is a folder";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION target;
    if (IdentityOf(full, &target)) {
        for (const std::string& file : read) {
            BY_HANDLE_FILE_INFORMATION other;
            if (IdentityOf(file, &other) && other.dwVolumeSerialNumber == target.dwVolumeSerialNumber &&
                other.nFileIndexHigh == target.nFileIndexHigh && other.nFileIndexLow == target.nFileIndexLow) {
                *error = shown + " is " + PathShown(file) + ", which the probe reads: it writes no file it reads";
                return false;
            }
        }
    }
    if (!replace) {
        *error = Exists(shown);
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& text, bool replace, std::string* error) {
    const std::string shown = PathShown(path);
    DWORD lastError = 0;
    if (!replace) {
        if (CreateAndWrite(path, text, &lastError)) return true;
        *error = lastError == ERROR_FILE_EXISTS || lastError == ERROR_ALREADY_EXISTS
                     ? Exists(shown)
                     : "cannot write " + shown + ": " + WindowsError(lastError, shown);
        return false;
    }
    // The new text beside the old file, then renamed over it: a rename replaces the name itself,
    // whatever it is, and never writes into the file a link would lead to.
    std::string temp;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp = path + Format(".new-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        if (CreateAndWrite(temp, text, &lastError)) break;
        temp.clear();
        if (lastError != ERROR_FILE_EXISTS && lastError != ERROR_ALREADY_EXISTS) break;
    }
    if (temp.empty()) {
        *error = "cannot write " + shown + ": " + WindowsError(lastError, shown);
        return false;
    }
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        lastError = GetLastError();
        DeleteFileA(temp.c_str());
        *error = "cannot replace " + shown + ": " + WindowsError(lastError, shown);
        return false;
    }
    return true;
}

}  // namespace probe
