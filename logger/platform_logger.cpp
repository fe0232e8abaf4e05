// The platform bus API's signal-logger calls: thin wrappers over the build's
// logger, each inside an export guard.
#include "core/export_guard.hpp"
#include "core/transport_factory.hpp"
#include "logger/can_logger.hpp"
#include "tarvane/platform_can.hpp"

namespace qorv::tarvane::platform::can {
namespace {

// Asks for the active transport anew at each call; no reference to its logger is kept between
// calls.
BaseCanLogger& Logger() { return ActiveTransport().Logger(); }

}  // namespace

int32_t CANComm_SetLoggerPath(const char* path) {
  // The logger is looked up inside the lambda, so the guard covers that lookup as well as the call
  // itself.
  return GuardStatus("CANComm_SetLoggerPath", [&] { return Logger().SetLoggerPath(path); });
}

int32_t CANComm_StartLogger() {
  return GuardStatus("CANComm_StartLogger", [] { return Logger().Start(); });
}

int32_t CANComm_StopLogger() {
  return GuardStatus("CANComm_StopLogger", [] { return Logger().Stop(); });
}

int32_t CANComm_LogUserSignal(std::string_view name, std::string_view units, UserDataType type, const uint8_t* data,
                              uint8_t length, double latencySeconds) {
  // The arguments go to the logger as they came: neither the data pointer nor the length is
  // checked here.
  return GuardStatus("CANComm_LogUserSignal", [&] {
    return Logger().LogUserSignal(name, units, type, data, length, latencySeconds);
  });
}

}  // namespace qorv::tarvane::platform::can
