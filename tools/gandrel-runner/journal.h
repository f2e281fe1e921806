// The journal of the launcher's changes to the Wine prefix: each change is written to a file in
// the prefix before it is made, so that gandrel-sim can undo what a run left behind when the run
// was stopped before its own undo (gandrel-runner --repair JOURNAL).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace runner {
namespace journal {

// One change, as undoing it needs it.
struct Step {
    HKEY hive;
    std::string key;
    bool deleteTree;  // the key did not exist: remove it and what is under it
    bool hadValue;    // otherwise: a value to put back (or to delete when it was not there)
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

// Appends to the journal at path (UTF-8; empty: no journal) from now on.
bool Open(const std::string& path, std::string* error);
// Writes the step to the disk before the change it undoes is made; false when it could not.
bool Record(const Step& step);
// Says that every recorded change was undone.
void Undone();
// What the launcher says when a run that shares the prefix meets values of the prefix's own under
// the keys the libraries read (gandrel-sim then runs it again, with the prefix to itself).
const char kNeedsPrefixAlone[] = "the prefix holds values of its own under the keys the libraries read";
// Whether the key exists and holds a value.
bool HoldsValues(HKEY hive, const char* key);

// The steps of a journal, in the order recorded; *undone when its run undid them itself.
bool Read(const std::string& path, std::vector<Step>* steps, bool* undone, std::string* error);

}  // namespace journal
}  // namespace runner
