#include "tsp_factory.h"

#include <new>

#include "botu_tsp.h"
#include "hid_tsp.h"
#include "plugin_tsp.h"

TBaseTSP* NewProvider(int nType) {
    switch (nType) {
    case TSP_TYPE_BOTU:
        return new (std::nothrow) TBotUTSP();
    case TSP_TYPE_HID:
        return new (std::nothrow) THidTSP();
    case TSP_TYPE_PLUGIN:
        return new (std::nothrow) TPluginTSP();
    default:
        return nullptr;
    }
}

bool ProviderHoldsModules(const TBaseTSP* pTSP) {
    return pTSP && pTSP->m_nType == TSP_TYPE_PLUGIN && static_cast<const TPluginTSP*>(pTSP)->m_pModules != nullptr;
}
