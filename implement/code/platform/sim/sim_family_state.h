// What the families whose whole state is one object share: the object, its part of Reset(), and
// the record of the system module some of them register again after each Reset.
#pragma once

#include "sim_internal.h"
#include "winsim_module.h"

namespace winsim {
namespace detail {

// The one T of the family whose state T is. Made on first use, so that it is there whichever
// source's initializer asks for it first.
template <typename T>
T& FamilyState() {
    static T state;
    return state;
}

// Registers the part of Reset() that makes FamilyState<T>() a new T, under the machine's lock.
// start, when given, runs now and again after each such Reset, on the new state: a family that
// registers a system module registers it afresh. Returns true, for the family's flag that it ran.
template <typename T>
bool ResetToNew(void (*start)() = nullptr) {
    if (start) start();
    OnReset([start] {
        Guard guard(MachineLock());
        FamilyState<T>() = T();
        if (start) start();
    });
    return true;
}

// The record of a system module at path, with no exports yet: it survives Reset, and LoadLibrary
// finds it unless loadable is false.
inline ModuleSpec SystemModule(const char* path, bool loadable) {
    ModuleSpec module;
    module.path = path;
    module.system = true;
    module.loadable = loadable;
    return module;
}

}  // namespace detail
}  // namespace winsim
