// The calls the runner serves from the simulated machine, each with the kinds and names of its
// arguments: the one description of a Call message and its Reply, from which the runner encodes
// and decodes (call_codec.h) and gandrel-sim decodes and answers (the same file). Adding a served
// call is one line here, its thunk in the runner (device_thunks.cpp or file_thunks.cpp, with its
// entry in served.cpp) and its handler in gandrel-sim (device_server.cpp), which does not build
// without one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bridge {

// What one argument is, and how it travels.
//   Call message                          Reply message
//   Handle, Dword: u32                    -
//   In:    bytes, or null                 -
//   Out:   u32 size, or null              bytes, or null: left as it was
//   InOut: bytes, or null                 bytes, or null: left as it was
//   Text:  bytes without the NUL, or null -
//   Overlapped: u32 the runner's id for   where the transfer stands (transfer_outcome.h)
//          the caller's OVERLAPPED (0: none)
//   Word:  -                              u32 (a second result)
//   Ended: -                              u32 count, then each transfer the call ended: u32 id
//                                         and where it stands
// Every Reply starts with the u32 result and the u32 last error the call left.
namespace kind {
enum Kind : std::uint8_t { None = 0, Handle, Dword, In, Out, InOut, Text, Overlapped, Word, Ended };
}
using ArgKind = kind::Kind;

// name, then its arguments in the order the call takes them, each as A(kind, name): gandrel-sim's
// handlers read them by these names (call_codec.h's Args), and the runner's encoder refuses an
// argument of another kind.
// clang-format off
#define BRIDGE_SERVED_CALLS(X, A)                                                                  \
    X(SetupDiGetClassDevsA, A(In, classGuid) A(Text, enumerator) A(Handle, parent) A(Dword, flags)) \
    X(SetupDiEnumDeviceInterfaces,                                                                \
      A(Handle, set) A(In, devInfo) A(In, interfaceClass) A(Dword, index) A(InOut, interfaceData)) \
    X(SetupDiGetDeviceInterfaceDetailA,                                                           \
      A(Handle, set) A(In, interfaceData) A(InOut, detail) A(Dword, detailSize) A(InOut, required) \
      A(InOut, devInfo))                                                                          \
    X(SetupDiDestroyDeviceInfoList, A(Handle, set))                                               \
    X(HidD_GetAttributes, A(Handle, device) A(InOut, attributes))                                 \
    X(HidD_GetPreparsedData, A(Handle, device) A(Out, preparsed))                                 \
    X(HidD_FreePreparsedData, A(Handle, preparsed))                                               \
    X(HidP_GetCaps, A(Handle, preparsed) A(InOut, caps))                                          \
    X(HidD_SetFeature, A(Handle, device) A(In, report) A(Dword, length))                          \
    X(HidD_GetFeature, A(Handle, device) A(InOut, report) A(Dword, length))                       \
    X(CreateFileA, A(Text, path) A(Dword, access) A(Dword, share) A(Dword, disposition)           \
      A(Dword, flags) A(Handle, templateFile))                                                    \
    X(ReadFile, A(Handle, file) A(InOut, buffer) A(Dword, size) A(InOut, count)                   \
      A(Overlapped, transfer))                                                                    \
    X(WriteFile, A(Handle, file) A(In, buffer) A(Dword, size) A(InOut, count)                     \
      A(Overlapped, transfer))                                                                    \
    /* data: what a direct pass-through block points to */                                       \
    X(DeviceIoControl, A(Handle, device) A(Dword, code) A(In, in) A(Dword, inSize) A(InOut, out)  \
      A(Dword, outSize) A(InOut, returned) A(InOut, data))                                        \
    X(CloseHandle, A(Handle, handle))                                                             \
    X(Sleep, A(Dword, ms))                                                                        \
    /* an overlapped transfer waited for on the simulated clock */                               \
    X(WaitTransfer, A(Overlapped, transfer) A(Dword, ms))                                         \
    /* its result, waiting for it when wait is not 0 */                                          \
    X(GetOverlappedResult, A(Overlapped, transfer) A(Dword, wait))                                \
    /* every transfer pending on the handle */                                                   \
    X(CancelIo, A(Handle, file) A(Ended, ended))                                                  \
    /* the transfer of that id, or every one when it is 0 */                                     \
    X(CancelIoEx, A(Handle, file) A(Dword, transfer) A(Ended, ended))                             \
    /* the simulated clock: the result is its low half, high its high */                         \
    X(ClockMs, A(Word, high))
// clang-format on

enum class Fn : std::uint16_t {
    None = 0,
#define BRIDGE_FN_ENUM(name, args) name,
#define BRIDGE_NO_ARG(kind, name)
    BRIDGE_SERVED_CALLS(BRIDGE_FN_ENUM, BRIDGE_NO_ARG)
#undef BRIDGE_FN_ENUM
#undef BRIDGE_NO_ARG
        Count
};

const std::size_t kMostArgs = 8;

struct CallShape {
    Fn fn;
    const char* name;
    const ArgKind* args;  // kMostArgs of them, None after the last
    const char* const* argNames;
    std::size_t Count() const {
        std::size_t n = 0;
        while (n < kMostArgs && args[n] != kind::None) ++n;
        return n;
    }
};

// The description of a call; null for a value that names none.
const CallShape* ShapeOf(Fn fn);
// Its name, for messages ("call 77" for a value that names none).
const char* CallName(Fn fn);
// A kind's name, for messages.
const char* KindName(ArgKind k);

}  // namespace bridge
