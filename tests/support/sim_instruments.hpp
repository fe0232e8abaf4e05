// The simulation engine's and logger's instruments in a test program: linked
// with sim_instruments.cpp, whose strong definitions take the place of the
// library's empty ones, each instrument calls the function a test set for it
// (none until one is set; an empty set puts every one back to nothing).
#pragma once

#include "tarvane/sim_types.hpp"

namespace qorv::tarvane::platform::can {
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

}  // namespace qorv::tarvane::testing
