// The Auklin2's configs: the values of its config and signal ids in its
// 336-byte config record and its runtime state, their writes through the
// service channel's config apply, its factory default, and its CAN requests
// (mount-pose calibration, config get and config set) with their replies.
// Floats are single precision; degrees and radians convert with 0.0174533
// and 57.2958.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/convert.h"
#include "core/factory_default_word.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/auklin2/auklin2_device.hpp"
#include "simulators/sensors/sensor_configs.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "simulators/sensors/sensor_storage.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr float kToRadians = 0.0174533f;
constexpr float kToDegrees = 57.2958f;
// Returned as the result byte of a status period write when the schedule call gives a nonzero
// status; 0 means success.
constexpr uint8_t kUnknownFrame = 0xEE;

// CAN requests, with the device number bits clear; replies on the config
// reply id + the request's number.
constexpr uint32_t kNumberBits = 0x3F;
// These ids all have their low six bits clear, so masking a received id with ~kNumberBits gives a
// direct match and a device number can be ORed into the reply id. Number 5 sends a config get as
// 0x15042C05 and is answered on 0x15042C45.
constexpr uint32_t kMountPoseCalibration = 0x15042840;
constexpr uint32_t kConfigGet = 0x15042C00;
constexpr uint32_t kConfigReply = 0x15042C40;
constexpr uint32_t kConfigSet = 0x15042C80;
constexpr uint8_t kRequestBytes = 8;

// The record is a packed byte array with fields at odd offsets, such as the words at 185, so
// values go through the little-endian helpers and not through a cast pointer. Writing here changes
// only memory; the callers mark the config storage dirty afterwards.
uint8_t* Record() { return Sensor().storage.configRecord; }
uint32_t Word(uint32_t at) { return ReadLe32(Record() + at); }
void SetWord(uint32_t at, uint32_t value) { WriteLe32(Record() + at, value); }
float FloatOf(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// Rewrites the whole feature word with one bit changed, so the other features keep their state.
// `bit` is a mask such as 0x04, unlike SetRuntimeFlag, which takes a bit number.
void SetFeature(uint32_t bit, bool on) {
  const uint32_t features = Auklin2_FeatureBits();
  SetWord(kAuklin2FeatureBitsAt, on ? features | bit : features & ~bit);
}
bool Feature(uint32_t bit) { return (Auklin2_FeatureBits() & bit) != 0; }

// `bit` is a position from 0 to 31. The flags live in the instance's runtime state and not in the
// config record, so they do not persist.
void SetRuntimeFlag(int bit, bool on) {
  uint32_t& flags = Auklin2().imu.runtimeFlags;
  flags = on ? flags | 1u << bit : flags & ~(1u << bit);
}
uint32_t RuntimeFlag(int bit) { return (Auklin2().imu.runtimeFlags >> bit) & 1u; }

// The selected gyro calibration slot's field `k` (offsets X, Y, Z, then the
// matrix m00 ... m22): its offset in the record, or 0 when the slot index is
// beyond the three slots (such writes are ignored, reads give 0).
uint32_t SlotField(uint32_t k) {
  // The index is read on every access, so a write of config 941 redirects all later slot reads and
  // writes. Select the slot first, then access its fields.
  const uint32_t slot = Record()[kAuklin2SlotIndexAt];
  if (slot >= kAuklin2GyroSlots) return 0;
  // Slot 1 with k = 5 (m02) gives 40 + 36 + 8 = 84. The smallest offset this can produce is 4,
  // which leaves 0 free as the marker for no slot.
  return k < 3 ? kAuklin2SlotOffsetsAt + 12 * slot + 4 * k : kAuklin2SlotMatrixAt + 36 * slot + 4 * (k - 3);
}

// The record holds radians while both config paths speak degrees. The two factors are rounded, so
// a value read back can differ slightly from the one written: 90 comes back as about 90.0001.
float MountPoseDegrees(int axis) { return FloatOf(Word(kAuklin2MountPoseAt + 4 * axis)) * kToDegrees; }
void SetMountPoseDegrees(int axis, uint32_t degreeBits) {
  SetWord(kAuklin2MountPoseAt + 4 * axis, Bits(FloatOf(degreeBits) * kToRadians));
}

// Clears a sticky fault bit; the fault record is saved when it was set.
void ClearSticky(int bit) {
  FirmwareInstance& fw = Sensor();
  uint8_t* word = fw.storage.faultRecord + kStickyFaultOffset;
  const uint64_t sticky = ReadLe64(word);
  const uint64_t mask = uint64_t{1} << bit;
  // Clearing a bit that is already clear leaves the fault record untouched, so repeated clears
  // cause no further saves.
  if ((sticky & mask) == 0) return;
  WriteLe64(word, sticky & ~mask);
  Firmware_MarkDirty(fw.storage.fault);
}

// The sticky clears of the Auklin2's own faults (bits 10-15 and 17-19): the
// fault bit, or -1 for another id.
int StickyClearBit(uint16_t id) {
  // Each fault takes three consecutive ids and the clear is the third, hence the step of 3: 10021
  // gives bit 10, 10024 bit 11 and 10036 bit 15. The second range restarts at bit 17 with 10039,
  // because bit 16 is not among these faults.
  if (id >= 10021 && id <= 10036 && (id - 10021) % 3 == 0) return 10 + (id - 10021) / 3;
  if (id >= 10039 && id <= 10045 && (id - 10039) % 3 == 0) return 17 + (id - 10039) / 3;
  return -1;
}

// Packs two fields in one word: the frame index in the low half and the period in milliseconds in
// the high half. 0x00140004 sets frame 4 to 20 ms.
uint8_t SetStatusPeriod(uint32_t value) {
  const int status = Firmware_SetStatusFramePeriod(Sensor().schedule, value & 0xFFFF,
                                                   static_cast<uint16_t>(value >> 16), kSensorVersionFrame);
  return status == 0 ? 0 : kUnknownFrame;
}

// The yaw set through a config: the offset moves so that the yaw becomes `yaw`.
void SetYaw(float yaw) { Auklin2().imu.yawOffset = yaw - Auklin2().imu.rawYaw; }

// A status period by the arbitration id a row last went out with.
void SetStatusPeriodById(uint32_t arbId, uint16_t periodMs) {
  FirmwareInstance& fw = Sensor();
  // Bounds the walk by the table's capacity as well as by its count, so the loop cannot run past
  // the entries.
  const int32_t count = std::min<int32_t>(fw.schedule.count, kSensor.statusCapacity);
  for (int32_t i = 0; i < count; ++i) {
    const StatusScheduleEntry& entry = fw.schedule.entries[i];
    // The device number is masked out on both sides, so a row matches whichever number either id
    // carries. The first match wins, and an id that matches no row changes nothing.
    if ((entry.arbitrationId & ~kNumberBits) == (arbId & ~kNumberBits)) {
      Firmware_SetStatusFramePeriod(fw.schedule, entry.frameIndex, periodMs, kSensorVersionFrame);
      return;
    }
  }
}

// Reads a config by its CAN key, a numbering separate from the service channel's ids. An unknown
// key or sub-key reads 0, which the requester cannot tell from a stored 0. Floats are returned as
// their bits.
uint32_t CanConfigValue(uint32_t key, uint32_t subKey) {
  switch (key) {
    case 380:
      return subKey < 2 ? Word(kAuklin2CustomParamsAt + 4 * subKey) : 0;
    case 800:
      return Feature(kAuklin2FeatureCompass) ? 1 : 0;
    case 818:
      return Feature(kAuklin2FeatureNoTemperatureCompensation) ? 1 : 0;
    case 820:
      return Feature(kAuklin2FeatureNoMotionCalibrationOff) ? 1 : 0;
    case 824:
    case 825:
    case 826:
      return Bits(MountPoseDegrees(static_cast<int>(key - 824)));
    case 828:
    case 829:
    case 830:
      return Word(kAuklin2GyroScalarsAt + 4 * (key - 828));
    default:
      return 0;
  }
}

// `selector` is the last byte of the frame, and its meaning depends on the key: a mode for key
// 160, a period for key 300, unused by the others. Unknown keys are ignored. The caller marks the
// config dirty.
void CanConfigSet(uint32_t key, uint32_t subKey, uint32_t value, uint8_t selector) {
  Auklin2State& imu = Auklin2().imu;
  switch (key) {
    case 160: {
      // The yaw arrives as a signed count of 1/64 degree: 5760 is 90 degrees and -64 is -1 degree.
      const auto v = static_cast<float>(static_cast<double>(static_cast<int32_t>(value)) * 0.015625);
      // With raw yaw 30, offset 10 and v = 90, mode 0 sets the offset to 60 (yaw 90), mode 1 to
      // 100 (yaw 130) and mode 3 to 90 (yaw 120). Other modes do nothing.
      if (selector == 0) {
        SetYaw(v);
      } else if (selector == 1) {
        imu.yawOffset += v;
      } else if (selector == 2) {
        SetYaw(0.0f);  // the compass heading, never set in this model
      } else if (selector == 3) {
        imu.yawOffset = v;
      }
      break;
    }
    case 300:
      // The value is the arbitration id and the single selector byte is the period, so this route
      // reaches at most 255 ms. Config 1015 carries a 16-bit period.
      SetStatusPeriodById(value, selector);
      break;
    case 380:
      if (subKey < 2) SetWord(kAuklin2CustomParamsAt + 4 * subKey, value);
      break;
    case 500:
      // Any value other than the confirmation word is ignored, so a stray write to this key does
      // not wipe the configuration.
      if (value == kFactoryDefaultConfirmWord) Firmware_FactoryDefault();
      break;
    case 800:
      SetFeature(kAuklin2FeatureCompass, value != 0);
      break;
    case 809:
      // This key can only raise the flag; the value is not looked at, so writing 0 sets it too.
      SetRuntimeFlag(5, true);
      break;
    case 811:
      SetRuntimeFlag(6, value != 0);
      break;
    case 815:
      SetRuntimeFlag(7, value != 0);
      break;
    case 817:
      SetRuntimeFlag(2, true);
      break;
    case 818:
      SetFeature(kAuklin2FeatureNoTemperatureCompensation, value != 0);
      break;
    case 819:
      imu.word952 = value;
      break;
    case 820:
      SetFeature(kAuklin2FeatureNoMotionCalibrationOff, value != 0);
      break;
    case 824:
    case 825:
    case 826:
      // The value holds the bits of a float in degrees, not an integer count as in key 160.
      SetMountPoseDegrees(static_cast<int>(key - 824), value);
      break;
    case 828:
    case 829:
    case 830:
      SetWord(kAuklin2GyroScalarsAt + 4 * (key - 828), value);
      break;
    default:
      break;
  }
}

}  // namespace

// Copies the frame into the ring, so `data` need not outlive the call, but it must hold eight
// readable bytes. A full ring drops the new frame and leaves the queued ones alone.
int Firmware_QueueFrame8(uint32_t arbId, const uint8_t data[8]) {
  FirmwareTxRing& tx = Sensor().tx;
  if (static_cast<uint16_t>(tx.count) >= tx.capacity) {
    SaturatingIncrement(Auklin2().imu.txOverflows);
    return 0;
  }
  FirmwareTxFrame& record = tx.frames[tx.write];
  // Slots are reused as the ring wraps, so the record is reset before it is filled; otherwise
  // fields not set below would keep values from an earlier frame.
  record = FirmwareTxFrame{};
  std::memcpy(record.data, data, kRequestBytes);
  record.arbId = arbId;
  record.length = kRequestBytes;
  record.flags = kTxValid;
  tx.write = tx.Next(tx.write);
  ++tx.count;
  return 1;
}

// Config frames: the key is byte 0 x 16 + the high nibble of byte 1, the
// sub-key its low nibble, the value bytes 2-5 big-endian. Nothing checks the
// sender: any node may reconfigure the device.
void Auklin2_OnAddressedFrame(const FirmwareRxFrame& record) {
  // A frame carries its bytes either behind the payload pointer or inline; the pointer wins when
  // it is set.
  const uint8_t* data = record.payload != nullptr ? record.payload : record.data;
  const uint32_t request = record.arbId & ~kNumberBits;
  // The reply repeats the number from the request, so a request sent to number 63 is answered on
  // 63 and not on the device's own number.
  const uint32_t replyId = kConfigReply | (record.arbId & kNumberBits);
  if (request == kMountPoseCalibration) {
    if (record.length >= 1 && data[0] == 1) Auklin2().imu.calibrationState = 1;
    return;
  }
  if (request != kConfigGet && request != kConfigSet) return;
  uint8_t bytes[kRequestBytes] = {};
  // A short get is padded with zeros and still answered, since only its first two bytes select the
  // value. Longer frames are cut to eight bytes.
  std::memcpy(bytes, data, std::min<size_t>(record.length, kRequestBytes));
  // Bytes 0x17 0xC1 give 23 x 16 + 12 = 380 with sub-key 1, the second custom parameter.
  const uint32_t key = uint32_t{bytes[0]} * 16 + (bytes[1] >> 4);
  const uint32_t subKey = bytes[1] & 0x0F;
  if (request == kConfigGet) {
    const uint32_t value = CanConfigValue(key, subKey);
    const uint8_t reply[kRequestBytes] = {bytes[0],
                                          bytes[1],
                                          static_cast<uint8_t>(value >> 24),
                                          static_cast<uint8_t>(value >> 16),
                                          static_cast<uint8_t>(value >> 8),
                                          static_cast<uint8_t>(value),
                                          bytes[6],
                                          bytes[7]};
    Firmware_QueueFrame8(replyId, reply);
    return;
  }
  // A set needs all eight bytes, as the selector is the last one. A shorter set is dropped without
  // a reply.
  if (record.length < kRequestBytes) return;
  const uint32_t value = uint32_t{bytes[2]} << 24 | uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 8 | bytes[5];
  CanConfigSet(key, subKey, value, bytes[7]);
  Firmware_MarkDirty(Sensor().storage.config);
  // The reply echoes the request and not the stored value, and it goes out for unknown keys too.
  // It shows that the frame arrived, not that a setting changed; a config get shows the result.
  Firmware_QueueFrame8(replyId, bytes);
}

bool Firmware_DeviceConfigValue(uint16_t id, uint32_t& value) {
  // Signal ids are tried first, so an id known there never reaches the config cases below.
  if (Auklin2_SignalValue(id, value)) return true;
  switch (id) {
    case 822:
    case 967:
      value = Word(kAuklin2CustomParamsAt);
      return true;
    case 823:
    case 968:
      value = Word(kAuklin2CustomParamsAt + 4);
      return true;
    case 916:
      value = Feature(kAuklin2FeatureCompass) ? 1 : 0;
      return true;
    case 951:
      value = Feature(kAuklin2FeatureNoTemperatureCompensation) ? 1 : 0;
      return true;
    case 953:
      value = Feature(kAuklin2FeatureNoMotionCalibrationOff) ? 1 : 0;
      return true;
    case 958:
    case 959:
    case 960:
      value = Bits(MountPoseDegrees(id - 958));
      return true;
    case 964:
    case 965:
    case 966:
      value = Word(kAuklin2GyroScalarsAt + 4 * (id - 964));
      return true;
    case 923:
    case 924:
    case 925:
      value = Word(kAuklin2WordsAt + 4 * (id - 923));
      return true;
    case 941:
      value = Record()[kAuklin2SlotIndexAt];
      return true;
    case 945:
      value = Record()[kAuklin2GyroRangeAt];
      return true;
    case 952:
      value = Auklin2().imu.word952;
      return true;
    case 917: value = RuntimeFlag(0); return true;
    case 942: value = RuntimeFlag(6); return true;
    case 943: value = RuntimeFlag(5); return true;
    case 944: value = RuntimeFlag(3); return true;
    case 948: value = RuntimeFlag(7); return true;
    case 949: value = RuntimeFlag(4); return true;
    case 950: value = RuntimeFlag(2); return true;
    default:
      break;
  }
  if (id >= 929 && id <= 940) {
    // Ids 929 to 931 are the offsets X, Y and Z and 932 to 940 the matrix by rows, all of the
    // selected slot: 932 gives k = 3, which is m00.
    const uint32_t at = SlotField(id - 929u);
    value = at == 0 ? 0 : Word(at);
    return true;
  }
  // Must come before the fault range below, which also spans the clear ids: there 10021 would have
  // remainder 2 and be read as the live bit 10.
  if (const int bit = StickyClearBit(id); bit >= 0) {
    value = 0;  // a clear, not a value
    return true;
  }
  if ((id >= 10019 && id <= 10035) || (id >= 10037 && id <= 10044)) {
    // Within each group of three the first id is the live bit and the second the sticky one. For
    // 10023 the distance is 4, so the bit is 10 + 4 / 3 = 11 and the remainder 1 selects the
    // sticky word.
    const int first = id < 10037 ? 10019 : 10037;
    const int bit = (id < 10037 ? 10 : 17) + (id - first) / 3;
    const bool sticky = (id - first) % 3 == 1;
    const uint64_t word = sticky ? ReadLe64(Sensor().storage.faultRecord + kStickyFaultOffset)
                                 : Sensor().runtime.liveFaults;
    value = static_cast<uint32_t>((word >> bit) & 1);
    return true;
  }
  return false;
}

// Returns whether the id is handled here, while `result` carries the outcome of the write. Only
// the status period write can make it nonzero.
bool Firmware_DeviceSetConfigValue(uint16_t id, uint32_t value, uint8_t& result) {
  Auklin2State& imu = Auklin2().imu;
  result = 0;
  switch (id) {
    case 822:
    case 967:
      SetWord(kAuklin2CustomParamsAt, value);
      break;
    case 823:
    case 968:
      SetWord(kAuklin2CustomParamsAt + 4, value);
      break;
    case 916:
      SetFeature(kAuklin2FeatureCompass, value != 0);
      break;
    case 951:
      // Here only the lowest bit counts, while the compass takes any nonzero value: writing 2
      // turns the compass on but this feature off.
      SetFeature(kAuklin2FeatureNoTemperatureCompensation, (value & 1) != 0);
      break;
    case 953:
      SetFeature(kAuklin2FeatureNoMotionCalibrationOff, (value & 1) != 0);
      break;
    case 958:
    case 959:
    case 960:
      SetMountPoseDegrees(id - 958, value);
      break;
    case 964:
    case 965:
    case 966:
      SetWord(kAuklin2GyroScalarsAt + 4 * (id - 964), value);
      break;
    case 923:
    case 924:
    case 925:
      SetWord(kAuklin2WordsAt + 4 * (id - 923), value);
      break;
    case 941:
      // Kept to eight bits without a range check. An index of 3 or more is stored, and the slot
      // fields then read 0 and ignore writes until a valid index is written.
      Record()[kAuklin2SlotIndexAt] = static_cast<uint8_t>(value);
      break;
    case 945:
      Record()[kAuklin2GyroRangeAt] = static_cast<uint8_t>(value);
      break;
    case 952:
      imu.word952 = value;
      break;
    case 917: SetRuntimeFlag(0, value != 0); break;
    case 949: SetRuntimeFlag(4, value != 0); break;
    case 950: SetRuntimeFlag(2, value != 0); break;
    case 942: SetRuntimeFlag(6, (value & 1) != 0); break;
    case 948: SetRuntimeFlag(7, (value & 1) != 0); break;
    // These two ids only raise their flags, whatever the value.
    case 943: SetRuntimeFlag(5, true); break;
    case 944: SetRuntimeFlag(3, true); break;
    case 1015:
      result = SetStatusPeriod(value);
      break;
    case 1020:
      SetYaw(FloatOf(value));
      break;
    case 1021:
      imu.yawOffset += FloatOf(value);
      break;
    // Accepted without effect, so the caller sees a handled id with result 0.
    case 1390:
      break;
    default:
      if (id >= 929 && id <= 940) {
        // With no valid slot selected the write is dropped, yet the id still counts as handled.
        if (const uint32_t at = SlotField(id - 929u); at != 0) SetWord(at, value);
        break;
      }
      if (const int bit = StickyClearBit(id); bit >= 0) {
        ClearSticky(bit);
        break;
      }
      return false;
  }
  // Reached by every handled id, including those that change only runtime state. A sticky clear
  // has by then marked the fault record as well if its bit was set.
  Firmware_MarkDirty(Sensor().storage.config);
  return true;
}

// The common factory default cleared the record from the slot index on and
// kept the gyro calibration slots; nothing more here.
void Firmware_DeviceFactoryDefault() {}

}  // namespace qorv::tarvane::simulators
