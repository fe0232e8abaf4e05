// The Lumetra's status frames: its status rows, and the payloads of its own
// frames. The distance, statistics and field-of-view segments are sent
// together in the 32-byte combined frame (key 227, on the device clock's
// 10 ms boundaries); their own keys are classic-only rows, which the CAN FD
// scheduler never sends.
#include <algorithm>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/sensors/lumetra/lumetra_device.hpp"
#include "simulators/sensors/lumetra/lumetra_frames.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "simulators/sensors/sensor_supply.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kBoth = kStatusClassic | kStatusCanFd;
constexpr uint32_t kCanFdOnly = kStatusCanFd;
constexpr uint32_t kClassicOnly = kStatusClassic;

// A segment is one 8-byte frame of its own or a slice of the combined frame, so both uses share
// the same writers.
constexpr uint16_t kSegmentBytes = 8;
constexpr uint16_t kCombinedBytes = 32;
// The segments lie back to back from 0, 8 and 16 and end at byte 23. The stamp takes bytes 27 to
// 31, the last five of the 32.
constexpr int kDistanceAt = 0;
constexpr int kStatisticsAt = 8;
constexpr int kFieldOfViewAt = 16;
constexpr int kStampAt = 27;
constexpr int kStampBytes = 5;

// Refuses a missing entry or one with too little room. The frame functions ask this before they
// touch the buffer, and answer 0 bytes if it fails.
bool Fits(const StatusScheduleEntry* entry, uint16_t bytes) { return entry != nullptr && entry->maxLength >= bytes; }

// An angle x 8 as a byte: the angles stay within +-27 degrees, so the
// integer always exists.
uint8_t Eighths(float degrees) { return static_cast<uint8_t>(static_cast<int32_t>(degrees * 8.0f)); }

// The instance argument goes unused, since the segment writers work on the current instance.
uint16_t DistanceFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSegmentBytes)) return 0;
  Lumetra_DistanceSegment(data);
  return kSegmentBytes;
}

uint16_t StatisticsFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSegmentBytes)) return 0;
  Lumetra_StatisticsSegment(data);
  return kSegmentBytes;
}

uint16_t FieldOfViewFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSegmentBytes)) return 0;
  Lumetra_FieldOfViewSegment(data);
  return kSegmentBytes;
}

// The device clock in 256 µs, 40 bits; 1 for 0.
uint16_t CombinedFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kCombinedBytes)) return 0;
  // Clears bytes 24 to 26 in particular, which no segment and no stamp byte covers.
  std::fill(data, data + kCombinedBytes, uint8_t{0});
  Lumetra_DistanceSegment(data + kDistanceAt);
  Lumetra_StatisticsSegment(data + kStatisticsAt);
  Lumetra_FieldOfViewSegment(data + kFieldOfViewAt);
  // The shift by 8 divides microseconds by 256: a clock of 1000000 gives 3906 (0x0F42), sent low
  // byte first as 0x42, 0x0F, 0, 0, 0.
  uint64_t stamp = (static_cast<uint64_t>(SimHost_ClockUs()) >> 8) & ((uint64_t{1} << 40) - 1);
  // Without this, the first 256 µs of the clock would send a stamp of 0.
  if (stamp == 0) stamp = 1;
  for (int i = 0; i < kStampBytes; ++i) data[kStampAt + i] = static_cast<uint8_t>(stamp >> (8 * i));
  return kCombinedBytes;
}

constexpr StatusFrameRow kLumetraRows[] = {
    {1, kSensorNothingFrame, &Firmware_NothingFrame, 8, kBoth},
    {kSensorVersionPeriodMs, kSensorVersionFrame, &Firmware_VersionFrame, 8, kBoth},
    {250, kSensorFaultFrame, &Firmware_FaultWordsFrame, 8, kBoth},
    {10, kLumetraCombinedFrame, &CombinedFrame, kCombinedBytes, kCanFdOnly},
    {10, kLumetraDistanceFrame, &DistanceFrame, 8, kClassicOnly},
    {50, kLumetraStatisticsFrame, &StatisticsFrame, 8, kClassicOnly},
    {250, kLumetraFieldOfViewFrame, &FieldOfViewFrame, 8, kClassicOnly},
    {0, kSensorLedFrame, &Firmware_LedFrame, 8, kBoth},
    {0, kSensorStoreStatusFrame, &Firmware_StoreStatusFrame, 16, kCanFdOnly},
    {0, kSensorConstantFrame, &Firmware_ConstantFrame, 8, kBoth},
    {0, kSensorEmptyFrame, &Firmware_EmptyFrame, 64, kCanFdOnly},
    {0, kSensorTimeFrame, &Firmware_Timestamp48, 8, kBoth},
};
// A row added beyond the runtime's status capacity stops the build here.
static_assert(std::size(kLumetraRows) <= static_cast<size_t>(kSensor.statusCapacity));

}  // namespace

void Lumetra_DistanceSegment(uint8_t* data) {
  const LumetraModel& m = Lumetra().model;
  data[0] = Firmware_SupplyVoltageCode(m.filteredSupply);
  WriteLe16(data + 1, m.distanceMm);
  WriteLe16(data + 3, m.measuredAtMs);
  WriteLe16(data + 5, static_cast<uint16_t>(kLumetraSignalStrength));
  // Not a pure read: the test stores its result as the state the next test starts from. With
  // threshold 400 and hysteresis 10, detection begins below 390 mm and then holds until 410 mm.
  data[7] = Firmware_ProximityTest() ? 1 : 0;
}

void Lumetra_StatisticsSegment(uint8_t* data) {
  std::fill(data, data + kSegmentBytes, uint8_t{0});
  // A variance of 4 gives a deviation of 2 and so the code 100.
  WriteLe16(data + 2, Lumetra_DeviationCode());
}

void Lumetra_FieldOfViewSegment(uint8_t* data) {
  const LumetraFieldOfView fov = Lumetra_FieldOfView();
  data[0] = data[1] = 0;
  // Centres can be negative and go out as two's complement: -10.125 degrees x 8 is -81, sent as
  // 0xAF. Fractions are cut towards zero.
  data[2] = Eighths(fov.centreX);
  data[3] = Eighths(fov.centreY);
  // Ranges need the unsigned reading of the byte: the full 27 degrees give 216, which would be
  // negative as a signed one.
  data[4] = Eighths(fov.rangeX);
  data[5] = Eighths(fov.rangeY);
  data[6] = static_cast<uint8_t>(fov.centreSpadX);
  data[7] = static_cast<uint8_t>(fov.centreSpadY);
}

std::span<const StatusFrameRow> Firmware_StatusRows() { return kLumetraRows; }

}  // namespace qorv::tarvane::simulators
