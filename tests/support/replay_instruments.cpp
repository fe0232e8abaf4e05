// The strong definition of the replay engine's real clock: the clock the test
// set (see replay_instruments.hpp).
#include "tests/support/replay_instruments.hpp"

#include <atomic>

#include "core/time_source.hpp"
#include "transport/replay/replay_engine_instruments.hpp"

namespace qorv::tarvane {
namespace {

std::atomic<testing::ReplaySteadyClock> g_clock{nullptr};

}  // namespace

void testing::SetReplaySteadyClock(ReplaySteadyClock clock) { g_clock.store(clock); }

int64_t platform::can::ReplayEngineSteadyNowNs() {
  const auto clock = g_clock.load();
  return clock != nullptr ? clock() : tarvane6::utils::GetSteadyNow();
}

}  // namespace qorv::tarvane
