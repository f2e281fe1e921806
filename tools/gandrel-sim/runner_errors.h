// What Wine and a Windows runner write to standard error. Until the runner has said hello the
// text is held back: a runner that never starts was refused by Wine (a prefix of the other kind
// than WINEARCH names, a prefix folder owned by someone else, no Wine at all), and those lines
// are the reason, which the run's one error line carries. Once the runner has started, they are
// copied onto gandrel-sim's standard error as they come.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "no_copy.h"

namespace windows_side {

class RunnerErrors : tools::NoCopy {
public:
    // fd: the read end of the runner's standard error, closed by the destructor.
    explicit RunnerErrors(int fd);
    ~RunnerErrors();

    // The runner said hello: what was held goes out, and from now on all of it.
    void Started();
    // Stops reading, after taking what is still waiting. Wine's server, which the first Wine
    // process starts, inherits the stream and outlives the run by seconds: nothing waits for it.
    void Finish();
    // Text the launcher wrote on the runner's standard output, where its messages go, before it
    // started (Wine's start.exe says there why it cannot start a program): held as its errors are.
    void Printed(const std::string& text);
    bool WasStarted() const;
    // What was written while the runner had not started, when it never did: at most the first
    // kMostHeldBytes, its lines joined by "; " into one, without control characters.
    std::string Reason() const;

    static const std::size_t kMostHeldBytes = 4096;

private:
    void Loop();
    void Take(const char* p, std::size_t n);

    const int m_fd;
    mutable std::mutex m_lock;
    std::string m_held;
    bool m_started = false;
    bool m_finished = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What Wine said of a runner that never started (a prefix it refused, a runner it could not
// run), else how its launcher ended.
std::string WineSaid(const RunnerErrors& errors, int status);

// What is still to come on fd, as text, until it ends, nothing comes for a while or there is
// more than RunnerErrors keeps.
std::string TextLeft(int fd);

}  // namespace windows_side
