// The HID provider: keys that attach as USB HID collections of the maker's vendor id, spoken to
// by one "C" frame in one report out and one "R" frame in one report back.
#pragma once

#include <cstddef>

#include "frame.h"
#include "tsp_base.h"

// The HID device interface class; fixed, so HidD_GetHidGuid is not asked.
const GUID g_HidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The record behind a THidTSP device handle.
struct THidHandle {
    HANDLE hHandle;      // the open HID interface; opened for overlapped I/O in MODE_INPUT_OUTPUT
    WORD wReportLength;  // bytes of every report written or read, report id included
    int nMode;           // THidTSP::MODE_INPUT_OUTPUT or THidTSP::MODE_FEATURE
};

class THidTSP : public TBaseTSP, public TKeyFrame {
public:
    static constexpr USHORT VENDOR_ID = GANDREL_VENDOR_ID;
    static constexpr int MODE_FEATURE = 0;       // HidD_SetFeature / HidD_GetFeature
    static constexpr int MODE_INPUT_OUTPUT = 1;  // WriteFile / ReadFile
    static constexpr DWORD MAX_REQUEST_DATA = 1024;
    static constexpr std::size_t BUFFER_SIZE = TSP_FRAME_BUFFER_SIZE;  // each report and frame buffer
    // The smallest report that carries the report id and a frame header; the largest is BUFFER_SIZE.
    static constexpr WORD MIN_REPORT_LENGTH = 1 + FRAME_HEADER;
    static constexpr int SEND_ATTEMPTS = 21;
    static constexpr int POLL_ATTEMPTS = 201;
    static constexpr DWORD DISCONNECTED_PAUSE_MS = 1000;
    static constexpr DWORD BUSY_PAUSE_MS = 100;
    // The longest an input report is waited for: the longest time-out any mass-storage command
    // gets. A key that answers sees no difference.
    static constexpr DWORD READ_TIMEOUT_MS = 60000;

    THidTSP() : TBaseTSP(TSP_TYPE_HID) {}

    int EnumDevice(char* szOut, std::size_t cbOut) override;
    DEVHANDLE OpenDevice(const char* szPath) override;
    void CloseDevice(DEVHANDLE hDevice) override;
    int SendData(DEVHANDLE hDevice, const BYTE* pData, DWORD nLength, BYTE* pReply, std::size_t cbReply) override;

    // Reads the collection's capabilities through its preparsed data, which it frees again.
    static bool GetHidCap(HANDLE hHandle, HIDP_CAPS* pCaps);
    // Moves one frame in one report of wReportLength bytes. WRITEBUF_FLG sends *pnLength bytes
    // of pFrame; READBUF_FLG fills pFrame (cbFrame bytes) with the report's frame and sets
    // *pnLength to the frame's length, header included. A frame that does not fit the report,
    // a report that does not fit the buffers, or a reply whose length field claims more than the
    // report carried gives false.
    static bool SenCmd_Hid(HANDLE hHandle, int nMode, int nDirection, BYTE* pFrame, DWORD* pnLength, WORD wReportLength,
                           std::size_t cbFrame);
};
