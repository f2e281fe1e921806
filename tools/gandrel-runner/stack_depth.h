// How deep a call goes on a thread's stack, for the stack test of the key check with keys: the
// call is made on a thread of its own whose stack is painted first, and the deepest byte changed
// afterwards is the high-water mark. Everything below the caller counts: the DLL's frames, the
// runner's served functions and Wine's own.
#pragma once

#include <windows.h>

#include <cstddef>

namespace runner {

typedef int(__cdecl* StackMeasuredCall)();

// The call's result; *used the bytes of stack it used below its caller's frame.
int CallMeasuringStack(StackMeasuredCall call, std::size_t* used);

}  // namespace runner
