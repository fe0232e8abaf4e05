// Vesk files for the replay tests: written by a log session from frames and
// user signals at exact times, or record by record for layouts a log session
// never writes (a value before its name, two names for one index).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "logger/can_logger.hpp"
#include "logger/compressed_file.hpp"
#include "logger/log_session.hpp"
#include "logger/vesk_code_tables.hpp"
#include "logger/vesk_format.hpp"
#include "tests/support/temp_dir.hpp"

namespace qorv::tarvane::testing {

using platform::can::canframe_t;
using platform::can::UserDataType;
using platform::can::UserSignalRecord;

inline canframe_t Frame(uint32_t id, uint64_t timeUs, std::vector<uint8_t> data) {
  canframe_t frame{};
  frame.arbId = id;
  frame.hwTimestampUs = timeUs;
  frame.swTimestampUs = timeUs;
  frame.len = static_cast<uint8_t>(data.size());
  if (!data.empty()) std::memcpy(frame.data, data.data(), data.size());
  return frame;
}

struct UserSample {
  std::string name;
  std::string units;
  UserDataType type = UserDataType::Raw;
  uint64_t timeUs = 0;
  std::vector<uint8_t> value;
};

// A log session's file in its own directory under `dir`: the frames first,
// then the user signals, as one write pass writes them. `fdFlag` 0 writes
// frames of a classic bus.
inline std::string WriteLog(const TempDir& dir, const std::vector<canframe_t>& frames,
                            const std::vector<UserSample>& samples, uint8_t fdFlag = 1) {
  static int files = 0;
  const std::filesystem::path where = dir.Path() / ("log" + std::to_string(++files));
  std::filesystem::create_directories(where);
  std::string path;
  {
    platform::can::LogSession session(where.string(), "can0", fdFlag, nullptr);
    if (!frames.empty()) session.QueueFrames(frames.data(), static_cast<uint32_t>(frames.size()));
    for (const UserSample& sample : samples) {
      UserSignalRecord record;
      record.name = sample.name;
      record.units = sample.units;
      record.type = sample.type;
      record.timestampUs = sample.timeUs;
      record.length = static_cast<uint8_t>(sample.value.size());
      if (!sample.value.empty()) std::memcpy(record.data.data(), sample.value.data(), sample.value.size());
      session.QueueUserSignal(record);
    }
    session.WritePending();
    path = (where / (session.FileStem() + ".vesk")).string();
  }
  return path;
}

// One record as it lies in the file, before the delta coding.
struct RawRecord {
  uint32_t tag = 0;
  uint64_t offsetUs = 0;
  std::vector<uint8_t> data;  // at most 64 bytes; padded to its length code
};

inline RawRecord NameRecord(uint32_t index, const std::string& name, UserDataType type = UserDataType::Double) {
  using namespace platform::can;
  return {kVeskUserMarker | VeskUserKey(kVeskKindName, static_cast<uint32_t>(type), name.size(), index), 0,
          std::vector<uint8_t>(name.begin(), name.end())};
}
inline RawRecord UnitsRecord(uint32_t index, const std::string& units, UserDataType type = UserDataType::Double) {
  using namespace platform::can;
  return {kVeskUserMarker | VeskUserKey(kVeskKindUnits, static_cast<uint32_t>(type), units.size(), index), 0,
          std::vector<uint8_t>(units.begin(), units.end())};
}
inline RawRecord ValueRecord(uint32_t index, uint64_t offsetUs, std::vector<uint8_t> value,
                             UserDataType type = UserDataType::Double) {
  using namespace platform::can;
  return {kVeskUserMarker | VeskUserKey(kVeskKindValue, static_cast<uint32_t>(type), value.size(), index), offsetUs,
          std::move(value)};
}
inline RawRecord FrameRecord(uint32_t id, uint64_t offsetUs, std::vector<uint8_t> data, bool fd = true) {
  using namespace platform::can;
  return {(fd ? kVeskFdFlag : 0) | kVeskFrameMarker | (id & kVeskIdMask), offsetUs, std::move(data)};
}

// Writes the records with the prefix code and the delta coding a reader
// undoes; the header carries `apiCompliancy` and `codeVersion`.
inline void WriteRaw(const std::string& path, const std::vector<RawRecord>& records, uint8_t apiCompliancy = 13,
                     uint8_t codeVersion = 0) {
  using namespace platform::can;
  BuildVeskCodeTables();
  CompressedFile file;
  file.Open(path.c_str(), "wb");
  file.SetEncodeTable(GetVeskEncodeTables().Find(0));
  VeskFileHeader header{};
  header.apiCompliancy = apiCompliancy;
  header.codeVersion = codeVersion;
  file.Write(&header, sizeof header, 1);
  file.SetCompress(true);
  std::map<uint32_t, std::vector<uint8_t>> previous;  // by the reader's key, padded
  for (const RawRecord& record : records) {
    const uint8_t code = VeskLengthCode(static_cast<uint8_t>(record.data.size()));
    std::vector<uint8_t> padded = record.data;
    padded.resize(kVeskLengthCodeBytes[code], 0);
    const uint32_t key = ((record.tag >> 2) & 0x20000000u) | (record.tag & 0x1FFFFFFFu);
    std::vector<uint8_t> stored = padded;
    const auto reference = previous.find(key);
    if (reference != previous.end()) {
      for (size_t j = 0; j < stored.size() && j < reference->second.size(); ++j) {
        stored[j] = static_cast<uint8_t>(stored[j] - reference->second[j]);
      }
    }
    previous[key] = padded;
    uint8_t head[kVeskRecordHeadBytes];
    const uint32_t low = static_cast<uint32_t>(record.offsetUs);
    std::memcpy(head, &record.tag, 4);
    std::memcpy(head + 4, &low, 4);
    head[8] = static_cast<uint8_t>(code << 4 | ((record.offsetUs >> 32) & 0xF));
    file.Write(head, sizeof head, 1);
    if (!stored.empty()) file.Write(stored.data(), 1, stored.size());
  }
  file.Close();
}

}  // namespace qorv::tarvane::testing
