// Declarations for the sync calls; filled in as the code comes to use them.
#pragma once
#include "decl_base.h"
