// A provider whose key is a script: every command it is sent is recorded, and it answers with
// the next reply of its queue (reply bytes with the status word at the end), or fails.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "device_manager.h"
#include "tsp_base.h"

class ScriptedTSP : public TBaseTSP {
public:
    explicit ScriptedTSP(int nType = TSP_TYPE_HID) { m_nType = nType; }
    bool Initialize() override { return true; }
    void Finalize() override {}
    int EnumDevice(char*, std::size_t) override { return 0; }
    DEVHANDLE OpenDevice(const char*) override { return 1; }
    void CloseDevice(DEVHANDLE) override { ++closes; }
    int SendData(DEVHANDLE, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) override {
        sent.push_back(ToHex(pData, nLength));
        if (replies.empty()) return -1;
        std::vector<BYTE> reply = replies.front();
        replies.pop_front();
        if (reply.size() == 1 && reply[0] == kFail) return -1;
        if (reply.size() > cbReply) return -1;
        std::memcpy(pReply, reply.data(), reply.size());
        return static_cast<int>(reply.size());
    }

    void Reply(std::vector<BYTE> bytes) { replies.push_back(std::move(bytes)); }
    void Fail() { replies.push_back({kFail}); }

    static std::string ToHex(const BYTE* p, std::size_t n) {
        static const char digits[] = "0123456789ABCDEF";
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s.push_back(digits[p[i] >> 4]);
            s.push_back(digits[p[i] & 15]);
        }
        return s;
    }

    std::vector<std::string> sent;  // every command as hex, as it reached the provider
    std::deque<std::vector<BYTE>> replies;
    int closes = 0;

private:
    static const BYTE kFail = 0xEE;  // a one-byte reply of this value means "the exchange fails"
};

// An open device record on the scripted provider, as OpenDevice would leave it on a plain key.
inline TDevice ScriptedDevice(ScriptedTSP* pTSP, const char* szPath = "\\\\?\\hid#scripted") {
    TDevice d;
    std::memset(&d, 0, sizeof d);
    d.hDevice = 1;
    d.pTSP = pTSP;
    std::strncpy(d.szDevPath, szPath, sizeof d.szDevPath - 1);
    return d;
}
