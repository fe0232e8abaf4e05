// Log sessions checked at their files: the header, the records and their
// bytes, the delta coding as the reader undoes it, the bounded queues, the
// file names and directories, the change of file, and the messages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/os/free_space.hpp"
#include "logger/compressed_file.hpp"
#include "logger/log_session.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/core_instruments.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_clock.hpp"
#include "tests/support/vesk_files.hpp"

namespace {

using namespace qorv::tarvane::platform::can;
using qorv::tarvane::StatusCode;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::FileBytes;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::TempDir;
using qorv::tarvane::testing::TestClock;
using qorv::tarvane::testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// Queues frames and user signals on a LogSession, lets write passes carry them to disk, and reads
// the vesk files back to compare records, bytes and names. Queue calls hold records in memory;
// WritePending opens a file when none is open and writes them; Close or destruction ends the file
// with its end code, so most cases finish the session before reading. The wall clock, the test
// clock, the time zone and the free-space answer are set by the tests, which makes file names,
// offsets, message limits and pruning repeatable. Cases that need a fresh process or change its
// limits run a DISABLED_ test in a child.
constexpr int64_t kStart = 1740145510;  // 2025-02-21 13:45:10 UTC
// A global, because the clock hook is a plain function pointer and can carry no state. SetUp puts
// it back to kStart.
int64_t g_wallSeconds = kStart;
int64_t WallClock() { return g_wallSeconds; }

// Builds the fixed-size record with two texts at fixed offsets. It starts as zeros and each copy
// stops one byte short of its field, so both texts end in a NUL however long the arguments are.
Bytes AdapterRecord(const std::string& adapter, const std::string& firmware = "") {
  Bytes record(kAdapterRecordBytes, 0);
  std::memcpy(record.data(), adapter.data(), std::min(adapter.size(), kAdapterTextMaxBytes - 1));
  std::memcpy(record.data() + kFirmwareTextOffset, firmware.data(),
              std::min(firmware.size(), kAdapterRecordBytes - kFirmwareTextOffset - 1));
  return record;
}

// The length is a plain byte count, not a CAN FD length code, so tests can pass lengths such as 9
// or 10 that no code stands for. The data must fit the frame's array; nothing here checks it.
canframe_t Frame(uint32_t id, const Bytes& data, uint64_t timeUs) {
  canframe_t frame{};
  frame.arbId = id;
  frame.hwTimestampUs = timeUs;
  frame.swTimestampUs = timeUs + 7;  // the logger records the adapter's stamp
  frame.len = static_cast<uint8_t>(data.size());
  std::memcpy(frame.data, data.data(), data.size());
  frame.flags = 3;
  return frame;
}

// The value must fit the record's data array, 64 bytes being the longest used here. The name's
// index is not set: the session gives it when the record is queued.
UserSignalRecord Signal(const std::string& name, const std::string& units, UserDataType type, const Bytes& value,
                        uint64_t timeUs) {
  UserSignalRecord record;
  record.name = name;
  record.units = units;
  record.type = type;
  record.timestampUs = timeUs;
  record.length = static_cast<uint8_t>(value.size());
  std::memcpy(record.data.data(), value.data(), value.size());
  return record;
}

// Copies the double in the machine's own byte order, the form in which a caller would hand it
// over.
Bytes DoubleBytes(double value) {
  Bytes bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// Distinct neighbouring bytes make a shifted or padded read visible: Counting(3, 0x10) gives 0x10,
// 0x11, 0x12. Values wrap past 255.
Bytes Counting(size_t n, uint8_t from) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(from + i);
  return bytes;
}

// A file as the reader gives it.
struct ReadFile {
  // Stays -1 until the reader has answered; 0 means the header was accepted.
  int opened = -1;
  VeskFileHeader header{};
  std::vector<VeskRecord> records;
  int last = 1;  // ReadRecord's answer that ended the reading
  uint32_t flags = 0;

  std::vector<VeskRecord> Frames() const {
    std::vector<VeskRecord> out;
    for (const VeskRecord& r : records) {
      if (r.IsFrame()) out.push_back(r);
    }
    return out;
  }
  // Frames are left out before the kind is compared, since the kind is a field of user-signal
  // records.
  std::vector<VeskRecord> OfKind(uint32_t kind) const {
    std::vector<VeskRecord> out;
    for (const VeskRecord& r : records) {
      if (!r.IsFrame() && r.Kind() == kind) out.push_back(r);
    }
    return out;
  }
};

// Reads until ReadRecord answers something other than 1. When the file does not open, last keeps
// its initial 1, so a test that expects last to be 0 fails instead of passing on an empty list.
ReadFile Read(const std::string& path) {
  ReadFile file;
  CompressedFile reader;
  file.opened = reader.OpenRead(path.c_str());
  if (file.opened != 0) return file;
  file.header = reader.Header();
  VeskRecord record;
  while ((file.last = reader.ReadRecord(record)) == 1) file.records.push_back(record);
  file.flags = reader.Flags();
  reader.CloseReader();
  return file;
}

// Takes n from the caller and not from the record, so padding can be looked at too. n must not
// exceed the record's data array.
Bytes DataOf(const VeskRecord& record, size_t n) { return Bytes(record.data.begin(), record.data.begin() + n); }

// The search for a NUL is bounded by the user length because a text of the full 64 bytes has no
// terminator.
std::string TextOf(const VeskRecord& record) {
  const size_t n = record.UserLength();
  return std::string(reinterpret_cast<const char*>(record.data.data()), strnlen(reinterpret_cast<const char*>(record.data.data()), n));
}

// Gives a case its own directory and fixed clocks. Members are rebuilt for each test, while the
// code tables and the time zone are set per suite and stay for the process.
class LogSessionTest : public ::testing::Test {
 protected:
  // The code tables must exist before a session can open a file. UTC makes kStart read as 13-45-10
  // in file names wherever the test runs. DiskSpaceTest inherits this function, so it may run more
  // than once in a process.
  static void SetUpTestSuite() {
    BuildVeskCodeTables();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The time is reset before the hook goes in, as an earlier case may have moved it.
  void SetUp() override {
    g_wallSeconds = kStart;
    qorv::tarvane::platform::can::testing::SetLogSessionWallClock(&WallClock);
  }
  void TearDown() override { qorv::tarvane::platform::can::testing::SetLogSessionWallClock(nullptr); }

  // An empty directory here means the test's own, so the "./logs" default cannot be reached
  // through this helper. The adapter record is often a temporary that is gone when this returns:
  // the session has to take what it needs from it while being constructed.
  std::unique_ptr<LogSession> Session(const std::string& bus = "can0", const Bytes& record = AdapterRecord("Simulation"),
                                      const std::string& directory = "") {
    return std::make_unique<LogSession>(directory.empty() ? dir_.Path().string() : directory, bus, 1,
                                        record.data());
  }

  // Every vesk file of the directory, by name.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      if (entry.path().extension() == ".vesk") out.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. In sorted order a plain name comes before its suffixed one,
    // as '.' sorts before '_', so files of the same second come out as plain, then _1.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Expects exactly one file but cannot abort the test from a function that returns a value; with
  // none it returns an empty path.
  std::string OnlyFile() const {
    const std::vector<std::string> files = Files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : dir_.File(files.front());
  }
  // The bytes after the raw header, still compressed. A file shorter than the header gives an
  // empty body.
  Bytes Body(const std::string& path) const {
    const Bytes bytes = FileBytes(path);
    return bytes.size() < kVeskHeaderBytes ? Bytes{} : Bytes(bytes.begin() + kVeskHeaderBytes, bytes.end());
  }

  // The time behind the message limits, the once-a-second prune and the check for samples dated
  // far from now. Tests move it by hand, apart from the wall clock that names the files.
  TestClock clock_;
  TempDir dir_{"tarvane-log-session"};
};

// The session sits in an inner block, so its destructor has closed the file before the bytes are
// read.
TEST_F(LogSessionTest, HeaderCarriesTheAdapterTextsApiCompliancyCodeVersionAndStartTime) {
  {
    auto session = Session();
    ASSERT_EQ(session->Open(), 0);
  }
  Bytes bytes = FileBytes(OnlyFile());
  // With no records the body is two bytes: the 11-bit end code and 5 zero bits to fill the second
  // byte.
  ASSERT_EQ(bytes.size(), kVeskHeaderBytes + 2);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "Simulation");
  EXPECT_TRUE(std::all_of(bytes.begin() + 10, bytes.begin() + 70, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(bytes[70], 0x0D);
  EXPECT_EQ(bytes[71], 0x00);
  int64_t start = 0;
  // The start time is little-endian, so it is put together from byte 79 down to byte 72.
  for (int i = 7; i >= 0; --i) start = start << 8 | bytes[72 + static_cast<size_t>(i)];
  EXPECT_EQ(start, kStart);
  EXPECT_EQ(Bytes(bytes.begin() + 80, bytes.end()), (Bytes{0xC0, 0x00}));  // no records: the end code
  // Without this the next session, opened in the same second, would get a suffixed name and
  // OnlyFile would find two files.
  std::filesystem::remove(OnlyFile());

  // A 70-byte adapter text keeps 64 bytes with no NUL; the firmware text keeps 6.
  const std::string adapter(70, 'A');
  {
    auto session = Session("can0", AdapterRecord(adapter, "1.2.3.4.5"));
    // The session keeps the whole firmware text; only the header's field cuts it to six bytes.
    EXPECT_EQ(session->FirmwareText(), "1.2.3.4.5");
    ASSERT_EQ(session->Open(), 0);
  }
  bytes = FileBytes(OnlyFile());
  ASSERT_GE(bytes.size(), kVeskHeaderBytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 64), adapter.substr(0, 64));
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 70), "1.2.3.");
}

// Fixes the compressed bytes themselves, then reads them back. A change made to both the writer
// and the reader would pass a round trip but fail here.
TEST_F(LogSessionTest, WorkedVectorsGiveTheirBodies) {
  const Bytes frameData = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // The base is the first record's time cut to whole seconds: 5'004'660 gives base 5'000'000 and
  // offset 4660, which is 0x1234.
  const canframe_t frame = Frame(0x123, frameData, 5'004'660);
  const struct {
    const char* name;
    std::vector<canframe_t> frames;
    std::vector<UserSignalRecord> signals;
    Bytes body;
  } cases[] = {
      {"one frame",
       {frame},
       {},
       {0xe4, 0x6a, 0xb9, 0x08, 0xa2, 0xcc, 0x00, 0xae, 0xc9, 0xc1, 0x49, 0x48, 0xac, 0x20, 0x83, 0x40, 0x27, 0x30,
        0x00}},
      {"the same frame twice",
       {frame, frame},
       {},
       {0xe4, 0x6a, 0xb9, 0x08, 0xa2, 0xcc, 0x00, 0xae, 0xc9, 0xc1, 0x49, 0x48, 0xac,
        0x20, 0x83, 0x40, 0x27, 0xb9, 0x5a, 0x2e, 0x82, 0x28, 0x33, 0xe0, 0x1f, 0x18}},
      {"a double with units",
       {},
       {Signal("Speed", "m/s", UserDataType::Double, DoubleBytes(1.5), 7'000'016)},
       {0x9a, 0xec, 0x48, 0x38, 0x7f, 0xd9, 0x71, 0x93, 0x08, 0x12, 0x48, 0x78, 0xd1, 0x14, 0x43, 0x42, 0xc6,
        0x2b, 0x06, 0x3d, 0x61, 0xd0, 0x68, 0x00, 0x24, 0x62, 0x90, 0x1c, 0xf0, 0x73, 0x10, 0x07, 0x0c}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto session = Session();
      if (!c.frames.empty()) session->QueueFrames(c.frames.data(), static_cast<uint32_t>(c.frames.size()));
      for (const UserSignalRecord& s : c.signals) ASSERT_EQ(session->QueueUserSignal(s), 0);
      session->WritePending();
    }  // the last pass writes nothing; the file closes
    const std::string path = OnlyFile();
    // A repeated frame is cheap: its data is stored as differences, here eight zeros, and a zero
    // byte takes one bit. The body grows from 19 to 26 bytes for 17 more raw bytes.
    EXPECT_EQ(Body(path), c.body);
    const ReadFile read = Read(path);
    EXPECT_EQ(read.last, 0);
    if (c.frames.size() == 2) {
      ASSERT_EQ(read.records.size(), 2u);
      EXPECT_EQ(DataOf(read.records[1], 8), frameData);  // the zero deltas undone
      EXPECT_EQ(read.records[1].OffsetUs(), 0x1234u);
    }
    if (!c.signals.empty()) {
      // The first use of a name writes three records: the name, its units and then the value.
      ASSERT_EQ(read.records.size(), 3u);
      // Bits 12 to 17 of a tag hold the length and the low bits the name's index: 0xE1105001 has
      // length 5 for "Speed" and index 1, the units tag has 3 for "m/s", and the value tag has 8
      // for the double.
      EXPECT_EQ(read.records[0].Tag(), 0xE1105001u);
      EXPECT_EQ(read.records[1].Tag(), 0xE2103001u);
      EXPECT_EQ(read.records[2].Tag(), 0xE0108001u);
      EXPECT_EQ(read.records[2].OffsetUs(), 16u);
    }
    // Frees the name for the next case, which opens its file at the same wall-clock second.
    std::filesystem::remove(path);
  }
}

// Covers data that does not fill its length code, data of the largest size, and ids that differ
// above the 29 bits a frame record keeps.
TEST_F(LogSessionTest, LengthsFillTheirCodes) {
  const Bytes ten = Counting(10, 1);
  const Bytes sixtyFour = Counting(64, 1);
  const Bytes frameA = Counting(8, 0x10);
  const Bytes frameB = Counting(8, 0x90);
  {
    auto session = Session();
    // 0x20000123 has bit 29 set, so its record carries the id 0x123, the same as the frame before
    // it. The writer and the reader must both find the reference by the cut id, or the differences
    // are undone against the wrong data.
    const canframe_t frames[] = {Frame(0x7F, ten, 2'000'000), Frame(0x123, frameA, 2'000'001),
                                 Frame(0x20000123, frameB, 2'000'002)};
    session->QueueFrames(frames, 3);
    ASSERT_EQ(session->QueueUserSignal(Signal("Big", "", UserDataType::Raw, sixtyFour, 2'000'003)), 0);
    ASSERT_EQ(session->QueueUserSignal(Signal("Ten", "", UserDataType::Raw, ten, 2'000'004)), 0);
    // The name is 70 characters long and only 64 fit a record; the longer name is cut and the
    // signal still accepted.
    ASSERT_EQ(session->QueueUserSignal(Signal(std::string(70, 'n'), "", UserDataType::Boolean, {1}, 2'000'005)), 0);
    session->WritePending();
  }
  const ReadFile read = Read(OnlyFile());
  ASSERT_EQ(read.last, 0);
  const std::vector<VeskRecord> frames = read.Frames();
  ASSERT_EQ(frames.size(), 3u);
  // A 10-byte frame: code 9, its 10 bytes and 2 zero bytes; read back as 12.
  EXPECT_EQ(frames[0].LengthCode(), 9);
  EXPECT_EQ(frames[0].DataBytes(), 12);
  EXPECT_EQ(DataOf(frames[0], 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
  // Frames whose ids differ only above bit 28 share one reference and decode
  // to their own bytes.
  EXPECT_EQ(frames[1].FrameId(), 0x123u);
  EXPECT_EQ(DataOf(frames[1], 8), frameA);
  EXPECT_EQ(frames[2].FrameId(), 0x123u);
  EXPECT_EQ(DataOf(frames[2], 8), frameB);

  const std::vector<VeskRecord> values = read.OfKind(kVeskKindValue);
  ASSERT_EQ(values.size(), 3u);
  // The length field has six bits, so 64 wraps to 0. The length code 15 is what tells a full
  // record from an empty one.
  EXPECT_EQ((values[0].Tag() >> 12) & 0x3F, 0u);  // 64 bytes: length field 0, code 15
  EXPECT_EQ(values[0].LengthCode(), 15);
  EXPECT_EQ(values[0].UserLength(), 64);
  EXPECT_EQ(DataOf(values[0], 64), sixtyFour);
  EXPECT_EQ(values[1].LengthCode(), 9);
  // Code 9 stands for 12 bytes, so the user length is what says that only 10 of them belong to the
  // value.
  EXPECT_EQ(values[1].UserLength(), 10);
  EXPECT_EQ(DataOf(values[1], 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
  const std::vector<VeskRecord> names = read.OfKind(kVeskKindName);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2].LengthCode(), 15);
  EXPECT_EQ(TextOf(names[2]), std::string(64, 'n'));
}

// Frames of one id whose lengths are not CAN FD lengths: each reads back as
// its own bytes with zero padding up to its code's byte count, also after a
// longer frame of the id and before a frame that fills its code.
TEST_F(LogSessionTest, PaddedFramesOfOneIdReadBackAsTheirOwnBytes) {
  // Lengths 12 and 9 share code 9, and 16 is code 10. The order steps down, up, past the code and
  // down again, so the bytes beyond a shorter frame are compared with what a longer one left
  // there.
  const Bytes twelve = Counting(12, 0x21);
  const Bytes nine = Counting(9, 0x41);
  const Bytes sixteen = Counting(16, 0x61);
  {
    auto session = Session();
    const canframe_t frames[] = {Frame(0x55, twelve, 2'000'000), Frame(0x55, nine, 2'000'001),
                                 Frame(0x55, twelve, 2'000'002), Frame(0x55, sixteen, 2'000'003),
                                 Frame(0x55, nine, 2'000'004)};
    session->QueueFrames(frames, 5);
    session->WritePending();
  }
  const ReadFile read = Read(OnlyFile());
  ASSERT_EQ(read.last, 0);
  const std::vector<VeskRecord> frames = read.Frames();
  ASSERT_EQ(frames.size(), 5u);
  Bytes nineRead = nine;
  // The nine bytes come back as twelve. Bytes left over from the 12-byte frame would show as 0x2A,
  // 0x2B and 0x2C in place of the three zeros.
  nineRead.resize(12, 0);
  EXPECT_EQ(DataOf(frames[0], 12), twelve);
  EXPECT_EQ(DataOf(frames[1], 12), nineRead);
  EXPECT_EQ(DataOf(frames[2], 12), twelve);
  // Four of these bytes lie beyond what the earlier 12-byte frames of this id filled.
  EXPECT_EQ(DataOf(frames[3], 16), sixteen);
  EXPECT_EQ(DataOf(frames[4], 12), nineRead);
}

// Runs four passes into one file, then a second file from the same session. It shows what carries
// over, which is the time base, and what starts again, which is the frame references and the name
// indices.
TEST_F(LogSessionTest, RoundTripOverPassesAndFiles) {
  const uint64_t t0 = 12'345'678;  // base 12 s
  auto session = Session();
  struct Sent {
    uint32_t id;
    Bytes data;
    uint64_t time;
  };
  std::vector<Sent> sent;
  for (int pass = 0; pass < 4; ++pass) {
    for (int k = 0; k < 3; ++k) {
      // Three ids are interleaved, one of them above the 11-bit range and with 64 data bytes, so a
      // reference kept for the wrong id would spoil the data read back.
      const uint32_t id = k == 0 ? 0x123 : k == 1 ? 0x15041C32 : 0x7FF;
      // The start value changes with the pass, so differences to the previous frame of the same id
      // are not zero.
      const Bytes data = Counting(k == 1 ? 64 : 8, static_cast<uint8_t>(pass * 3 + k * 17));
      const uint64_t time = t0 + static_cast<uint64_t>(pass * 1000 + k);
      const canframe_t frame = Frame(id, data, time);
      session->QueueFrames(&frame, 1);
      sent.push_back({id, data, time});
    }
    ASSERT_EQ(session->QueueUserSignal(
                  Signal("Speed", "m/s", UserDataType::Double, DoubleBytes(pass * 0.5), t0 + pass * 1000 + 5)),
              0);
    const std::string text = "state " + std::to_string(pass);
    ASSERT_EQ(session->QueueUserSignal(Signal("Mode", "", UserDataType::String, Bytes(text.begin(), text.end()),
                                              t0 + pass * 1000 + 6)),
              0);
    session->WritePending();
  }
  // The path has to be taken before Close, which empties the stem.
  const std::string first = dir_.File(session->FileStem() + ".vesk");
  session->Close();
  EXPECT_EQ(session->FileStem(), "");

  const ReadFile read = Read(first);
  ASSERT_EQ(read.last, 0);
  const std::vector<VeskRecord> frames = read.Frames();
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].FrameId(), sent[i].id);
    EXPECT_EQ(frames[i].Tag() >> 29, 3u);  // CAN FD and the frame marker
    EXPECT_EQ(DataOf(frames[i], frames[i].DataBytes()), sent[i].data);
    // The base is 12 s, taken from the first frame; the first offset is therefore 345'678 and
    // later passes count from the same base.
    EXPECT_EQ(frames[i].OffsetUs(), sent[i].time - 12'000'000);
  }
  const std::vector<VeskRecord> names = read.OfKind(kVeskKindName);
  // Eight values were sent under two names, and a name is written once per file.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(TextOf(names[0]), "Speed");
  EXPECT_EQ(names[0].Type(), 4u);
  EXPECT_EQ(TextOf(names[1]), "Mode");
  EXPECT_EQ(names[1].Type(), 5u);
  const std::vector<VeskRecord> units = read.OfKind(kVeskKindUnits);
  // "Mode" has empty units, and empty units write no record.
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(TextOf(units[0]), "m/s");
  EXPECT_EQ(units[0].Index(), names[0].Index());
  const std::vector<VeskRecord> values = read.OfKind(kVeskKindValue);
  ASSERT_EQ(values.size(), 8u);
  for (int pass = 0; pass < 4; ++pass) {
    // Values keep the order in which they were queued, so Speed and Mode alternate.
    const VeskRecord& speed = values[static_cast<size_t>(pass * 2)];
    const VeskRecord& mode = values[static_cast<size_t>(pass * 2 + 1)];
    EXPECT_EQ(speed.Index(), names[0].Index());
    EXPECT_EQ(DataOf(speed, 8), DoubleBytes(pass * 0.5));
    EXPECT_EQ(speed.OffsetUs(), t0 + pass * 1000 + 5 - 12'000'000);
    EXPECT_EQ(mode.Index(), names[1].Index());
    EXPECT_EQ(TextOf(mode), "state " + std::to_string(pass));
  }

  // The next file decodes by itself: the same frame is stored as it is, the
  // name comes again with index 1, and offsets still count from the base.
  g_wallSeconds = kStart + 1;
  // sent[9] is the last 0x123 frame of the first file (pass 3, k 0). A reference kept across files
  // would turn this identical data into zeros that the new file alone could not undo.
  const canframe_t again = Frame(0x123, sent[9].data, t0 + 5'000'000);
  session->QueueFrames(&again, 1);
  ASSERT_EQ(session->QueueUserSignal(Signal("Mode", "", UserDataType::String, {'x'}, t0 + 5'000'001)), 0);
  session->WritePending();
  const std::string second = dir_.File(session->FileStem() + ".vesk");
  EXPECT_NE(second, first);
  session->Close();
  const ReadFile next = Read(second);
  ASSERT_EQ(next.records.size(), 3u);
  EXPECT_EQ(DataOf(next.records[0], 8), sent[9].data);
  // 17'345'678 less 12'000'000 gives 5'345'678: the base stays with the session and is not taken
  // again for the new file.
  EXPECT_EQ(next.records[0].OffsetUs(), t0 + 5'000'000 - 12'000'000);
  EXPECT_EQ(next.records[1].Kind(), kVeskKindName);
  // "Mode" had index 2 in the first file. A file must name the indices it uses, so numbering
  // begins at 1 again.
  EXPECT_EQ(next.records[1].Index(), 1u);
  EXPECT_EQ(TextOf(next.records[2]), "x");
  EXPECT_EQ(next.records[2].OffsetUs(), t0 + 5'000'001 - 12'000'000);
}

TEST_F(LogSessionTest, QueuesKeepTheNewestAndNamesAreBounded) {
  // No file can be created while the directory is missing: frames wait, the newest 32768.
  const std::string missing = dir_.File("later");
  auto session = Session("can0", AdapterRecord("Simulation"), missing);
  std::vector<canframe_t> frames;
  // The data holds the low 16 bits of the counter. 40000 fits in them, so each frame can be told
  // from the others.
  for (uint32_t i = 0; i < 40000; ++i) {
    frames.push_back(Frame(0x100, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}, 1'000'000 + i));
  }
  // The frames come in two batches with a failed pass after each, which shows that a pass without
  // a file keeps them and that the limit spans passes.
  session->QueueFrames(frames.data(), 30000);
  session->WritePending();
  session->QueueFrames(frames.data() + 30000, 10000);
  session->WritePending();
  EXPECT_EQ(session->QueuedFrames(), LogSession::kFrameQueueLimit);
  EXPECT_FALSE(session->IsFileOpen());
  ASSERT_TRUE(std::filesystem::create_directory(missing));
  session->WritePending();
  const std::string path = missing + "/" + session->FileStem() + ".vesk";
  session->Close();
  const ReadFile read = Read(path);
  ASSERT_EQ(read.records.size(), LogSession::kFrameQueueLimit);
  // 40000 less 32768 leaves 7232, or 0x1C40, as the oldest frame kept; its data bytes are 0x40 and
  // 0x1C.
  const uint32_t oldest = 40000 - LogSession::kFrameQueueLimit;
  EXPECT_EQ(DataOf(read.records.front(), 2), (Bytes{static_cast<uint8_t>(oldest), static_cast<uint8_t>(oldest >> 8)}));
  EXPECT_EQ(DataOf(read.records.back(), 2), (Bytes{static_cast<uint8_t>(39999), static_cast<uint8_t>(39999 >> 8)}));

  // 5000 user signals before a pass: the newest 4096, and still named in the
  // file although the first record of the name gave way.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(session->QueueUserSignal(Signal("Count", "", UserDataType::Integer,
                                              {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}, 3'000'000)),
              0);
  }
  EXPECT_EQ(session->QueuedUserSignals(), LogSession::kUserQueueLimit);
  // The front is now signal 904 (5000 less 4096). The record marked as bringing the new name was
  // pushed out, so the writer cannot rely on that mark alone to name a signal in the file.
  EXPECT_EQ(session->QueuedUserSignal(0).isNewName, 0);
  session->WritePending();
  const std::string signals = missing + "/" + session->FileStem() + ".vesk";
  session->Close();
  const ReadFile values = Read(signals);
  // One name record is present even so; without it the 4096 values would have an index that
  // nothing in the file explains.
  ASSERT_EQ(values.OfKind(kVeskKindName).size(), 1u);
  const std::vector<VeskRecord> counts = values.OfKind(kVeskKindValue);
  ASSERT_EQ(counts.size(), LogSession::kUserQueueLimit);
  EXPECT_EQ(DataOf(counts.front(), 2), (Bytes{static_cast<uint8_t>(904), static_cast<uint8_t>(904 >> 8)}));
  EXPECT_EQ(DataOf(counts.back(), 2), (Bytes{static_cast<uint8_t>(4999), static_cast<uint8_t>(4999 >> 8)}));
}

// Checks the numbering at the time of queueing. No pass runs here, so the state looked at is the
// session's own and not a file's.
TEST_F(LogSessionTest, NameIndicesPerFile) {
  auto session = Session();
  ASSERT_EQ(session->QueueUserSignal(Signal("a", "", UserDataType::Boolean, {1}, 0)), 0);
  ASSERT_EQ(session->QueueUserSignal(Signal("a", "", UserDataType::Boolean, {0}, 0)), 0);
  EXPECT_EQ(session->QueuedUserSignal(0).index, 1);
  EXPECT_EQ(session->QueuedUserSignal(0).isNewName, 1);
  EXPECT_EQ(session->QueuedUserSignal(1).index, 1);
  EXPECT_EQ(session->QueuedUserSignal(1).isNewName, 0);

  // Starts at 2 because "a" has already taken the first place; the loop fills the names up to
  // exactly the limit.
  for (int i = 2; i <= static_cast<int>(LogSession::kNameLimit); ++i) {
    ASSERT_EQ(session->QueueUserSignal(Signal("n" + std::to_string(i), "", UserDataType::Boolean, {1}, 0)), 0) << i;
  }
  const size_t queued = session->QueuedUserSignals();
  // The refusal comes before the record is queued, so the queue keeps its size.
  EXPECT_EQ(session->QueueUserSignal(Signal("one too many", "", UserDataType::Boolean, {1}, 0)),
            StatusCode::UserSignalLimitExceeded);
  EXPECT_EQ(session->QueuedUserSignals(), queued);
  EXPECT_EQ(session->QueueUserSignal(Signal("a", "", UserDataType::Boolean, {1}, 0)), 0);  // known names go on

  // Closing drops the queued signals and forgets the names although no file was opened. The name
  // refused above is then accepted and gets index 1.
  session->Close();
  EXPECT_EQ(session->QueuedUserSignals(), 0u);
  ASSERT_EQ(session->QueueUserSignal(Signal("one too many", "", UserDataType::Boolean, {1}, 0)), 0);
  EXPECT_EQ(session->QueuedUserSignal(0).index, 1);
  EXPECT_EQ(session->QueuedUserSignal(0).isNewName, 1);
}

// The signal is dated one second and more before the frame that sets the base. A plain unsigned
// subtraction would wrap to a huge offset; the record gets 0 instead.
TEST_F(LogSessionTest, RecordBeforeTheBaseHasOffsetZero) {
  {
    auto session = Session();
    const canframe_t frame = Frame(0x1, {1}, 9'500'000);  // base 9 s
    session->QueueFrames(&frame, 1);
    ASSERT_EQ(session->QueueUserSignal(Signal("late", "", UserDataType::Boolean, {1}, 8'999'999)), 0);
    session->WritePending();
  }
  const ReadFile read = Read(OnlyFile());
  // The records are the frame, the signal's name and its value, which is why the value is looked
  // up at 2.
  ASSERT_EQ(read.records.size(), 3u);
  EXPECT_EQ(read.records[0].OffsetUs(), 500'000u);
  EXPECT_EQ(read.records[2].OffsetUs(), 0u);
}

// Bus names go into file names, so characters that could leave the directory or are awkward there
// are replaced: a colon becomes '-', while a space, a slash, a backslash, a control character and
// a leading dot become '_'. "../x" turns into "_._x", where the second dot may stay.
TEST_F(LogSessionTest, FileNamesStayInTheDirectory) {
  const struct {
    const char* bus;
    const char* stem;
  } cases[] = {
      {"can 1:a", "can_1-a_2025-02-21_13-45-10"},
      {"../x", "_._x_2025-02-21_13-45-10"},
      {"a\\b\x01\x7f", "a_b___2025-02-21_13-45-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus);
    auto session = Session(c.bus);
    // Working out the path also sets the stem but creates nothing, so Open then gets the same name
    // without a suffix.
    EXPECT_EQ(session->MakeFilePath(kStart), session->LogDirectory() + c.stem + ".vesk");
    EXPECT_EQ(session->FileStem(), c.stem);
    ASSERT_EQ(session->Open(), 0);
    EXPECT_EQ(session->FileStem(), c.stem);
    EXPECT_TRUE(std::filesystem::exists(dir_.File(std::string(c.stem) + ".vesk")));
  }
  EXPECT_EQ(Files().size(), 3u);
}

// The result ends in exactly one forward slash, which lets a file name be appended directly. A
// closing backslash is turned into that slash.
TEST_F(LogSessionTest, DirectoryTexts) {
  EXPECT_EQ(NormalizeLogDirectory("C:/robot/logs"), "C:/robot/logs/");
  EXPECT_EQ(NormalizeLogDirectory("C:/robot/logs/"), "C:/robot/logs/");
  EXPECT_EQ(NormalizeLogDirectory("logs\\"), "logs/");
  // "./logs" is made once per process: a fresh one shows it.
  const auto child = RunTestInChild("LogSessionTest.DISABLED_DefaultDirectoryIsMadeOnFirstUse");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// Runs only when the parent test asks for it by name. It needs a process in which the default
// directory has not been made yet.
TEST_F(LogSessionTest, DISABLED_DefaultDirectoryIsMadeOnFirstUse) {
  const ScratchDirectory scratch("tarvane-log-default");
  ASSERT_TRUE(scratch.Ready());
  EXPECT_EQ(NormalizeLogDirectory(""), "./logs/");
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / "logs"));
  // Constructed directly, since the Session helper replaces an empty directory with the test's
  // own. A null adapter record is accepted and gives empty texts.
  auto session = std::make_unique<LogSession>("", "can0", 1, nullptr);
  EXPECT_EQ(session->LogDirectory(), "./logs/");
  EXPECT_EQ(session->AdapterText(), "");
  ASSERT_EQ(session->Open(), 0);
  EXPECT_TRUE(std::filesystem::exists(scratch.Path() / "logs" / (session->FileStem() + ".vesk")));
}

TEST_F(LogSessionTest, AnExistingFileIsKeptAndTheNewOneGetsASuffix) {
  // This is the very name the session would choose for "can0" at kStart.
  const std::string taken = dir_.File("can0_2025-02-21_13-45-10.vesk");
  const Bytes old = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteFileBytes(taken, old));
  auto session = Session();
  ASSERT_EQ(session->Open(), 0);
  EXPECT_EQ(session->FileStem(), "can0_2025-02-21_13-45-10_1");
  session->Close();
  EXPECT_EQ(FileBytes(taken), old);
  // The suffixed file is a complete one of its own: the header and the two bytes of the end code.
  EXPECT_EQ(FileBytes(dir_.File("can0_2025-02-21_13-45-10_1.vesk")).size(), kVeskHeaderBytes + 2);

  // The open file is locked against every other holder.
  ASSERT_EQ(session->Open(), 0);
  EXPECT_EQ(session->FileStem(), "can0_2025-02-21_13-45-10_2");
  // A lock taken with flock belongs to the open file description. Opening the file again therefore
  // conflicts with the session's lock even within one process.
  const int other = open(dir_.File("can0_2025-02-21_13-45-10_2.vesk").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  session->Close();
  // Now the lock is granted, which shows that Close released it.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// An offset has 36 bits, so the largest is 2^36 - 1 µs, a little over 19 hours. A later frame
// cannot be dated from the old base and moves to a new file with a new base.
TEST_F(LogSessionTest, OffsetsBeyondThirtySixBitsStartANewFile) {
  const uint64_t base = 3'000'000;
  const uint64_t late = base + (uint64_t{1} << 36) + 250'000;
  {
    auto session = Session();
    const canframe_t frames[] = {Frame(0x1, {1}, base), Frame(0x1, {2}, late), Frame(0x1, {3}, late + 10)};
    session->QueueFrames(frames, 3);
    session->WritePending();
  }
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "can0_2025-02-21_13-45-10.vesk");
  // The wall clock has not moved between the two files, so the second one is told apart by its
  // suffix.
  EXPECT_EQ(files[1], "can0_2025-02-21_13-45-10_1.vesk");
  const ReadFile first = Read(dir_.File(files[0]));
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_EQ(first.records[0].OffsetUs(), 0u);
  const ReadFile second = Read(dir_.File(files[1]));
  ASSERT_EQ(second.records.size(), 2u);
  EXPECT_LT(second.records[0].OffsetUs(), 1'000'000u);
  // late is 68'722'726'736, so the new base is 68'722 s and the offset 726'736.
  EXPECT_EQ(second.records[0].OffsetUs(), late % 1'000'000);
  EXPECT_EQ(DataOf(second.records[0], 1), Bytes{2});  // stored as it is in the new file
  EXPECT_EQ(second.records[1].OffsetUs(), late % 1'000'000 + 10);
  // The third frame is stored as a difference to the second, which lies in the same file.
  EXPECT_EQ(DataOf(second.records[1], 1), Bytes{3});
}

// A user signal dated far from now by a bad latency (after now, at the
// clock's start, or more than the largest offset before now) never becomes
// the base and never starts a file, even as the session's first record: the
// base comes from now, and only the sample's own offset is off (the low 36
// bits of its distance from the base; 0 before the base). A signal dated
// before the base gets 0. Once the session itself runs past the offsets, a
// signal of now starts the next file with a new base.
TEST_F(LogSessionTest, SamplesDatedFarFromNowMoveNoOtherRecord) {
  // A whole number of seconds, so it is itself the base that nowUs, 250 ms later, leads to.
  const uint64_t baseUs = 100'000'000'000;  // more than the largest offset after the clock's start
  const uint64_t nowUs = baseUs + 250'000;
  const uint64_t lateUs = baseUs + kVeskMaxOffsetUs + 2'000'000;
  // Gives the expected offset of a sample that did not move the base: 0 up to the base, otherwise
  // the low 36 bits of the distance, so that a far distance wraps.
  const auto offsetOf = [&](uint64_t timeUs) { return timeUs > baseUs ? (timeUs - baseUs) & kVeskMaxOffsetUs : 0; };
  // Lists the file's records as name and offset, with "frame" standing in for a frame's name, so
  // one comparison checks order, naming and time together.
  const auto offsets = [](const std::string& path) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const qorv::tarvane::testing::VeskFileRecord& record : qorv::tarvane::testing::ReadVeskFile(path).records) {
      out.emplace_back(record.frame ? "frame" : record.name, record.offsetUs);
    }
    return out;
  };

  const struct {
    const char* what;
    uint64_t firstUs;  // the first record of the session: a sample of a bad latency
  } cases[] = {
      {"after now (a latency of -inf)", UINT64_MAX},
      {"at the clock's start (a latency of +inf or above the clock)", 0},
      {"more than the largest offset before now", nowUs - kVeskMaxOffsetUs - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock_.SetNs(static_cast<int64_t>(nowUs) * 1000);
    auto session = Session();
    const auto queue = [&](const std::string& name, uint64_t timeUs) {
      ASSERT_EQ(session->QueueUserSignal(Signal(name, "", UserDataType::Double, DoubleBytes(1), timeUs)), 0);
    };
    // The bad sample is queued first on purpose: a session that took its base from the first
    // record would shift the offsets of those after it.
    queue("Bad", c.firstUs);
    queue("Tick", nowUs);
    session->WritePending();
    clock_.AdvanceMs(1);
    // Its distance is 2^36 + 250'004, as kVeskMaxOffsetUs is 2^36 - 1. Reduced to 36 bits that is
    // 250'004.
    queue("Future", nowUs + kVeskMaxOffsetUs + 5);
    queue("Past", baseUs - 5);
    queue("Tick", nowUs + 1000);
    const canframe_t frames[] = {Frame(0x1, {1}, nowUs + 10), Frame(0x1, {2}, nowUs + 1001)};
    session->QueueFrames(frames, 2);
    session->WritePending();
    // Taken before the late signal, since the next pass changes the file and with it the stem.
    const std::string firstFile = dir_.File(session->FileStem() + ".vesk");

    // This time the clock itself has passed the largest offset, so the signal is dated at now and
    // may start the next file.
    clock_.SetNs(static_cast<int64_t>(lateUs) * 1000);
    queue("Tick", lateUs);
    session->WritePending();
    const std::string secondFile = dir_.File(session->FileStem() + ".vesk");
    session.reset();  // its last write pass, then the file closed
    ASSERT_EQ(Files().size(), 2u);

    // Within a pass the frames are written before the user signals, so the second pass's frames
    // stand ahead of "Future" although they were queued after it.
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"Bad", offsetOf(c.firstUs)},
        {"Tick", 250'000},
        {"frame", 250'010},
        {"frame", 251'001},
        {"Future", 250'004},  // 2^36 + 250'004 µs after the base
        {"Past", 0},
        {"Tick", 251'000}};
    EXPECT_EQ(offsets(firstFile), expected);
    // The new base is the late time cut to whole seconds, which leaves 476'735 as the offset.
    EXPECT_EQ(offsets(secondFile),
              (std::vector<std::pair<std::string, uint64_t>>{{"Tick", lateUs % 1'000'000}}));
    for (const std::string& file : Files()) std::filesystem::remove(dir_.File(file));
  }
}

// When the next file cannot be opened, the records after the change wait in
// the queue, in order, and open the next file of a later pass, named anew.
TEST_F(LogSessionTest, RecordsWaitWhenTheNextFileCannotBeOpened) {
  const std::string logs = dir_.File("logs");
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  auto session = Session("can0", AdapterRecord("Simulation"), logs);
  ASSERT_EQ(session->Open(), 0);
  std::filesystem::remove_all(logs);  // the open file lives on; no new one can be made

  // Exactly 2^36 after the base, one more than an offset can hold, so this is the smallest step
  // that forces a new file.
  const uint64_t late = 1'000'000 + (uint64_t{1} << 36);
  const canframe_t frames[] = {Frame(0x1, {1}, 1'000'000), Frame(0x2, {2}, late), Frame(0x3, {3}, late + 1)};
  session->QueueFrames(frames, 3);
  // The first frame goes into the open file. The second needs another file, the old one is closed,
  // and the failed open leaves both later frames queued.
  session->WritePending();
  EXPECT_FALSE(session->IsFileOpen());
  EXPECT_EQ(session->QueuedFrames(), 2u);
  ASSERT_EQ(session->QueueUserSignal(Signal("B", "", UserDataType::Boolean, {1}, late + 2)), 0);
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  session->WritePending();
  const std::string second = logs + "/" + session->FileStem() + ".vesk";
  session.reset();

  const ReadFile read = Read(second);
  ASSERT_EQ(read.records.size(), 4u);
  EXPECT_EQ(read.records[0].FrameId(), 0x2u);
  EXPECT_EQ(read.records[1].FrameId(), 0x3u);
  // Compares the two offsets with each other, which holds whatever base the new file took.
  EXPECT_EQ(read.records[1].OffsetUs(), read.records[0].OffsetUs() + 1);
  EXPECT_EQ(TextOf(read.records[2]), "B");
  EXPECT_EQ(read.records[2].Index(), 1u);
  EXPECT_EQ(read.records[3].Index(), 1u);
  EXPECT_EQ(read.records[3].OffsetUs(), read.records[0].OffsetUs() + 2);

  // User signals after the change go the same way, numbered for the next file
  // (the session has run past the offsets: its clock is at the late one).
  clock_.SetNs(static_cast<int64_t>(late) * 1000);
  auto signals = Session("can1", AdapterRecord("Simulation"), logs);
  ASSERT_EQ(signals->Open(), 0);
  std::filesystem::remove_all(logs);
  // Half a second less than 2^36 µs before the clock's time, so this sample is still near enough
  // to set the base, at 1 s.
  ASSERT_EQ(signals->QueueUserSignal(Signal("A", "", UserDataType::Boolean, {1}, 1'500'000)), 0);
  ASSERT_EQ(signals->QueueUserSignal(Signal("B", "", UserDataType::Boolean, {0}, late)), 0);
  // "B" is the second name of the current file, hence 2. Once that file is given up the record
  // must be numbered again, and it waits below with index 1.
  EXPECT_EQ(signals->QueuedUserSignal(1).index, 2);
  signals->WritePending();
  ASSERT_EQ(signals->QueuedUserSignals(), 1u);
  EXPECT_EQ(signals->QueuedUserSignal(0).name, "B");
  EXPECT_EQ(signals->QueuedUserSignal(0).index, 1);
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  signals->WritePending();
  const std::string next = logs + "/" + signals->FileStem() + ".vesk";
  signals.reset();
  const ReadFile named = Read(next);
  // A name record and its value. "A" does not appear, since it was written to the file before.
  ASSERT_EQ(named.records.size(), 2u);
  EXPECT_EQ(TextOf(named.records[0]), "B");
  EXPECT_EQ(named.records[1].Index(), 1u);
  EXPECT_EQ(DataOf(named.records[1], 1), Bytes{0});
}

// Compares the whole text on standard error, so an extra or repeated message fails as well as a
// missing one.
TEST_F(LogSessionTest, MessagesOfOpenCloseAndFailure) {
  CapturedOutput err(STDERR_FILENO);
  auto session = Session();
  ASSERT_EQ(session->Open(), 0);
  ASSERT_EQ(session->Open(), 0);  // already open: nothing new
  session->Close();
  session->Close();  // nothing open: no message
  EXPECT_EQ(err.Text(),
            "[tarvane] Signal Logger Started (Network: can0)\n\t\n"
            "[tarvane] Signal Logger Stopped (Network: can0)\n\t\n");

  // A file that cannot be created: reported at most once per 3000 ms, and its
  // queued user signals go with the failed open; the frames stay.
  auto lost = Session("can1", AdapterRecord("Simulation"), dir_.File("missing"));
  // Both kinds are queued before the failing open to show the difference: a frame survives it, a
  // user signal does not.
  const canframe_t frame = Frame(0x1, {1}, 1);
  lost->QueueFrames(&frame, 1);
  ASSERT_EQ(lost->QueueUserSignal(Signal("a", "", UserDataType::Boolean, {1}, 1)), 0);
  const std::string before = err.Text();
  EXPECT_EQ(lost->Open(), -1);
  EXPECT_EQ(lost->QueuedUserSignals(), 0u);
  EXPECT_EQ(lost->QueuedFrames(), 1u);
  // The limit is exclusive. At exactly 3000 ms after the report two more failures stay silent; one
  // millisecond later the next is reported.
  clock_.AdvanceMs(3000);
  EXPECT_EQ(lost->Open(), -1);
  lost->WritePending();
  EXPECT_EQ(err.Text(), before + "[tarvane] Signal Logger Failed to Start (Network: can1)\n\t\n");
  clock_.AdvanceMs(1);
  EXPECT_EQ(lost->Open(), -1);
  EXPECT_EQ(err.Text(), before + "[tarvane] Signal Logger Failed to Start (Network: can1)\n\t\n"
                                 "[tarvane] Signal Logger Failed to Start (Network: can1)\n\t\n");
  EXPECT_EQ(lost->QueuedFrames(), 1u);
}

// --- Disk space ---

// The free space every session sees; none for "unknown".
std::optional<uint64_t> g_freeBytes;
// Ignores the directory and gives the same answer for any session. The value does not grow when
// files are deleted, so pruning has to keep its own estimate.
std::optional<uint64_t> FreeSpace(const std::string&) { return g_freeBytes; }

// Adds a free-space answer under the test's control to the session fixture. The query is
// process-wide, so it is taken out again before the base fixture is torn down.
class DiskSpaceTest : public LogSessionTest {
 protected:
  void SetUp() override {
    LogSessionTest::SetUp();
    qorv::tarvane::os::InstallFreeSpaceQuery(&FreeSpace);
  }
  void TearDown() override {
    qorv::tarvane::os::InstallFreeSpaceQuery(nullptr);
    LogSessionTest::TearDown();
  }

  // `count` logger files, the first the oldest, one hour apart; each `size`
  // bytes (sparse). Their names, oldest first.
  std::vector<std::string> MakeLogs(size_t count, uintmax_t size, uintmax_t firstSize = 0) {
    std::vector<std::string> names;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (size_t i = 0; i < count; ++i) {
      // One file for each day of January 2024, with a "_1" suffix on every third, so names with
      // and without a suffix take part. The day is padded to two digits, which the name check
      // requires.
      const std::string name = "can0_2024-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) +
                               "_10-00-00" + (i % 3 == 2 ? "_1" : "") + ".vesk";
      const std::string path = dir_.File(name);
      EXPECT_TRUE(WriteFileBytes(path, {}));
      // A firstSize of 0 means that the oldest file is as large as the others.
      std::filesystem::resize_file(path, i == 0 && firstSize != 0 ? firstSize : size);
      // The age is set through the modification time: the first is 100 hours old, the next 99.
      // count must stay below 100 to keep the times in the past.
      std::filesystem::last_write_time(path, now - std::chrono::hours(100 - static_cast<int>(i)));
      names.push_back(name);
    }
    return names;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.File(name)); }
  std::string Dir() const { return dir_.Path().string() + "/"; }
};

// A logger file is known by its ending: date, time, an optional '_' with digits, then ".vesk" in
// lower case. What stands before the date is free and may be empty. Pruning deletes by this rule,
// so accepting too much would cost a user's own files.
TEST_F(DiskSpaceTest, LoggerNames) {
  for (const char* name : {"can0_2025-02-21_13-45-10.vesk", "can0_2025-02-21_13-45-10_12.vesk",
                           "_2025-02-21_13-45-10.vesk", "a b_c_2025-02-21_13-45-10_1.vesk"}) {
    EXPECT_TRUE(IsLoggerFileName(name)) << name;
  }
  for (const char* name : {"x.vesk", "x.VESK", "can0_2025-02-21_13-45-10.VESK", "can0_2025-02-21_13-45-10.vesk.bak",
                           "can0_2025-02-21_13-45-1x.vesk", "can0_2025-02-21_13-45-10_.vesk",
                           "can0_2025-02-21_13-45-10_1a.vesk", "can0_2025-02-21 13-45-10.vesk", ".vesk"}) {
    EXPECT_FALSE(IsLoggerFileName(name)) << name;
  }
}

TEST_F(DiskSpaceTest, PruneDeletesTheOldestLoggerFilesUntilThereIsRoom) {
  const struct {
    const char* name;
    uintmax_t firstSize;
    size_t deleted;
  } cases[] = {
      {"small files: the 2 oldest, then 10 are left", 0, 2},
      {"a large oldest file: the estimate is enough after it", 10'000'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous case would change the count that pruning works from.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) std::filesystem::remove(entry);
    // Other files, older than all, are never touched and do not count.
    for (const char* other : {"x.vesk", "x.VESK", "x.vesk.bak", "x.log"}) {
      ASSERT_TRUE(WriteFileBytes(dir_.File(other), {1, 2, 3}));
      // Being older than the logs, these would be the first to go if age alone decided.
      std::filesystem::last_write_time(dir_.File(other), std::filesystem::file_time_type::clock::now() -
                                                             std::chrono::hours(1000));
    }
    const std::vector<std::string> logs = MakeLogs(12, 1'000'000, c.firstSize);
    // Below the 50 MB limit. With files of 1 MB the estimate goes from 40 to 41 and 42 MB and
    // pruning ends because 10 files are left; with a first file of 10 MB it reaches 50 MB after
    // one deletion and ends there.
    g_freeBytes = 40'000'000;
    CapturedOutput err(STDERR_FILENO);
    {
      auto session = Session();
      session->WritePending();
      EXPECT_TRUE(session->IsFileOpen());
    }
    for (size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(Exists(logs[i]), i >= c.deleted) << logs[i];
    for (const char* other : {"x.vesk", "x.VESK", "x.vesk.bak", "x.log"}) {
      EXPECT_EQ(FileBytes(dir_.File(other)), (Bytes{1, 2, 3})) << other;
    }
    const std::string text = err.Text();
    // The message must open the text, so pruning comes before the message that a log has started.
    EXPECT_EQ(text.find("[tarvane] Signal Logger: Available disk space (40 MB) below 50 MB, deleted " + Dir() +
                        logs[0] + "\n\t\n"),
              0u)
        << text;
    if (c.deleted == 2) {
      // The second message says 41 MB although the query still answers 40: the size of the first
      // deleted file was added.
      EXPECT_NE(text.find("(41 MB) below 50 MB, deleted " + Dir() + logs[1] + "\n\t\n"), std::string::npos) << text;
    }
  }
}

// Covers two kinds of holder: another descriptor with a lock, and a session of this process with
// its file open.
TEST_F(DiskSpaceTest, HeldFilesAreNeverDeleted) {
  const std::vector<std::string> logs = MakeLogs(12, 1'000'000);
  // The oldest is locked by another holder.
  const int holder = open(dir_.File(logs[0]).c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // The lock is tried without waiting by the pruning pass as well, or it would hang on this holder
  // and the test would not finish.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  g_freeBytes = 40'000'000;
  {
    auto session = Session();
    session->WritePending();
  }
  EXPECT_TRUE(Exists(logs[0]));
  // The next oldest is deleted, so a locked file is passed over and does not end the pruning.
  EXPECT_FALSE(Exists(logs[1]));
  EXPECT_TRUE(Exists(logs[2]));
  close(holder);

  // A file a session holds open, although it is the oldest: the next pass
  // (once a second) deletes the one after it instead.
  g_freeBytes = 60'000'000;
  // Opened while space is above the limit, so this pass deletes nothing.
  auto open = Session("bus");
  open->WritePending();
  ASSERT_TRUE(open->IsFileOpen());
  const std::string held = open->FileStem() + ".vesk";
  std::filesystem::last_write_time(dir_.File(held), std::filesystem::file_time_type::clock::now() -
                                                        std::chrono::hours(10000));
  std::filesystem::remove(dir_.File(logs[0]));  // 10 old ones and the open one
  g_freeBytes = 40'000'000;
  // A full second has to pass, or the prune would be skipped as too soon after the last one.
  clock_.AdvanceMs(1000);
  open->WritePending();
  EXPECT_TRUE(Exists(held));
  EXPECT_FALSE(Exists(logs[2]));
  EXPECT_TRUE(Exists(logs[3]));
}

TEST_F(DiskSpaceTest, LowSpaceWarningIsSharedAndLimited) {
  clock_.AdvanceMs(100'000);  // clear of a warning an earlier test of this process gave
  g_freeBytes = 60'000'000;
  CapturedOutput err(STDERR_FILENO);
  // Three sessions in one process share a single limit for the warning; with one each, the first
  // round would give three.
  auto a = Session("a");
  auto b = Session("b");
  auto c = Session("c");
  const std::string warning =
      "[tarvane] Signal Logger: Available disk space (60 MB) is low; at 50 MB, old vesk logs will be deleted. Use "
      "Wendle X to download and delete vesk logs.\n\t\n";
  const auto warnings = [&] {
    const std::string text = err.Text();
    size_t n = 0;
    // Searching on from one character after a match counts each occurrence of the full message
    // once.
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++n;
    return n;
  };
  for (int round = 0; round < 3; ++round) {
    a->WritePending();
    b->WritePending();
    c->WritePending();
  }
  EXPECT_EQ(warnings(), 1u);
  clock_.AdvanceMs(3000);
  a->WritePending();
  b->WritePending();
  EXPECT_EQ(warnings(), 1u);
  // The warning is due again at 3001 ms. Here c gives it, and a, coming right after, stays silent.
  clock_.AdvanceMs(1);
  c->WritePending();
  a->WritePending();
  EXPECT_EQ(warnings(), 2u);
  // Between the warning level and the 50 MB limit logging goes on as usual.
  EXPECT_TRUE(a->IsFileOpen() && b->IsFileOpen() && c->IsFileOpen());
}

TEST_F(DiskSpaceTest, BelowFiveMegabytesTheLogStopsAndDropsItsQueues) {
  // Nine old files and the one about to open make ten, a number that pruning leaves alone. Space
  // therefore cannot be won back and the log has to stop.
  MakeLogs(9, 1000);
  g_freeBytes = 5'000'000;  // exactly 5 MB: logging goes on
  CapturedOutput err(STDERR_FILENO);
  auto session = Session();
  const canframe_t frame = Frame(0x1, {1}, 1);
  session->QueueFrames(&frame, 1);
  session->WritePending();
  ASSERT_TRUE(session->IsFileOpen());
  EXPECT_EQ(Files().size(), 10u);
  const std::string open = dir_.File(session->FileStem() + ".vesk");

  // One byte less, 10 files with the open one: the prune runs at once
  // (within the second of the last one), deletes nothing, and the log stops.
  g_freeBytes = 4'999'999;
  session->QueueFrames(&frame, 1);
  ASSERT_EQ(session->QueueUserSignal(Signal("a", "", UserDataType::Boolean, {1}, 1)), 0);
  // The space is checked before the queues are written: the frame queued just above is dropped,
  // although a file was open to take it.
  session->WritePending();
  EXPECT_FALSE(session->IsFileOpen());
  // The stopped file ends with its end code, after what it had taken.
  const ReadFile stopped = Read(open);
  EXPECT_EQ(stopped.last, 0);
  EXPECT_EQ(stopped.records.size(), 1u);
  EXPECT_EQ(Files().size(), 10u);
  EXPECT_EQ(session->QueuedFrames(), 0u);
  EXPECT_EQ(session->QueuedUserSignals(), 0u);
  // Megabytes are cut, not rounded: 4'999'999 bytes print as 4 MB.
  const std::string stopping =
      "[tarvane] Signal Logger: Available disk space (4 MB) below 5 MB, stopping log (Network: can0)\n\t\n";
  EXPECT_NE(err.Text().find("[tarvane] Signal Logger Stopped (Network: can0)\n\t\n"), std::string::npos);
  EXPECT_NE(err.Text().find(stopping), std::string::npos) << err.Text();

  // Every pass drops what was queued; accepted all the same.
  session->QueueFrames(&frame, 1);
  ASSERT_EQ(session->QueueUserSignal(Signal("a", "", UserDataType::Boolean, {1}, 1)), 0);
  session->WritePending();
  EXPECT_EQ(session->QueuedFrames(), 0u);
  EXPECT_EQ(session->QueuedUserSignals(), 0u);
  // Lets the message limit run out, so that the next pass has something to say.
  clock_.AdvanceMs(3001);
  const size_t before = err.Text().size();
  session->WritePending();
  // With no file open the text is "could not start log", where the pass that closed the file said
  // "stopping log".
  EXPECT_EQ(err.Text().substr(before),
            "[tarvane] Signal Logger: Available disk space (4 MB) below 5 MB, could not start log (Network: can0)\n\t\n");

  // Space returns: a new file.
  g_freeBytes = 200'000'000;
  // An ordinary pass is enough to resume; the session needs no restart.
  session->WritePending();
  EXPECT_TRUE(session->IsFileOpen());
}

// Twelve files would be enough for pruning. With no answer about the space none is deleted and no
// warning is given, which leaves thirteen with the new one.
TEST_F(DiskSpaceTest, UnknownFreeSpaceCountsAsUnlimited) {
  const std::vector<std::string> logs = MakeLogs(12, 1000);
  g_freeBytes = std::nullopt;
  CapturedOutput err(STDERR_FILENO);
  auto session = Session();
  session->WritePending();
  EXPECT_TRUE(session->IsFileOpen());
  EXPECT_EQ(Files().size(), 13u);
  EXPECT_EQ(err.Text(), "[tarvane] Signal Logger Started (Network: can0)\n\t\n");
}

// A file that refuses bytes (here: beyond the largest file size the process
// may write) is given up at the end of that pass, since its stream now has a
// gap, with one message that counts the bytes it never took, and the log goes
// on in a new file.
TEST(LogSessionRefusedBytes, FileIsReplacedAfterAFailedPass) {
  const TempDir dir("tarvane-log-refused");
  // The child is a separate run of the test program and takes no arguments of ours, so the
  // directory reaches it through the environment. It is unset afterwards to keep it from later
  // tests.
  setenv("TARVANE_REFUSED_DIR", dir.Path().c_str(), 1);
  const auto child = RunTestInChild("LogSessionRefusedBytes.DISABLED_Child");
  unsetenv("TARVANE_REFUSED_DIR");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  const std::string head = "[tarvane] Signal Logger: log file could not be written, ";
  const size_t at = child.err.find(head);
  ASSERT_NE(at, std::string::npos) << child.err;
  EXPECT_EQ(child.err.find(head, at + 1), std::string::npos) << "reported once";
  const size_t end = child.err.find(" bytes dropped (Network: can0)\n\t\n", at);
  ASSERT_NE(end, std::string::npos) << child.err;
  // Cuts the number out from between the two fixed parts of the message. The exact count depends
  // on buffering, so it need only be above zero.
  EXPECT_GT(std::stoul(child.err.substr(at + head.size(), end - at - head.size())), 0u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    ++files;
    EXPECT_LE(std::filesystem::file_size(entry.path()), 2000u);
  }
  // The file that was given up stays on disk beside its replacement.
  EXPECT_EQ(files, 2u);
}

TEST(LogSessionRefusedBytes, DISABLED_Child) {
  // This test has no fixture, so the tables are built here.
  BuildVeskCodeTables();
  // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignored, the
  // write fails with EFBIG instead and the session can react.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{2000, 2000};
  // The hard limit is lowered too, and an ordinary process cannot raise it again, so this belongs
  // in a child.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  LogSession session(std::getenv("TARVANE_REFUSED_DIR"), "can0", 1, nullptr);
  // A first small pass opens the file.
  const canframe_t opening = Frame(0x7FF, Bytes(8), 1'000'000);
  session.QueueFrames(&opening, 1);
  session.WritePending();
  // The name of the first file; a different stem later means that the session has moved to a new
  // one.
  const std::string stem = session.FileStem();
  ASSERT_FALSE(stem.empty());
  uint32_t seed = 1;
  // Stops as soon as the file is replaced, and after 39 passes at the latest, so a session that
  // keeps its file fails the check below instead of looping.
  for (int pass = 1; pass < 40 && session.FileStem() == stem; ++pass) {
    std::vector<canframe_t> frames;
    for (int i = 0; i < 100; ++i) {
      Bytes data(64);
      // Scattered bytes compress badly, so the file reaches 2000 bytes soon: a pass holds 100
      // frames of 64 data bytes. The fixed seed makes each run the same.
      for (uint8_t& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
      frames.push_back(Frame(static_cast<uint32_t>(i), data, 1'000'000 + static_cast<uint64_t>(pass)));
    }
    session.QueueFrames(frames.data(), static_cast<uint32_t>(frames.size()));
    session.WritePending();
  }
  EXPECT_NE(session.FileStem(), stem) << "the file was not replaced";
  EXPECT_TRUE(session.IsFileOpen());
}

// Without the code tables (a process that never built them) no file is
// opened, and the failure is reported like one of the file.
TEST(LogSessionWithoutCodeTables, OpenFailsAndReports) {
  // The tables cannot be taken away once built, and other tests in this process build them, so the
  // case needs a process of its own.
  const auto child = RunTestInChild("LogSessionWithoutCodeTables.DISABLED_Child");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_NE(child.err.find("[tarvane] Signal Logger Failed to Start (Network: can0)\n\t\n"), std::string::npos)
      << child.err;
}

// Leaves out the BuildVeskCodeTables call on purpose.
TEST(LogSessionWithoutCodeTables, DISABLED_Child) {
  const TempDir dir("tarvane-log-no-tables");
  LogSession session(dir.Path().string(), "can0", 1, nullptr);
  EXPECT_EQ(session.Open(), -1);
  EXPECT_FALSE(session.IsFileOpen());
  // The failed open leaves nothing behind, not even an empty file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
