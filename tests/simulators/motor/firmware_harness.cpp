/*
 * Resets the state shared by the whole plug-in before each test, then turns device handles into
 * firmware instances and back. Stepping goes by handle through the slots, while SetInverted acts
 * on the current instance, so one must be selected first. The ring helpers touch only the instance
 * they are given.
 */
#include "firmware_harness.hpp"

#include "simulators/motor/config_image.hpp"
#include "simulators/motor/serial_link.hpp"

namespace qorv::tarvane::simulators::testing {

void FirmwareTest::SetUp() {
  // The plug-in-wide thermal model and slow-channel rotation start as at load.
  g_thermalModel = ThermalModel{};
  g_slowRotationPosition = 0;
  // So are the serial link, the rotor-sensor sequencer and the gain setting.
  SerialLink_Reset();
  Firmware_ResetRotorSensor();
  g_currentSenseGainSetting = 0;
  PluginTest::SetUp();
}

FirmwareInstance& FirmwareTest::Boot(int id) { return InstanceOf(CreateAndInit(id)); }

FirmwareInstance& FirmwareTest::InstanceOf(uint64_t handle) {
  // The handle is the address of the SimDeviceCore base, so the cast passes through that type and
  // static_cast applies any base offset.
  return *static_cast<FirmwareInstance*>(reinterpret_cast<SimDeviceCore*>(static_cast<uintptr_t>(handle)));
}

uint64_t FirmwareTest::HandleOf(const FirmwareInstance& instance) {
  return reinterpret_cast<uintptr_t>(static_cast<const SimDeviceCore*>(&instance));
}

void FirmwareTest::Step(const FirmwareInstance& instance, uint16_t elapsedMs) {
  EXPECT_EQ(Api().StepDevice(HandleOf(instance), elapsedMs), 0);
}

void FirmwareTest::MakeCurrent(FirmwareInstance& instance) { SimHost_SetCurrent(&instance); }

void FirmwareTest::SetInverted(bool inverted) {
  ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(ConfigId::Config_Inverted), inverted ? 1u : 0u}), 0);
}

void FirmwareTest::PushTx(FirmwareInstance& instance, const FirmwareTxFrame& record) {
  FirmwareTxRing& tx = instance.tx;
  // On a full ring the assertion returns before anything is written, but it leaves only this
  // function, not the calling test.
  ASSERT_LT(static_cast<uint16_t>(tx.count), kFirmwareRingSize);
  tx.frames[tx.write] = record;
  tx.write = tx.Next(tx.write);
  ++tx.count;
}

std::vector<FirmwareRxFrame> FirmwareTest::LiveRx(const FirmwareInstance& instance) {
  std::vector<FirmwareRxFrame> live;
  // Counting records instead of comparing indices tells a full ring from an empty one.
  for (int32_t i = 0, pos = instance.rx.read; i < instance.rx.count; ++i, pos = instance.rx.Next(pos)) {
    live.push_back(instance.rx.frames[pos]);
  }
  return live;
}

}  // namespace qorv::tarvane::simulators::testing
