// What a gandrel-sim run writes, the same whichever backend made the calls: the result lines on
// standard output, the transcript, the lock trace and the explanation's lines on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"

namespace run_output {

// A stream whose first failed write is kept: the run then ends with exit code 2 naming it.
class Sink {
public:
    Sink(FILE* f, std::string name) : m_file(f), m_name(std::move(name)) {}
    bool Write(const std::string& text, bool flush);
    // Flushes and closes (a file) or flushes (standard output); false when anything was lost.
    bool Finish(bool close);
    std::string Error() const;

private:
    FILE* m_file;
    std::string m_name;
    mutable std::mutex m_lock;
    int m_error = 0;
};

// One output line per call, the same on both builds. A call made on several threads or more than
// once echoes its threads and repeats and counts each answer (in ascending order) in "results";
// argument_after is then the text its first call on the first thread left, and wait_ms the
// virtual time all its calls waited together.
std::string ResultLine(const scenario::Call& call, const std::map<int, std::uint64_t>& answers,
                       const std::string& after, std::uint64_t waitMs);

// The transcript's lines. Those of a call made on several threads are held until the call ends,
// then written key by key in scenario order (names no key owns first): each lock name once, then
// the key's frames sorted. The order in which threads meet the keys, and whether a thread opened
// a lock or created it, is timing, and differs from run to run on either build; what the threads
// sent and got is the same on both.
class TranscriptLines {
public:
    explicit TranscriptLines(Sink* sink) : m_sink(sink) {}
    // Holds the lines from now on (true), or writes what was held and stops holding (false).
    void Hold(bool hold);
    void Frame(int key, const std::string& line);
    void Lock(int key, const std::string& line);

private:
    void Flush();
    Sink* const m_sink;
    std::mutex m_lock;
    bool m_holding = false;
    std::set<std::pair<int, std::string>> m_locks;
    std::map<std::pair<int, std::string>, std::uint64_t> m_frames;
};

// The key whose transaction lock a mutex name is: its interface path after the first four
// characters ("\\?\") follows the lock's base name. The first key of a path owns it.
class LockOwners {
public:
    explicit LockOwners(const scenario::Machine& m);
    int KeyOf(const std::string& name) const;

private:
    std::map<std::string, int> m_keys;
};

// One lock call on standard error, as --trace shows it.
void TraceLock(const std::string& api, const std::string& name, std::uint32_t access, const std::string& sddl,
               std::uint32_t error);

// The explanation's lines, then a line for each key of the scenario that no provider lists.
std::vector<std::string> Explained(const scenario::Machine& machine, const std::vector<std::string>& lines,
                                   const std::vector<std::string>& listed);

}  // namespace run_output
