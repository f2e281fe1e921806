// Which Windows is running, as the OS version id the transaction lock decides by: the
// namespace of lock names and the security of the mutexes depend on it.
#pragma once

#include "dtm_machine.h"
#include "platform.h"

// Ids (never 4 or 6): 0 unknown or unreadable, 1 Win32s, 2 NT 4.0 and earlier, 3 Windows 95,
// 5 Windows 98, 7 Windows Me, 8 Windows 2000, 9 XP, 10 Server 2003 and later 5.x, 11 Vista,
// 12 Windows 7, 13 Windows 8, 14 Windows 8.1, 15 major version 10, 16 anything later.
// Asks the system afresh at every call.
int GetOsVersionId();
