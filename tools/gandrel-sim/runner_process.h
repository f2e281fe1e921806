// A Windows runner's launcher as a child process, and the pipes its messages travel on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace windows_side {

struct Process {
    pid_t pid = -1;
    int toRunner = -1;
    int fromRunner = -1;
    int errors = -1;  // the runner's standard error
};

// Starts args[0] with args, its standard input, output and error on pipes to *p, in a process
// group of its own; buildDir goes to the launcher in GANDREL_WINE_BUILD_DIR.
bool Spawn(const std::vector<std::string>& args, const std::filesystem::path& buildDir, Process* p, std::string* error);
// Ends processes that were started, and closes their pipes.
void StopProcesses(std::vector<Process>& processes);

// notMessage: when what came cannot start a message, its bytes (text a launcher printed where
// the runner's messages go, such as Wine's word that it cannot start a program).
bool ReadMessage(int fd, std::vector<std::uint8_t>* body, std::string* notMessage = nullptr);

}  // namespace windows_side
