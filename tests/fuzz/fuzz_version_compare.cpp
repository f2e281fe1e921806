// Gandrel's QOR_Gandrel with the offered text and every provider value drawn from the input:
// any registry content and any argument give one of the three answers.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "fuzz_outcome.h"
#include "winsim.h"
#include "winsim_registry.h"

extern "C" int QOR_Gandrel(const char* szVersion);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    FreshMachine machine;
    const char* kEntry = "HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G";
    const std::uint8_t present = in.Byte();
    const char* names[] = {"Signature", "Image Path", "Version", "Type"};
    for (int i = 0; i < 4; ++i) {
        const DWORD type = in.Byte() % 12;
        std::vector<std::uint8_t> value = in.Chunk();
        if (present & (1u << i)) winsim::SetRegistryValue(kEntry, names[i], type, value);
    }
    if (present & 0x10) winsim::SetElevated(false);
    const std::string offered = in.Text();
    const int r = QOR_Gandrel(offered.c_str());
    if (r < -1 || r > 1) std::abort();
    FuzzOutcome("QOR_Gandrel %d", r);
    if (!winsim::LeakReport().empty()) std::abort();
    return 0;
}
