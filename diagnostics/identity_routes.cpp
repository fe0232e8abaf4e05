/*
 * Handles two device requests: one sends a single CAN frame whose id carries the device's number,
 * the other hands the device's id, bus and model hash to a library reset call. Both return an int
 * status and keep no state between calls.
 */
#include "diagnostics/identity_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tarvane/platform_can.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

constexpr uint32_t kMountPoseBase = 0x15042840;
constexpr uint8_t kMountPose[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint32_t kNumberBits = 0x3F;
constexpr double kResetTimeoutSeconds = 0.1;

}  // namespace

int CalibrateMountPoseRoute(const std::string& requestBus, const CANDeviceInterface::DeviceDescriptor& device) {
  const std::string bus = string_util::toUpper(requestBus);
  // An empty name or "*" skips the lookup; any other must match a listed bus exactly once
  // upper-cased, or nothing is sent.
  if (!bus.empty() && bus != "*") {
    const std::vector<std::string> known = platform::can::GetCANbusList();
    if (std::find(known.begin(), known.end(), bus) == known.end()) return StatusCode::CouldNotSendCanFrame;
  }
  // The base's low six bits are clear, so the OR fills in the number: low bits of 5 give
  // 0x15042845.
  const int32_t sent = platform::can::CANbus_SendFrame(kMountPoseBase | (device.deviceArbId & kNumberBits), kMountPose,
                                                       sizeof kMountPose, bus.c_str(), true);
  return sent == 0 ? static_cast<int>(StatusCode::OK) : static_cast<int>(StatusCode::CouldNotSendCanFrame);
}

int ResetUpdateFrequenciesRoute(const CANDeviceInterface::DeviceDescriptor& device) {
  uint32_t hash = 0;  // stays 0 for a model without a code
  // strnlen bounds the read when the model fills its array without a NUL.
  qorv::tarvane6::utils::EncodeDeviceHash(0, device.deviceArbId, std::string(device.model, strnlen(device.model, sizeof device.model)),
                                          &hash);
  return c_qorv_tarvane6_ResetUpdateFrequencies(0, device.busName, static_cast<int>(hash), kResetTimeoutSeconds);
}

}  // namespace qorv::tarvane::diagnostics
