#include "served_options.h"

namespace runner {
namespace {

ServedOptions g_options;

}  // namespace

void SetServedOptions(const ServedOptions& options) { g_options = options; }
const ServedOptions& Options() { return g_options; }

}  // namespace runner
