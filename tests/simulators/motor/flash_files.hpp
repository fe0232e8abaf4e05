// Flash files of the simulated devices as the tests write and read them: their
// names, their bytes, and flash records built with a correct check word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qorv::tarvane::simulators::testing {

// "qorv_sim/<device name> - <words> - <page>.dat" and "... - <words> - 0 - ext.dat";
// `words` is boot word 1 then boot word 0 in decimal ("05" for device 5).
std::string PageFile(const std::string& words, uint32_t page);
std::string ExtFile(const std::string& words);
// The same for a device booted with {id, 0}.
std::string DevicePageFile(int id, uint32_t page);
std::string DeviceExtFile(int id);

std::vector<uint8_t> FileBytes(const std::filesystem::path& path);
// Writes the file, making its folder first.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A 2048-byte page holding a flash record: magic 0x1603, payload length
// `length`, the given 16-bit words (by byte offset), and bytes 2-3 chosen so
// that the first length + 6 bytes sum to 0 in 16-bit words (`intact` false
// spoils that sum). Words past the page are left out.
std::vector<uint8_t> FlashRecordPage(uint16_t length, std::initializer_list<std::pair<size_t, uint16_t>> words,
                                     bool intact = true);

// A 2048-byte extension flash image whose first copy of configuration store A
// is valid and holds a configuration image with the given bytes (by offset in
// the image) and every other setting at its default.
std::vector<uint8_t> ConfigStoreAExt(std::initializer_list<std::pair<size_t, uint8_t>> imageBytes);

// n bytes counting from `seed`, wrapping at 256.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed);

void PutLe16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
uint16_t GetLe16(const uint8_t* bytes, size_t offset);

}  // namespace qorv::tarvane::simulators::testing
