// The fixture the sensor model tests share: one device of the plug-in under
// test, created at a given device number on a manual host clock that starts
// 3 ms past a 10-ms boundary and moves 1 ms per pass. It steps the device,
// sets and reads physics inputs and values by name, and picks the last frame
// sent under a status key; each sensor's test says how a key maps to its
// arbitration id. SensorServiceTest adds the device's service channel 1 on
// top of a sensor's model fixture: the config readout and apply requests at
// the wire.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulators/firmware/flash_store.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/sensor_instance.hpp"
#include "tests/simulators/host/iso_tester.hpp"
#include "tests/simulators/host/plugin_harness.hpp"

namespace qorv::tarvane::simulators::testing {

inline uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }
inline float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// `Instance` is the sensor's firmware instance; `Number` the device number
// the device is created and initialised with.
template <class Instance, int Number>
class SensorModelTest : public PluginTest {
 protected:
  static constexpr int kNumber = Number;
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
  // Steps, at most 3000 passes, until the store has written its record back
  // (no save asked for or under way): whether it has.
  bool RunUntilSaved(const FlashStore& store) {
    for (int pass = 0; pass < 3000 && (store.saveRequest != 0 || store.saveState != 0); ++pass) Step();
    return store.saveRequest == 0 && store.saveState == 0;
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

// `ModelTest` is a sensor's model fixture; the device takes requests on
// `RequestBase` + its number and replies on `RequestBase` + 0x40 + its number.
template <class ModelTest, uint32_t RequestBase>
class SensorServiceTest : public ModelTest {
 protected:
  using Records = std::vector<std::pair<uint16_t, uint32_t>>;

  Bytes Exchange(const Bytes& request) {
    return tester_.Exchange(request, RequestBase + ModelTest::kNumber, RequestBase + 0x40u + ModelTest::kNumber);
  }
  // The records of a readout reply whose config record block starts at `from`, in order.
  static Records RecordsOf(const Bytes& reply, size_t from) {
    Records records;
    EXPECT_GE(reply.size(), from + 4);
    if (reply.size() < from + 4) return records;
    EXPECT_EQ(reply[from], 13);
    for (size_t at = from + 4; at + 6 <= reply.size(); at += 6) {
      records.emplace_back(ReadLe16(reply.data(), at), ReadLe32(reply.data() + at + 2));
    }
    return records;
  }
  Records Configs() { return RecordsOf(Exchange({0xC3}), 1); }
  // An apply (0xC4) of the records in order: the reply.
  Bytes Apply(std::initializer_list<std::pair<uint16_t, uint32_t>> records) {
    Bytes request = {0xC4, 13, 0, 0, 0};
    for (const auto& [id, value] : records) {
      request.push_back(static_cast<uint8_t>(id));
      request.push_back(static_cast<uint8_t>(id >> 8));
      for (int i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return Exchange(request);
  }
  Bytes Apply(uint16_t id, uint32_t value) { return Apply({{id, value}}); }
  // The answer to a one-record apply that succeeds: 0x04 and zeros, one byte longer than the request.
  static Bytes Applied() {
    Bytes reply(12, 0);
    reply[0] = 0x04;
    return reply;
  }

  IsoTester tester_{{
      .deliver = [this](uint32_t arbId, const Bytes& data) { this->Deliver(ModelTest::kNumber, arbId, data); },
      .step = [this] { this->Step(); },
      .sent =
          [this] {
            std::vector<WireFrame> frames;
            for (const SentFrame& frame : this->Sent()) frames.push_back({frame.arbId, frame.data});
            return frames;
          },
      .clear = [this] { this->ClearRecorded(); },
  }};
};

}  // namespace qorv::tarvane::simulators::testing
