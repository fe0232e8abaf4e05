#include "control/orchestra/orchestra_runner.hpp"

namespace qorv::tarvane6::orchestra {

// No runner is ever created yet: nothing to stop.
void OrchestraRunner::DisposeInstance() {}

}  // namespace qorv::tarvane6::orchestra
