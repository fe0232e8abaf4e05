// The simulation logger's instrument in the library: it does nothing.
#include "transport/sim/sim_can_logger_instruments.hpp"

namespace qorv::tarvane::platform::can {

[[gnu::weak]] void OnSimLoggerWake(SimCanLogger&) {}

}  // namespace qorv::tarvane::platform::can
