// Trace output: LiveTrace writes one line to the debugger output; SilentTrace takes the same
// arguments and does nothing, so that trace points cost only the call.
#pragma once

#include "format_text.h"

// The whole line, its line feed and its NUL never exceed this many bytes.
const int kTraceLineSize = 10240;

void LiveTrace(int nDepth, const char* szFormat, ...) GANDREL_PRINTF(2, 3);
void SilentTrace(int nDepth, const char* szFormat, ...) GANDREL_PRINTF(2, 3);
