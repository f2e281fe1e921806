// Plug-in module discovery: the folder of the host program and the "TSP_*.dll" files in it,
// found by a file search, beside the plug-in provider that loads them.
#pragma once

#include <cstddef>

#include "platform.h"

// The directory of hModule's file (null: the host program's executable), in its long form,
// with its trailing backslash, into the zeroed szDir of cchDir characters. Returns its length;
// 0 when the path is not known whole (longer than 259 characters) or has no backslash.
std::size_t GetModuleDir(HMODULE hModule, char* szDir, std::size_t cchDir);

// Length of szText up to and including the last occurrence of szSeparator; 0 when it does not
// occur (or either is null or the separator empty).
std::size_t PrefixLength(const char* szText, const char* szSeparator);

// Appends to szList (cchList characters) the full path, with its NUL, of every file in szDir
// that matches szPattern, in the order the search returns them. A path of more than 259
// characters, or one that no longer fits the list, is skipped. Returns the number written.
std::size_t FindModules(const char* szDir, const char* szPattern, char* szList, std::size_t cchList);
