// The library's two process-wide objects. Nothing of them is built while the library loads:
// each is made on the first call that needs it, exactly once, and destroyed only when the
// library is unloaded by FreeLibrary, the device manager first. They live in raw storage
// rather than as static objects, whose destructors would also run when the process ends.
#include <new>

#include "device_manager.h"
#include "run_once.h"
#include "security_attributes.h"

namespace {

template <typename T>
class TOnFirstUse {
public:
    // Constant: the DLLs run no static initialisers.
    constexpr TOnFirstUse() : m_once(), m_abStorage() {}
    T& Get() {
        m_once.Run([this] {
            new (m_abStorage) T();
            return true;
        });
        return *reinterpret_cast<T*>(m_abStorage);
    }
    void Destroy() {
        if (m_once.IsDone()) reinterpret_cast<T*>(m_abStorage)->~T();
    }

private:
    TRunOnce m_once;
    alignas(T) unsigned char m_abStorage[sizeof(T)];
};

TOnFirstUse<TSecurityAttributes> g_SecurityAttributes;
TOnFirstUse<TDeviceManager> g_DeviceManager;

}  // namespace

TSecurityAttributes& SecurityAttributes() { return g_SecurityAttributes.Get(); }

TDeviceManager& DeviceManager() { return g_DeviceManager.Get(); }

void DTM_Unload() {
    g_DeviceManager.Destroy();
    g_SecurityAttributes.Destroy();
}
