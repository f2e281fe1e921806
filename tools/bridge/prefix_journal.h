// The journal of a run's changes to the Wine prefix, a file in the prefix that three writers
// share and two readers read: the runner's launcher writes each registry change to it before
// making it and says when it has undone them all; gandrel-sim names the run's temporary folders
// in it; `gandrel-runner --repair` undoes the steps of a run that was stopped, and gandrel-sim
// removes its folders. One line an entry, each ending in a newline:
//
//   step HIVE KEY DELETE-TREE HAD-VALUE NAME TYPE DATA end   (tab-separated; texts in hex)
//   undone
//   folder PATH                                             (one tab; the path as it is)
//
// A line a crash cut short is no entry: its change was never made. And why a run needs the
// prefix to itself, as codes both programs use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// Why a run must have the prefix to itself (no other run sharing it), or None.
enum class AloneReason : std::uint8_t {
    None = 0,
    // the scenario writes registry values
    ScenarioRegistry = 1,
    // gandrel-sim read values of the prefix's own in its registry files, under the keys the
    // libraries read: a run puts them aside while it runs
    PrefixValuesOnDisk = 2,
    // the launcher found such values in the registry Wine holds (not yet on disk)
    PrefixValuesInWine = 3,
};
const AloneReason kLastAloneReason = AloneReason::PrefixValuesInWine;
// In words, for messages.
const char* AloneReasonText(AloneReason reason);

namespace journal {

// The predefined registry keys a step may name, by the value Windows gives their handles.
const std::uint32_t kClassesRoot = 0x80000000u;
const std::uint32_t kCurrentUser = 0x80000001u;
const std::uint32_t kLocalMachine = 0x80000002u;
const std::uint32_t kUsers = 0x80000003u;

// One change, as undoing it needs it.
struct Step {
    std::uint32_t hive = 0;
    std::string key;
    bool deleteTree = false;  // the key did not exist: remove it and what is under it
    bool hadValue = false;    // otherwise: a value to put back (or to delete when it was not there)
    std::string name;
    std::uint32_t type = 0;
    std::string data;
};

// The lines, newline included.
std::string StepLine(const Step& step);
std::string UndoneLine();
// False for a path no line can hold (one with a newline in it).
bool FolderLine(const std::string& path, std::string* line);

struct Contents {
    std::vector<Step> steps;  // in the order recorded
    bool undone = false;      // the run undid its steps itself
    std::vector<std::string> folders;
    std::size_t refused = 0;  // lines that are not exactly an entry, a cut-short last one included
};

// One line without its newline into *into; false, leaving it as it was, for a line that is not
// exactly an entry (an unknown word, a field too many or too few, a flag not 0 or 1, a number
// that is not decimal, a hive that is not one of the four, hex that is not whole upper-case pairs,
// a key to remove that is the hive itself).
bool ReadEntry(const std::string& line, Contents* into);
// Every line of a journal's text.
Contents ReadJournal(const std::string& text);

}  // namespace journal
}  // namespace bridge
