// The vesk writer read back by the vesk reader: a log session queues frames
// and user signals built from the input, in one or more write passes, into a
// file on tmpfs; the reader must give back every frame and every user signal
// as the format keeps it:
//  - a frame: id & 0x1FFFFFFF, the bus's CAN FD flag, the offset from the
//    session's base (the first record's time floored to a second, where a
//    user signal dated after now or at 0 gives now's time instead; 0 for a
//    time before it), its first min(len, 64) bytes, then zero bytes up to its
//    length code's byte count;
//  - a user signal: its name (the first 64 bytes) before the first value of
//    that name, its units (the first 64 bytes, when not empty) right after
//    the name, the value with type & 0x3F, the offset and min(length, 64)
//    bytes; one index per name, one name per index.
// Within one write pass the frames come first, then the user signals. The
// records' times and now stay within one file's offsets, so the session
// writes one file.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/time_source.hpp"
#include "logger/can_logger.hpp"
#include "logger/compressed_file.hpp"
#include "logger/log_session.hpp"
#include "logger/vesk_code_tables.hpp"
#include "logger/vesk_format.hpp"
#include "tests/support/core_instruments.hpp"

namespace can = qorv::tarvane::platform::can;

namespace {

constexpr uint64_t kUsPerSecond = 1'000'000;
constexpr int64_t kStartSec = 1'800'000'000;  // the file's name and header time
constexpr uint8_t kUnusedByte = 0xEE;         // frame bytes beyond len: never written

// What one record of the file must read back as.
struct Expected {
  uint32_t tag = 0;  // frames: the whole tag; user records: kind, type and the name's key
  bool frame = false;
  uint32_t kind = 0;
  std::string nameKey;  // user records: the name as the writer keys it
  uint64_t timeUs = 0;  // 0 for name and units records
  std::vector<uint8_t> data;
};

// A directory of its own for each input on tmpfs, removed with its file once
// the input passed (a failing input leaves both behind).
std::string MakeLogDirectory() {
  char pattern[] = "/dev/shm/fuzz-vesk-round-trip-XXXXXX";
  if (mkdtemp(pattern) == nullptr) __builtin_trap();
  return pattern;
}

std::string Cut(const std::string& text) { return text.substr(0, std::min<size_t>(text.size(), 64)); }

// The library's clock while an input runs: the session dates user signals
// against it.
uint64_t clockUs = 0;
int64_t FuzzClock() { return static_cast<int64_t>(clockUs * 1000); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    can::BuildVeskCodeTables();
    can::testing::SetLogSessionWallClock([] { return kStartSec; });
    qorv::tarvane6::utils::InstallTimeSource(&FuzzClock);
    return true;
  }();
  (void)ready;
  const std::string directory = MakeLogDirectory();

  FuzzedDataProvider in(data, size);
  const uint8_t fdFlag = in.ConsumeBool() ? 1 : 0;
  // Every time, now's too, lies from a whole second to the last offset a file
  // holds past it, so that no time lies beyond the offsets from the base (and
  // now in nanoseconds fits the clock's 64 bits).
  const uint64_t second = in.ConsumeIntegralInRange<uint64_t>(0, uint64_t{1} << 33) * kUsPerSecond;
  auto consumeTime = [&] { return second + in.ConsumeIntegralInRange<uint64_t>(0, can::kVeskMaxOffsetUs); };
  clockUs = consumeTime();

  std::vector<Expected> expected;
  std::vector<std::string> names;  // names used so far, to pick again
  std::map<std::string, bool> namedInFile;
  std::string filePath;
  {
    can::LogSession session(directory, "fuzz", fdFlag, nullptr);
    std::vector<Expected> passFrames, passUsers;
    auto writePass = [&] {
      session.WritePending();
      if (!session.IsFileOpen()) __builtin_trap();
      if (filePath.empty()) filePath = directory + "/" + session.FileStem() + ".vesk";
      expected.insert(expected.end(), passFrames.begin(), passFrames.end());
      expected.insert(expected.end(), passUsers.begin(), passUsers.end());
      passFrames.clear();
      passUsers.clear();
    };
    for (int op = 0; op < 256 && in.remaining_bytes() > 0; ++op) {
      switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
        case 1: {
          can::canframe_t frame{};
          frame.arbId = in.ConsumeIntegral<uint32_t>();
          frame.hwTimestampUs = consumeTime();
          frame.swTimestampUs = in.ConsumeIntegral<uint64_t>();
          frame.len = in.ConsumeBool() ? can::kVeskLengthCodeBytes[in.ConsumeIntegralInRange(0, 15)]
                                       : in.ConsumeIntegral<uint8_t>();
          frame.flags = in.ConsumeIntegral<uint32_t>();
          const size_t length = std::min<size_t>(frame.len, 64);
          std::memset(frame.data, kUnusedByte, sizeof frame.data);
          const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(length);
          if (!bytes.empty()) std::memcpy(frame.data, bytes.data(), bytes.size());
          std::memset(frame.data + bytes.size(), 0, length - bytes.size());
          session.QueueFrames(&frame, 1);
          Expected e;
          e.frame = true;
          e.tag = uint32_t{fdFlag} << 30 | can::kVeskFrameMarker | (frame.arbId & can::kVeskIdMask);
          e.timeUs = frame.hwTimestampUs;
          e.data.assign(frame.data, frame.data + length);
          e.data.resize(can::kVeskLengthCodeBytes[can::VeskLengthCode(static_cast<uint8_t>(length))], 0);
          passFrames.push_back(std::move(e));
          break;
        }
        case 2:
        case 3: {
          can::UserSignalRecord record;
          if (!names.empty() && in.ConsumeBool()) {
            record.name = names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
          } else {
            record.name = in.ConsumeRandomLengthString(80);
            names.push_back(record.name);
          }
          record.units = in.ConsumeRandomLengthString(80);
          record.type = static_cast<can::UserDataType>(in.ConsumeIntegral<int32_t>());
          record.timestampUs = consumeTime();
          record.length = in.ConsumeIntegralInRange<uint8_t>(0, 70);
          const size_t length = std::min<size_t>(record.length, 64);
          const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(length);
          if (!bytes.empty()) std::memcpy(record.data.data(), bytes.data(), bytes.size());
          if (session.QueueUserSignal(record) != 0) __builtin_trap();  // far below the name limit
          const uint32_t type = static_cast<uint32_t>(record.type) & 0x3F;
          if (!namedInFile[record.name]) {
            namedInFile[record.name] = true;
            const std::string name = Cut(record.name);
            passUsers.push_back({type << 18, false, can::kVeskKindName, record.name, 0,
                                 std::vector<uint8_t>(name.begin(), name.end())});
            if (!record.units.empty()) {
              const std::string units = Cut(record.units);
              passUsers.push_back({type << 18, false, can::kVeskKindUnits, record.name, 0,
                                   std::vector<uint8_t>(units.begin(), units.end())});
            }
          }
          std::vector<uint8_t> value(record.data.begin(), record.data.begin() + length);
          passUsers.push_back({type << 18, false, can::kVeskKindValue, record.name, record.timestampUs, value});
          break;
        }
        default:
          writePass();
      }
    }
    writePass();
  }  // the session closes its file

  // The base: the first record's time in the file, floored to a second; a
  // user signal dated after now or at 0 gives now's time (one dated before
  // now is within the offsets of it here).
  uint64_t base = 0;
  for (const Expected& e : expected) {
    if (e.frame || e.kind == can::kVeskKindValue) {
      const bool nearNow = e.frame || (e.timeUs > 0 && e.timeUs <= clockUs);
      base = (nearNow ? e.timeUs : clockUs) / kUsPerSecond * kUsPerSecond;
      break;
    }
  }

  can::CompressedFile reader;
  if (reader.OpenRead(filePath.c_str()) != 0) __builtin_trap();
  const can::VeskFileHeader& header = reader.Header();
  if (header.apiCompliancy != 13 || header.codeVersion != can::kVeskCodeVersion ||
      header.startTimeSec != kStartSec || header.adapterText[0] != 0 || header.firmwareText[0] != 0) {
    __builtin_trap();
  }
  std::map<std::string, uint32_t> indexOfName;
  std::map<uint32_t, std::string> nameOfIndex;
  can::VeskRecord record;
  for (const Expected& e : expected) {
    if (reader.ReadRecord(record) != 1) __builtin_trap();  // a record went missing
    const uint64_t offset = e.timeUs > base ? e.timeUs - base : 0;
    if (record.OffsetUs() != offset) __builtin_trap();
    const uint8_t* bytes = record.data.data();
    if (e.frame) {
      if (!record.IsFrame() || record.Tag() != e.tag || record.DataBytes() != e.data.size()) __builtin_trap();
    } else {
      if (record.IsFrame() || record.Kind() != e.kind || record.Type() != e.tag >> 18) __builtin_trap();
      if (record.UserLength() != e.data.size()) __builtin_trap();
      if ((record.Tag() & can::kVeskUserMarker) != can::kVeskUserMarker || (record.Tag() & 0x10000000u) != 0) {
        __builtin_trap();
      }
      // One index per name and one name per index.
      const uint32_t index = record.Index();
      if (index == 0) __builtin_trap();
      const auto [byName, newName] = indexOfName.try_emplace(e.nameKey, index);
      const auto [byIndex, newIndex] = nameOfIndex.try_emplace(index, e.nameKey);
      if (byName->second != index || byIndex->second != e.nameKey) __builtin_trap();
      if (newName != (e.kind == can::kVeskKindName)) __builtin_trap();  // the name comes first, once
      // The data bytes beyond the length are zero.
      for (size_t j = e.data.size(); j < record.DataBytes(); ++j) {
        if (bytes[j] != 0) __builtin_trap();
      }
    }
    if (!std::equal(e.data.begin(), e.data.end(), bytes)) __builtin_trap();
  }
  if (reader.ReadRecord(record) != 0) __builtin_trap();  // no record more
  if (reader.Flags() != can::CompressedFile::kFlagEnd) __builtin_trap();  // ended at the end code
  reader.CloseReader();
  if (unlink(filePath.c_str()) != 0 || rmdir(directory.c_str()) != 0) __builtin_trap();
  return 0;
}
