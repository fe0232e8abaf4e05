// The simulation engine's and logger's instruments in a test program: linked
// with sim_instruments.cpp, whose strong definitions take the place of the
// library's own ones, each instrument calls the function a test set for it
// (none until one is set; an empty set puts every one back to nothing; the
// logger's sessions are the library's until a test sets its own).
#pragma once

#include <memory>
#include <string>

#include "tarvane/sim_types.hpp"

namespace qorv::tarvane::platform::can {
class BaseLogSession;
class SimCanLogger;
}  // namespace qorv::tarvane::platform::can

namespace qorv::tarvane::testing {

struct SimEngineInstruments {
  // A kind's export has filled its table (type-map lock held).
  void (*bound)(platform::DeviceType type) = nullptr;
  // DestroyDevice emptied the type map: the type-map lock is released and
  // whether to stop the thread is not decided yet.
  void (*beforeStop)() = nullptr;
  // The end of every pass; no engine lock held.
  void (*afterPass)() = nullptr;
  // Every text given to the host table's Log, formatted (at most 255 bytes).
  void (*log)(const char* text) = nullptr;
};
void SetSimEngineInstruments(const SimEngineInstruments& instruments);

// On the logger's worker, at every wake before it reads the listener. One
// that calls Stop must not meet a Stop of another thread, which holds the
// start/stop lock while it joins the worker.
using SimLoggerWake = void (*)(platform::can::SimCanLogger& logger);
void SetSimLoggerWake(SimLoggerWake wake);

// Makes the log session of the logger's worker as it starts: (log directory
// as set, "" for the default; network name, CAN FD, description) -> session.
// Until one is set it is the library's (SimCanLogger::MakeLogSession), which
// writes vesk files; null gives the worker no session.
using SimLoggerSessions = std::shared_ptr<platform::can::BaseLogSession> (*)(const std::string& directory,
                                                                               const std::string& network,
                                                                               bool canFd,
                                                                               const std::string& description);
void SetSimLoggerSessions(SimLoggerSessions sessions);

}  // namespace qorv::tarvane::testing
