// The previous-generation firmware test harness: one GoogleTest binary per
// variant links the firmware and the host's registry as a static library and
// tests them through the eleven slots, filled by the plug-in's init function
// with the recording host table (host_recorder.hpp).
//
// SetUp starts every test from an empty plug-in: no device, no current
// device, the plug-in-wide firmware data as at load and the firmware's
// activities as the plug-in runs them. This binary gives the firmware its
// table of activities, Hooks(), in place of the plug-in's constant one. A
// test that watches those activities calls WatchActivities(): each then
// records its name in Activities().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_plugin.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"
#include "tests/simulators/host/host_recorder.hpp"

namespace qorv::tarvane::simulators::legacy::testing {

using simulators::testing::HostRecorder;
using simulators::testing::LogCall;
using simulators::testing::SentFrame;

// An id of the device itself in the build under test: its device type (2 the
// Brisant, 1 the Ombrel), manufacturer 4 and the low 16 bits; and that type as
// the byte frames carry it.
constexpr uint32_t Own(uint32_t low) { return kOwnIdBase | low; }
inline constexpr uint8_t kOwnType = static_cast<uint8_t>(kLegacyVariant.deviceType);

// Skips a test of what only the Brisant build has: its sensor, limit-switch,
// IMU and current inputs and their frames. The Ombrel's own cases stand beside.
#define LEGACY_BRISANT_ONLY() \
  if constexpr (kOmbrel) GTEST_SKIP() << "not in the Ombrel build"

class LegacyFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const _SimApiInterface_t& Api() const { return api_; }

  // CreateDevice through the slot: the handle (a failure is a test failure).
  uint64_t Create(int id);
  // CreateDevice and InitDevice: the booted device.
  LegacyDeviceState& Boot(int id);
  static LegacyDeviceState& StateOf(uint64_t handle);
  static uint64_t HandleOf(const LegacyDeviceState& device);
  // StepDevice through the slot.
  void Step(const LegacyDeviceState& device, uint16_t elapsedMs = 1);

  // SetPhysicsInput and GetPhysicsValue through the slots: the status.
  int Set(uint64_t handle, std::string_view name, double value);
  int Get(uint64_t handle, std::string_view name, double& value);
  // A get that must succeed: the value.
  double Read(uint64_t handle, std::string_view name);
  // The selected sensor of a booted device at position 0 and still: the
  // Brisant's quadrature input set to 0; in the Ombrel the zeroed record
  // selects a kind without a sensor, which reads 0 already.
  void HoldSensorAtZero(const LegacyDeviceState& device);

  // FrameToDevices and FrameToDevice through the slots.
  void ToAll(uint32_t arbId, std::initializer_list<uint8_t> data);
  void ToDevice(int id, uint32_t arbId, std::initializer_list<uint8_t> data);

  // A parameter frame (a write, or a read) to the device, one tick, and the
  // reply that tick sent (empty when none came); byte 6 tells replies apart.
  std::vector<uint8_t> ParameterFrame(const LegacyDeviceState& device, bool write, uint16_t number, uint8_t ordinal,
                                      int32_t value = 0, uint8_t subValue = 0);
  // The value bytes 2-5 of a parameter reply (0 for an empty one).
  static int32_t ReplyValue(const std::vector<uint8_t>& reply);
  // The payload of the last frame with this id the devices sent (empty when none).
  std::vector<uint8_t> LastSent(uint32_t arbId);

  // Appends a frame to a device's transmit ring as a producer does: 1, or 0 when full.
  static int Queue(LegacyDeviceState& device, uint32_t arbId, std::initializer_list<uint8_t> data);

  // The plug-in's flash region as the firmware has written it.
  static std::span<const uint8_t> Flash();

  std::vector<SentFrame>& Sent() { return HostRecorder::Instance().sent; }
  std::vector<LogCall>& Logs() { return HostRecorder::Instance().logs; }
  HostRecorder& Host() { return HostRecorder::Instance(); }

  // From now on every firmware activity records its name when it runs.
  static void WatchActivities();
  static std::vector<std::string>& Activities();
  // The firmware's activities, which a test may replace one by one.
  static LegacyFirmwareHooks& Hooks();

 private:
  _SimApiInterface_t api_{};
  uint8_t parameterTag_ = 0;
};

}  // namespace qorv::tarvane::simulators::legacy::testing
