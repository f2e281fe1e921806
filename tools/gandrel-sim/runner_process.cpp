#include "runner_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge_wire.h"
#include "fd_io.h"

namespace windows_side {

bool ReadMessage(int fd, std::vector<std::uint8_t>* body, std::string* notMessage) {
    std::uint8_t head[4];
    std::size_t got = 0;
    const bool whole = ReadFully(fd, head, 4, &got);
    const std::uint32_t n = whole ? bridge::FrameLength(head) : 0;
    if (n == 0) {
        if (notMessage) notMessage->assign(reinterpret_cast<const char*>(head), got);
        return false;
    }
    body->resize(n);
    return ReadFully(fd, body->data(), n);
}

bool Spawn(const std::vector<std::string>& args, const std::filesystem::path& buildDir, Process* p,
           std::string* error) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        *error = "cannot make pipes for the Windows runner";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "cannot start the Windows runner";
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);  // the runner and the child it starts: one group, stopped together on a signal
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        setenv("GANDREL_WINE_BUILD_DIR", buildDir.c_str(), 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "gandrel-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    p->errors = err[0];
    p->pid = pid;
    p->toRunner = in[1];
    p->fromRunner = out[0];
    return true;
}

void StopProcesses(std::vector<Process>& processes) {
    for (Process& q : processes) {
        kill(q.pid, SIGTERM);
        waitpid(q.pid, nullptr, 0);
        for (int fd : {q.toRunner, q.fromRunner, q.errors}) close(fd);
    }
}

}  // namespace windows_side
