// QORV_SimEncorix (device kind 4): a test instrument that names the frames it
// consumes through GetAcceptedIds.
#include "simulators/stubs/instrument.hpp"

namespace {

struct ByAcceptedIds {
  static constexpr bool kByListenIds = false;
};

}  // namespace

TARVANE_SIM_DECLARE_EXPORT(SIMULATION_Encorix_InitLibrary) {
  return qorv::tarvane::simulators::stubs::InstrumentPlugin<ByAcceptedIds>::InitLibrary(host, api);
}
