// gandrel-sim as a user runs it: scenario in, one JSON line a call out; malformed scenarios
// refused with exit code 2 and one line naming the member; the frame transcript; the command
// line, unreadable scenarios and unwritable output, each a one-line error and exit code 2.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dll_loader.h"
#include "scenario.h"
#include "winsim.h"

namespace {

const std::string kSim = std::string(GANDREL_BIN_DIR) + "/gandrel-sim";
const std::string kDefault = std::string(GANDREL_EXAMPLES_DIR) + "/default.json";

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// CTest runs each test in a process of its own, in parallel: files carry the process id.
std::string TempFile(const std::string& name) {
    return ::testing::TempDir() + "gandrel_sim_" + std::to_string(getpid()) + "_" + name;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a program without a shell: standard input from a file, standard output and standard error
// each into a file (captured unless another is named).
Result Spawn(const std::vector<std::string>& argv, const std::string& in = "/dev/null", const std::string& out = "",
             const std::string& err = "") {
    const std::string outPath = out.empty() ? TempFile("stdout.txt") : out;
    const std::string errPath = err.empty() ? TempFile("stderr.txt") : err;
    Result r;
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        const int i = open(in.c_str(), O_RDONLY);
        const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0) _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (out.empty()) r.out = Slurp(outPath);
    if (err.empty()) r.err = Slurp(errPath);
    return r;
}

Result RunSim(std::vector<std::string> args, const std::string& in = "/dev/null", const std::string& out = "",
              const std::string& err = "") {
    args.insert(args.begin(), kSim);
    return Spawn(args, in, out, err);
}

std::string WriteScenario(const std::string& name, const std::string& text) {
    const std::string path = TempFile(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A refusal: exit code 2, nothing on standard output, one line on standard error.
void ExpectRefused(const Result& r, const std::string& needle) {
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(needle), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

const std::vector<std::string> kDefaultLines = {
    "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.2.3.5\",\"result\":1,\"wait_ms\":0}",
    "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.2.3.4\",\"result\":0,\"wait_ms\":0}",
    "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"result\":1,\"wait_ms\":0}",
    "{\"library\":\"Tessary\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.0.0.1\",\"result\":0,\"argument_after\":\"1001\","
    "\"wait_ms\":0}"};

TEST(GandrelSim, DefaultExampleAnswersEveryCall) {
    Result r = RunSim({kDefault});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), kDefaultLines);
}

TEST(GandrelSim, TranscriptHasEveryFrameOfEveryKey) {
    const std::string scenario = WriteScenario("one_key.json", R"({
      "keys": [{"transport": "hid", "label": "CSP"}],
      "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]})");
    const std::string transcript = TempFile("transcript.txt");
    Result r = RunSim({"--transcript", transcript, scenario});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(Slurp(transcript));
    ASSERT_EQ(lines.size(), 10u);
    // The key's lock: opened (it does not exist yet), then created, once for the key's record.
    const std::string lock =
        "0 L Session\\1\\DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#"
        "{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(lines[0], lock);
    EXPECT_EQ(lines[1], lock);
    EXPECT_EQ(lines[2], "0 C 430007803200020000FF");
    EXPECT_EQ(lines[3].substr(0, 10), "0 R 520022");
    EXPECT_EQ(lines[4], "0 C 43000900A40000000002DF01");
    EXPECT_EQ(lines[5], "0 R 5200029000");
    EXPECT_EQ(lines[6], "0 C 43000900A400000000020001");
    EXPECT_EQ(lines[8], "0 C 43000700B0000000004C");
    EXPECT_EQ(lines[9].substr(0, 24), "0 R 52004E564B0100034353");  // "VK" 01 00, length 3, "CS"...
}

TEST(GandrelSim, TraceGoesToStandardError) {
    const std::string scenario = WriteScenario("ms.json", R"({
      "keys": [{"transport": "mass-storage", "label": "CSP", "bad_reads": 1}],
      "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]})");
    Result r = RunSim({"--trace", scenario});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("SendCmd_BotU(READBUF_FLG) continue >>>"), std::string::npos) << r.err;
    // One bad read: one retry pause of the mass-storage provider.
    EXPECT_EQ(r.out, "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"result\":1,\"wait_ms\":20}\n");
}

// --explain: the key check device by device on standard error, keys of the scenario that no
// provider lists with the reason the scenario gives; the calls then meet the keys afresh.
TEST(GandrelSim, ExplainTellsEachDeviceAndEachKeyNotListed) {
    const std::string scenario = WriteScenario("explain.json", R"({
      "keys": [{"transport": "hid", "label": "CSP", "answers": {"GET INFO first": "6D00"}},
               {"transport": "hid", "vendor_id": 4660},
               {"transport": "hid", "unopenable": true},
               {"transport": "mass-storage", "path": "\\\\?\\usbstor#disk&ven_other#1"},
               {"transport": "hid", "path": "\\\\?\\hid#)" + std::string(260, 'x') +
                                                                   R"("}],
      "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]})");
    Result r = RunSim({"--explain", scenario});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> err = Lines(r.err);
    ASSERT_EQ(err.size(), 6u) << r.err;
    // The explanation's own machine used up the first information request's refusal...
    EXPECT_NE(err[0].find("device 1: hid \\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#"), std::string::npos)
        << err[0];
    EXPECT_NE(err[0].find(": not opened: the information request failed with 0x80006D00 RT_INS_NOT_SUPPORT; rejected;"),
              std::string::npos)
        << err[0];
    EXPECT_EQ(err[1], "1 devices examined, 0 accepted: CheckKeyExist answers 0");
    EXPECT_NE(err[2].find("key 1 of the scenario: hid "), std::string::npos);
    EXPECT_NE(err[2].find(": not listed: its vendor id 0x1234 is not the maker's 0x14D6"), std::string::npos) << err[2];
    EXPECT_NE(err[3].find(": not listed: its interface does not open, so its vendor id cannot be read"),
              std::string::npos)
        << err[3];
    EXPECT_EQ(err[4], "key 3 of the scenario: mass-storage \\\\?\\usbstor#disk&ven_other#1: not listed: its path lacks "
                      "the maker word \"Velkarn\"");
    EXPECT_NE(err[5].find(": not listed: its path is 260 characters or more"), std::string::npos) << err[5];
    // ...and the call met it afresh: refused once more, so not accepted either.
    EXPECT_EQ(r.out, "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"result\":0,\"wait_ms\":0}\n");
}

// wait_ms is the virtual clock's time during each call alone: the sleeps the library made in
// it, as the same scenario run here in the test's own process shows them.
TEST(GandrelSim, WaitMsIsEachCallsTimeOnTheVirtualClock) {
    const char* scenarios[] = {
        R"({"keys": [{"transport": "hid", "label": "CSP"}], "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]})",
        // Faults the first probe meets and the second does not: the figure is per call, not a running total.
        R"({"keys": [{"transport": "hid", "label": "CSP", "busy": 3}, {"transport": "hid", "label": "CSP", "disconnected": 2},
                     {"transport": "mass-storage", "label": "CSP", "bad_reads": 2}],
            "calls": [{"library": "Gandrel", "export": "QOR_Gandrel", "argument": "1.0.0.0"},
                      {"library": "Gandrel", "export": "CheckKeyExist"}, {"library": "Gandrel", "export": "CheckKeyExist"},
                      {"library": "Tessary", "export": "QOR_Gandrel", "argument": "1.0.0.0"}]})",
        R"({"keys": [{"transport": "hid", "label": "CSP", "busy": 250}, {"transport": "hid", "reports": "input-output", "disconnected": 1}],
            "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]})",
    };
    for (std::size_t n = 0; n < sizeof scenarios / sizeof scenarios[0]; ++n) {
        const char* text = scenarios[n];
        SCOPED_TRACE(text);
        const nlohmann::json doc = nlohmann::json::parse(text);
        // The sleeps of each call, made here as gandrel-sim makes the calls.
        std::vector<std::uint64_t> expected;
        {
            scenario::Machine machine;
            std::string error;
            ASSERT_TRUE(scenario::Build(doc, &machine, &error)) << error;
            LoadedLibrary gandrel("Gandrel"), tessary("Tessary");
            for (const scenario::Call& c : machine.calls) {
                winsim::ClearSleeps();
                if (c.exportName == "CheckKeyExist") gandrel.Export<int (*)()>("CheckKeyExist")();
                else if (c.library == "Gandrel")
                    gandrel.Export<int (*)(const char*)>("QOR_Gandrel")(c.argument.c_str());
                else tessary.Export<int (*)(char*)>("QOR_Gandrel")(std::string(c.argument).data());
                std::uint64_t total = 0;
                for (DWORD ms : winsim::Sleeps()) total += ms;
                expected.push_back(total);
            }
        }
        Result r = RunSim({WriteScenario("wait.json", text)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto line = nlohmann::ordered_json::parse(lines[i]);
            EXPECT_EQ(line.back(), line["wait_ms"]) << "wait_ms comes last: " << lines[i];
            EXPECT_EQ(line["wait_ms"].get<std::uint64_t>(), expected[i]) << lines[i];
        }
        // The fixture shows waits at all: the second scenario's faults cost its first probe time.
        if (n == 1) {
            EXPECT_EQ(expected, (std::vector<std::uint64_t>{0, expected[1], 0, 0}));
            EXPECT_GT(expected[1], 0u);
        }
    }
}

// Two keys the check accepts, as the update tool meets them: a HID key and a secure CD-ROM.
const char kTwoAcceptedKeys[] =
    R"("registry": [{"key": "HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G",
                                              "name": "Version", "data": "1.2.3.4"}],
    "keys": [{"transport": "hid", "label": "CSP"},
             {"transport": "mass-storage", "class": "cdrom", "label": "qorcsp_19_73_2g", "secure": true, "seed": "0A0B0C0D"}])";

// The lines of a transcript of one call as a call on several threads writes them: key by key,
// each lock name once, every frame `times` times, sorted.
std::vector<std::string> AsConcurrent(const std::vector<std::string>& once, int times) {
    std::map<int, std::set<std::string>> locks;
    std::map<int, std::multiset<std::string>> frames;
    for (const std::string& line : once) {
        const int key = std::stoi(line);
        if (line.find(" L ") != std::string::npos) locks[key].insert(line);
        else
            for (int i = 0; i < times; ++i) frames[key].insert(line);
    }
    std::set<int> keys;
    for (const auto& l : locks) keys.insert(l.first);
    for (const auto& f : frames) keys.insert(f.first);
    std::vector<std::string> out;
    for (int key : keys) {
        out.insert(out.end(), locks[key].begin(), locks[key].end());
        out.insert(out.end(), frames[key].begin(), frames[key].end());
    }
    return out;
}

// 4 threads released together, 500 calls each, on keys whose lock they share: every call finds
// a key, and every call sent and got exactly what a call made alone does.
TEST(GandrelSim, CallOnSeveralThreadsAnswersEveryTimeAndSendsWhatOneCallSends) {
    const std::string transcriptOnce = TempFile("once.txt");
    Result once =
        RunSim({"--transcript", transcriptOnce,
                WriteScenario("once.json", std::string("{") + kTwoAcceptedKeys +
                                               R"(, "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]})")});
    ASSERT_EQ(once.exitCode, 0) << once.err;
    ASSERT_EQ(Lines(once.out),
              (std::vector<std::string>{
                  "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"result\":1,\"wait_ms\":0}"}));
    const std::vector<std::string> framesOnce = Lines(Slurp(transcriptOnce));
    // The fixture reaches both keys, with their locks.
    ASSERT_GT(framesOnce.size(), 10u);
    for (const char* lock : {"0 L ", "1 L "})
        EXPECT_GE(std::count_if(framesOnce.begin(), framesOnce.end(),
                                [&](const std::string& l) { return l.compare(0, 4, lock) == 0; }),
                  1)
            << lock;

    const std::string transcript = TempFile("threads.txt");
    Result r = RunSim(
        {"--transcript", transcript, WriteScenario("threads.json", std::string("{") + kTwoAcceptedKeys + R"(, "calls": [
        {"library": "Gandrel", "export": "CheckKeyExist", "threads": 4, "repeat": 500},
        {"library": "Gandrel", "export": "CheckKeyExist"}]})")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        Lines(r.out),
        (std::vector<std::string>{
            "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"threads\":4,\"repeat\":500,\"results\":{\"1\":2000},"
            "\"wait_ms\":0}",
            "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"result\":1,\"wait_ms\":0}"}));
    // The call on threads, key by key; then the call made alone, in the order it was made.
    std::vector<std::string> expected = AsConcurrent(framesOnce, 2000);
    expected.insert(expected.end(), framesOnce.begin(), framesOnce.end());
    const std::vector<std::string> got = Lines(Slurp(transcript));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the transcript of the calls on threads is not 2000 single calls key by key";
}

// Each answer counted apart, in ascending numeric order; argument_after once; wait_ms the time
// of every call together; the members given at their smallest still give the counted line.
TEST(GandrelSim, CallOnSeveralThreadsCountsEachAnswerApart) {
    Result r = RunSim({WriteScenario("mixed.json", R"({
      "keys": [{"transport": "hid", "label": "CSP", "disconnected": 40}],
      "calls": [{"library": "Gandrel", "export": "CheckKeyExist", "threads": 2, "repeat": 10},
                {"library": "Gandrel", "export": "CheckKeyExist", "threads": 1, "repeat": 1},
                {"library": "Tessary", "export": "QOR_Gandrel", "argument": "1.0.0.1", "threads": 3, "repeat": 2},
                {"library": "Gandrel", "export": "QOR_Gandrel", "threads": 2},
                {"library": "Gandrel", "export": "QOR_Gandrel", "argument": "1.0", "repeat": 3}]})")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u);
    // The first probe meets every failed send; the waits of its retries are the call's.
    const auto first = nlohmann::ordered_json::parse(lines[0]);
    EXPECT_EQ(first["results"].dump(), "{\"0\":1,\"1\":19}") << lines[0];
    EXPECT_GT(first["wait_ms"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(lines[1],
              "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"threads\":1,\"repeat\":1,\"results\":{\"1\":1},"
              "\"wait_ms\":0}");
    EXPECT_EQ(lines[2],
              "{\"library\":\"Tessary\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.0.0.1\",\"threads\":3,\"repeat\":2,"
              "\"results\":{\"1\":6},\"argument_after\":\"1001\",\"wait_ms\":0}");
    EXPECT_EQ(lines[3],
              "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"threads\":2,\"repeat\":1,\"results\":{\"-1\":2},"
              "\"wait_ms\":0}");
    EXPECT_EQ(lines[4],
              "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.0\",\"threads\":1,\"repeat\":3,"
              "\"results\":{\"-1\":3},\"wait_ms\":0}");
}

// The argument a line echoes is the text the export received: a NUL inside a JSON string ends it.
TEST(GandrelSim, ArgumentEchoedIsTheTextTheLibraryReceived) {
    Result r = RunSim({WriteScenario("nul.json", R"({"calls": [
        {"library": "Gandrel", "export": "QOR_Gandrel", "argument": "1.2.3.5\u00009.9.9.9"},
        {"library": "Tessary", "export": "QOR_Gandrel", "argument": "1.0\u0000.0.1"},
        {"library": "Gandrel", "export": "QOR_Gandrel", "argument": "\u0000"}]})")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        Lines(r.out),
        (std::vector<std::string>{
            "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.2.3.5\",\"result\":1,\"wait_ms\":0}",
            "{\"library\":\"Tessary\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.0\",\"result\":1,"
            "\"argument_after\":\"10\",\"wait_ms\":0}",
            "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"argument\":\"\",\"result\":-1,\"wait_ms\":0}"}));
}

TEST(GandrelSim, MalformedScenariosAreRefusedNamingTheMember) {
    struct Bad {
        const char* text;
        const char* member;
    };
    const Bad cases[] = {
        {R"({"calls": [], "colour": 1})", "colour"},
        {R"({"keys": []})", "calls"},
        {R"({"calls": [], "keys": [{"transport": "hid", "colour": 1}]})", "keys[0].colour"},
        {R"({"calls": [], "keys": [{"transport": "usb"}]})", "keys[0].transport"},
        {R"({"calls": [], "keys": [{"transport": "hid", "busy": "x"}]})", "keys[0].busy"},
        {R"({"calls": [], "keys": [{"transport": "hid", "answers": {"SELECT FFFF": "6A82"}}]})",
         "keys[0].answers.SELECT FFFF"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\X", "name": "v", "type": "REG_DWORD", "data": "1"}]})",
         "registry[0].data"},
        {R"({"calls": [{"library": "Tessary", "export": "CheckKeyExist"}]})", "calls[0].export"},
        {R"({"calls": [], "windows": {"major": 10, "edition": "home"}})", "windows.edition"},
        {R"({"calls": [)", "malformed"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.text);
        ExpectRefused(RunSim({WriteScenario("bad.json", b.text)}), b.member);
    }
}

// `n` copies of an element, separated by commas.
std::string Repeated(const std::string& element, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + element;
    return out;
}

// Refusals whose whole line is fixed: duplicates, names shown escaped and cut, numbers out of
// range however written, registry keys and values, names with a NUL, nesting.
TEST(GandrelSim, RefusalsSayExactlyWhatIsWrong) {
    const std::string longName(100, 'n');
    struct Bad {
        std::string text;
        std::string line;
    };
    // The first call's threads or repeat written as `value`, out of its range.
    const auto threads = [](const std::string& value) -> Bad {
        return {R"({"calls": [{"library": "Gandrel", "export": "CheckKeyExist", "threads": )" + value + "}]}",
                "member calls[0].threads must be a whole number from 1 to 64"};
    };
    const auto repeat = [](const std::string& value) -> Bad {
        return {R"({"calls": [{"library": "Gandrel", "export": "QOR_Gandrel", "repeat": )" + value + "}]}",
                "member calls[0].repeat must be a whole number from 1 to 100000"};
    };
    const Bad cases[] = {
        // A member given twice, at any depth (nlohmann-json alone would keep the last).
        {R"({"calls": [], "calls": []})", "duplicate member calls"},
        {R"({"calls": [], "keys": [{}, {"transport": "hid", "label": "A", "label": "B"}]})",
         "duplicate member keys[1].label"},
        {R"({"calls": [], "keys": [{"answers": {"GET INFO": "9000", "GET INFO": "6A82"}}]})",
         "duplicate member keys[0].answers.GET INFO"},
        {R"({"calls": [], "windows": {"major": 6, "major": 10}})", "duplicate member windows.major"},
        {R"({"calls": [{"library": "Gandrel", "export": "CheckKeyExist", "export": "QOR_Gandrel"}]})",
         "duplicate member calls[0].export"},
        // Names as errors show them: quotes and backslashes escaped, control and non-ASCII bytes
        // as \xNN, at most 64 bytes.
        {R"({"calls": [], "a\"b\\c\u0001\n\u00e9": 1})", R"(unknown member a\"b\\c\x01\x0A\xC3\xA9)"},
        {R"({"calls": [], ")" + longName + R"(": 1})", "unknown member " + std::string(64, 'n') + "..."},
        {R"({"calls": [], "keys": [{"answers": {"GET\tINFO": "9000"}}]})",
         R"(unknown member keys[0].answers.GET\x09INFO)"},
        {R"({"calls": [], "x\u0000y": 1, "x\u0000y": 2})", R"(duplicate member x\x00y)"},
        // Out of range, whatever the size of the number: 2^64-1 would wrap to -1, 2^63 to
        // INT64_MIN, and numbers beyond 64 bits arrive as floats.
        {R"({"calls": [], "modules": [{"file": "TSP_A.dll", "type": 18446744073709551615}]})",
         "member modules[0].type is out of range"},
        {R"({"calls": [], "modules": [{"file": "TSP_A.dll", "type": 9223372036854775808}]})",
         "member modules[0].type is out of range"},
        {R"({"calls": [], "modules": [{"file": "TSP_A.dll", "type": -2147483649}]})",
         "member modules[0].type is out of range"},
        {R"({"calls": [], "keys": [{"busy": 100000000000000000000000000000}]})", "member keys[0].busy is out of range"},
        {R"({"calls": [], "keys": [{"busy": -100000000000000000000000000000}]})",
         "member keys[0].busy is out of range"},
        {R"({"calls": [], "keys": [{}, {"busy": 1e400}]})", "member keys[1].busy is out of range"},
        {R"({"calls": [], "keys": [{"busy": )" + std::string(400, '9') + "}]}", "member keys[0].busy is out of range"},
        {R"({"calls": [], "keys": [{"vendor_id": -1}]})", "member keys[0].vendor_id is out of range"},
        {R"({"calls": [], "keys": [{"report_length": 65536}]})", "member keys[0].report_length is out of range"},
        {R"({"calls": [], "keys": [{"label_length": 256}]})", "member keys[0].label_length is out of range"},
        {R"({"calls": [], "windows": {"build": 4294967296}})", "member windows.build is out of range"},
        {R"({"calls": [], "windows": {"major": 18446744073709551615}})", "member windows.major is out of range"},
        {R"({"calls": [], "keys": [{"busy": 1.5}]})", "member keys[0].busy must be a whole number"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "name": "v", "type": "REG_DWORD", "data": 4294967296}]})",
         "member registry[0].data is out of range"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "name": "v", "type": "REG_DWORD", "data": -1}]})",
         "member registry[0].data is out of range"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "name": "v", "type": "REG_QWORD", "data": -1}]})",
         "member registry[0].data is out of range"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "name": "v", "type": "REG_QWORD", "data": 18446744073709551616}]})",
         "member registry[0].data is out of range"},
        // Registry keys under a known hive, values with a name.
        {R"({"calls": [], "registry": [{"key": "HKXX\\A", "name": "v", "data": "1"}]})",
         R"(member registry[0].key must start with a hive (HKLM, HKCU, HKCR, HKU or their long names): HKXX\\A)"},
        {R"({"calls": [], "registry": [{"key": "\\HKLM\\A", "name": "v", "data": "1"}]})",
         R"(member registry[0].key must start with a hive (HKLM, HKCU, HKCR, HKU or their long names): \\HKLM\\A)"},
        {R"({"calls": [], "registry": [{"key": "Software\\A", "name": "v", "data": "1"}]})",
         R"(member registry[0].key must start with a hive (HKLM, HKCU, HKCR, HKU or their long names): Software\\A)"},
        {R"({"calls": [], "registry": [{"key": "HKLM", "name": "v", "data": "1"}]})",
         "member registry[0].key names no key below the hive"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A\\\\B", "name": "v", "data": "1"}]})",
         "member registry[0].key has an empty part between backslashes"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "data": "1"}]})",
         "member registry[0].name is required (the value's name, not empty)"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "name": "", "data": "1"}]})",
         "member registry[0].name is required (the value's name, not empty)"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "name": "v\u0000w", "data": "1"}]})",
         "member registry[0].name holds a NUL character"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A\u0000B", "name": "v", "data": "1"}]})",
         "member registry[0].key holds a NUL character"},
        {R"({"calls": [], "keys": [{"path": "\\\\?\\hid#1\u0000"}]})", "member keys[0].path holds a NUL character"},
        {R"({"calls": [], "modules": [{"file": "TSP_A\u0000.dll"}]})", "member modules[0].file holds a NUL character"},
        {R"({"calls": [], "modules": [{"file": "TSP_A.dll", "devices": ["A\u0000B"]}]})",
         "member modules[0].devices holds a NUL character"},
        // What the Windows side cannot lay out as the scenario has it is refused on both builds:
        // a key path that is no device interface path, names longer than Windows or the
        // registry's A functions take, file names Windows refuses or changes.
        {R"({"calls": [], "keys": [{"path": "hid#vid_14d6&pid_0001#1"}]})",
         R"(member keys[0].path must be a device interface path: \\?\ and the device's name, not hid#vid_14d6&pid_0001#1)"},
        {R"({"calls": [], "keys": [{"path": "\\\\.\\hid#1"}]})",
         R"(member keys[0].path must be a device interface path: \\?\ and the device's name, not \\\\.\\hid#1)"},
        {R"({"calls": [], "keys": [{"path": "\\\\?\\C:\\keys\\k1"}]})",
         R"(member keys[0].path must be a device interface path: \\?\ and the device's name, not \\\\?\\C:\\keys\\k1)"},
        {R"({"calls": [], "keys": [{"path": "\\\\?\\"}]})",
         R"(member keys[0].path must be a device interface path: \\?\ and the device's name, not \\\\?\\)"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A\\)" + std::string(256, 'k') +
             R"(", "name": "v", "data": "1"}]})",
         "member registry[0].key has a part longer than 255 bytes, which Windows refuses as a key name"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\SOFTWARE\\Quintavel\\)" + std::string(242, 'k') +
             R"(", "name": "v", "data": "1"}]})",
         "member registry[0].key is longer than 260 bytes below its hive, more than the registry's A functions take"},
        {R"({"calls": [], "registry": [{"key": "HKLM\\A", "name": ")" + std::string(16384, 'n') +
             R"(", "data": "1"}]})",
         "member registry[0].name is longer than 16383 bytes, which Windows refuses as a value name"},
        {R"({"calls": [], "modules": [{"file": "."}]})", "member modules[0].file must be a file name, not . or .."},
        {R"({"calls": [], "modules": [{"file": ".."}]})", "member modules[0].file must be a file name, not . or .."},
        {R"({"calls": [], "modules": [{"file": "TSP_)" + std::string(248, 'T') + R"(.dll"}]})",
         "member modules[0].file is longer than 255 bytes, which Windows refuses as a file name"},
        {R"({"calls": [], "modules": [{"file": "TSP_A?.dll"}]})",
         "member modules[0].file holds a character Windows refuses in a file name: TSP_A?.dll"},
        {R"({"calls": [], "modules": [{"file": "TSP_A\u0001.dll"}]})",
         R"(member modules[0].file holds a character Windows refuses in a file name: TSP_A\x01.dll)"},
        {R"({"calls": [], "modules": [{"file": "TSP_A.dll "}]})",
         "member modules[0].file ends in a dot or a space, which Windows drops from a file name"},
        // Threads and repeats: whole numbers in their ranges, on any export.
        threads("0"),
        threads("65"),
        threads(R"("4")"),
        threads("true"),
        threads("2.5"),
        threads("null"),
        {R"({"calls": [{"library": "Gandrel", "export": "CheckKeyExist"}, {"library": "Tessary", "export": "QOR_Gandrel", "repeat": 100001}]})",
         "member calls[1].repeat must be a whole number from 1 to 100000"},
        repeat("-1"),
        repeat("18446744073709551617"),
        repeat("[2]"),
        {R"({"calls": [{"library": "Gandrel", "export": "QOR_Gandrel", "repeat": 2, "repeat": 3}]})",
         "duplicate member calls[0].repeat"},
        // Only a call is made on threads.
        {R"({"calls": [], "threads": 2})", "unknown member threads"},
        {R"({"calls": [], "keys": [{"transport": "hid", "repeat": 2}]})", "unknown member keys[0].repeat"},
        // nlohmann-json stops at a NUL byte: what follows one is refused, not left unread.
        {std::string(R"({"calls": []})") + '\0' + "garbage", "malformed scenario: a NUL byte at offset 13"},
        {std::string(R"({"calls": [])") + '\0' + "]}", "malformed scenario: a NUL byte at offset 12"},
        {R"({"calls": []} x)",
         R"(malformed scenario: parse error at line 1, column 15: syntax error while parsing value - )"
         R"(invalid literal; last read: '\"calls\": []} x'; expected end of input)"},
        // More keys or registry values than a scenario lays out.
        {R"({"calls": [], "keys": [)" + Repeated("{}", 10001) + "]}", "member keys holds more than 10000 keys"},
        {R"({"calls": [], "registry": [)" + Repeated(R"({"key": "HKLM\\A", "name": "v", "data": "1"})", 10001) + "]}",
         "member registry holds more than 10000 values"},
        // Not an object; nested past any scenario's need.
        {R"([])", "the scenario must be an object"},
        {R"({"calls": [], "keys": [)" + std::string(40, '[') + std::string(40, ']') + "]}",
         [] {
             std::string at = "the scenario nests objects and lists deeper than 32 levels, at keys";
             for (int i = 0; i < 31; ++i) at += "[0]";
             return at + "...";
         }()},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.text);
        Result r = RunSim({WriteScenario("bad.json", b.text)});
        ExpectRefused(r, b.line);
        EXPECT_EQ(r.err, "gandrel-sim: " + b.line + "\n");
    }
}

// What lies at the edges of a range is kept exactly, never wrapped or rounded.
TEST(GandrelSim, NumbersAtTheEdgesOfTheirRangesAreKeptExactly) {
    const nlohmann::json doc = nlohmann::json::parse(R"({
      "windows": {"platform": 2, "major": 10, "minor": 0, "build": 4294967295, "session": 0},
      "registry": [{"key": "HKEY_LOCAL_MACHINE\\A", "name": "q", "type": "REG_QWORD", "data": 18446744073709551615},
                   {"key": "hkcu\\A", "name": "d", "type": "REG_DWORD", "data": 4294967295},
                   {"key": "HKU\\A", "name": "z", "type": "REG_DWORD", "data": 0}],
      "keys": [{"transport": "hid", "vendor_id": 65535, "report_length": 0, "busy": 1000000, "label_length": 255},
               {"transport": "hid", "busy": 2.0}],
      "modules": [{"file": "TSP_A.dll", "type": -2147483648}, {"file": "TSP_B.dll", "type": 2147483647}],
      "calls": []})");
    scenario::Machine m;
    std::string error;
    ASSERT_TRUE(scenario::Build(doc, &m, &error)) << error;
    EXPECT_EQ(m.windows.build, 4294967295u);
    EXPECT_EQ(m.windows.session, 0u);
    ASSERT_EQ(m.registry.size(), 3u);
    EXPECT_EQ(m.registry[0].data, std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(m.registry[1].data, std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(m.registry[2].data, std::vector<std::uint8_t>(4, 0));
    ASSERT_EQ(m.modules.size(), 2u);
    EXPECT_EQ(m.modules[0].type, -2147483647 - 1);
    EXPECT_EQ(m.modules[1].type, 2147483647);
    // The simulated registry holds the value as given.
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
    std::uint8_t q[8] = {0};
    DWORD type = 0, size = sizeof q;
    EXPECT_EQ(RegQueryValueExA(h, "q", nullptr, &type, q, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
    EXPECT_EQ(std::vector<std::uint8_t>(q, q + 8), std::vector<std::uint8_t>(8, 0xFF));
    RegCloseKey(h);
}

// --- The command line ------------------------------------------------------------------------

// Every way the command line can be wrong, and the ways it answers without a scenario.
TEST(GandrelSimCli, ExitCodesAndUsageErrors) {
    const std::string s = kDefault;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // the whole standard error ("" for none)
        std::string outStart;
    };
    const Case cases[] = {
        {{}, 2, "gandrel-sim: no scenario given (usage: gandrel-sim [OPTION]... SCENARIO.json)\n", ""},
        {{"--trace"}, 2, "gandrel-sim: no scenario given (usage: gandrel-sim [OPTION]... SCENARIO.json)\n", ""},
        {{"--bogus", s}, 2, "gandrel-sim: unknown option --bogus (gandrel-sim --help lists the options)\n", ""},
        {{s, "--bogus=1"}, 2, "gandrel-sim: unknown option --bogus (gandrel-sim --help lists the options)\n", ""},
        {{"-t", s}, 2, "gandrel-sim: unknown option -t (gandrel-sim --help lists the options)\n", ""},
        {{"--Trace", s}, 2, "gandrel-sim: unknown option --Trace (gandrel-sim --help lists the options)\n", ""},
        {{"--trace=yes", s}, 2, "gandrel-sim: option --trace takes no value\n", ""},
        {{"--help=1"}, 2, "gandrel-sim: option --help takes no value\n", ""},
        {{s, "--transcript"}, 2, "gandrel-sim: option --transcript needs a value: --transcript FILE\n", ""},
        {{"--transcript=", s}, 2, "gandrel-sim: option --transcript needs a value: --transcript FILE\n", ""},
        {{"--transcript", "--trace", s}, 2, "gandrel-sim: option --transcript needs a value: --transcript FILE\n", ""},
        {{"--windows", s}, 2, "gandrel-sim: no scenario given (usage: gandrel-sim [OPTION]... SCENARIO.json)\n", ""},
        {{"--windows=", s}, 2, "gandrel-sim: option --windows needs a value: --windows DIR\n", ""},
        {{"--windows", "a", "--windows=b", s}, 2, "gandrel-sim: option --windows given twice\n", ""},
        {{"--transcript=a", s, "--transcript", "b"}, 2, "gandrel-sim: option --transcript given twice\n", ""},
        {{s, s}, 2, "gandrel-sim: one scenario at a time (" + s + " and " + s + " given)\n", ""},
        {{s, "-"}, 2, "gandrel-sim: one scenario at a time (" + s + " and - given)\n", ""},
        // Something not understood is an error even beside --help.
        {{"--bogus", "--help"}, 2, "gandrel-sim: unknown option --bogus (gandrel-sim --help lists the options)\n", ""},
        {{"--help"}, 0, "", "usage: gandrel-sim [OPTION]... SCENARIO.json\n"},
        {{s, "--trace", "--help"}, 0, "", "usage: gandrel-sim [OPTION]... SCENARIO.json\n"},
        {{"--version"}, 0, "", "gandrel-sim "},
        {{"--trace", "--version", s}, 0, "", "gandrel-sim "},
        {{"--help", "--version"}, 0, "", "usage: "},
        // A directory given for --windows is checked when the run starts.
        {{"--windows", "/nonexistent", s}, 2, "", ""},
        // "-" names no transcript, with = or without; --probe needs words, --windows and no --trace.
        {{"--transcript=-", s},
         2,
         "gandrel-sim: option --transcript needs a file, not - (standard output carries the result lines)\n",
         ""},
        {{"--transcript", "-", s},
         2,
         "gandrel-sim: option --transcript needs a file, not - (standard output carries the result lines)\n",
         ""},
        {{"--probe", " \t", "--windows", "/nonexistent", s},
         2,
         "gandrel-sim: option --probe needs the probe's arguments, not blanks: --probe ARGS\n",
         ""},
        {{"--probe", "keys", "--trace", "--windows", "/nonexistent", s},
         2,
         "gandrel-sim: --trace does not apply to --probe: give the probe its own, --probe '... --trace'\n",
         ""},
        {{"--probe", "keys", s}, 2, "gandrel-sim: --probe runs gandrel-probe under Wine: it needs --windows DIR\n", ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        Result r = RunSim(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        if (c.exitCode == 2) {
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
            if (!c.err.empty()) {
                EXPECT_EQ(r.err, c.err);
            }
            EXPECT_TRUE(r.out.empty()) << r.out;
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << r.out;
        }
    }
}

TEST(GandrelSimCli, HelpNamesEveryOptionTheSizeLimitAndTheExitCodes) {
    Result r = RunSim({"--help"});
    ASSERT_EQ(r.exitCode, 0);
    for (const char* text : {"--windows DIR", "--transcript FILE", "--trace", "--help", "--version",
                             "- for standard input", "at most 16 MiB", "wait_ms", "Exit codes: 0", "; 2 "})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    Result v = RunSim({"--version"});
    EXPECT_EQ(Lines(v.out).size(), 1u);
}

// Options anywhere, --NAME=VALUE beside --NAME VALUE, - for standard input, -- before a
// scenario whose name starts with a dash: all the same run.
TEST(GandrelSimCli, EveryFormOfTheCommandLineMakesTheSameRun) {
    const std::string dashed = TempFile("-dashed.json");
    std::ofstream(dashed) << Slurp(kDefault);
    const std::string t = TempFile("t.txt");
    const std::string reference = TempFile("reference.txt");
    Result ref = RunSim({"--transcript", reference, kDefault});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const std::string referenceTranscript = Slurp(reference);
    ASSERT_FALSE(referenceTranscript.empty());
    struct Form {
        std::vector<std::string> args;
        std::string in;
    };
    const Form forms[] = {
        {{kDefault, "--transcript", t}, "/dev/null"},   {{"--transcript=" + t, kDefault}, "/dev/null"},
        {{kDefault, "--transcript=" + t}, "/dev/null"}, {{"-", "--transcript", t}, kDefault},
        {{"--transcript", t, "--", "-"}, kDefault},     {{"--transcript", t, "--", dashed}, "/dev/null"},
    };
    for (const Form& f : forms) {
        std::string shown;
        for (const std::string& a : f.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        std::remove(t.c_str());
        Result r = RunSim(f.args, f.in);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Lines(r.out), kDefaultLines);
        EXPECT_EQ(Slurp(t), referenceTranscript);
    }
    // Without --, the dashed name is taken for an option.
    ExpectRefused(RunSim({"-dashed.json"}), "unknown option -dashed.json");
    std::remove(dashed.c_str());
}

// A scenario that cannot be read is one line and exit code 2, never an abort; one too large is
// refused before it is parsed (the oversized files here are not JSON at all).
TEST(GandrelSimCli, UnreadableScenariosAreOneLineErrors) {
    const std::string dir = TempFile("dir");
    mkdir(dir.c_str(), 0700);
    const std::string exact = TempFile("exact.json");
    {
        std::ofstream f(exact, std::ios::binary);
        const std::string body = R"({"calls": []})";
        f << body << std::string(scenario::kMostScenarioBytes - body.size(), ' ');
    }
    const std::string over = TempFile("over.json");
    {
        std::ofstream f(over, std::ios::binary);
        f << std::string(scenario::kMostScenarioBytes + 1, '\0');
    }
    const std::string unreadable = TempFile("unreadable.json");
    std::ofstream(unreadable) << "{}";
    chmod(unreadable.c_str(), 0);
    const bool root = geteuid() == 0;

    EXPECT_EQ(RunSim({exact}).exitCode, 0) << "exactly the limit is read";
    struct Case {
        std::vector<std::string> argv;  // empty: gandrel-sim with args
        std::vector<std::string> args;
        std::string in;
        std::string line;
    };
    const Case cases[] = {
        {{}, {dir}, "/dev/null", "gandrel-sim: cannot read the scenario " + dir + ": it is a directory\n"},
        {{}, {"-"}, dir, "gandrel-sim: cannot read the scenario standard input: it is a directory\n"},
        {{},
         {"/proc/self/mem"},
         "/dev/null",
         "gandrel-sim: cannot read the scenario /proc/self/mem: Input/output error\n"},
        {{},
         {dir + "/none.json"},
         "/dev/null",
         "gandrel-sim: cannot read the scenario " + dir + "/none.json: No such file or directory\n"},
        {{}, {over}, "/dev/null", "gandrel-sim: the scenario " + over + " is larger than 16 MiB\n"},
        {{}, {"-"}, over, "gandrel-sim: the scenario standard input is larger than 16 MiB\n"},
        {{"/bin/sh", "-c", "head -c 16777217 /dev/zero | \"$0\" -", kSim},
         {},
         "/dev/null",
         "gandrel-sim: the scenario standard input is larger than 16 MiB\n"},
        {{}, {"-"}, "/dev/null", ""},  // empty: malformed
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.argv.empty() ? c.args : c.argv) shown += " [" + a + "]";
        SCOPED_TRACE(shown + " < " + c.in);
        Result r = c.argv.empty() ? RunSim(c.args, c.in) : Spawn(c.argv, c.in);
        ExpectRefused(r, "gandrel-sim: ");
        if (!c.line.empty()) {
            EXPECT_EQ(r.err, c.line);
        }
    }
    if (!root) ExpectRefused(RunSim({unreadable}), "cannot read the scenario " + unreadable + ": Permission denied");
    for (const std::string& f : {exact, over, unreadable}) std::remove(f.c_str());
    rmdir(dir.c_str());
}

// Output or a transcript that cannot be written in full: exit code 2 naming it.
TEST(GandrelSimCli, OutputThatCannotBeWrittenIsAnError) {
    const std::string dir = TempFile("outdir");
    mkdir(dir.c_str(), 0700);
    struct Case {
        std::vector<std::string> args;
        std::string out;  // where standard output goes ("": captured)
        std::string line;
    };
    const Case cases[] = {
        {{kDefault}, "/dev/full", "gandrel-sim: cannot write standard output: No space left on device\n"},
        {{"--help"}, "/dev/full", "gandrel-sim: cannot write standard output: No space left on device\n"},
        {{"--version"}, "/dev/full", "gandrel-sim: cannot write standard output: No space left on device\n"},
        {{"--transcript", "/dev/full", kDefault},
         "/dev/null",
         "gandrel-sim: cannot write the transcript /dev/full: No space left on device\n"},
        {{"--transcript", dir, kDefault}, "", "gandrel-sim: cannot write the transcript " + dir + ": Is a directory\n"},
        {{"--transcript", dir + "/no/t.txt", kDefault},
         "",
         "gandrel-sim: cannot write the transcript " + dir + "/no/t.txt: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " > " + c.out);
        Result r = RunSim(c.args, "/dev/null", c.out);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.line);
    }
    rmdir(dir.c_str());
}

// What goes to standard error (the explanation, the trace) is output too: a run that cannot
// write it ends with exit code 2.
TEST(GandrelSimCli, StandardErrorThatCannotBeWrittenIsAnError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--explain", kDefault}, std::vector<std::string>{"--trace", kDefault}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(RunSim(args, "/dev/null", "/dev/null", "/dev/full").exitCode, 2);
    }
}

// No file is touched before the command line and the DLL folder have been checked: a transcript
// is left as it was by a run refused for either, and never overwrites a file of the DLL folder.
TEST(GandrelSimCli, FilesAreTouchedOnlyAfterTheArgumentsAreChecked) {
    const std::string transcript = WriteScenario("keep.txt", "keep");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--windows", "/nonexistent", "--transcript", transcript, kDefault},
          std::vector<std::string>{"--probe", "keys", "--transcript", transcript, kDefault},
          std::vector<std::string>{"--transcript", transcript, "--probe", " ", "--windows", "/nonexistent",
                                   kDefault}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Result r = RunSim(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(Slurp(transcript), "keep");
    }
}

// The transcript never overwrites the scenario, however the same file is named.
TEST(GandrelSimCli, TranscriptNeverOverwritesTheScenario) {
    const std::string text = Slurp(kDefault);
    const std::string scenarioFile = TempFile("self.json");
    std::ofstream(scenarioFile) << text;
    const std::string dir = scenarioFile.substr(0, scenarioFile.find_last_of('/'));
    const std::string base = scenarioFile.substr(scenarioFile.find_last_of('/') + 1);
    const std::string link = TempFile("link.json");
    const std::string hard = TempFile("hard.json");
    std::remove(link.c_str());
    std::remove(hard.c_str());
    ASSERT_EQ(symlink(scenarioFile.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(scenarioFile.c_str(), hard.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string in;
        std::string transcript;
    };
    const Case cases[] = {
        {{"--transcript", scenarioFile, scenarioFile}, "/dev/null", scenarioFile},
        {{"--transcript", dir + "/./" + base, scenarioFile}, "/dev/null", dir + "/./" + base},
        {{"--transcript=" + link, scenarioFile}, "/dev/null", link},
        {{"--transcript", scenarioFile, link}, "/dev/null", scenarioFile},
        {{"--transcript", hard, scenarioFile}, "/dev/null", hard},
        {{"--transcript", scenarioFile, "-"}, scenarioFile, scenarioFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transcript);
        Result r = RunSim(c.args, c.in);
        EXPECT_EQ(r.err, "gandrel-sim: the transcript " + c.transcript + " is the scenario file itself\n");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(Slurp(scenarioFile), text) << "the scenario is untouched";
    }
    for (const std::string& f : {scenarioFile, link, hard}) std::remove(f.c_str());
}

TEST(GandrelSim, EveryShippedExampleRuns) {
    for (const char* name : {"default.json", "no-key.json", "secure-key.json", "faults.json"}) {
        SCOPED_TRACE(name);
        Result r = RunSim({std::string(GANDREL_EXAMPLES_DIR) + "/" + name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
    }
}

}  // namespace
