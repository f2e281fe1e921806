// Tessary's QOR_Gandrel with the offered text and "DisplayVersion" drawn from the input: one of
// the three answers, and the text rewritten within its own length.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "fuzz_outcome.h"
#include "winsim.h"
#include "winsim_registry.h"

extern "C" int QOR_Gandrel(char* szVersion);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FreshMachine machine;
    const std::uint8_t mode = in.Byte();
    const DWORD type = in.Byte() % 12;
    std::vector<std::uint8_t> value = in.Chunk();
    if (mode & 1) winsim::SetRegistryValue("HKLM\\SOFTWARE\\Quintavel\\VEze_ORLA", "DisplayVersion", type, value);
    std::vector<std::uint8_t> rest = in.Rest();
    std::vector<char> text(rest.begin(), rest.end());
    text.push_back('\0');
    const std::size_t before = std::strlen(text.data());
    const int r = QOR_Gandrel(text.data());
    if (r < -1 || r > 1) std::abort();
    FuzzOutcome("QOR_Gandrel %d, argument after %s", r, FuzzText(text.data()).c_str());
    if (std::strlen(text.data()) > before || std::strchr(text.data(), '.')) std::abort();
    if (!winsim::LeakReport().empty()) std::abort();
    return 0;
}
