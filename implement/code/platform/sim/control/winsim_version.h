// Control interface of the simulated version numbers: what GetVersionExA answers in either record
// size, and ntdll.dll with its RtlGetNtVersionNumbers. Reset() brings back the defaults given here.
#pragma once

#include "winsim.h"

namespace winsim {

// What GetVersionExA answers. Default: Windows 10 as a program without a compatibility manifest
// sees it, NT 6.2 build 9200.
void SetVersionQuery(DWORD platformId, DWORD major, DWORD minor, DWORD build);
// What ntdll's RtlGetNtVersionNumbers answers. Default 10.0.19045. Like Windows, it hands the
// build number back with the top nibble 0xF set (a free build).
void SetNtVersion(DWORD major, DWORD minor, DWORD build);

// ntdll.dll is a system module: registered at start-up and kept through Reset.
extern const char kNtdllPath[];  // "C:\\Windows\\System32\\ntdll.dll"

// Faults, until changed or Reset.
struct VersionFaults {
    bool extendedRecordFails = false;     // GetVersionExA refuses the 156-byte record, as NT 4.0
                                          // before SP6 and the 9x systems do
    bool bothRecordsFail = false;         // ... and the 148-byte one too
    bool ntdllMissing = false;            // LoadLibraryW(L"ntdll.dll") fails
    bool ntVersionExportMissing = false;  // ntdll has no RtlGetNtVersionNumbers
};
void SetVersionFaults(const VersionFaults& faults);

}  // namespace winsim
