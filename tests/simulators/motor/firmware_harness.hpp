// The firmware test harness: one GoogleTest binary per motor variant links the
// plug-in host and the firmware as a static library and tests them from the
// inside.
//
// A test derives from FirmwareTest, the plug-in harness (PluginTest) with the
// firmware's plug-in-wide state reset for every test as at load.
//
// Devices are created and booted through the slots (Create, Boot); MakeCurrent
// selects an instance, after which a test calls Firmware_* and SimHost_*
// routines directly.
#pragma once

#include <cstdint>
#include <vector>

#include "simulators/motor/firmware_instance.hpp"
#include "tests/simulators/host/plugin_harness.hpp"

namespace qorv::tarvane::simulators::testing {

class FirmwareTest : public PluginTest {
 protected:
  void SetUp() override;

  // CreateDevice and InitDevice({id, 0}) through the slots: the booted instance.
  FirmwareInstance& Boot(int id);
  static FirmwareInstance& InstanceOf(uint64_t handle);
  static uint64_t HandleOf(const FirmwareInstance& instance);
  // StepDevice through the slot.
  void Step(const FirmwareInstance& instance, uint16_t elapsedMs = 1);
  // The current instance for direct firmware calls.
  static void MakeCurrent(FirmwareInstance& instance);
  // Configures the current instance inverted or not through its config
  // element decoder, as the config service does.
  static void SetInverted(bool inverted);

  // Appends a record to an instance's transmit ring.
  static void PushTx(FirmwareInstance& instance, const FirmwareTxFrame& record);
  // The live records of an instance's receive ring, oldest first.
  static std::vector<FirmwareRxFrame> LiveRx(const FirmwareInstance& instance);
};

}  // namespace qorv::tarvane::simulators::testing
