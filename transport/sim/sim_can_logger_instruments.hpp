// The simulation logger's instrument: a plain call on the worker that
// observes or drives it. The library's own definition (in
// sim_can_logger_instruments.cpp) is weak and does nothing; a program linked
// with the logger's objects may give a strong one of its own. It is hidden,
// so a product library binds its call to its own definition and exports none.
#pragma once

namespace qorv::tarvane::platform::can {

class SimCanLogger;

// On the worker, at every wake before it reads the listener. A definition
// that calls Stop must not meet a Stop of another thread, which holds the
// start/stop lock while it joins the worker.
[[gnu::visibility("hidden")]] void OnSimLoggerWake(SimCanLogger& logger);

}  // namespace qorv::tarvane::platform::can
