// The Encorix's status frames: its status rows and the payloads of its own
// frames. The position frame (key 71, 32 bytes, on the device clock's 10 ms
// boundaries) carries the position, absolute position and velocities, the
// supply, the magnet health and the low fault bits; the rows of keys 75, 105
// and 90 are classic-only, which the CAN FD scheduler never sends.
#include <algorithm>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/sensors/encorix/encorix_device.hpp"
#include "simulators/sensors/encorix/encorix_frames.hpp"
#include "simulators/sensors/sensor_frames.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kBoth = kStatusClassic | kStatusCanFd;
constexpr uint32_t kCanFdOnly = kStatusCanFd;
constexpr uint32_t kClassicOnly = kStatusClassic;

// Field limits of the position frame.
constexpr int32_t kVelocityMin = -262144;
// The limits are those of 19 signed bits; at 1/512 rotation per second this is just under 512
// rotations per second.
constexpr int32_t kVelocityMax = 262143;
// 27 signed bits at 1/4096 rotation, which is 16384 rotations either way.
constexpr int32_t kPositionMin = -67108864;
constexpr int32_t kPositionMax = 67108863;
constexpr int32_t kAbsoluteMin = -4096;
constexpr int32_t kAbsoluteMax = 4095;

constexpr uint64_t Mask(int bits) { return (uint64_t{1} << bits) - 1; }
// Negative values go in as two's complement: -1 in 13 bits is 0x1FFF. Higher bits are cut off, so
// a value can't spill into its neighbour, but one too wide would wrap; position and velocity are
// therefore clamped first.
uint64_t Field(int64_t value, int bits, int shift) { return (static_cast<uint64_t>(value) & Mask(bits)) << shift; }

constexpr uint16_t kZeroBytes = 8;
constexpr uint16_t kVersionIdBytes = 8;

// A null entry counts as no room. The frame functions ask this before they touch data and return
// length 0 if it fails.
bool Fits(const StatusScheduleEntry* entry, uint16_t bytes) { return entry != nullptr && entry->maxLength >= bytes; }

// The instance argument is unused: the payload comes from the current instance.
uint16_t PositionFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kEncorixPositionBytes)) return 0;
  Encorix_PositionFrame(data, static_cast<uint64_t>(SimHost_ClockUs()));
  return kEncorixPositionBytes;
}

// 0x19, minor, 0x01, 0x02, bugfix, build, 0, 0.
uint16_t VersionIdFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kVersionIdBytes)) return 0;
  const uint8_t bytes[kVersionIdBytes] = {0x19, kSensorVersion[2], 0x01, 0x02, kSensorVersion[1], kSensorVersion[0],
                                          0, 0};
  std::copy(std::begin(bytes), std::end(bytes), data);
  return kVersionIdBytes;
}

uint16_t ZeroFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kZeroBytes)) return 0;
  std::fill(data, data + kZeroBytes, uint8_t{0});
  return kZeroBytes;
}

uint16_t Silent(FirmwareInstance*, uint8_t*, StatusScheduleEntry*) { return 0; }

// Rows longer than 8 bytes must stay CAN FD only, since a classic CAN frame carries at most 8.
constexpr StatusFrameRow kEncorixRows[] = {
    {1, kSensorNothingFrame, &Firmware_NothingFrame, 8, kBoth},
    {10, kEncorixPositionFrame, &PositionFrame, kEncorixPositionBytes, kCanFdOnly},
    {10, kEncorixAlignedFrame, &Silent, 8, kClassicOnly},
    {250, 105, &Silent, 8, kClassicOnly},
    {250, 90, &Silent, 8, kClassicOnly},
    {kSensorVersionPeriodMs, kSensorVersionFrame, &Firmware_VersionFrame, 8, kBoth},
    {250, kSensorFaultFrame, &Firmware_FaultWordsFrame, 8, kBoth},
    {0, kEncorixVersionIdFrame, &VersionIdFrame, 8, kBoth},
    {0, kSensorLedFrame, &Firmware_LedFrame, 8, kBoth},
    {0, kSensorStoreStatusFrame, &Firmware_StoreStatusFrame, 16, kCanFdOnly},
    {0, kSensorConstantFrame, &Firmware_ConstantFrame, 8, kBoth},
    {0, kSensorEmptyFrame, &Firmware_EmptyFrame, 64, kCanFdOnly},
    {0, kSensorTimeFrame, &Firmware_Timestamp48, 8, kBoth},
    {0, kEncorixZeroFrames[0], &ZeroFrame, 8, kBoth},
    {0, kEncorixZeroFrames[1], &ZeroFrame, 8, kBoth},
};
static_assert(std::size(kEncorixRows) <= static_cast<size_t>(kSensor.statusCapacity));

}  // namespace

int32_t Encorix_LimitedVelocity() { return std::clamp(Encorix_FrameVelocity(), kVelocityMin, kVelocityMax); }

// The flag is written on every call that passes a pointer, false included. A position of 70000000
// returns 67108863 and sets it.
int32_t Encorix_LimitedPosition(bool* positionLimited) {
  const int32_t position = Encorix_Position();
  const int32_t limited = std::clamp(position, kPositionMin, kPositionMax);
  if (positionLimited != nullptr) *positionLimited = limited != position;
  return limited;
}

void Encorix_PositionFrame(uint8_t* data, uint64_t nowUs) {
  const EncorixInstance& fw = Encorix();
  const EncorixState& s = fw.state;
  std::fill(data, data + kEncorixPositionBytes, uint8_t{0});

  bool limited = false;
  const int32_t position = Encorix_LimitedPosition(&limited);
  const int32_t absolute = std::clamp<int32_t>(Encorix_AbsolutePosition(), kAbsoluteMin, kAbsoluteMax);
  // This is the health of the latest pass, before debouncing, so bit 61 clears at once while the
  // fault bits wait for their pass counts. It is also clear after init, until the first health
  // step.
  const bool healthy = s.health != kEncorixHealthInvalid && s.health != kEncorixHealthRed;
  WriteLe64(data, Field(Encorix_LimitedVelocity(), 19, 0) | Field(position, 27, 19) | Field(absolute, 13, 46) |
                      (healthy ? uint64_t{1} << 61 : 0) | (limited ? uint64_t{1} << 62 : 0));

  // These two leave out direction and offsets, unlike the first word. One rotation per second is
  // 410 here and 512 there, negated there if inverted.
  WriteLe64(data + 8, Field(s.rawVelocity, 16, 0) | Field(s.positionSinceBoot, 27, 16));

  const uint64_t sticky = ReadLe64(fw.storage.faultRecord + kStickyFaultOffset);
  // Twelve bits of each fault word cover hardware (bit 0) and undervoltage (bit 3), live at 44 and
  // 47. Bad magnet, bit 19, falls outside.
  WriteLe64(data + 16, Field(Encorix_SupplyByte(), 8, 0) | Field(s.health, 2, 14) | Field(4, 13, 19) |
                           Field(static_cast<int64_t>(sticky), 12, 32) |
                           Field(static_cast<int64_t>(fw.runtime.liveFaults), 12, 44));

  // The stamp counts 256 µs units: 10000 µs gives 39. Times below 256 µs would give 0 and are sent
  // as 1.
  const uint64_t stamp = (nowUs >> 8) & Mask(40);
  WriteLe64(data + 24, (stamp == 0 ? 1 : stamp) << 24);
}

// The span views a static table, so it stays valid after the call.
std::span<const StatusFrameRow> Firmware_StatusRows() { return kEncorixRows; }

}  // namespace qorv::tarvane::simulators
