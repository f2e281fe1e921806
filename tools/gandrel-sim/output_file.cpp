#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace output_file {
namespace {

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The entry of `folder` that `name` opens: itself when there, else (as Wine) the one that
// matches regardless of case. Empty when there is none.
std::string EntryFor(const std::string& folder, const std::string& name, Lookup lookup) {
    struct stat st;
    if (lstat((folder + "/" + name).c_str(), &st) == 0) return name;
    if (lookup != Lookup::AsWine) return "";
    DIR* d = opendir(folder.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        if (SameIgnoringCase(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

bool ReadByRun::AddDescriptor(int fd, const std::string& what) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    files.push_back({{st.st_dev, st.st_ino}, what});
    return true;
}

bool ReadByRun::AddFile(const std::string& path, const std::string& what) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    files.push_back({{st.st_dev, st.st_ino}, what});
    return true;
}

void ReadByRun::AddFolder(const std::string& path, const std::vector<std::string>& runNames) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    hasFolder = true;
    folder = {st.st_dev, st.st_ino};
    folderShown = path;
    names = runNames;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat f;
            if (stat((path + "/" + e->d_name).c_str(), &f) == 0 && !S_ISDIR(f.st_mode))
                files.push_back(
                    {{f.st_dev, f.st_ino}, "a file the run takes from " + path + ": it writes no file it reads"});
        }
        closedir(d);
    }
}

bool CheckTarget(const std::string& path, Lookup lookup, bool replace, const ReadByRun& read, const std::string& shown,
                 std::string* error, std::string* resolved) {
    std::vector<std::string> parts = Components(path);
    if (path.empty() || path.back() == '/' || parts.empty() || parts.back() == "." || parts.back() == "..") {
        *error = "cannot write " + shown + ": " + Reason(EISDIR);
        return false;
    }
    std::string name = parts.back();
    parts.pop_back();
    if (lookup == Lookup::AsWine) {
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name.empty()) {
            *error = shown + " names no file";
            return false;
        }
    }
    // The folders as they are reached from the root: the current folder is already resolved.
    std::string folder = "/";
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            *error = "cannot write " + shown + ": the current folder cannot be named: " + Reason(errno);
            return false;
        }
        folder = cwd;
    }
    for (const std::string& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            const std::size_t slash = folder.find_last_of('/');
            folder = slash == 0 ? "/" : folder.substr(0, slash);
            continue;
        }
        const std::string entry = EntryFor(folder, part, lookup);
        const std::string at = Joined(folder, entry.empty() ? part : entry);
        struct stat st;
        if (entry.empty() || lstat(at.c_str(), &st) != 0) {
            *error = "cannot write " + shown + ": " + Reason(ENOENT);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            *error = shown + " goes through the link " + at + ": nothing is written through a link";
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            *error = "cannot write " + shown + ": " + Reason(ENOTDIR);
            return false;
        }
        folder = at;
    }
    struct stat parent;
    if (stat(folder.c_str(), &parent) != 0) {
        *error = "cannot write " + shown + ": " + Reason(errno);
        return false;
    }
    if (read.hasFolder && parent.st_dev == read.folder.dev && parent.st_ino == read.folder.ino) {
        for (const std::string& n : read.names)
            if (lookup == Lookup::AsWine ? SameIgnoringCase(n, name) : n == name) {
                *error = shown + " is a file the run takes from " + read.folderShown + " (" + n +
                         "): it writes no file it reads";
                return false;
            }
    }
    const std::string entry = EntryFor(folder, name, lookup);
    *resolved = Joined(folder, entry.empty() ? name : entry);
    if (entry.empty()) return true;
    const std::string at = *resolved;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return true;
    // What it resolves to first: a link to a file the run reads is named as that file.
    struct stat resolvedTo;
    if (stat(at.c_str(), &resolvedTo) == 0)
        for (const ReadByRun::File& file : read.files)
            if (file.id.dev == resolvedTo.st_dev && file.id.ino == resolvedTo.st_ino) {
                *error = shown + " is " + file.what;
                return false;
            }
    if (S_ISLNK(st.st_mode)) {
        *error = shown + " is a link: nothing is written through a link";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "cannot write " + shown + ": " + Reason(EISDIR);
        return false;
    }
    // A device or a pipe (/dev/null, a terminal) is written as it is: it holds no file to lose.
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
    if (!replace) {
        *error = shown + " exists: it is made new, and replaced only when told (--force)";
        return false;
    }
    return true;
}

NewFile::~NewFile() {
    if (m_dir >= 0 && !m_temp.empty() && !m_committed) unlinkat(m_dir, m_temp.c_str(), 0);
    if (m_dir >= 0) close(m_dir);
}

FILE* NewFile::Open(const std::string& path, bool replace, const std::string& shown, std::string* error) {
    m_shown = shown;
    std::vector<std::string> parts = Components(path);
    if (parts.empty() || path.back() == '/') {
        *error = shown + " names a folder, not a file";
        return nullptr;
    }
    m_name = parts.back();
    parts.pop_back();
    // Each folder opened from the one before, refusing a link: what is checked is what is used.
    int dir = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : parts) {
        if (dir < 0) break;
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int why = errno;
        close(dir);
        dir = next;
        if (dir < 0 && (why == ELOOP || why == ENOTDIR)) {
            *error = shown + " goes through a link or a file, " + part + ": nothing is written through a link";
            return nullptr;
        }
        errno = why;
    }
    if (dir < 0) {
        *error = "cannot write " + shown + ": " + Reason(errno);
        return nullptr;
    }
    m_dir = dir;
    int fd = -1;
    struct stat st;
    if (fstatat(m_dir, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        fd = openat(m_dir, m_name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot write " + shown + ": " + Reason(errno);
            return nullptr;
        }
    } else if (!replace) {
        fd = openat(m_dir, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = errno == EEXIST ? shown + " exists: it is made new, and replaced only when told (--force)"
                                     : "cannot write " + shown + ": " + Reason(errno);
            return nullptr;
        }
    } else {
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            m_temp = "." + m_name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
            fd = openat(m_dir, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            *error = "cannot write " + shown + ": " + Reason(errno);
            m_temp.clear();
            return nullptr;
        }
    }
    FILE* f = fdopen(fd, "w");
    if (!f) {
        *error = "cannot write " + shown + ": " + Reason(errno);
        close(fd);
    }
    return f;
}

bool NewFile::Commit(std::string* error) {
    if (m_temp.empty() || m_committed) return true;
    // A rename replaces the entry itself: a link put there meanwhile is replaced, never followed.
    if (renameat(m_dir, m_temp.c_str(), m_dir, m_name.c_str()) != 0) {
        *error = "cannot replace " + m_shown + ": " + Reason(errno);
        return false;
    }
    m_committed = true;
    return true;
}

}  // namespace output_file
