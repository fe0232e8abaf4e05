// The fixture the sensor model tests share: one device of the plug-in under
// test, created at a given device number on a manual host clock that starts
// 3 ms past a 10-ms boundary and moves 1 ms per pass. It steps the device,
// sets and reads physics inputs and values by name, and picks the last frame
// sent under a status key; each sensor's test says how a key maps to its
// arbitration id.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/sensor_instance.hpp"
#include "tests/simulators/host/plugin_harness.hpp"

namespace qorv::tarvane::simulators::testing {

inline uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }
inline float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// `Instance` is the sensor's firmware instance; `Number` the device number
// the device is created and initialised with.
template <class Instance, int Number>
class SensorModelTest : public PluginTest {
 protected:
  // Starts 3 ms past a 10-ms boundary of the device clock.
  static constexpr int64_t kStartNs = ManualHostClock::kStartNs + 3'000'000;

  void SetUp() override {
    PluginTest::SetUp();
    clock_.emplace(kStartNs);
    handle_ = CreateAndInit(Number);
  }
  void TearDown() override {
    clock_.reset();
    PluginTest::TearDown();
  }

  // The arbitration id the device under test sends a status key under.
  virtual uint32_t FrameIdOf(uint32_t key) const = 0;

  Instance& Fw() { return static_cast<Instance&>(static_cast<FirmwareInstance&>(CoreOf(handle_))); }
  void Step(uint16_t elapsedMs = 1) {
    clock_->AdvanceUs(int64_t{1000} * elapsedMs);
    ASSERT_EQ(Api().StepDevice(handle_, elapsedMs), 0);
  }
  void Run(int passes) {
    for (int i = 0; i < passes; ++i) Step();
  }
  // Sets an input on the device under test, or on another device's handle.
  int Set(const std::string& name, double value, uint64_t handle = 0) {
    const SimTextView text = {name.data(), name.size()};
    return Api().SetPhysicsInput(handle == 0 ? handle_ : handle, &text, value);
  }
  double Get(const std::string& name) {
    const SimTextView text = {name.data(), name.size()};
    double value = -12345;
    EXPECT_EQ(Api().GetPhysicsValue(handle_, &text, &value), 0) << name;
    return value;
  }
  // The last frame sent under a key during a few passes.
  std::vector<uint8_t> LatestOf(uint32_t key, int passes = 20) {
    ClearRecorded();
    Run(passes);
    std::vector<uint8_t> data;
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == FrameIdOf(key)) data = frame.data;
    }
    EXPECT_FALSE(data.empty()) << key;
    return data;
  }
  // The little-endian 64-bit word at a byte offset of a frame, 0 past its end.
  static uint64_t Word(const std::vector<uint8_t>& frame, size_t at) {
    return frame.size() >= at + 8 ? ReadLe64(frame.data() + at) : 0;
  }

  std::optional<ManualHostClock> clock_;
  uint64_t handle_ = 0;
};

}  // namespace qorv::tarvane::simulators::testing
