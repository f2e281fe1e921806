// Two Windows runners contend for one virtual key through the real named mutex of the DLL under
// Wine: every key check of either finds the key, and every transaction's commands reach the key
// together, never interleaved with the other runner's.
//   windows_contention WIN32_BIN ROUNDS [--break-lock]
// With --break-lock each runner gets a mutex of its own; then the check must see overlaps, which
// shows that it can fail and that the runners ran at once. Exit code 0 when what was expected
// was seen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scenario.h"
#include "windows_side.h"

namespace {

// Which command a request frame carries: its CLA INS and, for SELECT, the file.
std::string Kind(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < 5 || frame[0] != 0x43) return "?";
    if (frame[3] == 0x80 && frame[4] == 0x32) return "GET INFO";
    if (frame[3] == 0x00 && frame[4] == 0xB0) return "READ BINARY";
    if (frame[3] == 0x00 && frame[4] == 0xA4 && frame.size() >= 12)
        return frame[10] == 0xDF && frame[11] == 0x01 ? "SELECT DF01" : "SELECT 0001";
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: windows_contention WIN32_BIN ROUNDS [--break-lock]\n");
        return 2;
    }
    const int rounds = std::atoi(argv[2]);
    const bool breakLock = argc > 3 && std::strcmp(argv[3], "--break-lock") == 0;
    nlohmann::json calls = nlohmann::json::array();
    for (int i = 0; i < rounds; ++i) calls.push_back({{"library", "Gandrel"}, {"export", "CheckKeyExist"}});
    const nlohmann::json doc = {{"keys", {{{"transport", "hid"}, {"label", "CSP"}}}}, {"calls", calls}};
    scenario::Machine machine;
    std::string error;
    if (!scenario::Build(doc, &machine, &error)) {
        std::fprintf(stderr, "FAILED: %s\n", error.c_str());
        return 1;
    }
    std::mutex lock;
    std::vector<std::pair<int, std::string>> commands;  // (runner, command) in the order the key got them
    machine.keys[0]->SetTranscript([&](int, char direction, const std::vector<std::uint8_t>& frame) {
        if (direction != 'C') return;
        std::lock_guard<std::mutex> guard(lock);
        commands.emplace_back(windows_side::CurrentRunner(), Kind(frame));
    });
    int accepted[2] = {0, 0};
    windows_side::Options options;
    options.dllDir = argv[1];
    options.runners = 2;
    options.breakLock = breakLock;
    windows_side::Events events;
    events.result = [&](int runner, std::size_t, const std::map<int, std::uint64_t>& answers, const std::string&,
                        std::uint64_t) {
        auto one = answers.find(1);
        if (one != answers.end()) accepted[runner] += static_cast<int>(one->second);
    };
    // The lock is opened, or created when no one holds it; a create that fails leaves a check
    // without its lock.
    int failedCreates = 0;
    events.lock = [&](int, const bridge::LockRecord& lock) {
        if (lock.api == "CreateMutexA" && lock.error != 0 && lock.error != 183) ++failedCreates;
    };
    if (!windows_side::Run(machine, options, events, &error)) {
        std::fprintf(stderr, "FAILED: %s\n", error.c_str());
        return 1;
    }
    // A probe's three commands are one transaction: nothing of the other runner may come between.
    int overlaps = 0;
    int switches = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0 && commands[i].first != commands[i - 1].first) ++switches;
        if (commands[i].second != "SELECT DF01") continue;
        const int runner = commands[i].first;
        for (std::size_t k = i + 1; k < commands.size() && k <= i + 2; ++k)
            if (commands[k].first != runner) {
                ++overlaps;
                break;
            }
    }
    std::printf("%zu commands, %d runner switches, %d overlapping transactions, keys accepted %d and %d of %d, "
                "%d locks not created\n",
                commands.size(), switches, overlaps, accepted[0], accepted[1], rounds, failedCreates);
    if (breakLock) {
        if (overlaps == 0) {
            std::printf("FAILED: without the lock the runners never overlapped\n");
            return 1;
        }
        return 0;
    }
    // Every transaction had its lock and sent its four commands unmixed.
    if (overlaps != 0 || switches == 0 || failedCreates != 0 ||
        commands.size() != static_cast<std::size_t>(8 * rounds)) {
        std::printf("FAILED: the lock did not keep the runners' transactions apart\n");
        return 1;
    }
    // Whatever the other runner does with the lock meanwhile, the key is found every time.
    if (accepted[0] != rounds || accepted[1] != rounds) {
        std::printf("FAILED: the key was missed %d times\n", 2 * rounds - accepted[0] - accepted[1]);
        return 1;
    }
    return 0;
}
