/* A plug-in module of a scenario under Wine. gandrel-sim copies it beside the runner under the
 * file name the scenario gives and describes each such file in "gandrel-modules.txt" in the same
 * folder: one line a module, "<file>\t<device type>\t<device names, hex, each ended by 00>". The
 * module finds its own line by its file name. Like the scenario modules of the simulated Windows,
 * it has no key behind it: every command is answered as an unknown instruction (6D 00). Built
 * twice: with TSP_GetDeviceType, and without it (SCENARIO_MODULE_NO_TYPE). */
#include <windows.h>
#include <string.h>

#define EXPORT __declspec(dllexport)

static HINSTANCE g_self;
static int g_loaded;
static int g_type;
static char g_devices[4096];
static int g_deviceBytes;

static int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

static void Load(void) {
    char path[MAX_PATH + 32];
    char line[8192];
    const char* name;
    char* slash;
    HANDLE file;
    DWORD size = 0;
    static char text[65536];
    char* p;
    if (g_loaded) return;
    g_loaded = 1;
    if (!GetModuleFileNameA(g_self, path, MAX_PATH)) return;
    slash = strrchr(path, '\\');
    if (!slash) return;
    name = slash + 1;
    {
        char own[MAX_PATH];
        lstrcpynA(own, name, MAX_PATH);
        strcpy(slash + 1, "gandrel-modules.txt");
        file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) return;
        ReadFile(file, text, sizeof text - 1, &size, NULL);
        CloseHandle(file);
        text[size] = '\0';
        for (p = text; *p;) {
            char* end = strchr(p, '\n');
            size_t n = end ? (size_t)(end - p) : strlen(p);
            char* tab1;
            char* tab2;
            if (n >= sizeof line) n = sizeof line - 1;
            memcpy(line, p, n);
            line[n] = '\0';
            p = end ? end + 1 : p + n;
            tab1 = strchr(line, '\t');
            if (!tab1) continue;
            *tab1 = '\0';
            if (lstrcmpiA(line, own) != 0) continue;
            tab2 = strchr(tab1 + 1, '\t');
            if (!tab2) continue;
            *tab2 = '\0';
            g_type = atoi(tab1 + 1);
            {
                const char* h = tab2 + 1;
                g_deviceBytes = 0;
                while (h[0] && h[1] && g_deviceBytes < (int)sizeof g_devices) {
                    g_devices[g_deviceBytes++] = (char)(Nibble(h[0]) << 4 | Nibble(h[1]));
                    h += 2;
                }
            }
            return;
        }
    }
}

BOOL WINAPI DllMain(HINSTANCE hinst, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g_self = hinst;
    return TRUE;
}

EXPORT int __cdecl TSP_EnumDevices(char* szList) {
    int n = 0;
    int i;
    Load();
    memcpy(szList, g_devices, (size_t)g_deviceBytes);
    for (i = 0; i < g_deviceBytes; ++i)
        if (g_devices[i] == '\0') ++n;
    return n;
}

EXPORT unsigned __cdecl TSP_OpenDevice(const char* szName) {
    (void)szName;
    return 1;
}

EXPORT int __cdecl TSP_SendData(unsigned hDevice, const unsigned char* pData, unsigned nLength, unsigned char* pReply) {
    (void)hDevice;
    (void)pData;
    (void)nLength;
    pReply[0] = 0x6D;
    pReply[1] = 0x00;
    return 2;
}

EXPORT int __cdecl TSP_CloseDevice(unsigned hDevice) {
    (void)hDevice;
    return 0;
}

#ifndef SCENARIO_MODULE_NO_TYPE
EXPORT int __cdecl TSP_GetDeviceType(void) {
    Load();
    return g_type;
}
#endif
