// gandrel-sim as a user runs it: scenario in, one JSON line a call out; malformed scenarios
// refused with exit code 2 and one line naming the member; the frame transcript.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Result RunSim(const std::string& args) {
    const std::string errPath = TempFile("stderr.txt");
    const std::string cmd = std::string(GANDREL_BIN_DIR) + "/gandrel-sim " + args + " 2>" + errPath;
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = Slurp(errPath);
    return r;
}

std::string WriteScenario(const std::string& name, const std::string& text) {
    const std::string path = TempFile(name);
    std::ofstream(path) << text;
    return path;
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(GandrelSim, DefaultExampleAnswersEveryCall) {
    Result r = RunSim(std::string(GANDREL_EXAMPLES_DIR) + "/default.json");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.2.3.5\",\"result\":1}",
                                "{\"library\":\"Gandrel\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.2.3.4\",\"result\":0}",
                                "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"result\":1}",
                                "{\"library\":\"Tessary\",\"export\":\"QOR_Gandrel\",\"argument\":\"1.0.0.1\",\"result\":0,\"argument_after\":\"1001\"}"}));
}

TEST(GandrelSim, TranscriptHasEveryFrameOfEveryKey) {
    const std::string scenario = WriteScenario("one_key.json", R"({
      "keys": [{"transport": "hid", "label": "CSP"}],
      "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]})");
    const std::string transcript = TempFile("transcript.txt");
    Result r = RunSim("--transcript " + transcript + " " + scenario);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(Slurp(transcript));
    ASSERT_EQ(lines.size(), 10u);
    // The key's lock: opened (it does not exist yet), then created, once for the key's record.
    const std::string lock = "0 L Session\\1\\DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#"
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
    Result r = RunSim("--trace " + scenario);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("SendCmd_BotU(READBUF_FLG) continue >>>"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "{\"library\":\"Gandrel\",\"export\":\"CheckKeyExist\",\"result\":1}\n");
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
        Result r = RunSim(WriteScenario("bad.json", b.text));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(b.member), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(GandrelSim, EveryShippedExampleRuns) {
    for (const char* name : {"default.json", "no-key.json", "secure-key.json", "faults.json"}) {
        SCOPED_TRACE(name);
        Result r = RunSim(std::string(GANDREL_EXAMPLES_DIR) + "/" + name);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
    }
}

}  // namespace
