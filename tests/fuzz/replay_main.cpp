// Replays every file of a corpus folder through a fuzz target, so the seeds and every finding
// kept in the corpus run as regression tests without a fuzzing engine. Where the target tells
// what an input came to (FuzzOutcome), that must equal "<input>.expected" beside the input.
//   replay_<target> CORPUS_DIR [--write-expected]   (the latter records the outcomes anew)
#include <dirent.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string g_outcome;
const char kExpected[] = ".expected";

bool EndsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string Slurp(const std::string& path, bool* found) {
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

void FuzzOutcome(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_outcome += line;
    g_outcome += '\n';
}

int main(int argc, char** argv) {
    const bool write = argc == 3 && std::strcmp(argv[2], "--write-expected") == 0;
    if (argc != 2 && !write) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [--write-expected]\n", argv[0]);
        return 2;
    }
    DIR* dir = opendir(argv[1]);
    if (!dir) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> files;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.' && !EndsWith(e->d_name, kExpected))
            files.push_back(std::string(argv[1]) + "/" + e->d_name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    int differ = 0;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        g_outcome.clear();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (g_outcome.empty()) continue;
        const std::string expectedPath = f + kExpected;
        if (write) {
            std::ofstream(expectedPath, std::ios::binary) << g_outcome;
            continue;
        }
        bool found = false;
        const std::string expected = Slurp(expectedPath, &found);
        if (!found) {
            std::printf("FAILED: %s has no %s beside it (record it with --write-expected)\n", f.c_str(), kExpected);
            ++differ;
        } else if (expected != g_outcome) {
            std::printf("FAILED: %s came to\n%swhere %s says\n%s", f.c_str(), g_outcome.c_str(), expectedPath.c_str(),
                        expected.c_str());
            ++differ;
        }
    }
    std::printf("replayed %zu inputs, %d not as expected\n", files.size(), differ);
    return files.empty() || differ ? 1 : 0;
}
