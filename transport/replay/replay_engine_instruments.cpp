// The replay engine's real clock in the library: the steady clock.
#include "transport/replay/replay_engine_instruments.hpp"

#include "core/time_source.hpp"

namespace qorv::tarvane::platform::can {

[[gnu::weak]] int64_t ReplayEngineSteadyNowNs() { return tarvane6::utils::GetSteadyNow(); }

}  // namespace qorv::tarvane::platform::can
