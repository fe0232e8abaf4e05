#include "configs/spn_update_period_mgr.hpp"

namespace qorv::tarvane6::networking {

// No manager is ever created yet: nothing to stop.
void SpnUpdatePeriodMgr::DisposeInstance() {}

}  // namespace qorv::tarvane6::networking
