// The compressed stream under vesk files, checked at the file: the raw header,
// the prefix-coded body with its end code and zero fill, the reader's decoding
// and its ends, and a file that refuses every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "logger/compressed_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace qorv::tarvane::platform::can;
using qorv::tarvane::testing::FileBytes;
using qorv::tarvane::testing::TempDir;
using qorv::tarvane::testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEnd = CompressedFile::kFlagEnd;
constexpr uint32_t kIoError = CompressedFile::kFlagIoError;
constexpr uint32_t kBadCode = CompressedFile::kFlagBadCode;

// An 80-byte header of code version 0 whose other bytes count up.
Bytes RawHeader() {
  Bytes header(kVeskHeaderBytes);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i + 1);
  header[71] = kVeskCodeVersion;
  return header;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One Write call: `count` items of `size` bytes.
struct Items {
  size_t size;
  size_t count;
  Bytes bytes;
};

// The 9-byte frame-record head of id 0x123 at 0x1234 µs with 8 data bytes,
// then the data as single bytes.
const std::vector<Items> kFrameRecord = {
    {9, 1, {0x23, 0x01, 0x00, 0x60, 0x34, 0x12, 0x00, 0x00, 0x80}},
    {1, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
};
const Bytes kFrameRecordBody = {0xe4, 0x6a, 0xb9, 0x08, 0xa2, 0xcc, 0x00, 0xae, 0xc9, 0xc1,
                                0x49, 0x48, 0xac, 0x20, 0x83, 0x40, 0x27, 0x30, 0x00};

class CompressedFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildVeskCodeTables(); }

  static const VeskEncodeTable& Version0() { return *GetVeskEncodeTables().Find(kVeskCodeVersion); }

  // A writer on `path`: the raw header written, compressing from then on.
  void OpenWriter(CompressedFile& file, const std::string& path, const VeskEncodeTable& table = Version0()) {
    ASSERT_EQ(file.Open(path.c_str(), "wb"), 0);
    file.SetEncodeTable(&table);
    const Bytes header = RawHeader();
    ASSERT_EQ(file.Write(header.data(), header.size(), 1), 1u);
    file.SetCompress(true);
  }

  // The file's bytes after the header.
  Bytes Body(const std::string& path) {
    const Bytes bytes = FileBytes(path);
    if (bytes.size() < kVeskHeaderBytes) return {};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + kVeskHeaderBytes), RawHeader());
    return Bytes(bytes.begin() + kVeskHeaderBytes, bytes.end());
  }

  // Writes the items after the header and closes: the body.
  Bytes WriteBody(const std::vector<Items>& writes) {
    CompressedFile file;
    OpenWriter(file, path_);
    for (const Items& items : writes) EXPECT_EQ(file.Write(items.bytes.data(), items.size, items.count), items.count);
    EXPECT_EQ(file.Close(), 0u);
    EXPECT_EQ(file.Flags(), 0u);
    return Body(path_);
  }

  // A file of the raw header and the body, opened for reading.
  void OpenReader(CompressedFile& reader, const Bytes& body) {
    ASSERT_TRUE(WriteFileBytes(path_, Concat(RawHeader(), body)));
    ASSERT_EQ(reader.OpenRead(path_.c_str()), 0);
  }

  // Everything the reader gives, one byte at a time, until a Read comes back empty.
  static Bytes ReadAll(CompressedFile& reader) {
    Bytes out;
    uint8_t byte = 0;
    while (reader.Read(&byte, 1, 1) == 1) out.push_back(byte);
    return out;
  }

  TempDir dir_{"tarvane-vesk"};
  const std::string path_ = dir_.File("stream.vesk");
};

TEST_F(CompressedFileTest, WriterVectors) {
  const struct {
    const char* name;
    std::vector<Items> writes;
    Bytes body;
  } cases[] = {
      {"no records: the end code and zero bits", {}, {0xC0, 0x00}},
      {"two zero bytes", {{1, 2, {0x00, 0x00}}}, {0x03, 0x03}},
      {"a frame record", kFrameRecord, kFrameRecordBody},
      {"the same record in one write", {{17, 1, Concat(kFrameRecord[0].bytes, kFrameRecord[1].bytes)}},
       kFrameRecordBody},
      {"a value record with its name and units records",
       {{43, 1, {0x01, 0x50, 0x10, 0xe1, 0x00, 0x00, 0x00, 0x00, 0x50, 'S',  'p',  'e',  'e',  'd',  0x01,
                 0x30, 0x10, 0xe2, 0x00, 0x00, 0x00, 0x00, 0x30, 'm',  '/',  's',  0x01, 0x80, 0x10, 0xe0,
                 0x10, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f}}},
       {0x9a, 0xec, 0x48, 0x38, 0x7f, 0xd9, 0x71, 0x93, 0x08, 0x12, 0x48, 0x78, 0xd1, 0x14, 0x43, 0x42, 0xc6,
        0x2b, 0x06, 0x3d, 0x61, 0xd0, 0x68, 0x00, 0x24, 0x62, 0x90, 0x1c, 0xf0, 0x73, 0x10, 0x07, 0x0c}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteBody(c.writes), c.body);
    EXPECT_EQ(FileBytes(path_).size(), kVeskHeaderBytes + c.body.size());

    // The reader gives back exactly the bytes written, then ends.
    Bytes written;
    for (const Items& items : c.writes) written = Concat(written, items.bytes);
    CompressedFile reader;
    ASSERT_EQ(reader.OpenRead(path_.c_str()), 0);
    EXPECT_EQ(ReadAll(reader), written);
    EXPECT_EQ(reader.Flags(), kEnd);
    reader.CloseReader();
  }
}

TEST_F(CompressedFileTest, ClosingInRawModeWritesNoEndCode) {
  CompressedFile file;
  ASSERT_EQ(file.Open(path_.c_str(), "wb"), 0);
  file.SetEncodeTable(&Version0());
  const Bytes raw = {0x00, 0x00, 0x80};
  EXPECT_EQ(file.Write(raw.data(), 1, raw.size()), raw.size());
  EXPECT_EQ(file.Close(), 0u);
  EXPECT_EQ(FileBytes(path_), raw);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(CompressedFileTest, ASymbolWithoutACodeStopsTheWriteAndTheClose) {
  VeskEncodeTable table = Version0();
  table.Remove(0x12);  // the sixth byte of the frame head
  CompressedFile file;
  OpenWriter(file, path_, table);
  const Bytes& head = kFrameRecord[0].bytes;
  EXPECT_EQ(file.Write(head.data(), head.size(), 1), 0u);
  EXPECT_EQ(file.Flags(), kBadCode);
  // The five codes before it (36 bits) went out as far as whole bytes go.
  EXPECT_EQ(file.QueuedBits(), 4u);
  EXPECT_EQ(file.Write(head.data(), 1, 1), 0u);  // nothing more is taken
  EXPECT_EQ(file.Close(), 0u);
  EXPECT_EQ(Body(path_), Bytes(kFrameRecordBody.begin(), kFrameRecordBody.begin() + 4));

  // The next open starts clean.
  OpenWriter(file, path_);
  EXPECT_EQ(file.Flags(), 0u);
  EXPECT_EQ(file.QueuedBits(), 0u);
  EXPECT_EQ(file.Close(), 0u);
  EXPECT_EQ(Body(path_), (Bytes{0xC0, 0x00}));
}

TEST_F(CompressedFileTest, WritesAndReadsWithoutAFileDataSizeOrCountGiveNothing) {
  CompressedFile file;
  uint8_t byte = 0;
  EXPECT_EQ(file.Write(&byte, 1, 1), 0u);
  EXPECT_EQ(file.Read(&byte, 1, 1), 0u);
  EXPECT_EQ(file.Close(), 0u);
  file.CloseReader();

  OpenWriter(file, path_);
  EXPECT_EQ(file.Write(nullptr, 1, 1), 0u);
  EXPECT_EQ(file.Write(&byte, 0, 1), 0u);
  EXPECT_EQ(file.Write(&byte, 1, 0), 0u);
  EXPECT_EQ(file.Open(path_.c_str(), "wb"), -1);  // already open: unchanged
  EXPECT_EQ(file.Close(), 0u);
  EXPECT_EQ(Body(path_), (Bytes{0xC0, 0x00}));

  CompressedFile reader;
  OpenReader(reader, {0x03, 0x03});
  EXPECT_EQ(reader.Read(nullptr, 1, 1), 0u);
  EXPECT_EQ(reader.Read(&byte, 0, 1), 0u);
  EXPECT_EQ(reader.Read(&byte, 1, 0), 0u);
  EXPECT_EQ(reader.Flags(), 0u);
  EXPECT_EQ(ReadAll(reader), (Bytes{0x00, 0x00}));
}

TEST_F(CompressedFileTest, ReaderEnds) {
  const struct {
    const char* name;
    Bytes body;
    size_t itemSize;
    size_t items;     // asked for
    size_t complete;  // given
    Bytes data;
    uint32_t flags;
  } cases[] = {
      {"two zero bytes, then the end code", {0x03, 0x03}, 1, 5, 2, {0x00, 0x00}, kEnd},
      {"an item cut by the end code", {0x03, 0x03}, 4, 1, 0, {}, kEnd},
      {"items before the end code", {0x03, 0x03}, 1, 2, 2, {0x00, 0x00}, 0},
      {"a body without its end code", {0xFF}, 1, 10, 8, Bytes(8, 0x00), kEnd},
      {"a code cut off by the end of the file", {0x03}, 1, 4, 2, {0x00, 0x00}, kEnd},  // 1 1 000000
      {"an empty body", {}, 9, 1, 0, {}, kEnd},
      {"the end code alone", {0xC0, 0x00}, 1, 1, 0, {}, kEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressedFile reader;
    OpenReader(reader, c.body);
    Bytes buffer(c.itemSize * c.items, 0xEE);
    EXPECT_EQ(reader.Read(buffer.data(), c.itemSize, c.items), c.complete);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.complete * c.itemSize), c.data);
    EXPECT_EQ(reader.Flags(), c.flags);
  }
}

TEST_F(CompressedFileTest, NothingIsReadAfterTheEndCodeNotEvenItsZeroFill) {
  // Six zero bytes (6 bits), the end code (11 bits), then 7 zero bits: the
  // fill alone would decode as 0x80 (0000 000).
  CompressedFile writer;
  OpenWriter(writer, path_);
  const Bytes zeros(6, 0x00);
  ASSERT_EQ(writer.Write(zeros.data(), 1, zeros.size()), zeros.size());
  ASSERT_EQ(writer.Close(), 0u);
  ASSERT_EQ(Body(path_), (Bytes{0x3F, 0x30, 0x00}));

  CompressedFile reader;
  ASSERT_EQ(reader.OpenRead(path_.c_str()), 0);
  EXPECT_EQ(ReadAll(reader), zeros);
  EXPECT_EQ(reader.Flags(), kEnd);
  uint8_t byte = 0;
  EXPECT_EQ(reader.Read(&byte, 1, 1), 0u);
}

TEST_F(CompressedFileTest, APathWithoutANodeStopsTheReaderForGood) {
  // A tree in which bit 1 gives the zero byte and bit 0 leads nowhere.
  std::array<std::shared_ptr<VeskTree::node>, 2> children;
  children[1] = VeskTree::MakeLeaf(0);
  CompressedFile reader;
  OpenReader(reader, {0x0B, 0xFF});  // 1 1 0 1 ...
  reader.SetDecodeTree(VeskTree::MakeInner(std::move(children)));
  Bytes buffer(4, 0xEE);
  EXPECT_EQ(reader.Read(buffer.data(), 1, 4), 2u);
  EXPECT_EQ(reader.Flags(), kBadCode);
  EXPECT_EQ(reader.Read(buffer.data(), 1, 1), 0u);

  // Without a tree nothing decodes.
  EXPECT_EQ(reader.OpenRead(path_.c_str()), 0);
  reader.SetDecodeTree(nullptr);
  EXPECT_EQ(reader.Read(buffer.data(), 1, 1), 0u);
  EXPECT_EQ(reader.Flags(), kIoError);
}

TEST_F(CompressedFileTest, OpenReadRefusesMissingShortAndUnknownFiles) {
  CompressedFile reader;
  EXPECT_EQ(reader.OpenRead(dir_.File("missing.vesk").c_str()), -1);
  EXPECT_EQ(reader.Flags() & kIoError, kIoError);
  EXPECT_EQ(reader.OpenRead(nullptr), -1);

  Bytes header = RawHeader();
  ASSERT_TRUE(WriteFileBytes(path_, Bytes(header.begin(), header.begin() + 79)));
  EXPECT_EQ(reader.OpenRead(path_.c_str()), -1);
  EXPECT_FALSE(reader.IsOpen());

  header[71] = 1;  // a code version without a tree
  ASSERT_TRUE(WriteFileBytes(path_, Concat(header, {0xC0, 0x00})));
  EXPECT_EQ(reader.OpenRead(path_.c_str()), -1);
  EXPECT_FALSE(reader.IsOpen());

  OpenReader(reader, {0xC0, 0x00});
  EXPECT_TRUE(reader.Compress());
  EXPECT_EQ(std::memcmp(&reader.Header(), RawHeader().data(), kVeskHeaderBytes), 0);
}

TEST_F(CompressedFileTest, AMillionRandomBytesRoundTripInItemsOf1_9And64) {
  std::mt19937 random(47);
  Bytes data(1'000'000);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  const size_t itemSizes[] = {1, 9, 64};

  CompressedFile writer;
  OpenWriter(writer, path_);
  size_t codeBits = 0;
  for (const uint8_t byte : data) codeBits += Version0().Find(byte)->length;
  size_t at = 0;
  for (size_t turn = 0; at < data.size(); ++turn) {
    const size_t size = std::min(itemSizes[turn % 3], data.size() - at);
    ASSERT_EQ(writer.Write(data.data() + at, size, 1), 1u);
    at += size;
  }
  ASSERT_EQ(writer.Close(), 0u);
  ASSERT_EQ(writer.Flags(), 0u);
  EXPECT_EQ(FileBytes(path_).size(), kVeskHeaderBytes + (codeBits + 11 + 7) / 8);

  CompressedFile reader;
  ASSERT_EQ(reader.OpenRead(path_.c_str()), 0);
  Bytes back(data.size());
  at = 0;
  for (size_t turn = 0; at < back.size(); ++turn) {
    const size_t size = std::min(itemSizes[(turn + 1) % 3], back.size() - at);
    ASSERT_EQ(reader.Read(back.data() + at, size, 1), 1u) << at;
    at += size;
  }
  EXPECT_EQ(back, data);
  uint8_t byte = 0;
  EXPECT_EQ(reader.Read(&byte, 1, 1), 0u);
  EXPECT_EQ(reader.Flags(), kEnd);
}

TEST_F(CompressedFileTest, AFileThatRefusesEveryByteKeepsTheBitsQueuedUntilClose) {
  CompressedFile file;
  ASSERT_EQ(file.Open("/dev/full", "wb"), 0);
  file.SetEncodeTable(&Version0());
  file.SetCompress(true);
  const Bytes block(1000, 0x80);  // 7 bits each
  // The stdio buffer takes the first bytes; its flush fails with ENOSPC, and so
  // does every flush after it.
  for (int i = 0; i < 100 && (file.Flags() & kIoError) == 0; ++i) {
    ASSERT_EQ(file.Write(block.data(), 1, block.size()), block.size());
  }
  ASSERT_EQ(file.Flags(), kIoError);
  ASSERT_EQ(file.FailedFlushes(), 1u);
  size_t queued = file.QueuedBits();
  EXPECT_GE(queued, 8u);

  for (uint32_t failed = 2; failed <= 4; ++failed) {
    EXPECT_EQ(file.Write(block.data(), 1, block.size()), block.size());
    EXPECT_EQ(file.FailedFlushes(), failed);
    EXPECT_EQ(file.QueuedBits(), queued + 7 * block.size());
    queued = file.QueuedBits();
  }
  // The end code and the fill are queued behind them, and all of it dropped.
  EXPECT_EQ(file.Close(), (queued + 11 + 7) / 8);
  EXPECT_EQ(file.Flags(), kIoError);
  EXPECT_EQ(file.QueuedBits(), 0u);
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
