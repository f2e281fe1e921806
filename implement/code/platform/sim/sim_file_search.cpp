// The host program's path, long forms of short paths, and directory searches over the module
// files, the plain files and the host program.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim_family_state.h"
#include "sim_internal.h"
#include "winsim_module.h"

namespace winsim {
const char kDefaultHostProgramPath[] = "C:\\Program Files\\VEze\\VEzeUpdate.exe";
}

namespace {

using winsim::detail::IEquals;
using winsim::detail::MachineLock;

struct LongPath {
    std::string shortPath;
    std::string longPath;
};

struct Files {
    std::string hostProgram = winsim::kDefaultHostProgramPath;
    std::vector<std::string> plain;
    std::vector<LongPath> longPaths;
    int openFinds = 0;
};

Files& State() { return winsim::detail::FamilyState<Files>(); }

struct Search : winsim::detail::Object {
    std::string pattern;
    std::vector<std::string> names;
    std::size_t next = 0;
    void OnClose() override {
        winsim::detail::Guard guard(MachineLock());
        --State().openFinds;
    }
    std::string Describe() const override { return "file search " + pattern; }
};

const bool g_registered = winsim::detail::ResetToNew<Files>();

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether text begins with prefix, compared without case, and the prefix ends at a component
// boundary of text.
bool HasPathPrefix(const std::string& text, const std::string& prefix) {
    if (prefix.empty() || text.size() < prefix.size()) return false;
    if (!IEquals(text.substr(0, prefix.size()), prefix)) return false;
    return text.size() == prefix.size() || IsSeparator(text[prefix.size()]) || IsSeparator(prefix.back());
}

// '*' matches any run of characters, '?' exactly one; letters compare without case.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Every file of the machine, in search order, without duplicates.
std::vector<std::string> AllFiles() {
    std::vector<std::string> all;
    auto add = [&all](const std::string& path) {
        for (const std::string& have : all)
            if (IEquals(have, path)) return;
        all.push_back(path);
    };
    add(State().hostProgram);
    for (const std::string& m : winsim::ModuleFiles()) add(m);
    for (const std::string& f : State().plain) add(f);
    return all;
}

void Fill(WIN32_FIND_DATAA* data, const std::string& name) {
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    const std::size_t n = std::min(name.size(), sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, name.data(), n);
}

}  // namespace

namespace winsim {

void SetHostProgramPath(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    State().hostProgram = path;
}

std::string HostProgramPath() {
    winsim::detail::Guard guard(MachineLock());
    return State().hostProgram;
}

std::string HostProgramFolder() {
    const std::string host = HostProgramPath();
    const std::size_t slash = host.find_last_of('\\');
    return slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
}

void AddFile(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    for (const std::string& f : State().plain)
        if (IEquals(f, path)) return;
    State().plain.push_back(path);
}

void RemoveFile(const std::string& path) {
    winsim::detail::Guard guard(MachineLock());
    auto& plain = State().plain;
    plain.erase(std::remove_if(plain.begin(), plain.end(), [&](const std::string& f) { return IEquals(f, path); }),
                plain.end());
}

void SetLongPathName(const std::string& shortPath, const std::string& longPath) {
    winsim::detail::Guard guard(MachineLock());
    for (LongPath& m : State().longPaths) {
        if (IEquals(m.shortPath, shortPath)) {
            m.longPath = longPath;
            return;
        }
    }
    State().longPaths.push_back(LongPath{shortPath, longPath});
}

int OpenFindHandles() {
    winsim::detail::Guard guard(MachineLock());
    return State().openFinds;
}

}  // namespace winsim

extern "C" {

DWORD WINAPI GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer) {
    if (!lpszShortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = lpszShortPath;
    {
        winsim::detail::Guard guard(MachineLock());
        std::vector<LongPath> pending = State().longPaths;
        for (;;) {
            auto best = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (HasPathPrefix(path, it->shortPath) &&
                    (best == pending.end() || it->shortPath.size() > best->shortPath.size()))
                    best = it;
            }
            if (best == pending.end()) break;
            path = best->longPath + path.substr(best->shortPath.size());
            pending.erase(best);
        }
    }
    // Too small: the size needed with the NUL, and the buffer (maybe the input itself) untouched.
    if (!lpszLongPath || path.size() + 1 > cchBuffer) return static_cast<DWORD>(path.size() + 1);
    std::memmove(lpszLongPath, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string text = lpFileName;
    const std::size_t cut = text.find_last_of("\\/");
    // The machine has no current directory: a search without one finds nothing.
    if (cut == std::string::npos) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string dir = text.substr(0, cut);
    const std::string pattern = text.substr(cut + 1);
    auto search = std::make_shared<Search>();
    search->pattern = text;
    bool dirExists = false;
    {
        winsim::detail::Guard guard(MachineLock());
        for (const std::string& file : AllFiles()) {
            const std::size_t slash = file.find_last_of("\\/");
            if (slash == std::string::npos) continue;
            if (HasPathPrefix(file.substr(0, slash), dir)) dirExists = true;
            if (!IEquals(file.substr(0, slash), dir)) continue;
            const std::string name = file.substr(slash + 1);
            if (WildcardMatch(pattern, name)) search->names.push_back(name);
        }
    }
    if (search->names.empty()) {
        SetLastError(dirExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Fill(lpFindFileData, search->names[search->next++]);
    {
        winsim::detail::Guard guard(MachineLock());
        ++State().openFinds;
    }
    return winsim::detail::AddHandle(search);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    auto search = winsim::detail::GetHandleAs<Search>(hFindFile);
    if (!search || !lpFindFileData) {
        SetLastError(search ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    winsim::detail::Guard guard(MachineLock());
    if (search->next >= search->names.size()) return winsim::detail::Fail(ERROR_NO_MORE_FILES);
    Fill(lpFindFileData, search->names[search->next++]);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    if (!winsim::detail::GetHandleAs<Search>(hFindFile) || !winsim::detail::RemoveHandle(hFindFile))
        return winsim::detail::Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

}  // extern "C"
