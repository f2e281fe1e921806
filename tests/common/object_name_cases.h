// How Windows (as Wine 8 has it) takes the names of named mutexes, in a process of session 1:
// CreateMutexA and OpenMutexA of each name both succeed, or both fail with the error given. The
// host tests check the simulated Windows against this table; the Windows tests check Wine's own
// calls against it, so the table, the simulator and Wine stay in step.
// Include it after the Windows declarations (windows.h, or winsim.h on the host).
#pragma once

namespace object_names {

struct NameCase {
    const char* name;
    DWORD error;  // ERROR_SUCCESS: created and opened
};

const NameCase kNameCases[] = {
    {"plain", ERROR_SUCCESS},
    {"Global\\x", ERROR_SUCCESS},
    {"Local\\x", ERROR_SUCCESS},
    {"Session\\1\\x", ERROR_SUCCESS},  // the process's own session
    {"Session\\0\\x", ERROR_SUCCESS},
    {"Session\\x", ERROR_SUCCESS},  // a name among the session links
    {"Global\\Local\\x", ERROR_SUCCESS},
    {"Session\\1\\Global\\x", ERROR_SUCCESS},
    {"Global\\x#y&z{}/.", ERROR_SUCCESS},
    // A backslash leads only through the namespace links, so a device path with a reference
    // string cannot be a lock name.
    {"Global\\x\\kbd", ERROR_PATH_NOT_FOUND},
    {"Local\\x\\kbd", ERROR_PATH_NOT_FOUND},
    {"Session\\1\\hid#vid_1&pid_2#3#{4d1e55b2-f16f-11cf-88cb-001111000030}\\kbd", ERROR_PATH_NOT_FOUND},
    {"a\\b", ERROR_PATH_NOT_FOUND},
    {"Global\\x\\", ERROR_PATH_NOT_FOUND},
    {"global\\x", ERROR_PATH_NOT_FOUND},  // the links are spelt exactly
    {"Foo\\x", ERROR_PATH_NOT_FOUND},
    {"Session\\2\\x", ERROR_PATH_NOT_FOUND},  // no such session
    {"Session\\-1\\x", ERROR_PATH_NOT_FOUND},
    {"Session\\01\\x", ERROR_PATH_NOT_FOUND},
    {"Session\\x\\y", ERROR_PATH_NOT_FOUND},
    {"\\a", ERROR_BAD_PATHNAME},
    {"Global\\", ERROR_INVALID_NAME},
    {"Session\\1\\", ERROR_INVALID_NAME},
    {"Global\\\\x", ERROR_INVALID_NAME},
    {"Global", ERROR_INVALID_HANDLE},  // a link, not a mutex
    {"Session\\1", ERROR_INVALID_HANDLE},
    {"Global\\Local", ERROR_INVALID_HANDLE},
};

}  // namespace object_names
