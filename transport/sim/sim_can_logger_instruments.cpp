// The simulation logger's instruments in the library: the wake does nothing
// and the session writes vesk files.
#include "transport/sim/sim_can_logger_instruments.hpp"

#include "transport/sim/sim_can_logger.hpp"

namespace qorv::tarvane::platform::can {

[[gnu::weak]] void OnSimLoggerWake(SimCanLogger&) {}

[[gnu::weak]] std::shared_ptr<BaseLogSession> MakeSimLoggerSession(const std::string& directory,
                                                                   const std::string& network, bool canFd,
                                                                   const std::string& description) {
  return SimCanLogger::MakeLogSession(directory, network, canFd, description);
}

}  // namespace qorv::tarvane::platform::can
