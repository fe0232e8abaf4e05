// A vesk file of arbitrary bytes, opened and read to its end the way the
// replay engine loads one: a first reader for the header's API level, then a
// second reader for the records until the data ends. The engine itself is not
// started (it would start its thread); its reader is driven directly.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "logger/compressed_file.hpp"
#include "logger/vesk_code_tables.hpp"
#include "logger/vesk_format.hpp"

namespace can = qorv::tarvane::platform::can;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qorv::fuzz::MemoryFile file;
  static const bool tables = (can::BuildVeskCodeTables(), true);
  (void)tables;
  const std::string& path = file.Write(data, size);

  {
    can::CompressedFile probe;
    if (probe.OpenRead(path.c_str()) != 0) {
      if (probe.IsOpen()) __builtin_trap();  // a failed open leaves no file behind
      if (size >= can::kVeskHeaderBytes && data[71] == can::kVeskCodeVersion) __builtin_trap();
      return 0;
    }
    if (size < can::kVeskHeaderBytes) __builtin_trap();  // a header needs its 80 bytes
    const uint8_t compliancy = probe.Header().apiCompliancy;
    probe.CloseReader();
    if (probe.IsOpen()) __builtin_trap();
    if (compliancy != 13) return 0;  // the engine refuses other API levels
  }

  can::CompressedFile reader;
  if (reader.OpenRead(path.c_str()) != 0) __builtin_trap();  // the same bytes opened a moment ago
  errno = 0;
  can::VeskRecord record;
  int result;
  size_t records = 0;
  while ((result = reader.ReadRecord(record)) > 0) {
    if (result != 1) __builtin_trap();
    // Every record takes at least its 9 head bytes, each at least one bit.
    if (++records > (size - can::kVeskHeaderBytes) * 8 / can::kVeskRecordHeadBytes) __builtin_trap();
    if (record.DataBytes() > can::kVeskMaxRecordData) __builtin_trap();
    if (record.OffsetUs() > can::kVeskMaxOffsetUs) __builtin_trap();
  }
  if (result != 0 && result != -1) __builtin_trap();
  // Once the data has ended, it stays ended.
  if (reader.ReadRecord(record) != 0) __builtin_trap();
  if ((reader.Flags() & (can::CompressedFile::kFlagEnd | can::CompressedFile::kFlagBadCode |
                         can::CompressedFile::kFlagIoError)) == 0) {
    __builtin_trap();  // the reader stopped without a reason
  }
  reader.CloseReader();
  if (reader.IsOpen()) __builtin_trap();
  return 0;
}
