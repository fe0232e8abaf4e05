/*
 * Builds flash images in memory and moves them to and from the files a simulated device uses. A
 * test makes a page with FlashRecordPage or ConfigStoreAExt, writes it under the name for its
 * device, and then boots that device. Both builders fill in the content first and the check word
 * last, since the word depends on every summed byte.
 */
#include "flash_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr const char* kName = kDrakmor ? "Drakmor vers. C" : "Quellis";
constexpr size_t kPageBytes = 2048;

}  // namespace

std::string PageFile(const std::string& words, uint32_t page) {
  return std::string("qorv_sim/") + kName + " - " + words + " - " + std::to_string(page) + ".dat";
}
std::string ExtFile(const std::string& words) {
  return std::string("qorv_sim/") + kName + " - " + words + " - 0 - ext.dat";
}
std::string DevicePageFile(int id, uint32_t page) { return PageFile("0" + std::to_string(id), page); }
std::string DeviceExtFile(int id) { return ExtFile("0" + std::to_string(id)); }

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file fails the test without stopping it, and the caller gets an empty vector.
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // A bare file name has an empty parent path, which names no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> ConfigStoreAExt(std::initializer_list<std::pair<size_t, uint8_t>> imageBytes) {
  // Store A: a 4-byte header (tag and sequence, 0, check word), then the image.
  constexpr uint8_t kFirstCopyHead = (kDrakmor ? 0xE0 : 0xD0) | 1;
  constexpr size_t kStoreBytes = kDrakmor ? 192 : 208;
  constexpr size_t kHeaderBytes = 4;
  std::vector<uint8_t> ext(kPageBytes, 0);
  ext[0] = kFirstCopyHead;
  for (const auto& [offset, value] : imageBytes) ext.at(kHeaderBytes + offset) = value;
  // The sum covers header and image while bytes 2-3 are still zero; storing its negation there
  // brings the total to 0. Image bytes must be set before this.
  PutLe16(ext, 2, Firmware_Checksum16(ext.data(), kStoreBytes));
  return ext;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return bytes;
}

void PutLe16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

uint16_t GetLe16(const uint8_t* bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::vector<uint8_t> FlashRecordPage(uint16_t length, std::initializer_list<std::pair<size_t, uint16_t>> words,
                                     bool intact) {
  std::vector<uint8_t> page(kPageBytes, 0);
  PutLe16(page, 0, 0x1603);
  PutLe16(page, 4, length);
  // An entry at offset 2 would be summed and then overwritten, spoiling the check; one at offset 4
  // replaces the length field but not the range summed.
  for (const auto& [offset, value] : words) {
    if (offset + 2 <= page.size()) PutLe16(page, offset, value);
  }
  // The 6 added bytes are magic, check word and length. A length of 3066 would reach 3072, so the
  // sum stops at the page's 2048.
  const size_t summed = std::min<size_t>(size_t{length} + 6, page.size());
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < summed; i += 2) sum = static_cast<uint16_t>(sum + GetLe16(page.data(), i));
  // For length 280 and the word 9 at offset 6, the sum is 0x1603 + 0x0118 + 9 = 0x1724, so 0xE8DC
  // is stored, or 0xE8DD when not intact.
  PutLe16(page, 2, static_cast<uint16_t>(-sum + (intact ? 0 : 1)));
  return page;
}

}  // namespace qorv::tarvane::simulators::testing
