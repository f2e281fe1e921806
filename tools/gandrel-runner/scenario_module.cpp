// A plug-in module of a scenario under Wine (scenario_module_model.h). gandrel-sim copies it
// beside the runner under the file name the scenario gives and describes each such file in
// gandrel-modules.txt in the same folder; the module finds its own line by its file name, and its
// number by the line's place. Built twice: with TSP_GetDeviceType, and without it
// (SCENARIO_MODULE_NO_TYPE).
#include <windows.h>

#include <string>

#include "scenario_module_model.h"

namespace {

HINSTANCE g_self;
bool g_loaded;
scenario_module::Description g_own;
int g_number;

void Load() {
    if (g_loaded) return;
    g_loaded = true;
    char path[MAX_PATH + 1] = {0};
    const DWORD n = GetModuleFileNameA(g_self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::string dir = path;
    const std::size_t slash = dir.find_last_of('\\');
    if (slash == std::string::npos) return;
    const std::string own = dir.substr(slash + 1);
    dir.resize(slash + 1);
    HANDLE file = CreateFileA((dir + scenario_module::kDescriptions).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(file, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    CloseHandle(file);
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        scenario_module::Description d;
        if (!scenario_module::ReadDescription(line, &d)) continue;
        ++number;
        if (lstrcmpiA(d.file.c_str(), own.c_str()) != 0) continue;
        g_own = d;
        g_number = number;
        return;
    }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) int __cdecl TSP_EnumDevices(char* list) {
    Load();
    return scenario_module::List(g_own.devices, list);
}

extern "C" __declspec(dllexport) unsigned __cdecl TSP_OpenDevice(const char*) {
    Load();
    return scenario_module::OpenResult(g_number);
}

extern "C" __declspec(dllexport) int __cdecl TSP_SendData(unsigned, const unsigned char*, unsigned,
                                                          unsigned char* reply) {
    reply[0] = scenario_module::kReply[0];
    reply[1] = scenario_module::kReply[1];
    return sizeof scenario_module::kReply;
}

extern "C" __declspec(dllexport) int __cdecl TSP_CloseDevice(unsigned) { return 0; }

#ifndef SCENARIO_MODULE_NO_TYPE
extern "C" __declspec(dllexport) int __cdecl TSP_GetDeviceType() {
    Load();
    return g_own.type;
}
#endif
