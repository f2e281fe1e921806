// The launcher's end of the prefix journal (bridge/prefix_journal.h): each change to the Wine
// prefix is written to it before it is made, so that gandrel-sim can undo what a run left behind
// when the run was stopped before its own undo (gandrel-runner --repair JOURNAL).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "prefix_journal.h"

namespace runner {
namespace journal {

using Step = bridge::journal::Step;

// A predefined key as a step names it, and back.
std::uint32_t HiveOf(HKEY hive);
HKEY KeyOf(std::uint32_t hive);

// Appends to the journal at path (UTF-8; empty: no journal) from now on.
bool Open(const std::string& path, std::string* error);
// Writes the step to the disk before the change it undoes is made; false when it could not.
bool Record(const Step& step);
// Says that every recorded change was undone.
void Undone();
// Whether the key exists and holds a value.
bool HoldsValues(HKEY hive, const char* key);

// The steps of a journal, in the order recorded; *undone when its run undid them itself.
bool Read(const std::string& path, std::vector<Step>* steps, bool* undone, std::string* error);

}  // namespace journal
}  // namespace runner
