#include "setup_mapping.h"

#include <cstdint>

#include "run_setup.h"
#include "scenario_module_model.h"

namespace windows_side {

std::string SetupText(const scenario::Machine& m, const std::string& wineVersion, const Options& o,
                      const std::string& dllDir, const std::string& journal, bool alone) {
    const scenario::WindowsSpec& w = m.windows;
    const bool nt = w.platform == 2;
    // A program without a compatibility manifest is told 6.2 from Windows 8 on.
    const bool capped = nt && (w.major > 6 || (w.major == 6 && w.minor >= 2));
    bridge::RunSetup s;
    s.wineVersion = wineVersion;
    s.platform = static_cast<std::uint32_t>(w.platform);
    s.queryMajor = capped ? 6 : static_cast<std::uint32_t>(w.major);
    s.queryMinor = capped ? 2 : static_cast<std::uint32_t>(w.minor);
    s.ntMajor = static_cast<std::uint32_t>(w.major);
    s.ntMinor = static_cast<std::uint32_t>(w.minor);
    s.elevated = w.elevated;
    s.trace = o.trace;
    s.breakLock = o.breakLock;
    s.explain = o.explain;
    s.probe = o.probe;
    s.dllDir = dllDir;
    s.journal = journal;
    s.alone = alone;
    for (const scenario::RegistryValue& r : m.registry)
        s.registry.push_back(bridge::SetupRegistryValue{r.key, !r.name.empty(), r.name,
                                                        static_cast<std::uint32_t>(r.type),
                                                        std::string(r.data.begin(), r.data.end())});
    for (const scenario::Call& c : m.calls)
        s.calls.push_back(bridge::SetupCall{c.library, c.exportName, c.hasArgument, c.argument,
                                            c.concurrent ? c.threads : 0, c.repeat});
    return bridge::SetupText(s);
}

std::string ModulesText(const scenario::Machine& m) {
    std::string s;
    for (const scenario::Module& mod : m.modules)
        s += scenario_module::DescriptionLine(scenario_module::Description{mod.file, mod.type, mod.devices});
    return s;
}

}  // namespace windows_side
