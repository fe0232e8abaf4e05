// Two seconds of two controllers on a clock the test steps, recorded frame by
// frame as they leave the plug-in: the enable frame and a DutyCycleOut every
// 10 ms, a position request for the second device after one second, time-sync
// frames every 100 ms, and a configuration that is not the factory default.
// The digest of the recording is fixed: a change to what the firmware computes
// or sends changes it. Run with TARVANE_FRAME_TRACE set to a directory to write
// the recording there (frame_trace_<variant>.frames) for a byte comparison.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control/encoders.h"
#include "firmware_harness.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/frame_classification.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr int kFirst = 3;
constexpr int kSecond = 4;
constexpr int kTraceMs = 2000;
constexpr uint32_t ControlId(int index, int device) { return 0x02040000u | ((208u + index) << 6) | device; }

// The recording: per frame the pass it left in (u32), id (u32), length (u8),
// format (u8) and its bytes; all little-endian.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
  return hash;
}

class FrameTrace : public FirmwareTest {
 protected:
  static void Configure(bool second) {
    using Id = ConfigId;
    const auto single = [](Id id, float value) {
      ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(id), std::bit_cast<uint32_t>(value)}), 0);
    };
    const auto integer = [](Id id, uint32_t value) {
      ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(id), value}), 0);
    };
    single(Id::Slot0_kP, 0.8f);
    single(Id::Slot0_kV, 0.1f);
    single(Id::Config_StatorCurrentLimit, 60.0f);
    single(Id::Config_SupplyCurrentLimit, 30.0f);
    single(Id::Config_PeakForwardDC, 0.8f);
    single(Id::Config_DutyCycleNeutralDB, 0.04f);
    single(Id::Config_DutyCycleOpenLoopRampPeriod, 0.05f);
    single(Id::Config_SensorToMechanismRatio, 2.5f);
    single(Id::Config_ForwardSoftLimitThreshold, 3.0f);
    integer(Id::Config_ForwardSoftLimitEnable, 1);
    single(Id::Config_SupplyVLowpassTau, 0.02f);
    integer(Id::Config_MotorType, 5);
    if (second) integer(Id::Config_Inverted, 1);
    // More frames, and more often, than by default.
    for (const uint32_t frame : {69u, 70u, 73u, 74u, 79u, 118u, 194u, 198u, 215u, 216u, 217u, 261u, 262u}) {
      Firmware_ApplyConfigElement({static_cast<uint16_t>(Id::StatusFramePeriod), frame | 5u << 16});
    }
    for (const uint32_t frame : {89u, 182u, 223u, 257u}) {
      Firmware_ApplyConfigElement({static_cast<uint16_t>(Id::StatusFramePeriod), frame | 50u << 16});
    }
  }

  // Frames from the library's encoders.
  static std::vector<uint8_t> DutyCycleOut(double output) {
    std::vector<uint8_t> frame(8, 0);
    uint8_t length = 0;
    EXPECT_EQ(qorv::tarvane6::controls::EncodeDutyCycleOut(frame.data(), 8, &length, output, true, false, false,
                                                           false, false, false),
              0);
    return frame;
  }
  static std::vector<uint8_t> PositionDutyCycle(double rotations) {
    std::vector<uint8_t> frame(8, 0);
    uint8_t length = 0;
    EXPECT_EQ(qorv::tarvane6::controls::EncodePositionDutyCycle(frame.data(), 8, &length, rotations, 0.0, false, 0.0,
                                                                0, false, false, false, false, false),
              0);
    return frame;
  }
  // A time-sync frame whose stamp lags the host clock by 2 ms.
  static std::vector<uint8_t> TimeSync(int64_t hostUs) {
    std::vector<uint8_t> frame(16, 0);
    frame[0] = 0xC0;
    const uint64_t stamp = static_cast<uint64_t>(hostUs - 2000);
    for (int i = 0; i < 6; ++i) frame[8 + i] = static_cast<uint8_t>(stamp >> (8 * i));
    return frame;
  }
};

TEST_F(FrameTrace, TwoSecondsOfTwoControllersSendTheRecordedFrames) {
  std::srand(1);  // the firmware's random bytes
  // Boot on a clock that advances 1 ms per read, then stand it still.
  auto clock = std::make_unique<ManualHostClock>(ManualHostClock::kStartNs, 1'000'000);
  FirmwareInstance& first = Boot(kFirst);
  FirmwareInstance& second = Boot(kSecond);
  const int64_t bootedNs = clock->NowNs();
  clock.reset();
  clock = std::make_unique<ManualHostClock>(bootedNs);
  MakeCurrent(first);
  Configure(false);
  MakeCurrent(second);
  Configure(true);
  ClearRecorded();

  const std::vector<uint8_t> duty = DutyCycleOut(0.25);
  const std::vector<uint8_t> position = PositionDutyCycle(1.5);
  std::vector<uint8_t> trace;
  size_t recorded = 0;
  for (int ms = 0; ms < kTraceMs; ++ms) {
    if (ms % 10 == 0) {
      for (const int id : {kFirst, kSecond}) Deliver(id, kRobotEnableId, {0x01, 0x00});
      Deliver(kFirst, ControlId(5, kFirst), duty);
      Deliver(kSecond, ms < kTraceMs / 2 ? ControlId(5, kSecond) : ControlId(8, kSecond),
              ms < kTraceMs / 2 ? duty : position);
    }
    if (ms % 100 == 50) {
      const std::vector<uint8_t> sync = TimeSync(clock->NowNs() / 1000);
      for (const int id : {kFirst, kSecond}) Deliver(id, 0, sync);
    }
    clock->AdvanceUs(1000);
    Step(first);
    Step(second);
    for (; recorded < Sent().size(); ++recorded) {
      const SentFrame& frame = Sent()[recorded];
      Put(trace, static_cast<uint64_t>(ms), 4);
      Put(trace, frame.arbId, 4);
      Put(trace, static_cast<uint64_t>(frame.len), 1);
      Put(trace, static_cast<uint64_t>(frame.format), 1);
      trace.insert(trace.end(), frame.data.begin(), frame.data.end());
    }
  }

  if (const char* directory = std::getenv("TARVANE_FRAME_TRACE")) {
    const std::string path = std::string(directory) + "/frame_trace_" + (kDrakmor ? "drakmor" : "quellis") + ".frames";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(trace.data(), 1, trace.size(), out);
      std::fclose(out);
    }
  }
  std::printf("%zu frames, %zu bytes, digest %016llx\n", recorded, trace.size(),
              static_cast<unsigned long long>(Fnv1a(trace)));
  EXPECT_GT(recorded, 5000u);
  EXPECT_EQ(Fnv1a(trace), kDrakmor ? 0xDA6D838AD7BD5F72u : 0x4CAE74CE4D1A000Au);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
