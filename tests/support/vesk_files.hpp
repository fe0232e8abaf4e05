// The vesk files a logger wrote, found and decoded with the project's reader
// for tests and benchmarks that read them back:
//
//   for (const auto& path : VeskFiles(dir, "can0_")) {
//     const VeskFileContents file = ReadVeskFile(path);
//     ASSERT_TRUE(file.Complete()) << path;
//     for (const VeskFileRecord& record : file.records) ...
//   }
//
// The reader needs the vesk reader and code tables (logger/compressed_file.cpp,
// logger/vesk_code_tables.cpp) compiled into the program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "logger/compressed_file.hpp"
#include "logger/vesk_code_tables.hpp"
#include "logger/vesk_format.hpp"

namespace qorv::tarvane::testing {

// The vesk files of a directory whose names start with `prefix`, by name.
inline std::vector<std::filesystem::path> VeskFiles(const std::filesystem::path& dir, const std::string& prefix = "") {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".vesk" && name.rfind(prefix, 0) == 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A frame or value record of a file as the reader decodes it; a value carries
// the name its index has in the file.
struct VeskFileRecord {
  bool frame = false;
  bool fd = false;  // a frame stored with the CAN FD flag
  uint32_t id = 0;
  std::string name;
  std::vector<uint8_t> data;
  uint64_t offsetUs = 0;
};

struct VeskFileContents {
  bool opened = false;
  int end = 0;  // the reader's last answer: 0 at the end code, -1 for a cut record
  platform::can::VeskFileHeader header{};
  std::vector<std::string> names;  // the names the file declares, in its order
  std::vector<VeskFileRecord> records;

  // Opened and read to its end code.
  bool Complete() const { return opened && end == 0; }
};

inline VeskFileContents ReadVeskFile(const std::filesystem::path& path) {
  platform::can::BuildVeskCodeTables();
  VeskFileContents contents;
  platform::can::CompressedFile reader;
  contents.opened = reader.OpenRead(path.c_str()) == 0;
  if (!contents.opened) return contents;
  contents.header = reader.Header();
  std::map<uint32_t, std::string> names;
  platform::can::VeskRecord record;
  while ((contents.end = reader.ReadRecord(record)) == 1) {
    if (record.IsFrame()) {
      contents.records.push_back({true, (record.Tag() & platform::can::kVeskFdFlag) != 0, record.FrameId(), "",
                                  std::vector<uint8_t>(record.data.begin(), record.data.begin() + record.DataBytes()),
                                  record.OffsetUs()});
    } else if (record.Kind() == platform::can::kVeskKindName) {
      const std::string name(reinterpret_cast<const char*>(record.data.data()), record.UserLength());
      names[record.Index()] = name;
      contents.names.push_back(name);
    } else if (record.Kind() == platform::can::kVeskKindValue) {
      contents.records.push_back({false, false, 0, names[record.Index()],
                                  std::vector<uint8_t>(record.data.begin(), record.data.begin() + record.UserLength()),
                                  record.OffsetUs()});
    }
  }
  reader.CloseReader();
  return contents;
}

}  // namespace qorv::tarvane::testing
