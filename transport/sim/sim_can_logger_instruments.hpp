// The simulation logger's instruments: plain calls on the worker that observe
// or drive it. The library's own definitions (in
// sim_can_logger_instruments.cpp) are weak: the wake does nothing and the
// session is the vesk-writing one; a program linked with the logger's objects
// may give strong ones of its own. They are hidden, so a product library binds
// its calls to its own definitions and exports none.
#pragma once

#include <memory>
#include <string>

namespace qorv::tarvane::platform::can {

class BaseLogSession;
class SimCanLogger;

// On the worker, at every wake before it reads the listener. A definition
// that calls Stop must not meet a Stop of another thread, which holds the
// start/stop lock while it joins the worker.
[[gnu::visibility("hidden")]] void OnSimLoggerWake(SimCanLogger& logger);

// On the worker as it starts: the log session of its network (log directory
// as set, "" for the default; network name, CAN FD, description), or null
// for none. The library's is SimCanLogger::MakeLogSession.
[[gnu::visibility("hidden")]] std::shared_ptr<BaseLogSession> MakeSimLoggerSession(const std::string& directory,
                                                                                   const std::string& network,
                                                                                   bool canFd,
                                                                                   const std::string& description);

}  // namespace qorv::tarvane::platform::can
