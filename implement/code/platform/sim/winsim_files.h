// Control interface of the simulated machine's files as module search sees them: the host
// program's path, plain files beside the registered modules, long forms of 8.3 short paths,
// and open directory searches.
#pragma once

#include <string>

#include "winsim.h"

namespace winsim {

// The executable of the process, as GetModuleFileNameA(NULL) reports it. Reset brings back
// kDefaultHostProgramPath.
extern const char kDefaultHostProgramPath[];
void SetHostProgramPath(const std::string& path);
std::string HostProgramPath();

// A plain file that directory searches find (it cannot be loaded). Searches return the host
// program, then the module files in registration order, then the plain files in the order added.
void AddFile(const std::string& path);
void RemoveFile(const std::string& path);

// GetLongPathNameA replaces a leading shortPath (whole path components, compared without case)
// by longPath. The longest matching short path applies first; each mapping applies once per call.
void SetLongPathName(const std::string& shortPath, const std::string& longPath);

// Searches FindFirstFileA opened that FindClose has not closed yet.
int OpenFindHandles();

}  // namespace winsim
