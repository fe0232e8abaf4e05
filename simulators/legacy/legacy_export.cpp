// The one export of a previous-generation controller plug-in, compiled into
// the plug-in library itself (the firmware and the host's registry come in as
// a static library whose symbols stay local); TARVANE_SIM_EXPORT_NAME names it.
#include "simulators/legacy/legacy_plugin.hpp"

#ifndef TARVANE_SIM_EXPORT_NAME
#error "TARVANE_SIM_EXPORT_NAME names the export of the plug-in"
#endif

TARVANE_SIM_DECLARE_EXPORT(TARVANE_SIM_EXPORT_NAME) {
  return qorv::tarvane::simulators::legacy::Legacy_InitLibrary(host, api);
}
