// The image's load configuration directory. It names the stack guard as the image's security
// cookie, so that loaders that seed cookies seed ours before any of our code runs; older ones
// leave it to the entry point. GNU ld does not point the optional header at this structure:
// cmake/pe_load_config.sh does after the link.
#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// The first 64 bytes of IMAGE_LOAD_CONFIG_DIRECTORY32, up to and with SecurityCookie: the size
// the loaders of Windows XP and Server 2003 require, which later ones read as this version of
// the structure. The cookie is a pointer here so that the structure is constant data.
struct TLoadConfig32 {
    DWORD Size;
    DWORD TimeDateStamp;
    WORD MajorVersion;
    WORD MinorVersion;
    DWORD GlobalFlagsClear;
    DWORD GlobalFlagsSet;
    DWORD CriticalSectionDefaultTimeout;
    DWORD DeCommitFreeBlockThreshold;
    DWORD DeCommitTotalFreeThreshold;
    DWORD LockPrefixTable;
    DWORD MaximumAllocationSize;
    DWORD VirtualMemoryThreshold;
    DWORD ProcessHeapFlags;
    DWORD ProcessAffinityMask;
    WORD CSDVersion;
    WORD DependentLoadFlags;
    DWORD EditList;
    std::uintptr_t* SecurityCookie;
};

static_assert(sizeof(TLoadConfig32) == 64, "the size older loaders require");
static_assert(offsetof(TLoadConfig32, SecurityCookie) == offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SecurityCookie),
              "the SDK's layout");
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerTable) == sizeof(TLoadConfig32),
              "the structure ends where the handler table would begin");

}  // namespace

extern "C" __attribute__((used)) const TLoadConfig32 _load_config_used = {
    sizeof(TLoadConfig32), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &__stack_chk_guard};
#endif
