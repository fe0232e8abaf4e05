// The KZM firmware reader over images built in the test: the header and size
// checks, the sectors with their progress, and the check of every sector
// before a device is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/kzm_file.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/kzm_images.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::diagnostics::KzmFile;
using qorv::tarvane::diagnostics::KzmSector;
using qorv::tarvane::testing::KzmImage;
using qorv::tarvane::testing::KzmSectorOffset;
using Bytes = std::vector<uint8_t>;

// These strings are compared whole with ErrorText(), so a change of one character in the reader's
// wording, the space before a colon included, fails the tests below.
constexpr const char* kBadHeader = "Invalid KZM File : Bad Header.";
constexpr const char* kBadSize = "Invalid KZM File : File Size is invalid.";
constexpr const char* kWrongProduct = "Selected KZM is for the wrong product.";
constexpr const char* kNoSectors = "Invalid KZM Operation : No Sectors available.";
constexpr const char* kBadSectorHeader = "Invalid KZM File : Bad Sector Header.";
constexpr const char* kBadSectorSize = "Invalid KZM File : Bad Size in Sector Header.";

// Overwrites the four bytes from `at` on, lowest byte first: 1537 (0x601) becomes 01 06 00 00. The
// image must hold four bytes from there, as the writes are not bounds-checked.
void PutLittleEndian32(Bytes& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(KzmFile, HeaderAndSizeChecks) {
  const Bytes two = KzmImage({.product = 5, .sectors = 2});
  Bytes shortDescription = KzmImage({.product = 5, .sectors = 2, .descriptionLength = 25, .descriptionBytes = 20});
  // `expected` is the product number handed to Open, not the one in the image. `sectors` is the
  // count the reader must report, on a failed Open too.
  struct Case {
    const char* what;
    Bytes image;
    int32_t expected;
    int32_t status;
    const char* text;
    uint32_t sectors;
  };
  // The checks have an order: header, then size, then product. Two product 5 sectors opened as 28
  // fail on the size, since their 1536-byte blocks do not fill whole 2048-byte sectors. Opened as
  // 7 the size fits, and only then is the product refused.
  const Case cases[] = {
      {"a bare header", KzmImage({.sectors = 0}), -1, 0, "", 0},
      {"two sectors for product 5", two, 5, 0, "", 2},
      {"any product", two, KzmFile::kAnyProduct, 0, "", 2},
      {"expected 28: sized by it first", two, 28, StatusCode::InvalidKzmFileSzInvald, kBadSize, 1},
      {"expected 7", two, 7, StatusCode::InvalidKzmWrongProduct, kWrongProduct, 2},
      {"five bytes", Bytes(two.begin(), two.begin() + 5), -1, StatusCode::InvalidKzmBadHeader, kBadHeader, 0},
      {"no magic", Bytes{0xAB, 1, 2, 0, 5, 0}, -1, StatusCode::InvalidKzmBadHeader, kBadHeader, 0},
      {"a byte short", Bytes(two.begin(), two.end() - 1), 5, StatusCode::InvalidKzmFileSzInvald, kBadSize, 1},
      {"description beyond the end", Bytes{0xAA, 1, 2, 0, 5, 3, 'x'}, -1, StatusCode::InvalidKzmFileSzInvald,
       kBadSize, 0},
      // Length byte 25 and its 25 text bytes: the sectors are taken to begin at byte 26.
      {"a 25-byte description", KzmImage({.product = 5, .sectors = 2, .descriptionLength = 25, .descriptionBytes = 25}),
       5, StatusCode::InvalidKzmFileSzInvald, kBadSize, 2},
      {"a 25-byte length with 20 text bytes", shortDescription, 5, 0, "", 2},
      {"product 28, any product", KzmImage({.product = 28, .sectors = 3}), -1, 0, "", 3},
  };
  // A new reader per case keeps the status and count of one image out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KzmFile kzm;
    kzm.Open(c.image.data(), static_cast<uint32_t>(c.image.size()), c.expected);
    EXPECT_EQ(kzm.Status(), c.status);
    EXPECT_EQ(kzm.ErrorText(), c.text);
    EXPECT_EQ(kzm.SectorCount(), c.sectors);
  }
  // A null image is a bad header even with a length of 100, so the length alone never leads to a
  // read.
  KzmFile none;
  none.Open(nullptr, 100, -1);
  EXPECT_EQ(none.Status(), StatusCode::InvalidKzmBadHeader);

  // Six header bytes and 20 text bytes put the first sector at byte 26, although the length byte
  // says 25. Its data begins 9 bytes later, behind the sector header.
  KzmFile described;
  described.Open(shortDescription.data(), static_cast<uint32_t>(shortDescription.size()), 5);
  const KzmSector first = described.FirstSector();
  EXPECT_EQ(first.address, 0x4000);
  EXPECT_EQ(first.data, shortDescription.data() + 26 + 9);
}

TEST(KzmFile, SectorsAndProgress) {
  const Bytes image = KzmImage({.product = 5, .sectors = 2, .versionMajor = 0x12, .versionMinor = 0x34});
  KzmFile kzm;
  kzm.Open(image.data(), static_cast<uint32_t>(image.size()), 5);
  ASSERT_EQ(kzm.Status(), 0);
  // The major byte stands above the minor one: 0x12 and 0x34 give 0x1234.
  EXPECT_EQ(kzm.FileVersion(), 0x1234);
  EXPECT_EQ(kzm.SectorDataSize(), 1536u);
  KzmSector sector = kzm.FirstSector();
  EXPECT_EQ(sector.address, 0x4000);
  // The data pointer leads into the image itself, not to a copy, so the image must outlive the
  // sectors read from it.
  EXPECT_EQ(sector.data, image.data() + KzmSectorOffset(5, 0) + 9);
  EXPECT_EQ(sector.length, 1536u);
  EXPECT_EQ(kzm.Progress(), 0u);
  sector = kzm.NextSector();
  EXPECT_EQ(sector.address, 0x4000 + 1536);
  EXPECT_EQ(sector.data, image.data() + KzmSectorOffset(5, 1) + 9);
  // Progress counts the sectors finished before the current one: at the second of two that is 1 of
  // 2, or 50 percent.
  EXPECT_EQ(kzm.Progress(), 50u);
  sector = kzm.NextSector();
  // Address -1 marks the end, and reaching it also replaces the status 0 with InvalidKzmNoSects. A
  // bad sector gives -2 instead, which is how a caller tells the two apart.
  EXPECT_EQ(sector.address, -1);
  EXPECT_EQ(sector.data, nullptr);
  EXPECT_EQ(kzm.Status(), StatusCode::InvalidKzmNoSects);
  EXPECT_EQ(kzm.ErrorText(), kNoSectors);
  EXPECT_EQ(kzm.Progress(), 100u);

  const Bytes bare = KzmImage({.sectors = 0});
  KzmFile empty;
  empty.Open(bare.data(), static_cast<uint32_t>(bare.size()), -1);
  ASSERT_EQ(empty.Status(), 0);
  // With no sectors the first read is already the end, and progress is 100 although there is no
  // count to divide by.
  sector = empty.FirstSector();
  EXPECT_EQ(sector.address, -1);
  EXPECT_EQ(empty.Status(), StatusCode::InvalidKzmNoSects);
  EXPECT_EQ(empty.ErrorText(), kNoSectors);
  EXPECT_EQ(empty.Progress(), 100u);

  const Bytes large = KzmImage({.product = 28, .sectors = 2});
  KzmFile big;
  big.Open(large.data(), static_cast<uint32_t>(large.size()), 28);
  EXPECT_EQ(big.SectorDataSize(), 2048u);
  EXPECT_EQ(big.FirstSector().length, 2048u);
  EXPECT_EQ(big.NextSector().address, 0x4000 + 2048);
}

TEST(KzmFile, BadSectorsAreFoundWhenReadAndBeforehand) {
  struct Case {
    const char* what;
    size_t at;  // byte changed, from the second sector's start
    bool sizeField;
    uint32_t value;
    int32_t status;
    const char* text;
  };
  const Case cases[] = {
      {"magic 0x00", 0, false, 0x00, StatusCode::InvalidKzmBadSectHeader, kBadSectorHeader},
      {"size 1537", 5, true, 1537, StatusCode::InvalidKzmBadSectSize, kBadSectorSize},
      {"size 2048 for product 5", 5, true, 2048, StatusCode::InvalidKzmBadSectSize, kBadSectorSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = KzmImage({.product = 5, .sectors = 3});
    // The damage sits in the second of three sectors, so the first still reads well and the
    // failure shows exactly at the second read.
    const size_t second = KzmSectorOffset(5, 1);
    if (c.sizeField) {
      PutLittleEndian32(image, second + c.at, c.value);
    } else {
      image[second + c.at] = static_cast<uint8_t>(c.value);
    }
    KzmFile kzm;
    kzm.Open(image.data(), static_cast<uint32_t>(image.size()), 5);
    ASSERT_EQ(kzm.Status(), 0);
    EXPECT_EQ(kzm.CheckSectors(), c.status);
    EXPECT_EQ(kzm.ErrorText(), c.text);

    // A second reader over the same image, because CheckSectors has already left its error in the
    // first one.
    KzmFile reader;
    reader.Open(image.data(), static_cast<uint32_t>(image.size()), 5);
    EXPECT_EQ(reader.FirstSector().address, 0x4000);
    const KzmSector bad = reader.NextSector();
    EXPECT_EQ(bad.address, -2);
    EXPECT_EQ(bad.data, nullptr);
    EXPECT_EQ(reader.Status(), c.status);
    // A bad sector ends the reading, so progress jumps to 100 with one of three sectors read.
    EXPECT_EQ(reader.Progress(), 100u);
  }
  // A sound image passes and is read from its start afterwards.
  const Bytes image = KzmImage({.product = 5, .sectors = 3});
  KzmFile kzm;
  kzm.Open(image.data(), static_cast<uint32_t>(image.size()), 5);
  EXPECT_EQ(kzm.CheckSectors(), 0);
  // CheckSectors walks the sectors itself but leaves the reader at the start, so a check can come
  // directly before the real read.
  EXPECT_EQ(kzm.Progress(), 0u);
  EXPECT_EQ(kzm.FirstSector().address, 0x4000);
  EXPECT_EQ(kzm.Status(), 0);
  // A header without sectors opens, but fails the check as its first read would.
  const Bytes empty = KzmImage({.product = 5, .sectors = 0});
  KzmFile none;
  none.Open(empty.data(), static_cast<uint32_t>(empty.size()), 5);
  ASSERT_EQ(none.Status(), 0);
  EXPECT_EQ(none.CheckSectors(), StatusCode::InvalidKzmNoSects);
  EXPECT_EQ(none.ErrorText(), kNoSectors);
}

// Sized by the product it must be for, a file of larger sectors is read only
// inside the image.
TEST(KzmFile, ReadsStayInsideTheImage) {
  // Product 28 in the header, one sector of the smaller size behind it.
  Bytes image = KzmImage({.product = 5, .sectors = 1});
  // Byte 4 of the header is the product number; the size field in the sector still says 1536.
  image[4] = 28;
  KzmFile kzm;
  kzm.Open(image.data(), static_cast<uint32_t>(image.size()), 5);
  EXPECT_EQ(kzm.Status(), StatusCode::InvalidKzmWrongProduct);
  EXPECT_EQ(kzm.SectorCount(), 1u);
  const KzmSector sector = kzm.FirstSector();
  // A 2048-byte block would run 512 bytes past the 1536 that are there. The read gives -2 and no
  // pointer, and its status replaces the wrong-product one from Open.
  EXPECT_EQ(sector.address, -2);
  EXPECT_EQ(sector.data, nullptr);
  EXPECT_EQ(kzm.Status(), StatusCode::InvalidKzmBadSectSize);
}

}  // namespace
