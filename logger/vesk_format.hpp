// The layout of a vesk file: an 80-byte header stored as it is, then the body,
// every byte of it through the prefix code of the header's code version and
// closed by the end symbol's code and zero bits up to a byte boundary.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qorv::tarvane::platform::can {

inline constexpr size_t kVeskHeaderBytes = 80;

// The header as it lies in the file; its integers are little-endian, as on
// the hosts the library runs on.
struct VeskFileHeader {
  char adapterText[64];  // zero-filled; no terminating zero when the text has 64 bytes
  char firmwareText[6];  // zero-filled
  uint8_t apiCompliancy;
  uint8_t codeVersion;   // the prefix code of the body
  int64_t startTimeSec;  // wall-clock seconds since 1970-01-01 00:00 UTC at the file's creation
};

static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(VeskFileHeader) == kVeskHeaderBytes);
static_assert(offsetof(VeskFileHeader, firmwareText) == 64);
static_assert(offsetof(VeskFileHeader, apiCompliancy) == 70);
static_assert(offsetof(VeskFileHeader, codeVersion) == 71);
static_assert(offsetof(VeskFileHeader, startTimeSec) == 72);

// Every record starts with a 9-byte head: the tag (little-endian u32), the
// low 32 bits of the time offset in µs (little-endian u32), and one byte with
// the length code in bits 4-7 and bits 32-35 of the offset in bits 0-3. Its
// data bytes follow: as many as the length code gives.
inline constexpr size_t kVeskRecordHeadBytes = 9;
inline constexpr size_t kVeskMaxRecordData = 64;
// The largest offset a record head holds.
inline constexpr uint64_t kVeskMaxOffsetUs = (uint64_t{1} << 36) - 1;

// Data bytes per length code: the CAN FD frame lengths.
inline constexpr std::array<uint8_t, 16> kVeskLengthCodeBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The smallest length code whose byte count holds `length` bytes.
constexpr uint8_t VeskLengthCode(uint8_t length) {
  uint8_t code = 0;
  while (code < 15 && kVeskLengthCodeBytes[code] < length) ++code;
  return code;
}

// Frame tags: bit 30 the bus's CAN FD flag, bit 29 set, the 29-bit id below.
inline constexpr uint32_t kVeskFrameMarker = uint32_t{1} << 29;
inline constexpr uint32_t kVeskFdFlag = uint32_t{1} << 30;
inline constexpr uint32_t kVeskIdMask = 0x1FFFFFFF;
// User-signal tags: bits 29-31 set, the kind in bits 24-27, the type in bits
// 18-23, the data length modulo 64 in bits 12-17 and the name index below.
inline constexpr uint32_t kVeskUserMarker = 0xE0000000;
inline constexpr uint32_t kVeskKindValue = 0;
inline constexpr uint32_t kVeskKindName = 1;
inline constexpr uint32_t kVeskKindUnits = 2;

// The key of a user-signal record: its tag without bits 29-31.
constexpr uint32_t VeskUserKey(uint32_t kind, uint32_t type, size_t length, uint32_t index) {
  return (kind & 0xF) << 24 | (type & 0x3F) << 18 | (static_cast<uint32_t>(length) & 0x3F) << 12 | (index & 0xFFF);
}

// One record as the reader gives it: the head, then the data (only the
// length code's byte count of it belongs to the record).
struct VeskRecord {
  std::array<uint8_t, kVeskRecordHeadBytes> head{};
  std::array<uint8_t, kVeskMaxRecordData> data{};

  uint32_t Tag() const { return ReadLe32(0); }
  uint8_t LengthCode() const { return head[8] >> 4; }
  // The data bytes of the record.
  uint8_t DataBytes() const { return kVeskLengthCodeBytes[LengthCode()]; }
  uint64_t OffsetUs() const { return uint64_t{head[8] & 0xFu} << 32 | ReadLe32(4); }

  bool IsFrame() const { return (Tag() & 0x80000000u) == 0; }
  uint32_t FrameId() const { return Tag() & kVeskIdMask; }
  uint32_t Kind() const { return (Tag() >> 24) & 0xF; }
  uint32_t Type() const { return (Tag() >> 18) & 0x3F; }
  uint32_t Index() const { return Tag() & 0xFFF; }
  // The length of a user-signal record's data: a length field of 0 with a
  // code other than 0 stands for the code's byte count.
  uint8_t UserLength() const {
    const uint8_t field = static_cast<uint8_t>((Tag() >> 12) & 0x3F);
    return field == 0 && LengthCode() != 0 ? DataBytes() : field;
  }

 private:
  uint32_t ReadLe32(size_t at) const {
    return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8 | uint32_t{head[at + 2]} << 16 |
           uint32_t{head[at + 3]} << 24;
  }
};

}  // namespace qorv::tarvane::platform::can
