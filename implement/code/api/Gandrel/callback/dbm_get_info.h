// The one call from the device layer back up into the api layer: opening a key asks for its
// information block to learn whether it wants the secure channel. Only the device layer sees
// this folder, and it holds this function alone.
#pragma once

#include "dtm.h"
#include "status_codes.h"

// *pnLength: in, the size of the data area (non-zero); out, the bytes stored. Returns a status
// code: 0, RT_INVALID_PARAMETER (nothing sent), RT_UNKNOW_ERROR (the exchange failed, or the
// reply does not fit the data area), or 0x80000000 OR the status word.
ULRESULT DBM_GetInfo(TDevice* pDevice, int nInfoType, BYTE* pbData, int* pnLength);
