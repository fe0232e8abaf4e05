// The update-period manager: the process-wide worker that applies the signal
// update frequencies of every registered device again after it reboots.
#pragma once

namespace qorv::tarvane6::networking {

class SpnUpdatePeriodMgr {
 public:
  // Stops the manager's thread and empties its map of registered devices, if
  // the manager exists; creates nothing. Called at library unload.
  static void DisposeInstance();
};

}  // namespace qorv::tarvane6::networking
