/*
 * Reads the library's clock through a replaceable function pointer and exports it in seconds. The
 * current time follows an installed source while the system time stays on the steady clock, so the
 * two can differ once a source is installed.
 */
#include "core/time_source.hpp"

#include <atomic>
#include <chrono>

#include "core/transport_factory.hpp"
#include "tarvane/tarvane.h"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::utils {
namespace {

// The release store and acquire load let a reader that sees the new source also see what its
// installer wrote beforehand.
std::atomic<TimeSourceFn> g_timeSource{nullptr};

// The integer division drops the part below a microsecond: 1234567899 ns gives 1.234567 s.
double MicrosecondsAsSeconds(int64_t nanoseconds) { return static_cast<double>(nanoseconds / 1000) / 1e6; }

}  // namespace

int64_t GetSteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t GetTimeSourceNow() {
  // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
  const TimeSourceFn source = g_timeSource.load(std::memory_order_acquire);
  return source ? source() : GetSteadyNow();
}

void InstallTimeSource(TimeSourceFn source) { g_timeSource.store(source, std::memory_order_release); }

double GetCurrentTimeSeconds() { return MicrosecondsAsSeconds(GetTimeSourceNow()); }
double GetSystemTimeSeconds() { return MicrosecondsAsSeconds(GetSteadyNow()); }

bool IsSimulation() { return qorv::tarvane::platform::ActiveTransport().Identity().isSimulation; }
bool IsReplay() { return qorv::tarvane::platform::ActiveTransport().Identity().isReplay; }

}  // namespace qorv::tarvane6::utils

double c_qorv_tarvane6_get_current_time_seconds() { return qorv::tarvane6::utils::GetCurrentTimeSeconds(); }
double c_qorv_tarvane6_get_system_time_seconds() { return qorv::tarvane6::utils::GetSystemTimeSeconds(); }
int c_qorv_tarvane6_is_simulation() { return qorv::tarvane6::utils::IsSimulation() ? 1 : 0; }
int c_qorv_tarvane6_is_replay() { return qorv::tarvane6::utils::IsReplay() ? 1 : 0; }
