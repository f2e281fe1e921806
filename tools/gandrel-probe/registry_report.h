// gandrel-probe registry: the values both libraries read, as their queries see them, and what
// the libraries' own reading code makes of them.
#pragma once

namespace probe {

void ReportGandrelRegistry();
void ReportTessaryRegistry();

}  // namespace probe
