// The calls the runner serves from the simulated machine, each with the kinds of its arguments:
// the one description of a Call message and its Reply, from which the runner encodes and
// decodes (call_codec.h) and gandrel-sim decodes and answers (the same file). Adding a served
// call is one line here, its thunk in the runner (device_thunks.cpp or file_thunks.cpp, with its
// entry in served.cpp) and its handler in gandrel-sim (device_server.cpp); a host test checks
// that every call has a handler.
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

// name, then its arguments in the order the call takes them.
#define BRIDGE_SERVED_CALLS(X)                                                \
    X(SetupDiGetClassDevsA, In, Text, Handle, Dword)                          \
    X(SetupDiEnumDeviceInterfaces, Handle, In, In, Dword, InOut)              \
    X(SetupDiGetDeviceInterfaceDetailA, Handle, In, InOut, Dword, InOut, InOut) \
    X(SetupDiDestroyDeviceInfoList, Handle)                                   \
    X(HidD_GetAttributes, Handle, InOut)                                      \
    X(HidD_GetPreparsedData, Handle, Out)                                     \
    X(HidD_FreePreparsedData, Handle)                                         \
    X(HidP_GetCaps, Handle, InOut)                                            \
    X(HidD_SetFeature, Handle, In, Dword)                                     \
    X(HidD_GetFeature, Handle, InOut, Dword)                                  \
    X(CreateFileA, Text, Dword, Dword, Dword, Dword, Handle)                   \
    X(ReadFile, Handle, InOut, Dword, InOut, Overlapped)                      \
    X(WriteFile, Handle, In, Dword, InOut, Overlapped)                        \
    /* handle, code, in, in size, out, out size, bytes returned, and the */  \
    /* data a direct pass-through block points to */                         \
    X(DeviceIoControl, Handle, Dword, In, Dword, InOut, Dword, InOut, InOut)  \
    X(CloseHandle, Handle)                                                    \
    X(Sleep, Dword)                                                           \
    /* an overlapped transfer waited for on the simulated clock (ms) */      \
    X(WaitTransfer, Overlapped, Dword)                                        \
    /* its result, waiting for it when the word is not 0 */                  \
    X(GetOverlappedResult, Overlapped, Dword)                                 \
    /* every transfer pending on the handle */                               \
    X(CancelIo, Handle, Ended)                                                \
    /* the transfer of that id, or every one when it is 0 */                 \
    X(CancelIoEx, Handle, Dword, Ended)                                       \
    /* the simulated clock: the result is its low half, the word its high */ \
    X(ClockMs, Word)

enum class Fn : std::uint16_t {
    None = 0,
#define BRIDGE_FN_ENUM(name, ...) name,
    BRIDGE_SERVED_CALLS(BRIDGE_FN_ENUM)
#undef BRIDGE_FN_ENUM
    Count
};

const std::size_t kMostArgs = 8;

struct CallShape {
    Fn fn;
    const char* name;
    ArgKind args[kMostArgs];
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

}  // namespace bridge
