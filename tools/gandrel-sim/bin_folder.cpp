// The files of a win32 build a run executes, checked against the hashes the build wrote.
#include "bin_folder.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recorded_key.h"
#include "scenario.h"

namespace windows_side {
namespace {

namespace fs = std::filesystem;

bool Sha256(const fs::path& file, std::string* hex) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    static const char digits[] = "0123456789abcdef";
    hex->clear();
    for (unsigned i = 0; i < n; ++i) {
        hex->push_back(digits[md[i] >> 4]);
        hex->push_back(digits[md[i] & 15]);
    }
    return true;
}

// The file is the one its build made: its hash matches the one the build wrote beside it.
bool CheckBuilt(const fs::path& dll, std::string* error) {
    std::ifstream recorded(dll.string() + ".sha256");
    std::string expected;
    recorded >> expected;
    std::string actual;
    if (!Sha256(dll, &actual)) {
        *error = "cannot read " + dll.string();
        return false;
    }
    if (expected.empty()) {
        *error = "no " + dll.filename().string() + ".sha256 beside " + dll.string() + ": not a win32 build folder";
        return false;
    }
    if (expected != actual) {
        *error = dll.string() + " is not the file its build made (its SHA-256 differs from " + dll.filename().string() +
                 ".sha256)";
        return false;
    }
    return true;
}

const char* const kRunFiles[] = {"gandrel-runner.exe",
                                 "gandrel-wine.sh",
                                 "gandrel-scenario-module.dll",
                                 "gandrel-scenario-module-notype.dll",
                                 "Gandrel.dll",
                                 "Tessary.dll",
                                 "Gandrel.dll.sha256",
                                 "Tessary.dll.sha256",
                                 "gandrel-runner.exe.sha256"};
// The files a run executes that the build hashed: the DLLs, and the runner, whose end of the wire
// must be the one this gandrel-sim was built with.
const char* const kBuiltFiles[] = {"Gandrel.dll", "Tessary.dll", "gandrel-runner.exe"};

}  // namespace

fs::path BuildDirOf(const fs::path& dir) {
    for (fs::path p = fs::absolute(dir); !p.empty(); p = p.parent_path()) {
        if (fs::exists(p / "CMakeCache.txt")) return p;
        if (p == p.root_path()) break;
    }
    return fs::absolute(dir);
}

bool CheckBinFolder(const std::string& dllDir, std::string* error) {
    const fs::path dir = fs::absolute(dllDir);
    for (const char* file : kRunFiles) {
        if (!fs::exists(dir / file) && std::strstr(file, ".sha256") == nullptr) {
            *error = "no " + std::string(file) + " in " + dir.string() + ": not the bin folder of a win32 build";
            return false;
        }
    }
    for (const char* file : kBuiltFiles)
        if (!CheckBuilt(dir / file, error)) return false;
    return true;
}

bool DllChannelFingerprint(const std::string& dllDir, std::string* fingerprint, std::string* error) {
    fingerprint->clear();
    std::string seen;
    for (const char* dll : {"Gandrel.dll", "Tessary.dll"}) {
        const fs::path file = fs::absolute(dllDir) / (std::string(dll) + ".channel-fingerprint");
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        std::getline(in, line, '\n');
        const std::string fp = line.substr(0, line.find(' '));
        if (!scenario::IsChannelFingerprint(fp)) {
            *error = file.string() + " is malformed: \"" + scenario::Shown(fp) +
                     "\" is not a channel-settings fingerprint (16 hex digits)";
            return false;
        }
        const std::string lower = scenario::LowerHex(fp);
        if (!seen.empty() && lower != seen) {
            *error = "the DLLs in " + fs::absolute(dllDir).string() +
                     " were linked with different channel settings: " + "Gandrel.dll of fingerprint " + seen +
                     ", Tessary.dll of fingerprint " + lower;
            return false;
        }
        seen = lower;
    }
    *fingerprint = seen;
    return true;
}

std::vector<std::string> RunFileNames() {
    std::vector<std::string> names(std::begin(kRunFiles), std::end(kRunFiles));
    for (const char* dll : {"Gandrel.dll", "Tessary.dll"}) names.push_back(std::string(dll) + ".channel-fingerprint");
    return names;
}

}  // namespace windows_side
