/*
 * Reads a firmware image in place: Open checks the header and fixes the start and count of the
 * sectors, and ReadSector then validates and returns the sector at index_. FirstSector and
 * NextSector only move that index. Failures go through Fail into one status and text, which last
 * until the next Open, so a caller runs Open, then CheckSectors, and only then reads for writing.
 */
#include "diagnostics/kzm_file.hpp"

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

constexpr uint8_t kMagic = 0xAA;
constexpr uint32_t kHeaderSize = 6;
constexpr uint32_t kLongestDescription = 20;
constexpr uint32_t kSectorHeaderSize = 9;
constexpr uint32_t kLargeDataSize = 2048;
constexpr uint32_t kDataSize = 1536;

uint32_t DataSizeFor(int32_t product) {
  return product == KzmFile::kLargeSectorProduct ? kLargeDataSize : kDataSize;
}

// Assembled byte by byte, so `at` needs no alignment and the host's byte order does not matter: 00
// 10 00 00 gives 0x1000. Each byte is widened first, which keeps the shift by 24 out of signed
// overflow.
uint32_t LittleEndian32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

const char* TextOf(int32_t status) {
  switch (status) {
    case StatusCode::InvalidKzmBadHeader:
      return "Invalid KZM File : Bad Header.";
    case StatusCode::InvalidKzmFileSzInvald:
      return "Invalid KZM File : File Size is invalid.";
    case StatusCode::InvalidKzmWrongProduct:
      return "Selected KZM is for the wrong product.";
    case StatusCode::InvalidKzmNoSects:
      return "Invalid KZM Operation : No Sectors available.";
    case StatusCode::InvalidKzmBadSectHeader:
      return "Invalid KZM File : Bad Sector Header.";
    case StatusCode::InvalidKzmBadSectSize:
      return "Invalid KZM File : Bad Size in Sector Header.";
    default:
      return "";
  }
}

}  // namespace

// A later failure replaces an earlier one, and a successful read does not clear it.
void KzmFile::Fail(int32_t status) {
  status_ = status;
  errorText_ = TextOf(status);
}

uint32_t KzmFile::SectorDataSize() const { return DataSizeFor(productCode_); }

void KzmFile::Open(const uint8_t* image, uint32_t length, int32_t expectedProduct) {
  *this = KzmFile();
  if (image == nullptr || length < kHeaderSize) {
    Fail(StatusCode::InvalidKzmBadHeader);
    return;
  }
  cursor_ = image;
  end_ = image + length;
  if (image[0] != kMagic) {
    Fail(StatusCode::InvalidKzmBadHeader);
    return;
  }
  versionMajor_ = image[1];
  versionMinor_ = image[2];
  reserved_ = image[3];
  productCode_ = image[4];
  // A length byte of 200 counts as 20, so the sector area then begins at offset 26.
  const uint32_t skipped = image[5] < kLongestDescription ? image[5] : kLongestDescription;
  // Within the image: a 6-byte header can skip at most 20 more bytes.
  if (kHeaderSize + skipped > length) {
    Fail(StatusCode::InvalidKzmFileSzInvald);
    return;
  }
  cursor_ = image + kHeaderSize + skipped;
  // The size check goes by the product the image must be for; with any product
  // allowed, by the file's own, so that the count and the reads agree.
  const int32_t sizeProduct = expectedProduct == kAnyProduct ? productCode_ : expectedProduct;
  const uint32_t sectorSize = kSectorHeaderSize + DataSizeFor(sizeProduct);
  const auto remaining = static_cast<uint32_t>(end_ - cursor_);
  sectorCount_ = remaining / sectorSize;
  // Only whole sectors are accepted: for product 28, 4114 bytes make two sectors of 2057, while
  // 4115 leave a remainder of 1 and fail. sectorArea_ is still null at that point, so ReadSector
  // refuses to read.
  if (remaining % sectorSize != 0) {
    Fail(StatusCode::InvalidKzmFileSzInvald);
    return;
  }
  sectorArea_ = cursor_;
  // The sector area is already set here, so reads still work after this failure; the caller must
  // look at the status.
  if (expectedProduct != kAnyProduct && expectedProduct != productCode_) Fail(StatusCode::InvalidKzmWrongProduct);
}

KzmSector KzmFile::ReadSector() {
  KzmSector sector;
  // Running past the last sector also lands here, so an ordinary read loop ends with address -1,
  // progress 100 and the status InvalidKzmNoSects.
  if (index_ >= sectorCount_ || sectorArea_ == nullptr) {
    Fail(StatusCode::InvalidKzmNoSects);
    progress_ = 100;
    return sector;
  }
  sector.address = -2;
  const uint64_t sectorSize = kSectorHeaderSize + SectorDataSize();
  const uint64_t offset = uint64_t{index_} * sectorSize;
  // Only inside the image, whatever size the count was made with.
  if (offset + sectorSize > static_cast<uint64_t>(end_ - sectorArea_)) {
    Fail(StatusCode::InvalidKzmBadSectSize);
    progress_ = 100;
    return sector;
  }
  const uint8_t* at = sectorArea_ + offset;
  if (at[0] != kMagic) {
    Fail(StatusCode::InvalidKzmBadSectHeader);
    progress_ = 100;
    return sector;
  }
  const uint32_t address = LittleEndian32(at + 1);
  if (LittleEndian32(at + 5) != SectorDataSize()) {
    Fail(StatusCode::InvalidKzmBadSectSize);
    progress_ = 100;
    return sector;
  }
  cursor_ = at + sectorSize;
  sector.address = static_cast<int32_t>(address);
  sector.data = at + kSectorHeaderSize;
  sector.length = SectorDataSize();
  // Counts the sectors before this one: four sectors give 0, 25, 50 and 75, and 100 comes only
  // with the read that fails or finds no more.
  progress_ = sectorCount_ == 0 ? 0 : static_cast<uint32_t>(uint64_t{index_} * 100 / sectorCount_);
  return sector;
}

KzmSector KzmFile::FirstSector() {
  index_ = 0;
  return ReadSector();
}

KzmSector KzmFile::NextSector() {
  ++index_;
  return ReadSector();
}

int32_t KzmFile::CheckSectors() {
  if (status_ != StatusCode::OK) return status_;
  // An image without a sector would have the device erased and nothing written.
  if (sectorCount_ == 0) Fail(StatusCode::InvalidKzmNoSects);
  for (index_ = 0; index_ < sectorCount_ && status_ == StatusCode::OK; ++index_) ReadSector();
  // Back to the first sector, so reading must resume with FirstSector; NextSector would step to
  // index 1 and skip one.
  index_ = 0;
  progress_ = 0;
  cursor_ = sectorArea_;
  return status_;
}

}  // namespace qorv::tarvane::diagnostics
