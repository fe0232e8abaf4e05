// The Pinnix's status frames: its status rows, and the payloads of its own
// frames. Each input group has a 64-bit segment (little-endian bit numbering):
// the digital segment, one per pulse-width input and the quadrature segment.
// They are sent together in the 48-byte combined frame (key 260, on the
// device clock's 10 ms boundaries); their own keys are classic-only rows,
// which the CAN FD scheduler never sends. The output frame shows the
// overcurrent.
#include <algorithm>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/sensors/pinnix/pinnix_device.hpp"
#include "simulators/sensors/pinnix/pinnix_frames.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "simulators/sensors/sensor_supply.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kBoth = kStatusClassic | kStatusCanFd;
constexpr uint32_t kCanFdOnly = kStatusCanFd;
constexpr uint32_t kClassicOnly = kStatusClassic;

constexpr uint16_t kSegmentBytes = 8;
constexpr uint16_t kCombinedBytes = 48;
constexpr uint16_t kOutputBytes = 8;
// Where the segments and the time stamp sit in the combined frame.
constexpr int kDigitalAt = 0;
constexpr int kPwmAt[2] = {8, 16};
constexpr int kQuadratureAt = 24;
// The stamp ends at byte 48, exactly the frame's length; kStampAt + kStampBytes must stay within
// kCombinedBytes when either changes.
constexpr int kStampAt = 43;
constexpr int kStampBytes = 5;
// Field widths of the position and velocity segments.
constexpr uint64_t kPositionMask = (uint64_t{1} << 27) - 1;
constexpr uint64_t kVelocityMask = (uint64_t{1} << 19) - 1;
constexpr int kVelocityShift = 27;
constexpr int kValidBit = 46;
constexpr int kRiseToRiseShift = 48;
// The output frame's overcurrent bits (byte 7).
constexpr uint8_t kOvercurrentBits = 0x0C;

// Both values are cut to their field width in two's complement, so a negative position cannot
// spill into the velocity: -1 becomes 0x7FFFFFF in bits 0-26. Out-of-range values wrap instead of
// saturating: the signed fields hold positions below 16384 rotations at 1/4096 and velocities
// below 512 rotations per second at 1/512.
uint64_t PositionVelocity(int32_t position, int32_t velocity) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(position)) & kPositionMask) |
         (static_cast<uint64_t>(static_cast<uint32_t>(velocity)) & kVelocityMask) << kVelocityShift;
}

// The frame builders call this before they touch the buffer. A null entry, or one with too little
// length, makes them return 0 with nothing written.
bool Fits(const StatusScheduleEntry* entry, uint16_t bytes) { return entry != nullptr && entry->maxLength >= bytes; }

// The buffer needs no clearing first, because the segment function writes all eight bytes.
uint16_t DigitalFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSegmentBytes)) return 0;
  Pinnix_DigitalSegment(data);
  return kSegmentBytes;
}

uint16_t Pwm1Frame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSegmentBytes)) return 0;
  WriteLe64(data, Pinnix_PwmSegment(kPinnixPwm1));
  return kSegmentBytes;
}

uint16_t Pwm2Frame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSegmentBytes)) return 0;
  WriteLe64(data, Pinnix_PwmSegment(kPinnixPwm2));
  return kSegmentBytes;
}

uint16_t QuadratureFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSegmentBytes)) return 0;
  WriteLe64(data, Pinnix_QuadratureSegment());
  return kSegmentBytes;
}

uint16_t CombinedFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kCombinedBytes)) return 0;
  // Bytes 32 to 42 lie between the quadrature segment and the stamp and are written by nothing
  // below, so they must be zeroed here.
  std::fill(data, data + kCombinedBytes, uint8_t{0});
  Pinnix_DigitalSegment(data + kDigitalAt);
  WriteLe64(data + kPwmAt[0], Pinnix_PwmSegment(kPinnixPwm1));
  WriteLe64(data + kPwmAt[1], Pinnix_PwmSegment(kPinnixPwm2));
  WriteLe64(data + kQuadratureAt, Pinnix_QuadratureSegment());
  const uint64_t stamp = Pinnix_CombinedStamp(static_cast<uint64_t>(SimHost_ClockUs()));
  // Low byte first: after one second the stamp is 3906 (0x0F42), which gives 42 0F 00 00 00 in
  // bytes 43 to 47.
  for (int i = 0; i < kStampBytes; ++i) data[kStampAt + i] = static_cast<uint8_t>(stamp >> (8 * i));
  return kCombinedBytes;
}

// The flag comes from Firmware_DeviceStepB, so a newly requested current shows here only after
// that step has run.
uint16_t OutputFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kOutputBytes)) return 0;
  std::fill(data, data + kOutputBytes, uint8_t{0});
  if (Pinnix().inputs.overcurrent != 0) data[7] = kOvercurrentBits;
  return kOutputBytes;
}

// A row's length should stay equal to the size its builder checks with Fits and returns, as with
// the 48 bytes of the combined frame.
constexpr StatusFrameRow kPinnixRows[] = {
    {1, kSensorNothingFrame, &Firmware_NothingFrame, 8, kBoth},
    {10, kPinnixCombinedFrame, &CombinedFrame, kCombinedBytes, kCanFdOnly},
    {kSensorVersionPeriodMs, kSensorVersionFrame, &Firmware_VersionFrame, 8, kBoth},
    {10, kPinnixDigitalFrame, &DigitalFrame, 8, kClassicOnly},
    {50, kPinnixPwm1Frame, &Pwm1Frame, 8, kClassicOnly},
    {50, kPinnixPwm2Frame, &Pwm2Frame, 8, kClassicOnly},
    {50, kPinnixQuadratureFrame, &QuadratureFrame, 8, kClassicOnly},
    {250, kSensorFaultFrame, &Firmware_FaultWordsFrame, 8, kBoth},
    {0, kPinnixOutputFrame, &OutputFrame, kOutputBytes, kBoth},
    {0, kSensorLedFrame, &Firmware_LedFrame, 8, kBoth},
    {0, kSensorStoreStatusFrame, &Firmware_StoreStatusFrame, 16, kCanFdOnly},
    {0, kSensorConstantFrame, &Firmware_ConstantFrame, 8, kBoth},
    {0, kSensorEmptyFrame, &Firmware_EmptyFrame, 64, kCanFdOnly},
    {0, kSensorTimeFrame, &Firmware_Timestamp48, 8, kBoth},
};
// Adding a row beyond the schedule's capacity stops the build here.
static_assert(std::size(kPinnixRows) <= static_cast<size_t>(kSensor.statusCapacity));

}  // namespace

void Pinnix_DigitalSegment(uint8_t* data) {
  const PinnixInputs& in = Pinnix().inputs;
  // With S1 high, S2 low, no overcurrent and both close states 0, this gives 0x02 | 0x04 | 0x20 |
  // 0x40 = 0x66. The states are masked to two bits so that an odd value set by a simulation cannot
  // reach the flags above them.
  data[0] = static_cast<uint8_t>((in.state[kPinnixS1] & 0x3) | (in.state[kPinnixS2] & 0x3) << 2 |
                                 (in.overcurrent != 0 ? 0x10 : 0) | (Pinnix_InputClosed(kPinnixS1) ? 0x20 : 0) |
                                 (Pinnix_InputClosed(kPinnixS2) ? 0x40 : 0));
  data[1] = 0;
  data[2] = Firmware_SupplyVoltageCode(in.supplyVoltage);
  // The output step sets the current to 0 above 300 mA, so the halved value is at most 150 and
  // fits the byte. An odd milliampere is lost: 299 gives 149.
  data[3] = static_cast<uint8_t>(in.outputCurrentMa >> 1);
  std::fill(data + 4, data + kSegmentBytes, uint8_t{0});
}

uint64_t Pinnix_PwmSegment(int pwm) {
  const PinnixPwmInput& input = Pinnix().inputs.pwm[pwm];
  uint64_t segment = PositionVelocity(Pinnix_PwmPosition(pwm), Pinnix_PwmVelocity(pwm));
  // Only this bit tells a reader that the period is out of range; the position, velocity and
  // rise-to-rise time are filled in either way.
  if (Pinnix_PwmPeriodValid(input)) segment |= uint64_t{1} << kValidBit;
  return segment | uint64_t{Pinnix_RiseToRiseField(input.riseToRiseUs)} << kRiseToRiseShift;
}

// Quadrature has no period to check, so bit 46 is set unconditionally.
uint64_t Pinnix_QuadratureSegment() {
  return PositionVelocity(Pinnix_QuadraturePosition(), Pinnix_QuadratureVelocity()) | uint64_t{1} << kValidBit;
}

uint64_t Pinnix_CombinedStamp(uint64_t nowUs) {
  const uint64_t stamp = (nowUs >> 8) & ((uint64_t{1} << 40) - 1);
  // The first 256 µs would give 0 and are reported as 1, the same stamp as 256 to 511 µs, so a
  // stamp of 0 is never sent.
  return stamp == 0 ? 1 : stamp;
}

std::span<const StatusFrameRow> Firmware_StatusRows() { return kPinnixRows; }

}  // namespace qorv::tarvane::simulators
