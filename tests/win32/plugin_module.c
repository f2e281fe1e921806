/* A plug-in module for unit_test_plugin_tsp, built several times by plugin.cmake with its own
 * tag letter, device type and faults. It lists two fixed names, "<tag>-KEY1" and "<tag>-KEY2",
 * hands out device handles that carry its tag, echoes each command with the handle it came on,
 * and counts its calls. Loading it does nothing, so programs that load every TSP_*.dll beside
 * them (the Gandrel DLL does) are not affected by its presence. */
#include <string.h>

#define TAG_TEXT(x) #x
#define TAG_OF(x) TAG_TEXT(x)
#define TAG (TAG_OF(PLUGIN_TAG)[0])
#define EXPORT __declspec(dllexport)

static int g_calls[4]; /* enum, open, send, close */
static unsigned g_lastClosed;
static char g_lastOpened[64];

EXPORT int __cdecl TSP_EnumDevices(char* szList) {
    int i;
    ++g_calls[0];
    for (i = 0; i < 2; ++i) {
        char* p = szList + 7 * i;
        p[0] = TAG;
        memcpy(p + 1, "-KEY", 4);
        p[5] = (char)('1' + i);
        p[6] = '\0';
    }
#ifdef PLUGIN_ENUM_FAILS
    return -1;
#else
    return 2;
#endif
}

EXPORT unsigned __cdecl TSP_OpenDevice(const char* szName) {
    ++g_calls[1];
    strncpy(g_lastOpened, szName, sizeof g_lastOpened - 1);
    return ((unsigned)(unsigned char)TAG << 24) | (unsigned)g_calls[1];
}

/* Reply: tag, the device handle (4 bytes, little-endian), the command length, the command,
 * then the status word 90 00. */
EXPORT int __cdecl TSP_SendData(unsigned hDevice, const unsigned char* pData, unsigned nLength, unsigned char* pReply) {
    int i;
    ++g_calls[2];
    if (nLength > 1024 - 8) return -1;
    pReply[0] = (unsigned char)TAG;
    for (i = 0; i < 4; ++i) pReply[1 + i] = (unsigned char)(hDevice >> (8 * i));
    pReply[5] = (unsigned char)nLength;
    memcpy(pReply + 6, pData, nLength);
    pReply[6 + nLength] = 0x90;
    pReply[7 + nLength] = 0x00;
    return (int)(8 + nLength);
}

EXPORT int __cdecl TSP_CloseDevice(unsigned hDevice) {
    ++g_calls[3];
    g_lastClosed = hDevice;
    return 0;
}

static int g_typeCalls;

#ifndef PLUGIN_NO_TYPE
EXPORT int __cdecl TSP_GetDeviceType(void) {
    ++g_typeCalls;
    return PLUGIN_TYPE;
}
#endif

/* Not part of the plug-in ABI: how often the module was asked its type. */
EXPORT int __cdecl PluginTest_TypeCalls(void) { return g_typeCalls; }

/* Not part of the plug-in ABI: what the test reads back. */
EXPORT void __cdecl PluginTest_State(int* pCalls, unsigned* pLastClosed, char* szLastOpened) {
    memcpy(pCalls, g_calls, sizeof g_calls);
    *pLastClosed = g_lastClosed;
    memcpy(szLastOpened, g_lastOpened, sizeof g_lastOpened);
}
