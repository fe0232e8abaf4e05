// A KZM firmware image from arbitrary bytes: the header, the whole-image
// check the field upgrade runs before it writes anything, and the sectors read
// one by one as the upgrade reads them, against any product, the image's own
// and a product of the other sector size.
#include <cstddef>
#include <cstdint>

#include "diagnostics/kzm_file.hpp"
#include "tarvane/status_code.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::diagnostics::KzmFile;
using qorv::tarvane::diagnostics::KzmSector;

void Check(const uint8_t* image, uint32_t size, int32_t expected) {
  KzmFile kzm;
  kzm.Open(image, size, expected);
  const int32_t opened = kzm.Status();
  if ((opened == StatusCode::OK) != kzm.ErrorText().empty()) __builtin_trap();  // a failure always has its text
  const int32_t checked = kzm.CheckSectors();
  if (opened != StatusCode::OK && checked != opened) __builtin_trap();  // the first header failure wins
  if (checked != kzm.Status() || kzm.Progress() != 0) __builtin_trap();
  if (checked != StatusCode::OK) return;  // the upgrade writes nothing then

  // A checked image reads back every sector it counted, inside the image, in order.
  const uint32_t count = kzm.SectorCount();
  uint32_t read = 0, lastProgress = 0;
  const uint8_t* lastEnd = nullptr;
  KzmSector sector = kzm.FirstSector();
  for (; sector.data != nullptr; sector = kzm.NextSector(), ++read) {
    if (read >= count) __builtin_trap();  // (a flash address of 0xFFFFFFFF reads as -1: data decides)
    if (sector.length != kzm.SectorDataSize()) __builtin_trap();
    if (sector.data < image || sector.data + sector.length > image + size) __builtin_trap();
    if (lastEnd != nullptr && sector.data - 9 != lastEnd) __builtin_trap();  // sectors follow each other
    lastEnd = sector.data + sector.length;
    if (kzm.Progress() >= 100 || kzm.Progress() < lastProgress) __builtin_trap();
    lastProgress = kzm.Progress();
    if (kzm.Status() != StatusCode::OK) __builtin_trap();
  }
  if (read != count || sector.address != -1) __builtin_trap();
  if (kzm.Status() != StatusCode::InvalidKzmNoSects || kzm.Progress() != 100) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const auto length = static_cast<uint32_t>(size);
  Check(data, length, KzmFile::kAnyProduct);
  if (size > 4) {
    Check(data, length, data[4]);
    Check(data, length, data[4] == KzmFile::kLargeSectorProduct ? 5 : KzmFile::kLargeSectorProduct);
  }
  return 0;
}
