// QORV_SimAuklinIMU (device kinds 2 and 3): a test instrument that names the
// frames it consumes through GetListenIds.
#include "simulators/stubs/instrument.hpp"

namespace {

struct ByListenIds {
  static constexpr bool kByListenIds = true;
};

}  // namespace

TARVANE_SIM_DECLARE_EXPORT(SIMULATION_AuklinIMU_InitLibrary) {
  return qorv::tarvane::simulators::stubs::InstrumentPlugin<ByListenIds>::InitLibrary(host, api);
}
