// The status frames of the emulated controllers at the wire: the frame set of
// a fresh device with ids, lengths, formats and periods, the payload bytes of
// the small frames and the bit fields of the main status frame, the period
// changes, and the frames that wait (full transmit ring, empty payload pool,
// late passes) without being lost or doubled.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "firmware_harness.hpp"
#include "loop_signals.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/chip_sequencers.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/sensor_inputs.hpp"
#include "tests/support/payload_bits.h"

namespace qorv::tarvane::simulators::testing {
namespace {

// The id constants below carry this number in their low six bits (0x43, 0x83 and 0xC3 all end in
// 3), so a change here must be made in them too.
constexpr int kDevice = 3;
constexpr int64_t kStartUs = ManualHostClock::kStartNs / 1000;  // a whole number of seconds

// Ids of device 3.
constexpr uint32_t kMainId = 0x02044543;
// One frame index further is 0x40 further in the id: this is frame 70, directly after the main
// frame, 69.
constexpr uint32_t kDifferentialId = 0x02044583;
constexpr uint32_t kVersionId = 0x02046BC3;
constexpr uint32_t kFaultsId = 0x02046183;
constexpr uint32_t kMotorConstantsId = 0x02044A43;
constexpr uint32_t kRailId = 0x02047443;
constexpr uint32_t kResetReportId = 0x02043483;
constexpr uint32_t kQuadratureId = 0x02047543;

using Bytes = std::vector<uint8_t>;

// Bits [start, start + bits) of a little-endian payload, sign-extended when asked.
int64_t Field(const Bytes& data, int start, int bits, bool isSigned = false) {
  return tarvane6::testing::ReadBits(data, static_cast<unsigned>(start), static_cast<unsigned>(bits), isSigned);
}

// Lays a status block out as its wire bytes, lowest first, so that Field can read it alone. Bit
// positions are then relative to the block: bit 30 of block 77 is bit 94 of the main frame.
Bytes Le64(uint64_t block) {
  Bytes data(8);
  for (int i = 0; i < 8; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(block >> (8 * i));
  return data;
}

// Tests write firmware state directly and read back what was sent. SendNow forces one frame out
// without waiting for its period; Run leaves the timing to the schedule and needs a manual clock.
class StatusFrames : public FirmwareTest {
 protected:
  // The fields of the first current-limiter pair that frames 216 and 217 report.
  struct LimiterPairFields {
    // Carried by both frames in 11 signed bits: 20000 goes out as 1023 and -20000 as -1024.
    int32_t limitedOutput;
    bool statorLimiting;
    // Only in frame 216, as 12 signed bits: 3000 goes out as 2047 and -3000 as -2048.
    int32_t statorRegulatorOutput;
    // Sent in tenths of this value: 12000 becomes 1200, from bit 32 of frame 216.
    int32_t statorLimit;
    int32_t statorGain;
    bool supplyLimiting;
    // Only in frame 217, from bit 12: 4473 becomes 79.
    int32_t supplyGain;
  };
  static void SetLimiterPair(FirmwareInstance& fw, const LimiterPairFields& f) {
    CurrentLimiterPair& pair = fw.currentLimiters.pairs[0];
    pair.limitedOutput = f.limitedOutput;
    // Assigned, not or-ed, so a second call with false also takes back the limiting flag an
    // earlier call set.
    pair.stator.flags = f.statorLimiting ? kLimiting : 0;
    pair.stator.regulator.state.output = f.statorRegulatorOutput;
    pair.stator.limit = f.statorLimit;
    pair.stator.gain = f.statorGain;
    pair.supply.flags = f.supplyLimiting ? kLimiting : 0;
    pair.supply.gain = f.supplyGain;
  }

  // Searches the filled part of the schedule and returns the live entry, so later period changes
  // show through the pointer; null when no entry carries the frame.
  static StatusScheduleEntry* EntryOf(FirmwareInstance& fw, uint32_t frameIndex) {
    StatusSchedule& schedule = fw.statusSchedule;
    for (int32_t i = 0; i < schedule.count; ++i) {
      if (schedule.entries[i].frameIndex == frameIndex) return &schedule.entries[i];
    }
    return nullptr;
  }
  // The position of an entry in the table is its bit number in dueMask. The frame must have an
  // entry, and the 64-bit one keeps the shift valid for positions from 32 up.
  static uint64_t DueBit(FirmwareInstance& fw, uint32_t frameIndex) {
    return uint64_t{1} << (EntryOf(fw, frameIndex) - fw.statusSchedule.entries);
  }

  // Makes one frame due, runs the transmit pass and the pump, and returns
  // what went out under `id`.
  std::vector<SentFrame> SendNow(FirmwareInstance& fw, uint32_t frameIndex, uint32_t id) {
    // The transmit pass takes no device argument; it works on the current one.
    MakeCurrent(fw);
    const StatusScheduleEntry* entry = EntryOf(fw, frameIndex);
    EXPECT_NE(entry, nullptr) << frameIndex;
    // EXPECT_NE only records the failure and goes on, so this return is what keeps DueBit from
    // using a null entry.
    if (entry == nullptr) return {};
    // Other frames that are already due stay due and may go out in the same pass, which is why the
    // result is filtered by id.
    fw.statusSchedule.dueMask |= DueBit(fw, frameIndex);
    // Drops what boot or an earlier call sent, so the returned frames belong to this pass alone.
    ClearRecorded();
    Firmware_SendDueStatusFrames();
    SimHost_Pump(0);
    return SentWith(id);
  }

  // Looks only at frames recorded since the last ClearRecorded and keeps their sending order.
  std::vector<SentFrame> SentWith(uint32_t id) {
    std::vector<SentFrame> frames;
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == id) frames.push_back(frame);
    }
    return frames;
  }

  // Steps a device in 1 ms passes on a manual clock for `ms` milliseconds and
  // notes, per id, the pass times (µs after kStartUs) its frames went out.
  std::map<uint32_t, std::vector<int64_t>> Run(ManualHostClock& clock, FirmwareInstance& fw, int ms,
                                               std::map<uint32_t, SentFrame>* last = nullptr) {
    std::map<uint32_t, std::vector<int64_t>> times;
    for (int i = 0; i < ms; ++i) {
      // The clock moves before the pass, so the first pass is noted as 1000 and the last as ms *
      // 1000.
      clock.AdvanceUs(1000);
      // Cleared in every pass; otherwise older frames would be noted again with later times.
      ClearRecorded();
      Step(fw);
      for (const SentFrame& frame : Sent()) {
        // With a start on a whole second, a time relative to it has the same remainder for 10 ms
        // as the device clock, which the alignment check relies on.
        times[frame.arbId].push_back(clock.NowNs() / 1000 - kStartUs);
        // Overwritten at each send, so the newest frame of an id remains.
        if (last != nullptr) (*last)[frame.arbId] = frame;
      }
    }
    return times;
  }
};

TEST_F(StatusFrames, AFreshDeviceSendsItsFrameSetWithTheirPeriods) {
  ManualHostClock clock;
  FirmwareInstance& fw = Boot(kDevice);
  std::map<uint32_t, SentFrame> last;
  // 1010 passes cover the 10 ms multiples from 10 to 1010 inclusive, hence 101 main frames, and
  // four sends of each 250 ms frame.
  const auto times = Run(clock, fw, 1010, &last);

  // The main status frame: 64 bytes, format 3, on the 10 ms multiples of the device clock.
  ASSERT_EQ(times.count(kMainId), 1u);
  const std::vector<int64_t>& main = times.at(kMainId);
  EXPECT_EQ(main.size(), 101u);
  for (const int64_t t : main) EXPECT_EQ(t % 10000, 0) << t;
  EXPECT_EQ(last.at(kMainId).len, 64);
  EXPECT_EQ(last.at(kMainId).format, 3);

  struct Slow {
    uint32_t id;
    Bytes data;  // empty: not checked
  };
  // The Quellis bytes of the motor constants are 0x099C00, which is 615 << 10: the Kv of motor
  // type 0 in its field from bit 10.
  std::vector<Slow> slow = {
      {kVersionId, {0x00, 0x00, 0x01, 0x19, 0x0d, 0x00}},
      {kFaultsId, {}},
      {kMotorConstantsId,
       kDrakmor ? Bytes{0x18, 0xab, 0x87, 0x3b, 0, 0, 0, 0} : Bytes{0x00, 0x9c, 0x09, 0x00, 0, 0, 0, 0}},
  };
  // The bytes 0x40, 0x1F are 8000, low byte first.
  if constexpr (!kDrakmor) slow.push_back({kRailId, {0x40, 0x1f, 0, 0, 0, 0, 0, 0}});
  for (const Slow& s : slow) {
    SCOPED_TRACE(::testing::Message() << std::hex << s.id);
    ASSERT_EQ(times.count(s.id), 1u);
    const std::vector<int64_t>& t = times.at(s.id);
    ASSERT_EQ(t.size(), 4u);
    for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], 250000);
    EXPECT_EQ(last.at(s.id).format, 3);
    if (!s.data.empty()) {
      EXPECT_EQ(last.at(s.id).data, s.data);
    }
  }

  // No other status frame: no reset report, no classic-only block, no differential frame.
  size_t statusIds = 0;
  // The mask drops the low 11 bits, so ids 0x0204F800 to 0x0204FFFF count as enumeration and every
  // other id counts as a status frame.
  for (const auto& [id, t] : times) statusIds += (id & 0xFFFFF800) == 0x0204F800 ? 0 : 1;  // not enumeration
  // The one added is the main frame, which is not in the slow list. An exact count makes an
  // unexpected extra id fail here even if no check names it.
  EXPECT_EQ(statusIds, slow.size() + 1);
  EXPECT_EQ(times.count(kResetReportId), 0u);
  EXPECT_EQ(times.count(kRailId), kDrakmor ? 0u : 1u);
  // For device 3 this range is frames 73 to 88, ending just below the motor constants, frame 89.
  for (const auto& [id, t] : times) EXPECT_FALSE(id >= 0x02044643 && id <= 0x02044A03) << std::hex << id;
  EXPECT_EQ(times.count(kDifferentialId), 0u);
}

TEST_F(StatusFrames, TheFaultFrameOfADisabledRobotCarriesTheArrangementFault) {
  ManualHostClock clock;
  FirmwareInstance& fw = Boot(kDevice);
  std::map<uint32_t, SentFrame> last;
  // Longer than one 250 ms period, so the fault frame has gone out at least once.
  Run(clock, fw, 300, &last);
  ASSERT_EQ(last.count(kFaultsId), 1u);
  // The Quellis without a configured motor arrangement reports bit 29, live and sticky.
  const Bytes expected = kDrakmor ? Bytes(8, 0) : Bytes{0, 0, 0, 0x20, 0, 0, 0, 0x20};
  // 0x20 in byte 3 is bit 24 + 5 = 29; the same value in byte 7 is that bit 32 places higher, in
  // the second half of the payload.
  EXPECT_EQ(last.at(kFaultsId).data, expected);
}

TEST_F(StatusFrames, TheDrakmorMotorConstantsFollowTheCommutationUsedLast) {
  if constexpr (!kDrakmor) GTEST_SKIP() << "the Quellis reports the Kv of its motor type";
  FirmwareInstance& fw = Boot(kDevice);
  const struct {
    int32_t lastDriveMode;
    Bytes data;
  } cases[] = {
      {0, {0x18, 0xab, 0x87, 0x3b, 0, 0, 0, 0}},
      {7, {0x18, 0xab, 0x87, 0x3b, 0, 0, 0, 0}},
      {9, {0x18, 0xab, 0x87, 0x3b, 0, 0, 0, 0}},
      {6, {0x00, 0xf3, 0xc7, 0x2e, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // SendNow runs the transmit pass but no main pass, so the drive mode set here is still in
    // place when the frame is built. Of the modes tried, only 6 selects the other constants.
    fw.mainPass.lastDriveMode = c.lastDriveMode;
    const auto frames = SendNow(fw, 89, kMotorConstantsId);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, c.data) << c.lastDriveMode;
  }
}

TEST_F(StatusFrames, TheQuellisReportsTheKvOfItsMotorType) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has fixed motor constants";
  FirmwareInstance& fw = Boot(kDevice);
  const struct {
    // Type 31, the largest value of the five-bit field, gets the same 615 as type 0.
    uint32_t motorType;
    int64_t kv;
  } cases[] = {{0, 615}, {2, 444}, {5, 473}, {6, 916}, {7, 565}, {31, 615}};
  for (const auto& c : cases) {
    fw.stores.imageA.config.words[50] = c.motorType;  // bits 0-4 the motor arrangement
    const auto frames = SendNow(fw, 89, kMotorConstantsId);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Field(frames[0].data, 10, 11), c.kv) << c.motorType;
    // This check and the next cover the bits on both sides of the Kv: 10 + 11 + 43 = 64, the whole
    // payload.
    EXPECT_EQ(Field(frames[0].data, 0, 10), 0);
    EXPECT_EQ(Field(frames[0].data, 21, 43), 0);
  }
}

TEST_F(StatusFrames, TheMainStatusFrameCarriesEachValueInItsField) {
  FirmwareInstance& fw = Boot(kDevice);
  // The device time field holds microseconds without their low 8 bits, so 0x123456789 must arrive
  // as 0x1234567.
  ManualHostClock clock(0x123456789ll * 1000);
  MakeCurrent(fw);
  fw.analog.supplyVoltage = 12000;
  // Hundredths of a degree, cut off rather than rounded: 4599 goes out as 45.
  fw.analog.processorTemperature = 4599;
  fw.analog.ancillaryTemperature = 30000;  // 300 °C: clamped to 255
  fw.analog.appliedBridgeState = 6;
  fw.statusValues.appliedDutyCycle = 8192;
  fw.statusValues.torqueCurrent = -10093;
  // The stator and supply currents go out halved and cut off (10093 becomes 5046), while the
  // torque current above is sent unchanged.
  fw.statusValues.statorCurrent = 10093;
  fw.statusValues.supplyCurrent = 5046;
  fw.statusValues.motorOutputStatus = 3;
  fw.limitSwitches.forwardState = 0x4;  // raw input closed: 0
  fw.output.outputState = 10;
  fw.mainPass.enableCountdownMs = 50;
  // Doubles position, velocity and acceleration on the way to their mechanism fields: 4096 becomes
  // 8192, -5120 becomes -10240 and -100 becomes -200. RotorVelocity is not scaled by it.
  fw.mainPass.inverseRatioQ16 = 2 * 65536;  // mechanism = 2 × sensor
  // The rotor sensor, inverted, is the feedback source: position -4096 (4096 at
  // the output), velocity 5120 through the speed term (the Quellis rotor
  // readout takes the raw 5122), acceleration 100.
  SetInverted(true);
  Firmware_SetRotorPosition(-2048);
  // The raw units differ by device: the Drakmor's 2048 reads as 5120, while the Quellis sends its
  // 5122 as it is. Both give the same mechanism velocity.
  fw.sensorInputs.rotor.velocity = kDrakmor ? 2048 : 5122;
  fw.sensorInputs.rotor.acceleration = kDrakmor ? 5120 : 100;
  fw.control.profileFlags = kProfileControlEnabled | kProfileTrapezoid;
  // VelocityVoltage in slot 2; an output beyond its field, clamped.
  SetLoopSignals(fw, ControlLoop::kPrimary, {13, 2, 1.5f, 0.25f, -2.0f, 0.5f, 2000.0f, 10.0f, -0.75f, 1.5f});

  // The voltage terms go out in hundredths: 1.5 becomes 150, and an output of 2000 would be
  // 200000, so it stops at 131071, the largest 18-bit signed value. The reference slope has 64
  // steps per unit: 1.5 becomes 96.
  const auto frames = SendNow(fw, 69, kMainId);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes& d = frames[0].data;
  ASSERT_EQ(d.size(), 64u);
  const struct {
    const char* name;
    int start;
    int bits;
    bool isSigned;
    // The raw code in the field, before any unit conversion. The closed-loop error is a float
    // shifted right by one, because its 31 bits end at 382 and bit 383 tells its meaning.
    int64_t value;
  } fields[] = {
      {"MotorVoltage", 2, 13, true, 600},
      {"ForwardLimit", 29, 1, false, 0},
      {"ReverseLimit", 30, 1, false, 1},
      {"AppliedRotorPolarity", 31, 1, false, 1},
      {"DutyCycle", 32, 12, true, 512},
      {"BridgeOutput", 44, 4, false, 6},
      {"TorqueCurrent", 48, 16, true, -10093},
      {"StatorCurrent", 64, 15, true, 5046},
      {"SupplyCurrent", 79, 15, true, 2523},
      {"SupplyVoltage", 94, 10, false, 320},
      {"ProcessorTemp", 112, 8, false, 45},
      {"AncillaryDeviceTemp", 120, 8, false, 255},
      {"RotorVelocity", 130, 19, true, kDrakmor ? -5120 : -5122},
      {"Velocity", 194, 19, true, -10240},
      {"Position", 213, 27, true, 8192},
      {"Acceleration", 240, 14, true, kDrakmor ? -200 : -200},
      {"PIDMotorVoltage_IntegratedAccum", 256, 18, true, 150},
      {"PIDMotorVoltage_FeedForward", 274, 12, true, 25},
      {"ControlMode", 286, 6, false, 13},
      {"ExternalMotorTempStatus", 292, 4, false, kDrakmor ? 0 : 3},
      {"ExternalMotorTemp", 296, 8, false, kDrakmor ? 0 : 20},
      {"profile enabled", 315, 1, false, 1},
      {"GlidaraIsRunning", 316, 1, false, 1},
      {"robot enable", 317, 1, false, 1},
      {"DeviceEnable", 318, 1, false, 1},
      {"PIDVelocity_Reference", 320, 32, false, 0x41200000},
      {"PIDVelocity_ClosedLoopError", 352, 31, false, 0xBF400000 >> 1},
      {"velocity meaning", 383, 1, false, 1},
      {"ConnectedMotor", 386, 4, false, kDrakmor ? 2 : 0},
      {"PIDOutput_PIDOutputMode", 390, 2, false, 1},
      {"PIDMotorVoltage_ProportionalOutput", 392, 18, true, -200},
      {"PIDMotorVoltage_DerivativeOutput", 410, 18, true, 50},
      {"PIDMotorVoltage_Output", 428, 18, true, 131071},
      {"ClosedLoopSlot", 446, 2, false, 2},
      {"PIDVelocity_ReferenceSlope", 448, 16, true, 96},
      {"velocity mode", 464, 1, false, 1},
      {"MotorOutputStatus", 465, 3, false, 3},
      {"device time", 472, 40, false, 0x123456789ll >> 8},
  };
  // EXPECT with the name lets one run list every wrong field.
  for (const auto& f : fields) EXPECT_EQ(Field(d, f.start, f.bits, f.isSigned), f.value) << f.name;
}

TEST_F(StatusFrames, TheSupplyVoltageCodeCoversFourToAboutThirtyVolts) {
  FirmwareInstance& fw = Boot(kDevice);
  MakeCurrent(fw);
  const struct {
    int16_t millivolts;
    // Steps of 25 mV above 4000, rounded to the nearest and held within 0 to 1023: 4012 is 0.48
    // steps and gives 0, 4013 is 0.52 and gives 1, and 12000 gives 8000 / 25 = 320.
    int64_t code;
  } cases[] = {{-5, 0}, {0, 0}, {4000, 0}, {4012, 0}, {4013, 1}, {12000, 320}, {29562, 1022}, {29563, 1023},
               {32767, 1023}};
  for (const auto& c : cases) {
    fw.analog.supplyVoltage = c.millivolts;
    EXPECT_EQ(Field(Le64(Firmware_StatusBlock(77)), 30, 10), c.code) << c.millivolts;
  }
}

TEST_F(StatusFrames, AMechanismPositionBeyond27BitsSetsTheOverflowBit) {
  FirmwareInstance& fw = Boot(kDevice);
  MakeCurrent(fw);
  // A ratio of one, so the offset set below reaches the field unscaled.
  fw.mainPass.inverseRatioQ16 = 65536;
  const struct {
    int32_t position;
    // Read unsigned, so the lowest value that fits, -(1 << 26), shows as 1 << 26. One below it
    // wraps to (1 << 26) - 1, which looks like a large positive position; only the overflow bit
    // tells them apart.
    int64_t field;
    int64_t overflow;
  } cases[] = {
      {(1 << 26) - 1, (1 << 26) - 1, 0},
      {1 << 26, 1 << 26, 1},  // the field holds the low 27 bits
      {-(1 << 26), 1 << 26, 0},
      {-(1 << 26) - 1, (1 << 26) - 1, 1},
  };
  for (const auto& c : cases) {
    fw.feedbackSources.positionOffset = c.position;  // the rotor sensor at 0
    const Bytes block = Le64(Firmware_StatusBlock(79));
    EXPECT_EQ(Field(block, 21, 27), c.field) << c.position;
    EXPECT_EQ(Field(block, 62, 1), c.overflow) << c.position;
  }
}

TEST_F(StatusFrames, TheDifferentialFrameGoesOutOnlyWhileADifferentialControlIsActive) {
  FirmwareInstance& fw = Boot(kDevice);
  // With no differential control active the handler gives no payload. The two checks after this
  // show that such an answer still clears the due bit and returns the buffer.
  EXPECT_TRUE(SendNow(fw, 70, kDifferentialId).empty());
  EXPECT_EQ(fw.statusSchedule.dueMask & DueBit(fw, 70), 0u);  // answered nothing: no longer due
  EXPECT_EQ(FdTxBufferPool.count, FdBufferPool::kBuffers);   // its buffer went back

  // This flag is what turns the same request into a sent frame; the values below only fill its
  // fields.
  fw.control.profileFlags = kProfileDifferential;
  fw.outputStages.partnerOutput = 1600;
  // A fresh differential controller's difference.
  MakeCurrent(fw);
  Firmware_ApplyConfigElement({static_cast<uint16_t>(ConfigId::Config_DifferentialSensorSource), 1});
  fw.remoteFrames.diffController.freshness = 1;
  fw.remoteFrames.diffDifferenceVelocity = -512;
  fw.remoteFrames.diffDifferencePosition = 2048;
  fw.requests.active.differential.diffMode = 12;  // PositionVoltage
  fw.requests.active.differential.diffSlot = 1;
  fw.analog.appliedBridgeState = 6;
  const auto frames = SendNow(fw, 70, kDifferentialId);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes& d = frames[0].data;
  ASSERT_EQ(d.size(), 48u);
  EXPECT_EQ(Field(d, 2, 16, true), 100);  // shifted by 4 in the trapezoidal bridge state
  EXPECT_EQ(Field(d, 18, 4), 6);
  EXPECT_EQ(Field(d, 26, 5), 12);
  // Velocity and position are adjacent: 130 + 19 = 149.
  EXPECT_EQ(Field(d, 130, 19, true), -512);
  EXPECT_EQ(Field(d, 149, 27, true), 2048);
  EXPECT_EQ(Field(d, 255, 1), 0);  // position meaning
  EXPECT_EQ(Field(d, 262, 2), 1);  // voltage
  EXPECT_EQ(Field(d, 318, 2), 1);  // DifferentialClosedLoopSlot
}

TEST_F(StatusFrames, TheRequestHalfFramesCarryTheirRecords) {
  FirmwareInstance& fw = Boot(kDevice);
  // 0x3D is 111101 in binary; its low three bits are 101, the 0x05 that ends the follower frame.
  fw.remoteFrames.followerFlags = 0x3D;  // only bits 0-2 go out
  fw.remoteFrames.leaderCountdownMs = 80;
  fw.remoteFrames.leaderId = 0x1234;
  // As a 16-bit two's complement number -300 is 0xFED4, sent as 0xD4, 0xFE.
  fw.backEmf.speedSample = -300;
  fw.backEmf.supplyMv = 12000;
  fw.backEmf.word = 0xF3FF;  // only bits 0-11 go out
  SetLimiterPair(fw, {20000, true, 3000, 12000, 1398, true, 4473});
  const struct {
    uint32_t frameIndex;
    uint32_t id;
    Bytes data;
  } cases[] = {
      {194, 0x02046483, {80, 0, 0x34, 0x12, 0x05}},
      {215, 0x020469C3, {0xD4, 0xFE, 0xE0, 0x2E, 0, 0, 0xFF, 0x03}},
      // 1023 | limiting << 11 | 2047 << 12; 1200 << 32 | 24 << 44 | 255 << 53
      {216, 0x02046A03, {0xFF, 0xFB, 0x7F, 0x00, 0xB0, 0x84, 0xE1, 0x1F}},
      // 1023 | limiting << 11 | 79 << 12
      {217, 0x02046A43, {0xFF, 0xFB, 0x04, 0x00}},
  };
  for (const auto& c : cases) {
    const auto frames = SendNow(fw, c.frameIndex, c.id);
    ASSERT_EQ(frames.size(), 1u) << c.frameIndex;
    EXPECT_EQ(frames[0].data, c.data) << c.frameIndex;
  }
  // The low limit of the limited output.
  SetLimiterPair(fw, {-20000, false, -3000, 0, 0, false, 0});
  // Negative inputs must stop at the lower ends of the signed fields, not wrap: -1024 for 11 bits
  // and -2048 for 12.
  auto frames = SendNow(fw, 216, 0x02046A03);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Field(frames[0].data, 0, 11, true), -1024);
  EXPECT_EQ(Field(frames[0].data, 12, 12, true), -2048);
}

TEST_F(StatusFrames, ThePhysicsBlockFrameCarriesTheStartValuesOfTheMotorParameters) {
  FirmwareInstance& fw = Boot(kDevice);
  // Changed after boot, so a frame built from a copy of the start values would fail at word 15.
  fw.motorParameters.words[15] = 2.5f;  // a later write goes out too
  const auto frames = SendNow(fw, 198, 0x02046583);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes& d = frames[0].data;
  ASSERT_EQ(d.size(), 64u);
  const float expected[16] = {1.0f, 0.001f, 5.0e-7f, 1.0f, 0.001f, 1.0f, 500.0f, 500.0f, 500.0f,
                              0, 0, 0, 0, 0, 0, 2.5f};
  for (int i = 0; i < 16; ++i) {
    uint32_t bits = 0;
    // Compares bit patterns, not numbers: 1.0f must arrive as 0x3F800000. Sixteen words of 32 bits
    // fill the 64 bytes.
    std::memcpy(&bits, &expected[i], 4);
    EXPECT_EQ(Field(d, 32 * i, 32), bits) << i;
  }
}

TEST_F(StatusFrames, PeriodChangesAndFramesNoEntryCarries) {
  ManualHostClock clock;
  FirmwareInstance& fw = Boot(kDevice);
  MakeCurrent(fw);
  // The version frame cannot be switched off.
  EXPECT_EQ(Firmware_SetStatusFramePeriod(223, 0), 0);
  // A period of 0 is accepted with result 0 but leaves the 250 ms in place.
  EXPECT_EQ(EntryOf(fw, 223)->periodMs, 250);
  EXPECT_EQ(Firmware_SetStatusFramePeriod(9999, 10), -1);
  EXPECT_EQ(Firmware_SetStatusFramePeriod(73 + 1000, 10), -1);
  // Frames only the Quellis has.
  EXPECT_EQ(Firmware_SetStatusFramePeriod(261, 100), kDrakmor ? -1 : 0);
  EXPECT_EQ(Firmware_SetStatusFramePeriod(257, 100), kDrakmor ? -1 : 0);
  // The rest needs frames 257 and 261, which were refused on the Drakmor just above.
  if constexpr (kDrakmor) return;

  // Moves frame 257 from 100 back to 250 ms. The quadrature frame is 261 and keeps its 100 ms.
  EXPECT_EQ(Firmware_SetStatusFramePeriod(257, 250), 0);
  g_rotorSensor.state = 15;  // parked: its quadrature seed would overwrite the position
  fw.sensorInputs.quadrature.position = -4096;
  fw.sensorInputs.quadrature.velocity = 1024;
  std::map<uint32_t, SentFrame> last;
  const auto times = Run(clock, fw, 500, &last);
  ASSERT_EQ(times.count(kQuadratureId), 1u);
  const std::vector<int64_t>& t = times.at(kQuadratureId);
  // Four sends 100 ms apart in 500 passes; a fifth would need the first one by 100 ms.
  ASSERT_EQ(t.size(), 4u);
  for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], 100000);
  const SentFrame& frame = last.at(kQuadratureId);
  EXPECT_EQ(frame.len, 8);
  EXPECT_EQ(Field(frame.data, 2, 27, true), -4096);
  EXPECT_EQ(Field(frame.data, 29, 19, true), 1024);

  // An aligned entry given a new period is re-aligned to it.
  clock.SetNs((kStartUs + 1234567) * 1000);
  EXPECT_EQ(Firmware_SetStatusFramePeriod(69, 100), 0);
  // The last multiple of 100 ms before 1.234567 s is 1.2 s. The start is a whole second, so it
  // does not shift the multiples.
  EXPECT_EQ(EntryOf(fw, 69)->lastDueUs, static_cast<uint64_t>(kStartUs + 1200000));
}

TEST_F(StatusFrames, TheVersionFramePeriodGrowsBy5MsPerSendUpTo250) {
  ManualHostClock clock;
  FirmwareInstance& fw = Boot(kDevice);
  MakeCurrent(fw);
  ASSERT_EQ(Firmware_SetStatusFramePeriod(223, 200), 0);
  std::vector<uint16_t> periods;
  // Twelve sends with intervals growing from 200 to 250 ms need about 2.7 s; the limit of 3000
  // passes ends the loop if the frame stops coming.
  for (int i = 0; i < 3000 && periods.size() < 12; ++i) {
    clock.AdvanceUs(1000);
    ClearRecorded();
    Step(fw);
    // Read after the pass that sent the frame, so the first value is already 205 and not the 200
    // set above.
    if (!SentWith(kVersionId).empty()) periods.push_back(EntryOf(fw, 223)->periodMs);
  }
  EXPECT_EQ(periods, (std::vector<uint16_t>{205, 210, 215, 220, 225, 230, 235, 240, 245, 250, 250, 250}));
}

TEST_F(StatusFrames, ALatePassQueuesADueFrameOnce) {
  ManualHostClock clock;
  FirmwareInstance& fw = Boot(kDevice);
  MakeCurrent(fw);
  ASSERT_EQ(Firmware_SetStatusFramePeriod(194, 10), 0);
  int follower = 0;
  for (int pass = 0; pass < 8; ++pass) {
    // Each jump crosses at least three 10 ms multiples, yet the main frame may go out only once
    // per pass.
    clock.AdvanceUs(35000);
    ClearRecorded();
    Step(fw, 35);
    // The countdown frame and the clock-aligned main frame: at most once per pass.
    EXPECT_LE(SentWith(0x02046483).size(), 1u) << pass;
    EXPECT_EQ(SentWith(kMainId).size(), 1u) << pass;
    follower += static_cast<int>(SentWith(0x02046483).size());
  }
  // 280 ms hold 28 periods of 10 ms, but periods that a late pass missed are not made up.
  EXPECT_EQ(follower, 3);
}

TEST_F(StatusFrames, AFullTransmitRingOrAnEmptyPoolHoldsTheFramesBack) {
  ManualHostClock clock;
  FirmwareInstance& fw = Boot(kDevice);
  Run(clock, fw, 5);
  MakeCurrent(fw);
  SetSendResult(1);  // the host takes nothing: the ring fills
  // Fills only the places still free, with an id no status frame uses, so the fillers can be
  // counted later.
  for (int i = fw.tx.count; i < kFirmwareRingSize; ++i) PushTx(fw, FirmwareTxFrame{{}, 0x123, 0, nullptr, kTxValid});
  fw.statusSchedule.dueMask |= DueBit(fw, 223);
  // From 5 to 15 ms: crosses the 10 ms multiple, so the main frame falls due while the ring is
  // full.
  clock.AdvanceUs(10000);
  Step(fw);
  EXPECT_EQ(fw.tx.count, static_cast<uint32_t>(kFirmwareRingSize));
  EXPECT_NE(fw.statusSchedule.dueMask & DueBit(fw, 223), 0u);  // still pending

  // Drained, the held frames go out: the pending one and the clock-aligned one.
  SetSendResult(0);
  ClearRecorded();
  // Two passes without elapsed time: the ring has to empty before the held frames find room, and
  // no new period may begin meanwhile.
  Step(fw, 0);
  Step(fw, 0);
  // Every filler came out, so the held frames overwrote none of them.
  EXPECT_EQ(SentWith(0x123).size(), static_cast<size_t>(kFirmwareRingSize));
  EXPECT_EQ(SentWith(kVersionId).size(), 1u);
  EXPECT_EQ(SentWith(kMainId).size(), 1u);
  EXPECT_EQ(fw.statusSchedule.dueMask & (DueBit(fw, 69) | DueBit(fw, 223)), 0u);

  // Without a free payload buffer the main frame waits, pending.
  uint8_t* taken[FdBufferPool::kBuffers];
  // By reference, so the array keeps each buffer and the loop below can give them all back.
  for (uint8_t*& buffer : taken) buffer = FdTxBufferPool.Take();
  // From 15 to 25 ms: the next multiple, 20 ms, makes the main frame due again.
  clock.AdvanceUs(10000);
  ClearRecorded();
  Step(fw);
  EXPECT_TRUE(SentWith(kMainId).empty());
  EXPECT_NE(fw.statusSchedule.dueMask & DueBit(fw, 69), 0u);
  for (uint8_t* buffer : taken) FdTxBufferPool.Give(buffer);
  ClearRecorded();
  Step(fw);
  EXPECT_EQ(SentWith(kMainId).size(), 1u);
  EXPECT_EQ(FdBufferErrorCount, 0u);
}

TEST_F(StatusFrames, HandlersAnswerNothingWhenTheRoomIsTooSmall) {
  FirmwareInstance& fw = Boot(kDevice);
  MakeCurrent(fw);
  const struct {
    StatusFrameHandler handler;
    uint8_t needs;
  } cases[] = {
      {Firmware_VersionFrame, 6},       {Firmware_FollowerFrame, 5},      {Firmware_BackEmfFrame, 8},
      {Firmware_StatorLimiterFrame, 8}, {Firmware_SupplyLimiterFrame, 4},
  };
  for (const auto& c : cases) {
    uint8_t data[64] = {};
    StatusScheduleEntry entry{};
    // A value that shows side effects: the version handler raises its period by 5 ms when it
    // sends, so a refused call that had gone that far would leave 105.
    entry.periodMs = 100;
    // One byte less than the payload needs, the closest size that must be refused. The handler
    // then returns 0 and writes no part of the payload.
    entry.maxLength = static_cast<uint8_t>(c.needs - 1);
    EXPECT_EQ(c.handler(&fw, data, &entry), 0) << int{c.needs};
    EXPECT_EQ(entry.periodMs, 100);
    EXPECT_TRUE(std::all_of(std::begin(data), std::end(data), [](uint8_t b) { return b == 0; }));
    entry.maxLength = c.needs;
    EXPECT_EQ(c.handler(&fw, data, &entry), c.needs);
    // A null buffer also gives 0, even with enough room.
    EXPECT_EQ(c.handler(&fw, nullptr, &entry), 0);
  }
}

TEST_F(StatusFrames, ArbitrationIdsOfBothFrameNumberRules) {
  const struct {
    uint32_t frameIndex;
    uint32_t deviceNumber;
    uint32_t id;
  } cases[] = {
      {69, 0, 0x02044540}, {223, 3, 0x02046BC3}, {2, 63, 0x020434BF}, {182, 64, 0x02046180},
      {272, 1, 0x02040041}, {306, 0, 0x02047FC0}, {304, 0, 0x02047900}, {318, 0, 0x02042640},
  };
  for (const auto& c : cases) {
    // Most rows follow (index + 208) * 0x40 plus the device number: 69 + 208 = 277 gives 0x4540.
    // Index 272 would give 0x7800 that way, but must give 0x0040, so the higher indexes have a
    // rule of their own. The device number uses six bits, so 64 wraps to 0.
    EXPECT_EQ(Firmware_StatusFrameArbId(c.frameIndex, c.deviceNumber, kStatusDeviceType), c.id) << c.frameIndex;
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
