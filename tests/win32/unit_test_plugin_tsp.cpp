// The plug-in provider with real TSP_*.dll modules (plugin.cmake) under Wine. Without an
// argument, or with "modules", it runs beside the modules in bin/; with "no-modules" it runs as
// a copy in a directory that holds none.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_tsp.h"
#include "wintest.h"

namespace {

struct Mine {
    const char* file;
    char tag;
    bool listed;  // lists its names when it has a type
};
const Mine kMine[] = {
    {"TSP_PluginTestA.dll", 'A', true},          {"TSP_PluginTestB.dll", 'B', true},
    {"TSP_PluginTestC.dll", 'C', true},          {"TSP_PluginTestNoType.dll", 'N', true},
    {"TSP_PluginTestEnumFails.dll", 'E', false},
};

typedef void(__cdecl* StateFn)(int* pCalls, unsigned* pLastClosed, char* szLastOpened);

struct State {
    int enums = 0, opens = 0, sends = 0, closes = 0;
    unsigned lastClosed = 0;
    std::string lastOpened;
};

State StateOf(const std::string& path) {
    State s;
    HMODULE h = GetModuleHandleA(path.c_str());
    StateFn fn =
        h ? reinterpret_cast<StateFn>(reinterpret_cast<void (*)()>(GetProcAddress(h, "PluginTest_State"))) : nullptr;
    CHECK(fn != nullptr);
    if (!fn) return s;
    int calls[4] = {0};
    char opened[64] = {0};
    fn(calls, &s.lastClosed, opened);
    s.enums = calls[0];
    s.opens = calls[1];
    s.sends = calls[2];
    s.closes = calls[3];
    s.lastOpened = opened;
    return s;
}

std::string ProgramDir() { return wintest::Beside(""); }

// The module files as the system's own search returns them: the order the provider must keep.
std::vector<std::string> SearchOrder(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "TSP_*.dll").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

// The type a module file reports, asked independently of the provider; 0 without one.
int RawType(const std::string& path) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) return 0;
    typedef int(__cdecl * TypeFn)();
    TypeFn fn = reinterpret_cast<TypeFn>(reinterpret_cast<void (*)()>(GetProcAddress(h, "TSP_GetDeviceType")));
    const int type = fn ? fn() : 0;
    FreeLibrary(h);
    return type;
}

const Mine* MineByFile(const std::string& file) {
    for (const Mine& m : kMine)
        if (lstrcmpiA(m.file, file.c_str()) == 0) return &m;
    return nullptr;
}

void TestLayout() {
    CHECK_EQ(sizeof(TSP_DEVICE), 4u);
    CHECK_EQ(sizeof(DEVHANDLE), 4u);
    CHECK_EQ(sizeof(TPluginHandle), 8u);
    CHECK_EQ(sizeof(TPluginModule), 292u);  // table pointer, type, 260-character path, handle, five exports
}

void TestModules() {
    const std::string dir = ProgramDir();
    const std::vector<std::string> order = SearchOrder(dir);
    std::printf("search order:");
    for (const std::string& f : order) std::printf(" %s", f.c_str());
    std::printf("\n");

    // Expected types: first module of a type wins, in search order, over every module there.
    std::vector<int> expected;
    for (std::size_t i = 0; i < order.size(); ++i) {
        int t = RawType(dir + order[i]);
        for (std::size_t j = 0; j < i; ++j)
            if (expected[j] == t) t = 0;
        expected.push_back(t);
    }
    std::vector<HMODULE> before;
    for (const Mine& m : kMine) before.push_back(GetModuleHandleA((dir + m.file).c_str()));

    TPluginTSP tsp;
    CHECK(tsp.Initialize());
    CHECK_EQ(tsp.m_nModuleCount, order.size());
    if (tsp.m_nModuleCount != order.size()) return;
    int posA = -1, posC = -1;
    for (std::size_t i = 0; i < order.size(); ++i) {
        CHECK_STR(tsp.m_pModules[i].szPath, (dir + order[i]).c_str());
        CHECK_EQ(tsp.m_pModules[i].nType, expected[i]);
        if (lstrcmpiA(order[i].c_str(), "TSP_PluginTestA.dll") == 0) posA = static_cast<int>(i);
        if (lstrcmpiA(order[i].c_str(), "TSP_PluginTestC.dll") == 0) posC = static_cast<int>(i);
    }
    CHECK(posA >= 0 && posC >= 0);
    if (posA < 0 || posC < 0) return;
    // A and C both report 3: the one the search returned first keeps it.
    const int first = posA < posC ? posA : posC, later = posA < posC ? posC : posA;
    const char winner = posA < posC ? 'A' : 'C', loser = posA < posC ? 'C' : 'A';
    CHECK_EQ(tsp.m_pModules[first].nType, 3);
    CHECK_EQ(tsp.m_pModules[later].nType, 0);

    // Listing: names of the typed modules, in search order, each with its type's two digits.
    std::vector<std::string> expectedNames;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Mine* m = MineByFile(order[i]);
        if (!m || !m->listed || expected[i] == 0) continue;
        for (int k = 1; k <= 2; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "%c-KEY%d%02d", m->tag, k, expected[i]);
            expectedNames.push_back(name);
        }
    }
    std::vector<char> area(TSP_PATH_LIST_SIZE + 16, static_cast<char>(0xCC));
    const int count = tsp.EnumDevice(area.data(), TSP_PATH_LIST_SIZE);
    std::vector<std::string> names;  // ours only: other modules may lie beside them
    std::size_t pos = 0;
    for (int i = 0; i < count && pos < TSP_PATH_LIST_SIZE; ++i) {
        const std::string name = area.data() + pos;
        pos += name.size() + 1;
        if (name.size() == 8 && name.compare(1, 4, "-KEY") == 0 && std::strchr("ABCNE", name[0])) names.push_back(name);
    }
    CHECK_EQ(names.size(), expectedNames.size());
    for (std::size_t i = 0; i < names.size() && i < expectedNames.size(); ++i)
        CHECK_STR(names[i].c_str(), expectedNames[i].c_str());
    CHECK_EQ(static_cast<unsigned char>(area[pos]), 0xCCu);
    CHECK_EQ(StateOf(dir + "TSP_PluginTestEnumFails.dll").enums, 1);
    CHECK_EQ(StateOf(dir + "TSP_PluginTestNoType.dll").enums, 0);
    CHECK_EQ(StateOf(dir + (loser == 'A' ? "TSP_PluginTestA.dll" : "TSP_PluginTestC.dll")).enums, 0);

    // The loser's own name opens through the winner, which sees it without the type digits.
    const std::string winnerPath = dir + (winner == 'A' ? "TSP_PluginTestA.dll" : "TSP_PluginTestC.dll");
    char loserName[16];
    std::snprintf(loserName, sizeof loserName, "%c-KEY103", loser);
    DEVHANDLE h = tsp.OpenDevice(loserName);
    CHECK(h != 0);
    State w = StateOf(winnerPath);
    CHECK_EQ(w.opens, 1);
    CHECK_STR(w.lastOpened.c_str(), std::string(loserName, 6).c_str());
    tsp.CloseDevice(h);

    // Open, send and close reach B, with B's own handle.
    const std::string bPath = dir + "TSP_PluginTestB.dll";
    h = tsp.OpenDevice("B-KEY105");
    CHECK(h != 0);
    if (h) {
        const TSP_DEVICE hB = reinterpret_cast<TPluginHandle*>(h)->hPlugin;
        CHECK_EQ(hB, (static_cast<unsigned>('B') << 24) | 1u);
        const BYTE command[] = {0x00, 0xA4, 0x04, 0x00};
        BYTE reply[TSP_REPLY_SIZE] = {0};
        CHECK_EQ(tsp.SendData(h, command, sizeof command, reply, sizeof reply), 12);
        CHECK_EQ(reply[0], 'B');
        DWORD echoed = 0;
        std::memcpy(&echoed, reply + 1, 4);
        CHECK_EQ(echoed, hB);
        CHECK_EQ(reply[5], 4);
        CHECK(std::memcmp(reply + 6, command, 4) == 0);
        CHECK(reply[10] == 0x90 && reply[11] == 0x00);

        // A reply larger than a small caller area fails; the module still had its 1024 bytes.
        BYTE small[16 + 16];
        std::memset(small, 0xCC, sizeof small);
        const BYTE longer[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 17 reply bytes
        CHECK_EQ(tsp.SendData(h, longer, sizeof longer, small, 16), -1);
        for (BYTE b : small) CHECK_EQ(b, 0xCC);
        CHECK_EQ(tsp.SendData(h, longer, 8, small, 16), 16);
        CHECK_EQ(small[16], 0xCC);

        tsp.CloseDevice(h);
        const State b = StateOf(bPath);
        CHECK_EQ(b.sends, 3);
        CHECK_EQ(b.closes, 1);
        CHECK_EQ(b.lastClosed, hB);
    }

    // A module whose listing fails still serves its type; one without a type serves none.
    h = tsp.OpenDevice("E-KEY107");
    CHECK(h != 0);
    tsp.CloseDevice(h);
    CHECK_EQ(tsp.OpenDevice("N-KEY109"), 0u);
    CHECK_EQ(tsp.OpenDevice("B-KEY100"), 0u);
    CHECK_EQ(tsp.SendData(0, nullptr, 0, nullptr, 0), -1);

    tsp.Finalize();
    CHECK_EQ(tsp.m_nModuleCount, 0u);
    for (std::size_t i = 0; i < sizeof kMine / sizeof kMine[0]; ++i) {
        if (before[i]) continue;  // loaded by someone else already
        CHECK(GetModuleHandleA((dir + kMine[i].file).c_str()) == nullptr);
    }
}

void TestNoModules() {
    CHECK(SearchOrder(ProgramDir()).empty());
    TPluginTSP tsp;
    CHECK(!tsp.Initialize());
    CHECK_EQ(tsp.m_nModuleCount, 0u);
    char area[64];
    std::memset(area, 0xCC, sizeof area);
    CHECK_EQ(tsp.EnumDevice(area, sizeof area), 0);
    for (char c : area) CHECK_EQ(static_cast<unsigned char>(c), 0xCCu);
    CHECK_EQ(tsp.OpenDevice("A-KEY103"), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "modules";
    TestLayout();
    if (which == "modules") {
        TestModules();
    } else if (which == "no-modules") {
        TestNoModules();
    } else {
        std::printf("FAILED: unknown case '%s'\n", which.c_str());
        return 1;
    }
    return wintest::Finish();
}
