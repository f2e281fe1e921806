// The api layer of Gandrel: the exports and the internal operations behind them.
#pragma once

#include "status_codes.h"

// The cryptographic service provider whose installed version and keys are checked.
extern const char g_szFilter[];

// --- Installed-version comparison ----------------------------------------------------------
const int DBM_VERSION_AREA = 100;        // the installed version text, with its NUL
const int DBM_VALUE_AREA = 260;          // one registry value, as offered to each query
const int DBM_IMAGE_DIR_AREA = 1024;     // the directory part of "Image Path"
const ULRESULT DBM_NO_INSTALLED_VERSION = 9217;  // 0x2401

// Reads the "Version" of the provider into szVersion (DBM_VERSION_AREA bytes). 0 on success,
// 9217 when the area is null, the entry could not be read or the text is empty.
ULRESULT DBM_GetInstalledVersion(char* szVersion, int* pnLength);

// Reads the provider entry. szImageDir (DBM_IMAGE_DIR_AREA bytes) is required; szVersion
// (DBM_VERSION_AREA bytes) may be null. Each output is written as soon as its value was read.
// Returns 1 when all four values were read, else 0.
int DBM_GetProviderInfo(const char* szProvider, char* szImageDir, char* szVersion);

// Reads up to four integers as "%d.%d.%d.%d" reads them; returns how many were read.
int DBM_ScanVersion(const char* szText, int anParts[4]);
