// What the key check reads of the machine it runs on, for the tools that describe that machine
// as the library meets it.
#pragma once

#include "platform.h"

// The version numbers from ntdll's RtlGetNtVersionNumbers, which, unlike GetVersionExA, are
// not capped at 6.2 for programs without a compatibility manifest. False, and the values
// untouched, when ntdll or the function cannot be reached.
bool QueryNtVersionNumbers(DWORD& dwMajor, DWORD& dwMinor, DWORD& dwBuild);

// The Windows session of the calling thread's token, or of the process token when the thread
// has none. False, and the value untouched, when neither can be read.
bool GetTokenSessionId(DWORD& dwSessionId);
