// The HID class library, hid.dll, loaded on first use from the system folder and pinned to the
// end of the process: it is not one of Windows' KnownDLLs, so importing it would load a file of
// that name from beside the host program instead.
#pragma once

#include "platform.h"

struct THidLibrary {
    decltype(&HidD_GetAttributes) pfnGetAttributes;
    decltype(&HidD_GetPreparsedData) pfnGetPreparsedData;
    decltype(&HidD_FreePreparsedData) pfnFreePreparsedData;
    decltype(&HidP_GetCaps) pfnGetCaps;
    decltype(&HidD_SetFeature) pfnSetFeature;
    decltype(&HidD_GetFeature) pfnGetFeature;
};

// The library's functions, or null when hid.dll or one of them cannot be had. The first call
// loads it, once, whichever threads call at the same time; after a failure the next call tries
// again, so that a hid.dll that comes back is used within the same load of this library.
const THidLibrary* HidLibrary();
