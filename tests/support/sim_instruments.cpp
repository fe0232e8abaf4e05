// The strong definitions of the simulation engine's and logger's instruments:
// each calls what the test set (see sim_instruments.hpp).
#include "tests/support/sim_instruments.hpp"

#include <atomic>
#include <cstdio>

#include "logger/can_logger.hpp"
#include "transport/sim/sim_can_logger.hpp"
#include "transport/sim/sim_can_logger_instruments.hpp"
#include "transport/sim/sim_engine_instruments.hpp"

namespace qorv::tarvane {
namespace {

// The longest text the log instrument is given, with its terminator.
constexpr size_t kLogTextBytes = 256;

// Each slot is atomic on its own because a test may set it while another thread runs the matching
// hook; nothing ties two slots together.
std::atomic<void (*)(platform::DeviceType)> g_bound{nullptr};
std::atomic<void (*)()> g_beforeStop{nullptr};
std::atomic<void (*)()> g_afterPass{nullptr};
std::atomic<void (*)(const char*)> g_log{nullptr};
std::atomic<testing::SimLoggerWake> g_loggerWake{nullptr};
std::atomic<testing::SimLoggerSessions> g_loggerSessions{&platform::can::SimCanLogger::MakeLogSession};

}  // namespace

namespace testing {

// The four stores are separate, so a hook that runs meanwhile can meet the new `bound` beside the
// old `log`. A call that has already loaded its old pointer may still run after this returns.
void SetSimEngineInstruments(const SimEngineInstruments& instruments) {
  g_bound.store(instruments.bound);
  g_beforeStop.store(instruments.beforeStop);
  g_afterPass.store(instruments.afterPass);
  g_log.store(instruments.log);
}

void SetSimLoggerWake(SimLoggerWake wake) { g_loggerWake.store(wake); }

void SetSimLoggerSessions(SimLoggerSessions sessions) { g_loggerSessions.store(sessions); }

}  // namespace testing

namespace platform::can {

void OnSimKindBound(DeviceType type) {
  // One load serves both the null check and the call, so a concurrent reset to null cannot slip in
  // between them.
  if (const auto bound = g_bound.load()) bound(type);
}

void OnSimEngineBeforeStop() {
  if (const auto beforeStop = g_beforeStop.load()) beforeStop();
}

void OnSimEnginePassEnd() {
  if (const auto afterPass = g_afterPass.load()) afterPass();
}

void OnSimEngineLog(const char* format, va_list arguments) {
  const auto log = g_log.load();
  if (log == nullptr) return;
  char text[kLogTextBytes];
  // A 300-byte text arrives as its first 255 bytes and the terminator. A negative result means the
  // formatting failed, and the instrument is then still called, with an empty text.
  if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  log(text);
}

void OnSimLoggerWake(SimCanLogger& logger) {
  if (const auto wake = g_loggerWake.load()) wake(logger);
}

std::shared_ptr<BaseLogSession> MakeSimLoggerSession(const std::string& directory, const std::string& network,
                                                     bool canFd, const std::string& description) {
  const auto sessions = g_loggerSessions.load();
  // Null does not fall back to MakeLogSession: that is only the slot's initial value.
  return sessions != nullptr ? sessions(directory, network, canFd, description) : nullptr;
}

}  // namespace platform::can
}  // namespace qorv::tarvane
