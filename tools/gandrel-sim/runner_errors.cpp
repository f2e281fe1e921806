#include "runner_errors.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "fd_io.h"

namespace windows_side {
RunnerErrors::RunnerErrors(int fd) : m_fd(fd), m_thread([this] { Loop(); }) {}

RunnerErrors::~RunnerErrors() {
    Finish();
    close(m_fd);
}

void RunnerErrors::Started() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started) return;
    m_started = true;
    WriteAll(2, m_held.data(), m_held.size());
    m_held.clear();
}

void RunnerErrors::Finish() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_finished) return;
        m_finished = true;
    }
    m_stop = true;
    m_thread.join();
}

void RunnerErrors::Printed(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started) return;
    // The separating newline counts within the bound too, so that Take's room never wraps.
    if (!m_held.empty() && m_held.back() != '\n' && m_held.size() < kMostHeldBytes) m_held += '\n';
    m_held.append(text, 0, kMostHeldBytes - m_held.size());
}

void RunnerErrors::Take(const char* p, std::size_t n) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started) {
        WriteAll(2, p, n);
        return;
    }
    // A runner that starts may write much before its hello (a trace WINEDEBUG asks for): beyond
    // what a reason needs, the text is kept for the reason and the rest passed on at once.
    const std::size_t room = kMostHeldBytes - m_held.size();
    const std::size_t keep = n < room ? n : room;
    m_held.append(p, keep);
    if (keep < n) WriteAll(2, p + keep, n - keep);
}

void RunnerErrors::Loop() {
    char buf[4096];
    for (;;) {
        pollfd p = {m_fd, POLLIN, 0};
        const bool stopping = m_stop;
        const int ready = poll(&p, 1, stopping ? 0 : 50);
        if (ready > 0) {
            const ssize_t n = read(m_fd, buf, sizeof buf);
            if (n > 0) {
                Take(buf, static_cast<std::size_t>(n));
                continue;
            }
            return;
        }
        if (stopping) return;
    }
}

bool RunnerErrors::WasStarted() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started;
}

std::string RunnerErrors::Reason() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started) return std::string();
    std::string out;
    bool lineStart = true;
    for (char c : m_held) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') {
            lineStart = true;
            continue;
        }
        if (u < 0x20 || u == 0x7F) c = ' ';
        if (lineStart && !out.empty()) out += "; ";
        lineStart = false;
        out += c;
    }
    return out;
}

std::string TextLeft(int fd) {
    std::string text;
    char buf[512];
    while (text.size() < RunnerErrors::kMostHeldBytes) {
        // What the launcher still writes comes at once; Wine's server may hold the stream open
        // without ever writing, so a pause ends the text.
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::string WineSaid(const RunnerErrors& errors, int status) {
    const std::string reason = errors.Reason();
    if (!reason.empty()) return reason;
    if (WIFSIGNALED(status)) return "Wine was ended by signal " + std::to_string(WTERMSIG(status)) + ", saying nothing";
    return "Wine ended with exit code " + std::to_string(WEXITSTATUS(status)) + ", saying nothing";
}

}  // namespace windows_side
