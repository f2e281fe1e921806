// The providers as the device manager makes them: by type, behind TBaseTSP, so that the
// manager never sees a provider's own class.
#pragma once

#include "tsp_base.h"

// A new provider of nType (TSP_TYPE_BOTU, TSP_TYPE_HID or TSP_TYPE_PLUGIN), not initialised;
// null for any other type or when it cannot be made. The caller deletes it through TBaseTSP.
TBaseTSP* NewProvider(int nType);
// Whether deleting the provider would unload modules, which the library's own unload may not
// do: true only for a plug-in provider that was asked for its devices.
bool ProviderHoldsModules(const TBaseTSP* pTSP);
