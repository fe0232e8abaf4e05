// The orchestra runner: the process-wide worker that plays music files on
// motor controllers.
#pragma once

namespace qorv::tarvane6::orchestra {

class OrchestraRunner {
 public:
  // Stops the runner's thread and empties its list of orchestras, if the
  // runner exists; creates nothing. Called at library unload.
  static void DisposeInstance();
};

}  // namespace qorv::tarvane6::orchestra
