// Scriptable plug-in modules on their own, called as a module's caller calls them: through
// LoadLibraryA and GetProcAddress, with the plug-in ABI's areas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winsim.h"
#include "winsim_module.h"
#include "winsim_plugin.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

typedef std::int32_t(__cdecl* EnumDevicesFn)(char*);
typedef std::uint32_t(__cdecl* OpenDeviceFn)(const char*);
typedef std::int32_t(__cdecl* SendDataFn)(std::uint32_t, const BYTE*, std::uint32_t, BYTE*);
typedef std::int32_t(__cdecl* CloseDeviceFn)(std::uint32_t);
typedef std::int32_t(__cdecl* GetDeviceTypeFn)();

template <typename F>
F Get(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class PluginModuleTest : public ::testing::Test {
protected:
    void SetUp() override { winsim::Reset(); }
    void TearDown() override {
        if (module) FreeLibrary(module);
        winsim::Reset();
    }
    std::shared_ptr<winsim::PluginModule> Add(const winsim::PluginScript& script,
                                              const std::string& file = "TSP_A.dll") {
        auto m = winsim::AddPluginModule(file, script);
        EXPECT_NE(m, nullptr);
        module = m ? LoadLibraryA(m->Path().c_str()) : nullptr;
        return m;
    }
    HMODULE module = nullptr;
};

TEST_F(PluginModuleTest, ABareFileNameLiesBesideTheHostProgram) {
    auto m = Add(winsim::PluginScript());
    EXPECT_EQ(m->Path(), winsim::HostProgramFolder() + "TSP_A.dll");
    EXPECT_EQ(winsim::HostProgramFolder(), "C:\\Program Files\\VEze\\");
    auto other = winsim::AddPluginModule("D:\\Elsewhere\\TSP_B.dll", winsim::PluginScript());
    EXPECT_EQ(other->Path(), "D:\\Elsewhere\\TSP_B.dll");
}

TEST_F(PluginModuleTest, OnlyTheScriptedExportsAreThere) {
    const char* names[] = {"TSP_EnumDevices", "TSP_OpenDevice", "TSP_SendData", "TSP_CloseDevice", "TSP_GetDeviceType"};
    const unsigned bits[] = {winsim::kEnumDevices, winsim::kOpenDevice, winsim::kSendData, winsim::kCloseDevice,
                             winsim::kGetDeviceType};
    for (unsigned exports : {unsigned{winsim::kAllExports}, 0u, 1u | 16u, 2u | 4u | 8u}) {
        SCOPED_TRACE(exports);
        SetUp();
        winsim::PluginScript script;
        script.exports = exports;
        Add(script);
        ASSERT_NE(module, nullptr);
        for (int e = 0; e < 5; ++e)
            EXPECT_EQ(GetProcAddress(module, names[e]) != nullptr, (exports & bits[e]) != 0) << names[e];
        FreeLibrary(module);
        module = nullptr;
    }
}

TEST_F(PluginModuleTest, AnUnloadableModuleDoesNotLoad) {
    winsim::PluginScript script;
    script.loadable = false;
    auto m = Add(script);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(winsim::ModuleFiles().back(), m->Path()) << "the file is there all the same";
}

TEST_F(PluginModuleTest, ListsItsDevicesOrTheBytesItIsGiven) {
    struct Case {
        const char* what;
        std::vector<std::string> devices;
        bool raw;
        Bytes bytes;
        bool counted;
        std::int32_t result;
        Bytes expected;  // the start of the area
        std::int32_t returned;
    };
    const Case cases[] = {
        {"names, counted", {"KEY1", "K2"}, false, {}, false, 0, {'K', 'E', 'Y', '1', 0, 'K', '2', 0, 0xCC}, 2},
        {"names, another count", {"KEY1"}, false, {}, true, -7, {'K', 'E', 'Y', '1', 0, 0xCC}, -7},
        {"no names", {}, false, {}, false, 0, {0xCC}, 0},
        {"bytes as given", {}, true, {'A', 'B'}, true, 5, {'A', 'B', 0xCC}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        winsim::PluginScript script;
        script.devices = c.devices;
        if (c.raw) script.listBytes = c.bytes;
        if (c.counted) script.enumResult = c.result;
        auto m = Add(script);
        std::vector<char> area(winsim::kPluginListArea + 64, static_cast<char>(0xCC));
        EXPECT_EQ(Get<EnumDevicesFn>(module, "TSP_EnumDevices")(area.data()), c.returned);
        EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(c.expected.size())), c.expected);
        EXPECT_EQ(m->Calls().enumDevices, 1);
        FreeLibrary(module);
        module = nullptr;
    }
}

TEST_F(PluginModuleTest, NeverWritesPastTheAbisAreas) {
    winsim::PluginScript script;
    script.listBytes = Bytes(winsim::kPluginListArea + 100, 'L');
    script.replies = {winsim::PluginReply{Bytes(winsim::kPluginReplyArea + 100, 'R'), {}}};
    Add(script);
    std::vector<char> list(winsim::kPluginListArea + 64, static_cast<char>(0xCC));
    Get<EnumDevicesFn>(module, "TSP_EnumDevices")(list.data());
    EXPECT_EQ(list[winsim::kPluginListArea - 1], 'L');
    EXPECT_EQ(list[winsim::kPluginListArea], static_cast<char>(0xCC));
    std::vector<BYTE> reply(winsim::kPluginReplyArea + 64, 0xCC);
    const BYTE command[] = {0x00};
    EXPECT_EQ(Get<SendDataFn>(module, "TSP_SendData")(1, command, 1, reply.data()),
              static_cast<std::int32_t>(winsim::kPluginReplyArea + 100))
        << "the count is the module's to give";
    EXPECT_EQ(reply[winsim::kPluginReplyArea - 1], 'R');
    EXPECT_EQ(reply[winsim::kPluginReplyArea], 0xCC);

    // Names that run past the area are cut there too.
    SetUp();
    script = winsim::PluginScript();
    script.devices = {std::string(winsim::kPluginListArea - 10, 'n'), "second name"};
    Add(script);
    std::fill(list.begin(), list.end(), static_cast<char>(0xCC));
    EXPECT_EQ(Get<EnumDevicesFn>(module, "TSP_EnumDevices")(list.data()), 2);
    EXPECT_EQ(list[winsim::kPluginListArea], static_cast<char>(0xCC));
}

TEST_F(PluginModuleTest, SendsAreAnsweredInTurnThenByTheLastReply) {
    winsim::PluginScript script;
    script.replies = {winsim::PluginReply{{0x01, 0x90, 0x00}, {}}, winsim::PluginReply{{0x6A, 0x82}, -3}};
    script.openResult = 0xA1B2C3D4u;
    script.type = -5;
    auto m = Add(script);
    EXPECT_EQ(Get<GetDeviceTypeFn>(module, "TSP_GetDeviceType")(), -5);
    const std::uint32_t device = Get<OpenDeviceFn>(module, "TSP_OpenDevice")("KEY1");
    EXPECT_EQ(device, 0xA1B2C3D4u);
    auto send = Get<SendDataFn>(module, "TSP_SendData");
    BYTE reply[winsim::kPluginReplyArea] = {0};
    const BYTE c1[] = {0x00, 0xA4};
    const BYTE c2[] = {0x00, 0xB0, 0x00};
    EXPECT_EQ(send(device, c1, sizeof c1, reply), 3);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(send(device, c2, sizeof c2, reply), -3);
    EXPECT_EQ(reply[0], 0x6A);
    EXPECT_EQ(send(7, c1, sizeof c1, reply), -3) << "the last reply again";
    EXPECT_EQ(Get<CloseDeviceFn>(module, "TSP_CloseDevice")(device), 0);

    const winsim::PluginCalls calls = m->Calls();
    EXPECT_EQ(calls.getDeviceType, 1);
    EXPECT_EQ(calls.opened, std::vector<std::string>{"KEY1"});
    EXPECT_EQ(calls.sentTo, (std::vector<std::uint32_t>{0xA1B2C3D4u, 0xA1B2C3D4u, 7}));
    EXPECT_EQ(calls.commands, (std::vector<Bytes>{{0x00, 0xA4}, {0x00, 0xB0, 0x00}, {0x00, 0xA4}}));
    EXPECT_EQ(calls.closed, std::vector<std::uint32_t>{0xA1B2C3D4u});
    m->ClearCalls();
    EXPECT_TRUE(m->Calls().sentTo.empty());

    // Without replies a send fails and writes nothing; a new script starts its replies again.
    m->SetScript(winsim::PluginScript());
    reply[0] = 0xEE;
    EXPECT_EQ(send(device, c1, sizeof c1, reply), -1);
    EXPECT_EQ(reply[0], 0xEE);
    EXPECT_EQ(Get<GetDeviceTypeFn>(module, "TSP_GetDeviceType")(), 0);
}

TEST_F(PluginModuleTest, SlotsRunOutAndComeBackWithReset) {
    for (int i = 0; i < winsim::kPluginModules; ++i)
        ASSERT_NE(winsim::AddPluginModule("TSP_" + std::to_string(i) + ".dll", winsim::PluginScript()), nullptr) << i;
    const std::size_t files = winsim::ModuleFiles().size();
    EXPECT_EQ(winsim::AddPluginModule("TSP_more.dll", winsim::PluginScript()), nullptr);
    EXPECT_EQ(winsim::ModuleFiles().size(), files) << "nothing registered for a module without a slot";
    winsim::Reset();
    EXPECT_NE(winsim::AddPluginModule("TSP_again.dll", winsim::PluginScript()), nullptr);
}

TEST_F(PluginModuleTest, ExportsOfAModuleGoneWithResetAnswerAsFailures) {
    winsim::PluginScript script;
    script.type = 9;
    Add(script);
    auto type = Get<GetDeviceTypeFn>(module, "TSP_GetDeviceType");
    auto send = Get<SendDataFn>(module, "TSP_SendData");
    module = nullptr;
    winsim::Reset();
    EXPECT_EQ(type(), 0);
    BYTE reply[4] = {0};
    EXPECT_EQ(send(1, reply, 1, reply), -1);
}

}  // namespace
