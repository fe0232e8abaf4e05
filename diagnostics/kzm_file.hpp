// A KZM firmware image read in memory: its header, its product and version,
// and its sectors one by one with a progress percent. The image bytes belong
// to the caller and must outlive the reader; nothing is copied.
//
// Layout (offsets in bytes, numbers little-endian):
//   0  magic 0xAA          1  version major     2  version minor
//   3  reserved            4  product code      5  n: description length
//   6  the description; the sector area begins min(n, 20) bytes after it
// Sector: 0 magic 0xAA, 1-4 flash address, 5-8 data size (2048 for product
// 28, else 1536), then the data; 2057 or 1545 bytes in all.
#pragma once

#include <cstdint>
#include <string>

namespace qorv::tarvane::diagnostics {

struct KzmSector {
  // -1: no sector left; -2: a bad sector.
  int32_t address = -1;
  const uint8_t* data = nullptr;  // none on failure
  uint32_t length = 0;            // bytes of data
};

class KzmFile {
 public:
  static constexpr int32_t kAnyProduct = -1;
  static constexpr uint8_t kLargeSectorProduct = 28;

  // Parses the header; the outcome is the status. `expectedProduct` is the
  // product the image must be for, or kAnyProduct.
  void Open(const uint8_t* image, uint32_t length, int32_t expectedProduct);
  // Every sector's header checked before anything is written: 0, or the
  // status and text the sector that fails would give when read; an image
  // without any sector fails as reading its first would (InvalidKzmNoSects).
  // The reader is left at its start (no sector read, progress 0).
  int32_t CheckSectors();

  int32_t Status() const { return status_; }
  const std::string& ErrorText() const { return errorText_; }
  uint16_t FileVersion() const { return static_cast<uint16_t>(versionMajor_ << 8 | versionMinor_); }
  uint32_t SectorCount() const { return sectorCount_; }
  // By the file's product code.
  uint32_t SectorDataSize() const;
  uint8_t ProductCode() const { return productCode_; }

  KzmSector FirstSector();
  KzmSector NextSector();
  // The percent of the last sector read.
  uint32_t Progress() const { return progress_; }

 private:
  KzmSector ReadSector();
  void Fail(int32_t status);

  uint32_t progress_ = 0;
  uint32_t sectorCount_ = 0;
  std::string errorText_;
  int32_t status_ = 0;
  const uint8_t* cursor_ = nullptr;
  const uint8_t* end_ = nullptr;
  const uint8_t* sectorArea_ = nullptr;
  uint32_t index_ = 0;
  uint8_t productCode_ = 0;
  uint8_t reserved_ = 0;
  uint8_t versionMajor_ = 0;
  uint8_t versionMinor_ = 0;
};

}  // namespace qorv::tarvane::diagnostics
