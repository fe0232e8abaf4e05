// The one export of a plug-in that carries the plug-in host. Compiled into the
// plug-in library itself (the host and the firmware come in as a static
// library whose symbols stay local); TARVANE_SIM_EXPORT_NAME names the export.
#include "simulators/host/sim_api.hpp"

#ifndef TARVANE_SIM_EXPORT_NAME
#error "TARVANE_SIM_EXPORT_NAME names the export of the plug-in"
#endif

TARVANE_SIM_DECLARE_EXPORT(TARVANE_SIM_EXPORT_NAME) {
  return qorv::tarvane::simulators::SimHost_InitLibrary(host, api);
}
