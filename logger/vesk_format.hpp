// The layout of a vesk file: an 80-byte header stored as it is, then the body,
// every byte of it through the prefix code of the header's code version and
// closed by the end symbol's code and zero bits up to a byte boundary.
#pragma once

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

}  // namespace qorv::tarvane::platform::can
