#include "prefix_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "fd_io.h"
#include "prefix_journal.h"
#include "wine_prefix_kind.h"

namespace prefix_guard {

const char kRunFolderStem[] = "gandrel-sim-";

namespace {

namespace fs = std::filesystem;

const char kJournalFolder[] = "gandrel-sim-journal";
const char kLockFile[] = ".gandrel-sim-lock";

// --- Signals: an orderly end --------------------------------------------------------------------

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
std::atomic<int> g_signal{0};
std::atomic<pid_t> g_groups[64];

void KillGroups() {
    for (auto& g : g_groups) {
        const pid_t p = g.load();
        if (p > 0) kill(-p, SIGKILL);
    }
}

// The runners are stopped at once (their launcher would only wait for its child); the journal
// undoes what they changed once the run's threads have seen them end.
void OnSignal(int sig) {
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    KillGroups();
}

void CatchSignals() {
    struct sigaction a;
    std::memset(&a, 0, sizeof a);
    a.sa_handler = OnSignal;
    a.sa_flags = SA_RESTART;
    sigemptyset(&a.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &a, &g_previous[i]);
}

void ReleaseSignals() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

const char* SignalName(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
}

// --- The journal (bridge/prefix_journal.h) -------------------------------------------------------

bridge::journal::Contents ReadJournal(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return bridge::journal::ReadJournal(text.str());
}

bool WriteDurably(int fd, const std::string& text) {
    return windows_side::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
}

// gandrel-runner --repair JOURNAL under Wine, in a process group of its own (a second Ctrl-C
// does not stop it half way), its output discarded. It starts in the journal's folder, which Wine
// makes its current folder, and is given the journal's plain name: whatever characters the
// prefix's path holds, they never pass through the ANSI code page.
bool RunRepair(const fs::path& bin, const fs::path& build, const fs::path& journal) {
    const std::string script = (bin / "gandrel-wine.sh").string();
    const std::string runner = (bin / "gandrel-runner.exe").string();
    const std::string folder = journal.parent_path().string();
    const std::string name = journal.filename().string();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
            for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        setenv("GANDREL_WINE_BUILD_DIR", build.c_str(), 0);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execl(script.c_str(), script.c_str(), runner.c_str(), "--repair", name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Undoes what a journal records, removes the folders it names and then the journal itself.
bool Repair(const fs::path& journal, const fs::path& bin, const fs::path& build) {
    const bridge::journal::Contents j = ReadJournal(journal);
    if (!j.steps.empty() && !j.undone && !RunRepair(bin, build, journal)) return false;
    for (const fs::path folder : j.folders) {
        // Only a folder of a run: a journal's text never removes anything else.
        if (folder.filename().string().compare(0, std::strlen(kRunFolderStem), kRunFolderStem) != 0) continue;
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::error_code ec;
    fs::remove(journal, ec);
    return true;
}

// The journals of runs that ended without removing theirs: each one's run held it locked while
// it lived. Those returned stay locked by *fds.
std::vector<fs::path> Orphans(const fs::path& folder, std::vector<int>* fds) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".journal") continue;
        const int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        out.push_back(it->path());
        fds->push_back(fd);
    }
    return out;
}

bool TakeLock(int fd, int mode, const fs::path& prefix, std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    bool said = false;
    for (;;) {
        if (flock(fd, mode | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = "cannot lock the Wine prefix " + prefix.string() + ": " + std::strerror(errno);
            return false;
        }
        if (Guard::Stopped()) {
            *error = std::string("stopped by ") + SignalName(g_signal) + " while waiting for the Wine prefix";
            return false;
        }
        if (!said && std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
            std::fprintf(stderr, "gandrel-sim: waiting for the Wine prefix %s: %s\n", prefix.c_str(),
                         mode == LOCK_EX ? "this run changes its registry, another run is using it"
                                         : "another run is changing its registry");
            said = true;
        }
        usleep(20000);
    }
}

std::string RunName() {
    std::random_device random;
    char text[64];
    std::snprintf(text, sizeof text, "run-%ld-%08x", static_cast<long>(getpid()), static_cast<unsigned>(random()));
    return text;
}

}  // namespace

fs::path PrefixFor(const fs::path& dllDir, const fs::path& buildDir) {
    if (const char* set = std::getenv("WINEPREFIX"))
        if (*set) return fs::absolute(set);
    if (fs::exists(buildDir / "CMakeCache.txt")) return buildDir / "wineprefix";
    (void)dllDir;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = cache && *cache ? fs::path(cache) : fs::path(home && *home ? home : "/tmp") / ".cache";
    return fs::absolute(base) / "gandrel-sim" / "wineprefix";
}

bool PrefixHoldsLibraryValues(const fs::path& prefix) {
    // HKLM as Wine keeps it: a line "[Software\\Key\\Path] time" opens each key, its values follow.
    // The keys as the 32-bit DLLs see them: in a 64-bit prefix, under WOW6432Node.
    const wine_prefix::Kind kind = wine_prefix::KindOf(prefix);
    const std::string keys[] = {
        wine_prefix::SoftwareKey32(kind, "microsoft\\\\cryptography\\\\defaults\\\\provider\\\\qorcsp_19_73_2g"),
        wine_prefix::SoftwareKey32(kind, "quintavel\\\\veze_orla")};
    std::ifstream in(prefix / "system.reg", std::ios::binary);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            const std::size_t close = line.find(']');
            std::string key = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            inside = key == keys[0] || key == keys[1];
        } else if (inside && !line.empty() && (line[0] == '"' || line[0] == '@')) {
            return true;
        }
    }
    return false;
}

Guard::~Guard() { End(); }

bool Guard::Stopped() { return g_signal != 0; }

bool Guard::Begin(const fs::path& prefix, const fs::path& binDir, const fs::path& buildDir, bool exclusive,
                  std::string* error) {
    CatchSignals();
    m_begun = true;
    m_prefix = prefix;
    m_bin = binDir;
    m_build = buildDir;
    const fs::path folder = prefix / kJournalFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        *error = "cannot make the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    // Closed on exec: Wine's server, which a runner may start, outlives the run by seconds.
    m_lock = open((prefix / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_lock < 0) {
        *error = "cannot open the lock of the Wine prefix " + prefix.string() + ": " + std::strerror(errno);
        return false;
    }
    std::vector<int> held;
    const bool repair = !Orphans(folder, &held).empty();
    for (int fd : held) close(fd);
    if (!TakeLock(m_lock, repair || exclusive ? LOCK_EX : LOCK_SH, prefix, error)) return false;
    if (repair) {
        // Alone on the prefix now: whatever a journal still records was left by a run that
        // ended without undoing it.
        held.clear();
        for (const fs::path& journal : Orphans(folder, &held)) {
            if (!Repair(journal, binDir, buildDir)) {
                *error =
                    "cannot undo from the journal " + journal.string() + " what a stopped run left in the Wine prefix";
                for (int fd : held) close(fd);
                return false;
            }
            std::fprintf(stderr,
                         "gandrel-sim: repaired the Wine prefix %s: undid what a run stopped before its end "
                         "left there (journal %s)\n",
                         prefix.c_str(), journal.filename().c_str());
        }
        for (int fd : held) close(fd);
        if (!exclusive && !TakeLock(m_lock, LOCK_SH, prefix, error)) return false;
    }
    // Locked before it takes its name, so that no other run takes it for a stopped run's.
    const std::string name = RunName();
    const fs::path fresh = folder / (name + ".new");
    m_journalFd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (m_journalFd < 0 || flock(m_journalFd, LOCK_EX) != 0) {
        *error = "cannot make a journal in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    m_journal = folder / (name + ".journal");
    fs::rename(fresh, m_journal, ec);
    if (ec) {
        *error = "cannot make a journal in " + folder.string() + ": " + ec.message();
        fs::remove(fresh, ec);
        m_journal.clear();
        return false;
    }
    if (Stopped()) {
        *error = std::string("stopped by ") + SignalName(g_signal);
        return false;
    }
    return true;
}

bool Guard::Folder(const fs::path& folder) {
    std::string line;
    return m_journalFd >= 0 && bridge::journal::FolderLine(fs::absolute(folder).string(), &line) &&
           WriteDurably(m_journalFd, line);
}

void Guard::Watch(pid_t group) {
    for (auto& g : g_groups) {
        pid_t none = 0;
        if (g.compare_exchange_strong(none, group)) break;
    }
    if (Stopped()) KillGroups();
}

void Guard::Unwatch(pid_t group) {
    for (auto& g : g_groups) {
        pid_t was = group;
        g.compare_exchange_strong(was, 0);
    }
}

void Guard::End() {
    if (!m_begun) return;
    m_begun = false;
    for (auto& g : g_groups) g = 0;
    bool asFound = true;
    if (!m_journal.empty()) {
        asFound = Repair(m_journal, m_bin, m_build);
        if (asFound) {
            close(m_journalFd);
        } else {
            // Left locked until gandrel-sim ends, then to the next run.
            std::fprintf(stderr,
                         "gandrel-sim: could not undo this run's changes to the Wine prefix %s; the next run "
                         "will, from the journal %s\n",
                         m_prefix.c_str(), m_journal.c_str());
        }
    } else if (m_journalFd >= 0) {
        close(m_journalFd);
    }
    m_journalFd = -1;
    if (m_lock >= 0) close(m_lock);
    m_lock = -1;
    ReleaseSignals();
    const int sig = g_signal.exchange(0);
    if (sig != 0) {
        std::fprintf(stderr, "gandrel-sim: stopped by %s%s\n", SignalName(sig),
                     asFound ? "; the Wine prefix is as the run found it" : "");
        std::fflush(stderr);
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

}  // namespace prefix_guard
