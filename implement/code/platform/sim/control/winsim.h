// The simulated Windows machine as a whole: what tests, fuzz targets, benchmarks and gandrel-sim
// use to start from a fresh machine, to follow its clock and debugger output, and to see what the
// code under test left behind. One machine per process. Each family of Windows calls has its own
// control header beside this one, named as its declarations are (decl_hid.h: winsim_hid.h), and
// the key's firmware and the plug-in modules have theirs (winsim_key.h, winsim_plugin.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../win32.h"

namespace winsim {

// A fresh machine: every family back to its defaults (elevated caller, empty registry, no
// devices, no modules beyond the system ones, no faults, clock at 0, no debugger output).
void Reset();

// What the machine records of the calls made (frames a device sent and got, sleeps, debugger
// output, mutex calls, ...) is its last records only: each history keeps at least the last
// `kept` entries and never more than twice that, so a long run's memory stays flat. The setting
// outlives Reset().
const std::size_t kDefaultRecordsKept = 256;
void SetRecordsKept(std::size_t kept);
std::size_t RecordsKept();

// A fault count that is never used up: the fault lasts until it is changed or the machine reset.
const int kAlways = -1;

// --- Process and threads -------------------------------------------------------------------
void SetProcessId(DWORD pid);
void SetCurrentThreadId(DWORD tid);  // for the calling thread only

// --- Debugger output -----------------------------------------------------------------------
std::vector<std::string> DebugOutput();
void ClearDebugOutput();
// Called with every OutputDebugStringA text as it arrives (null to stop).
void SetDebugOutputEcho(std::function<void(const std::string&)> echo);

// --- Virtual clock -------------------------------------------------------------------------
// Sleep returns at once and records its duration here.
std::vector<DWORD> Sleeps();
void ClearSleeps();
// A wait with a time-out on an event nothing will signal returns WAIT_TIMEOUT at once and
// records its time-out here; both move the clock on.
std::vector<DWORD> TimedOutWaits();
std::uint64_t ClockMs();

// --- Stack ---------------------------------------------------------------------------------
// The lowest stack address at which the calling thread entered one of the simulated device,
// wait, sleep and debugger-output calls since it last asked to forget: with the thread's own
// stack address before a call into the library, how deep the library's own frames went.
std::uintptr_t LowestCallFrame();
void ForgetLowestCallFrame();

// --- What was left behind ------------------------------------------------------------------
// One line for each thing the code under test left on the machine, empty when nothing is: every
// handle still open (devices, mutexes, events, tokens, registry keys, file searches, each with
// what it is), preparsed data not freed, device information sets not destroyed, overlapped
// transfers still pending, mutexes a thread of this process still owns, and modules still
// loaded other than the system ones. Mutexes that other processes hold are theirs, not leaks.
std::vector<std::string> LeakReport();

}  // namespace winsim
