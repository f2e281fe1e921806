// The library's static objects. They live in this one file because the order of their
// definitions here is the order in which they are built when the library is loaded, and the
// reverse of the order in which they are destroyed: the security attributes come first, so
// that they exist before any lock is created and outlive the device manager defined after them.
#include "device_manager.h"
#include "security_attributes.h"

TSecurityAttributes g_SecurityAttributes;
TDeviceManager g_DeviceManager;
