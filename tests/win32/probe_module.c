/* A stand-in for Gandrel.dll and Tessary.dll that dll_test_probe hands to gandrel-probe with
 * --gandrel and --tessary: its exports and its entry point write known lines to the debugger
 * output, so the test sees which of them gandrel-probe --trace shows, and in what order among
 * the probe's own lines. It has no version resource. Set in the environment of the probe run:
 *   PROBE_MODULE_ANSWER  what CheckKeyExist returns (default 0)
 *   PROBE_MODULE_WAIT    CheckKeyExist sets the event "gandrel-probe-test-ready" and waits for
 *                        "gandrel-probe-test-go" before its last lines, so that the test can
 *                        write debugger output of its own meanwhile
 *   PROBE_MODULE_LONG_AT_UNLOAD  the long line comes while the module unloads, not in
 *                        CheckKeyExist */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __declspec(dllexport)

static int LongAtUnload(void) {
    char szFlag[8];
    return GetEnvironmentVariableA("PROBE_MODULE_LONG_AT_UNLOAD", szFlag, sizeof szFlag) != 0;
}

/* Longer than the debugger output's section holds. */
static void WriteLong(void) {
    static char szLong[5001];
    memset(szLong, 'x', sizeof szLong - 1);
    memcpy(szLong, "module: long ", 13);
    OutputDebugStringA(szLong);
}

BOOL WINAPI DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID pReserved) {
    (void)hModule;
    (void)pReserved;
    if (dwReason == DLL_PROCESS_ATTACH) OutputDebugStringA("module: loaded\n");
    if (dwReason == DLL_PROCESS_DETACH) {
        if (LongAtUnload()) WriteLong();
        OutputDebugStringA("module: unloading\n");
    }
    return TRUE;
}

static void WaitForTest(void) {
    char szFlag[8];
    HANDLE hReady, hGo;
    if (!GetEnvironmentVariableA("PROBE_MODULE_WAIT", szFlag, sizeof szFlag)) return;
    hReady = OpenEventA(EVENT_MODIFY_STATE, FALSE, "gandrel-probe-test-ready");
    hGo = OpenEventA(SYNCHRONIZE, FALSE, "gandrel-probe-test-go");
    if (hReady && hGo) {
        SetEvent(hReady);
        WaitForSingleObject(hGo, 30000);
    }
    if (hReady) CloseHandle(hReady);
    if (hGo) CloseHandle(hGo);
}

EXPORT int __cdecl CheckKeyExist(void) {
    char szAnswer[16] = {0};
    OutputDebugStringA("module: CheckKeyExist begins\n");
    OutputDebugStringA("module: two\nlines\n");
    OutputDebugStringA("module: no line feed");
    OutputDebugStringA("module: tab\tand bell\a\n");
    WaitForTest();
    if (!LongAtUnload()) WriteLong();
    OutputDebugStringA("module: CheckKeyExist ends\n");
    if (!GetEnvironmentVariableA("PROBE_MODULE_ANSWER", szAnswer, sizeof szAnswer)) return 0;
    return atoi(szAnswer);
}

EXPORT int __cdecl QOR_Gandrel(const char* szVersion) {
    char szLine[300] = "module: QOR_Gandrel ";
    strncat(szLine, szVersion ? szVersion : "(null)", sizeof szLine - strlen(szLine) - 2);
    strcat(szLine, "\n");
    OutputDebugStringA(szLine);
    return 1;
}
