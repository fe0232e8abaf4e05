// The byte stream under a vesk file: a stdio file that bytes go through either
// unchanged (raw mode, the header) or each replaced by its prefix code
// (compressed mode, the body).
//
// Writing, the code bits of successive bytes queue up, one byte per bit, and
// every complete 8 bits become one output byte whose bit 0 is the oldest of
// them; Close appends the end symbol's code and zero bits to the next byte
// boundary. Reading, the bits of each byte read, bit 0 first, walk the decode
// tree from its root to a leaf, whose symbol is the next byte; the end symbol
// ends the data. A symbol may span bytes of the file and calls of Read.
//
// A byte the file refuses stays queued and is offered again at the next
// flush (what stdio had buffered when the file refused it is gone). From then
// on each byte is pushed through to the file, so every flush fails until the
// file takes bytes again; the owner watches FailedFlushes() and QueuedBits()
// and decides when to give up.
//
// One object serves one writer or one reader, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include "core/ring_buffer.hpp"
#include "logger/vesk_code_tables.hpp"
#include "logger/vesk_format.hpp"

namespace qorv::tarvane::platform::can {

class CompressedFile {
 public:
  static constexpr uint32_t kFlagEnd = 1;      // reader: the end symbol or the end of the file came
  static constexpr uint32_t kFlagIoError = 2;  // a file operation failed
  static constexpr uint32_t kFlagBadCode = 4;  // writer: a symbol without a code; reader: a path without a node

  CompressedFile() = default;
  CompressedFile(const CompressedFile&) = delete;
  CompressedFile& operator=(const CompressedFile&) = delete;
  // Releases a file that is still open, without the end code.
  ~CompressedFile();

  // --- Writer ---

  // Opens `path` with the stdio `mode` in raw mode: 0 with the flags cleared,
  // or -1 with kFlagIoError set. -1 and no change when a file is open already.
  int Open(const char* path, const char* mode);
  // The code of the body (null: none, every compressed byte then fails).
  void SetEncodeTable(const VeskEncodeTable* table) { encodeTable_ = table; }
  void SetCompress(bool compress) { compress_ = compress; }

  // Writes `count` items of `size` bytes: the number of items written. 0 with
  // no file, no data, size or count 0, or after a symbol without a code. Raw:
  // one stdio write of the block. Compressed: every byte's code is queued and
  // the complete bytes flushed once at the end; a byte without a code sets
  // kFlagBadCode, the codes before it are flushed and the items completed
  // before it counted. A refused byte sets kFlagIoError and is not counted
  // against the items: its bits wait for the next flush.
  size_t Write(const void* data, size_t size, size_t count);

  // Compressed and without kFlagBadCode: the end code and zero bits to the
  // byte boundary are added and flushed. Then the queue is emptied (keeping
  // its storage), the file flushed and closed (a failure sets kFlagIoError).
  // The number of whole bytes dropped from the queue because the file refused
  // them (0 normally and with no file).
  size_t Close();

  // Flushes in a row that ended with bits left because the file refused a
  // byte (0 after a flush that wrote everything, and after Open).
  uint32_t FailedFlushes() const { return failedFlushes_; }
  size_t QueuedBits() const { return bits_.Size(); }

  // --- Reader ---

  // Opens `path` for reading ("rb"; an open file is closed first), reads the
  // raw header and selects the decode tree of its code version, then reads
  // compressed: 0, or -1 with the file closed again.
  int OpenRead(const char* path);
  // Reads the raw header and selects its tree: 0 or -1 (OpenRead's part).
  int ReadHeader();
  const VeskFileHeader& Header() const { return header_; }
  // The decode tree to read with (null: none, reading compressed then fails).
  void SetDecodeTree(std::shared_ptr<VeskTree::node> root);

  // Reads `count` items of `size` bytes: the number of whole items read. 0
  // with no file, no buffer, size or count 0, after a path without a node,
  // and once the data has ended. Raw: one stdio read of the block.
  // Compressed: bytes are decoded until the items are full; the end symbol or
  // the file's end sets kFlagEnd, a read error kFlagIoError, a path without a
  // node kFlagBadCode, and the item begun is lost.
  size_t Read(void* buffer, size_t size, size_t count);

  // Reads the next record and undoes its delta coding against the last record
  // of its key: 1, 0 when the data ended before a whole head (the regular end
  // too), -1 when its data ended early (errno EBADMSG when it was 0). Frames
  // are keyed by id, user-signal records by their tag without bits 29-31 and
  // with bit 31 moved to bit 29.
  int ReadRecord(VeskRecord& record);

  // Closes the file and empties the queue; the next symbol starts at the root.
  void CloseReader();

  // --- Both ---

  bool IsOpen() const { return file_ != nullptr; }
  FILE* File() const { return file_; }
  uint32_t Flags() const { return flags_; }
  bool Compress() const { return compress_; }

 private:
  // Queues the symbol's code: 0, or -1 with kFlagBadCode set and nothing queued.
  int CodeOf(int16_t symbol);
  // Writes every complete byte of the queue; stops at a refused byte.
  void FlushBytes();
  // Queues bit 0 to bit 7 of a byte read.
  void PushByteBits(uint8_t byte);
  // Decodes queued bits into up to `room` bytes at `out`, counting them in
  // `produced`: 0 when the bits or the room ran out, -1 at the end symbol or
  // on a path without a node.
  int DecodeSymbols(uint8_t* out, size_t room, size_t& produced);
  // Releases the stdio file; false when its flush or close failed.
  bool ReleaseFile();

  FILE* file_ = nullptr;
  RingBuffer<uint8_t> bits_;  // one byte (0 or 1) per bit, oldest first
  uint32_t flags_ = 0;
  bool compress_ = false;
  uint32_t failedFlushes_ = 0;
  // Writer.
  const VeskEncodeTable* encodeTable_ = nullptr;
  // Reader.
  std::shared_ptr<VeskTree::node> root_;   // keeps the tree alive while it is read with
  const VeskTree::node* node_ = nullptr;   // where the next bit goes from; the root between symbols
  VeskFileHeader header_{};
  std::map<uint32_t, VeskRecord> prevRecords_;  // the last record per key, decoded
};

}  // namespace qorv::tarvane::platform::can
