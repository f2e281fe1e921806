// The Windows versions Wine can give a program, and the one a scenario's Windows asks for.
#include "wine_versions.h"

#include <cstdint>

namespace windows_side {
namespace {

struct WineVersion {
    std::uint32_t platform, major, minor;
    const char* name;
};

// The Windows versions Wine's version setting offers.
const WineVersion kWineVersions[] = {
    {0, 2, 0, "win20"},  {0, 3, 0, "win30"},  {0, 3, 10, "win31"},  {1, 4, 0, "win95"},
    {1, 4, 10, "win98"}, {1, 4, 90, "winme"}, {2, 3, 51, "nt351"},  {2, 4, 0, "nt40"},
    {2, 5, 0, "win2k"},  {2, 5, 1, "winxp"},  {2, 5, 2, "win2003"}, {2, 6, 0, "vista"},
    {2, 6, 1, "win7"},   {2, 6, 2, "win8"},   {2, 6, 3, "win81"},   {2, 10, 0, "win10"},
};

}  // namespace

bool WineVersionFor(const scenario::WindowsSpec& w, std::string* name, std::string* error) {
    bool platform = false, major = false;
    for (const WineVersion& v : kWineVersions) {
        if (v.platform != w.platform) continue;
        platform = true;
        if (v.major != w.major) continue;
        major = true;
        if (v.minor != w.minor) continue;
        *name = v.name;
        if (w.session != 1) {
            *error = "member windows.session: Wine runs every program in session 1";
            return false;
        }
        return true;
    }
    const std::string what = "Windows " + std::to_string(w.major) + "." + std::to_string(w.minor) + " (platform " +
                             std::to_string(w.platform) + ")";
    *error = std::string("member windows.") +
             (!platform ? "platform"
              : !major  ? "major"
                        : "minor") +
             ": Wine cannot emulate " + what;
    return false;
}

}  // namespace windows_side
