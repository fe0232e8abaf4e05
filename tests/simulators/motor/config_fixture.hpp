// The fixture of the configuration and readout tests: one created device,
// current, with a zeroed configuration image; elements are applied and read
// through the firmware's entries.
#pragma once

#include <bit>
#include <cstdint>

#include "firmware_harness.hpp"
#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators::testing {

constexpr uint32_t F(float value) { return std::bit_cast<uint32_t>(value); }
constexpr uint32_t I(int32_t value) { return static_cast<uint32_t>(value); }

class ConfigTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    fw_ = &InstanceOf(Create(3));
    MakeCurrent(*fw_);
  }

  FirmwareInstance& fw() { return *fw_; }
  uint32_t* Words() { return fw_->stores.imageA.config.words; }

  static uint8_t Apply(uint16_t id, uint32_t raw) { return Firmware_ApplyConfigElement({id, raw}); }
  static uint8_t Apply(ConfigId id, uint32_t raw) { return Apply(static_cast<uint16_t>(id), raw); }
  static uint8_t ApplyFloat(ConfigId id, float value) { return Apply(id, F(value)); }
  static uint32_t Read(uint16_t id) {
    ConfigElement element{id, 0};
    Firmware_ReadValueById(element);
    return element.value;
  }
  static float ReadFloat(uint16_t id) { return std::bit_cast<float>(Read(id)); }
  static float ReadFloat(ConfigId id) { return ReadFloat(static_cast<uint16_t>(id)); }

 private:
  FirmwareInstance* fw_ = nullptr;
};

}  // namespace qorv::tarvane::simulators::testing
