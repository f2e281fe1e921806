// The files a run writes (gandrel-sim's transcript, the capture the probe writes under Wine):
// only the one the user named, never a file the same run reads, never through a link, and an
// existing one only when the user said to replace it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "no_copy.h"

namespace output_file {

// What the run reads: these files by identity, and in a folder (the win32 build's bin folder)
// these names, which a run reads when they are there and so may not be made either.
struct ReadByRun {
    struct Id {
        dev_t dev;
        ino_t ino;
    };
    struct File {
        Id id;
        std::string what;  // "the scenario", "a file of DIR"
    };
    std::vector<File> files;
    bool hasFolder = false;
    Id folder{};
    std::string folderShown;
    std::vector<std::string> names;
    // Adds a file by what it resolves to; false when it cannot be looked at (nothing to protect).
    bool AddFile(const std::string& path, const std::string& what);
    // The same of an open file (the scenario on standard input), when it is a file.
    bool AddDescriptor(int fd, const std::string& what);
    // Adds the folder, every file in it and the names.
    void AddFolder(const std::string& path, const std::vector<std::string>& names);
};

// How a name is looked up: as Linux does, or as Wine does for a Windows program (a component
// that is not there exactly is the one that matches it regardless of case; trailing dots and
// spaces dropped, as Windows drops them).
enum class Lookup { Exact, AsWine };

// Checks, before the run starts, that `path` (on this machine) may be written: its folders
// exist and none is a link, it is not a link, a folder or a file of `read`, and it does not
// exist unless `replace` (a device or pipe is written as it is). `shown` names it in *error, as the user gave it;
// *resolved is the file it names, its folders resolved.
bool CheckTarget(const std::string& path, Lookup lookup, bool replace, const ReadByRun& read, const std::string& shown,
                 std::string* error, std::string* resolved);

// A file made new where `path` names, reached without following any link: created in place
// (never over an existing file), or under `replace` written beside it and renamed over it at
// Commit, so that a run that fails leaves the old file as it was.
class NewFile : tools::NoCopy {
public:
    ~NewFile();
    // The stream to write to, or null with *error.
    FILE* Open(const std::string& path, bool replace, const std::string& shown, std::string* error);
    // Puts the written file in place (after the stream was closed); false with *error.
    bool Commit(std::string* error);

private:
    int m_dir = -1;
    std::string m_name, m_temp, m_shown;
    bool m_committed = false;
};

}  // namespace output_file
