// The simulated machine's one leak report: every kind of thing the code under test can leave
// behind shows as a line that names it, goes away once it is released, and nothing that belongs
// to the machine itself or to another process shows at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "winsim.h"
#include "winsim_file.h"
#include "winsim_hid.h"
#include "winsim_key.h"
#include "winsim_module.h"
#include "winsim_registry.h"
#include "winsim_security.h"
#include "winsim_setupapi.h"
#include "winsim_sync.h"

namespace {

const char kHidPath[] = "\\\\?\\hid#vid_14d6&pid_0001#leak";
const char kKey[] = "HKLM\\Software\\Leak";

HANDLE OpenHid() {
    return CreateFileA(kHidPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

struct LeakCase {
    const char* what;
    // Leaves one thing behind and returns what releases it.
    std::function<std::function<void()>()> leave;
    std::vector<std::string> words;  // the report's line holds each
};

TEST(LeakReport, EveryKindOfLeftoverIsNamedUntilReleased) {
    const LeakCase cases[] = {
        {"device handle",
         [] {
             HANDLE h = OpenHid();
             return std::function<void()>([h] { CloseHandle(h); });
         },
         {"still open", "device", kHidPath}},
        {"pending overlapped read",
         [] {
             HANDLE h = OpenHid();
             auto ov = std::make_shared<OVERLAPPED>();
             *ov = OVERLAPPED{};
             auto buffer = std::make_shared<std::vector<BYTE>>(65);
             ReadFile(h, buffer->data(), 65, nullptr, ov.get());
             return std::function<void()>([h, ov, buffer] { CloseHandle(h); });
         },
         {"1 overlapped transfers still pending"}},
        {"preparsed data",
         [] {
             HANDLE h = OpenHid();
             PHIDP_PREPARSED_DATA data = nullptr;
             HidD_GetPreparsedData(h, &data);
             CloseHandle(h);
             return std::function<void()>([data] { HidD_FreePreparsedData(data); });
         },
         {"1 preparsed data not freed"}},
        {"device information set",
         [] {
             HDEVINFO set = SetupDiGetClassDevsA(&winsim::kHidInterfaceClass, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
             return std::function<void()>([set] { SetupDiDestroyDeviceInfoList(set); });
         },
         {"1 device information sets not destroyed"}},
        {"registry key",
         [] {
             HKEY key = nullptr;
             RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Leak", 0, KEY_QUERY_VALUE, &key);
             return std::function<void()>([key] { RegCloseKey(key); });
         },
         {"still open", "registry key", "HKLM\\Software\\Leak"}},
        {"file search",
         [] {
             WIN32_FIND_DATAA found;
             HANDLE search = FindFirstFileA("C:\\Leak\\*.dll", &found);
             return std::function<void()>([search] { FindClose(search); });
         },
         {"still open", "file search", "C:\\Leak\\*.dll"}},
        {"mutex handle",
         [] {
             HANDLE m = CreateMutexA(nullptr, FALSE, "leak-mutex");
             return std::function<void()>([m] { CloseHandle(m); });
         },
         {"still open", "mutex leak-mutex"}},
        {"mutex still owned",
         [] {
             winsim::HoldMutexElsewhere("owned-mutex");
             HANDLE m = CreateMutexA(nullptr, FALSE, "owned-mutex");
             WaitForSingleObject(m, INFINITE);
             CloseHandle(m);  // the ownership outlives the handle while the name lives elsewhere
             return std::function<void()>([] {
                 HANDLE again = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "owned-mutex");
                 ReleaseMutex(again);
                 CloseHandle(again);
             });
         },
         {"mutex owned-mutex still owned by thread", "1 release owed"}},
        {"event",
         [] {
             HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
             return std::function<void()>([e] { CloseHandle(e); });
         },
         {"still open", "event"}},
        {"access token",
         [] {
             HANDLE token = nullptr;
             OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
             return std::function<void()>([token] { CloseHandle(token); });
         },
         {"still open", "access token of session 1"}},
        {"module",
         [] {
             HMODULE m = LoadLibraryA("C:\\Leak\\TSP_Leak.dll");
             return std::function<void()>([m] { FreeLibrary(m); });
         },
         {"module C:\\Leak\\TSP_Leak.dll still loaded (1 reference)"}},
    };
    for (const LeakCase& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::Reset();
        winsim::AddHidDevice(kHidPath, winsim::InputOutputReportKey(), std::make_shared<winsim::QueuedFirmware>());
        winsim::CreateRegistryKey(kKey);
        winsim::RegisterModule({"C:\\Leak\\TSP_Leak.dll", {}});
        ASSERT_TRUE(winsim::LeakReport().empty()) << Joined(winsim::LeakReport());

        const std::function<void()> release = c.leave();
        const std::vector<std::string> report = winsim::LeakReport();
        ASSERT_FALSE(report.empty());
        bool named = false;
        for (const std::string& line : report) {
            bool all = true;
            for (const std::string& word : c.words) all = all && line.find(word) != std::string::npos;
            named = named || all;
        }
        EXPECT_TRUE(named) << Joined(report);
        release();
        EXPECT_TRUE(winsim::LeakReport().empty()) << Joined(winsim::LeakReport());
    }
    winsim::Reset();
}

TEST(LeakReport, WhatBelongsToTheMachineOrToOtherProcessesIsNoLeak) {
    winsim::Reset();
    // System modules loaded and kept: they are the machine's.
    ASSERT_NE(LoadLibraryW(L"ntdll.dll"), nullptr);
    ASSERT_NE(LoadLibraryA("advapi32.dll"), nullptr);
    ASSERT_NE(LoadLibraryA("kernel32.dll"), nullptr);
    // A lock another process holds, and one abandoned by a thread of this one.
    winsim::HoldMutexElsewhere("theirs");
    winsim::HoldMutexElsewhere("abandoned");
    std::thread([] {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "abandoned");
        WaitForSingleObject(m, INFINITE);
        CloseHandle(m);
    }).join();
    EXPECT_TRUE(winsim::NamedMutex("abandoned").abandoned);
    // A module registered but never loaded, a device never opened.
    winsim::RegisterModule({"C:\\Tool\\TSP_A.dll", {}});
    winsim::AddHidDevice(kHidPath, winsim::FeatureReportKey(), nullptr);
    EXPECT_TRUE(winsim::LeakReport().empty()) << Joined(winsim::LeakReport());
    winsim::Reset();
}

TEST(LeakReport, ResetLeavesNothing) {
    winsim::Reset();
    winsim::AddHidDevice(kHidPath, winsim::FeatureReportKey(), nullptr);
    OpenHid();
    CreateMutexA(nullptr, TRUE, "held");
    SetupDiGetClassDevsA(&winsim::kHidInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_EQ(winsim::LeakReport().size(), 4u) << Joined(winsim::LeakReport());
    winsim::Reset();
    EXPECT_TRUE(winsim::LeakReport().empty()) << Joined(winsim::LeakReport());
}

}  // namespace
