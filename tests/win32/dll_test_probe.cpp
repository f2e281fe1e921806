// gandrel-probe as a support engineer runs it: its answers, and its one-line error with exit
// code 2 for a library that does not load or lacks the export.
#include <windows.h>

#include <string>

#include "wintest.h"

namespace {

std::string Beside(const char* file) {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1) + file;
}

struct Run {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;  // standard output and standard error together
};

Run Probe(const std::string& args) {
    Run r;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string cmd = "\"" + Beside("gandrel-probe.exe") + "\" " + args;
    if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(writeEnd);
        writeEnd = nullptr;
        char buf[512];
        DWORD n = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) r.out.append(buf, n);
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (writeEnd) CloseHandle(writeEnd);
    CloseHandle(readEnd);
    return r;
}

int Lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

int main() {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintavel\\VEze_ORLA");

    Run ok = Probe("version 1.2.3.4");
    CHECK_EQ(ok.exitCode, 0u);
    CHECK(ok.out.find("Gandrel QOR_Gandrel(\"1.2.3.4\") = 1") != std::string::npos);
    CHECK(ok.out.find("Tessary QOR_Gandrel(\"1.2.3.4\") = 1") != std::string::npos);
    CHECK(ok.out.find("argument after the call: \"1234\"") != std::string::npos);

    Run missing = Probe("--gandrel C:\\no\\such\\Gandrel.dll version 1.2.3.4");
    CHECK_EQ(missing.exitCode, 2u);
    CHECK_EQ(Lines(missing.out), 1);
    CHECK(missing.out.find("C:\\no\\such\\Gandrel.dll") != std::string::npos);
    CHECK(missing.out.find("Windows error 126") != std::string::npos);

    // Tessary has no CheckKeyExist: the probe names the library and the missing export.
    Run noExport = Probe("--gandrel \"" + Beside("Tessary.dll") + "\" key");
    CHECK_EQ(noExport.exitCode, 2u);
    CHECK_EQ(Lines(noExport.out), 1);
    CHECK(noExport.out.find("has no export CheckKeyExist") != std::string::npos);
    CHECK(noExport.out.find("Windows error 127") != std::string::npos);

    Run key = Probe("key");
    CHECK_EQ(key.exitCode, 0u);
    CHECK(key.out.find("Gandrel CheckKeyExist() = 0: no key of the provider is plugged in") != std::string::npos);

    Run usage = Probe("frobnicate");
    CHECK_EQ(usage.exitCode, 2u);
    return wintest::Finish();
}
