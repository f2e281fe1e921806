// The Windows versions Wine can give a program.
#pragma once

#include <string>

#include "scenario.h"

namespace windows_side {

// The Wine version setting that gives the scenario's Windows, or an error naming the member
// Wine cannot give.
bool WineVersionFor(const scenario::WindowsSpec& w, std::string* name, std::string* error);

}  // namespace windows_side
