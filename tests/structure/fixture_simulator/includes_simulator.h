// What the simulator check must find: the machine's control header by name, its declarations by
// a path, and beside them the platform seam, which it must let through.
#pragma once

#include "platform.h"
#include "winsim.h"
#include <sim/decl_base.h>
