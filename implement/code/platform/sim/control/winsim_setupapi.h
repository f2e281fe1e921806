// Control interface of the simulated SetupAPI: the device interfaces by class and whether they
// are present, the faults its calls take, and the information sets left open. Reset() removes
// every interface and clears every fault.
#pragma once

#include <memory>
#include <string>

#include "winsim.h"
#include "winsim_file.h"

namespace winsim {

// Lists the device path under a device interface class, for SetupAPI's enumeration of present
// interfaces (in the order added), and makes CreateFileA on the path reach the device.
void AddDeviceInterface(const GUID& interfaceClass, const std::string& path, std::shared_ptr<Device> device);

// Faults, applying to every information set until changed. Indexes count the interfaces of one
// set from 0, as SetupDiEnumDeviceInterfaces's MemberIndex does; -1 is no fault.
struct SetupApiFaults {
    DWORD classDevsError = 0;      // non-zero: SetupDiGetClassDevsA gives no set (INVALID_HANDLE_VALUE)
    int enumFailIndex = -1;        // SetupDiEnumDeviceInterfaces fails at this index ...
    DWORD enumError = 0;           // ... with this error
    int detailSizeFailIndex = -1;  // the size query (no buffer) fails at this index ...
    DWORD detailSizeError = 0;     // ... with this error instead of ERROR_INSUFFICIENT_BUFFER
    int detailFailIndex = -1;      // the query with a buffer fails at this index ...
    DWORD detailError = 0;         // ... with this error
    DWORD destroyError = 0;        // non-zero: SetupDiDestroyDeviceInfoList fails and the set stays open ...
    GUID destroyClass = {};        // ... for the sets of this interface class only (all zero: every set)
};
void SetSetupApiFaults(const SetupApiFaults& faults);

// An interface that is known but not present (a key pulled out): sets of present devices leave
// it out and its path does not open. Present again: both come back.
void SetDeviceInterfacePresent(const std::string& path, bool present);
void RemoveDeviceInterface(const std::string& path);

// Information sets given out and not yet destroyed.
int OpenDeviceInfoSets();

}  // namespace winsim
