// A security descriptor written as SDDL, for the report of a mutex the DLL created.
#pragma once

#include <windows.h>

#include <string>

namespace runner {

// The descriptor of the attributes in SDDL; empty for no attributes or no descriptor. Written
// here rather than by Wine's converter, which writes a null DACL as "D:" and a mandatory label
// as "(;;CC;;;LW)".
std::string Sddl(LPSECURITY_ATTRIBUTES sa);

}  // namespace runner
