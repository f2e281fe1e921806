// Declarations of the Win32 types, constants and functions our code uses, written from the
// public documentation, for builds on systems other than Windows. The simulated machine
// (winsim) implements the functions.
#pragma once

#include "decl_base.h"
#include "decl_registry.h"
#include "decl_module.h"
#include "decl_version.h"
#include "decl_security.h"
#include "decl_sync.h"
#include "decl_file.h"
#include "decl_scsi.h"
#include "decl_setupapi.h"
#include "decl_hid.h"
