// A provider whose key is a script, for the layers above the transports: each send is answered
// by the next step a test queued, or by the standing answer once the queue is empty (none: the
// send fails with -1). Every send is recorded as it reached the provider, unless recording is
// off (a benchmark, which must not allocate per exchange). A step never writes past the reply
// area the provider was given.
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
    int SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) override {
        ++calls;
        if (recording) {
            lastHandle = hDevice;
            lastCapacity = cbReply;
            lastCommand.assign(pData, pData + nLength);
            sent.push_back(ToHex(pData, nLength));
        }
        const Step* step = &m_standing;
        if (!m_queue.empty()) {
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
            step = &m_current;
        }
        written = 0;
        if (step->kind == Step::kFail) return step->result;
        if (step->kind == Step::kWhole && step->bytes.size() > cbReply) return -1;
        written = step->bytes.size() < cbReply ? step->bytes.size() : cbReply;
        if (written) std::memcpy(pReply, step->bytes.data(), written);
        return step->kind == Step::kWhole ? static_cast<int>(written) : step->result;
    }

    // A reply (data and status word) written whole; one the area cannot hold fails the send
    // with -1, as a transport fails it.
    void Reply(std::vector<BYTE> bytes) { m_queue.push_back(Step{Step::kWhole, std::move(bytes), 0}); }
    // Bytes written as far as the area holds them, and any count claimed for them.
    void Claim(std::vector<BYTE> bytes, int count) { m_queue.push_back(Step{Step::kClaim, std::move(bytes), count}); }
    // A send that fails with this result.
    void Fail(int result = -1) { m_queue.push_back(Step{Step::kFail, {}, result}); }
    // The answer to every send once the queue is empty, as Reply gives it.
    void ReplyAlways(std::vector<BYTE> bytes) { m_standing = Step{Step::kWhole, std::move(bytes), 0}; }

    static std::string ToHex(const BYTE* p, std::size_t n) {
        static const char digits[] = "0123456789ABCDEF";
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s.push_back(digits[p[i] >> 4]);
            s.push_back(digits[p[i] & 15]);
        }
        return s;
    }

    bool recording = true;
    std::vector<std::string> sent;  // every command as hex, as it reached the provider
    std::vector<BYTE> lastCommand;
    DEVHANDLE lastHandle = 0;
    std::size_t lastCapacity = 0;  // the reply area the last send was given
    std::size_t written = 0;       // what the last send wrote into it
    int calls = 0;
    int closes = 0;

private:
    struct Step {
        enum Kind { kWhole, kClaim, kFail } kind;
        std::vector<BYTE> bytes;
        int result;
    };
    std::deque<Step> m_queue;
    Step m_current{Step::kFail, {}, -1};
    Step m_standing{Step::kFail, {}, -1};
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
