/*
 * Encodes and decodes a vesk file through one bit queue, shared by both directions along with the
 * file pointer and the flags. Write passes each byte to CodeOf, and FlushBytes turns the queued
 * bits into file bytes; ReadRecord pulls bytes through Read, which refills the queue and lets
 * DecodeSymbols walk the tree. Both directions begin raw because the header is not coded: a writer
 * must set the table and switch compression on after its header, while OpenRead does the switch
 * itself through ReadHeader.
 */
#include "logger/compressed_file.hpp"

#include <cerrno>
#include <utility>

namespace qorv::tarvane::platform::can {

CompressedFile::~CompressedFile() { ReleaseFile(); }

bool CompressedFile::ReleaseFile() {
  if (file_ == nullptr) return true;
  // The pointer is cleared even when fclose fails, because the stream may not be used again after
  // the call, whatever it returned.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed;
}

// --- Writer ---

int CompressedFile::Open(const char* path, const char* mode) {
  if (file_ != nullptr) return -1;
  file_ = path != nullptr && mode != nullptr ? std::fopen(path, mode) : nullptr;
  if (file_ == nullptr) {
    flags_ |= kFlagIoError;
    return -1;
  }
  flags_ = 0;
  compress_ = false;
  failedFlushes_ = 0;
  bits_.Clear();
  return 0;
}

size_t CompressedFile::Write(const void* data, size_t size, size_t count) {
  if (file_ == nullptr || data == nullptr || size == 0 || count == 0 || (flags_ & kFlagBadCode) != 0) return 0;
  if (!compress_) {
    const size_t written = std::fwrite(data, size, count, file_);
    if (written != count) flags_ |= kFlagIoError;
    return written;
  }
  const auto* byte = static_cast<const uint8_t*>(data);
  for (size_t item = 0; item < count; ++item) {
    for (size_t i = 0; i < size; ++i, ++byte) {
      if (CodeOf(*byte) != 0) {
        // Bytes of the unfinished item that were already coded stay in the stream. With 9-byte
        // items, a failure at the third byte of the second item returns 1, yet two bytes of that
        // item go out.
        FlushBytes();
        return item;
      }
    }
  }
  FlushBytes();
  return count;
}

int CompressedFile::CodeOf(int16_t symbol) {
  const VeskEncodeTable::Entry* code = encodeTable_ != nullptr ? encodeTable_->Find(symbol) : nullptr;
  if (code == nullptr) {
    flags_ |= kFlagBadCode;
    return -1;
  }
  bits_.InsertRange(RingBuffer<uint8_t>::End::kBack, code->bits.begin(), code->bits.begin() + code->length);
  return 0;
}

void CompressedFile::FlushBytes() {
  while (bits_.Size() >= 8) {
    unsigned byte = 0;
    // Queued bits 1,0,1,1,0,0,0,0 give 1 + 4 + 8 = 0x0D.
    for (size_t i = 0; i < 8; ++i) byte |= unsigned{bits_[i]} << i;
    // Once the file has refused a byte, stdio has dropped what it buffered and
    // would take the next bytes into an empty buffer: each byte is then pushed
    // through to the file, and leaves the queue only when it got there.
    const bool written =
        putc_unlocked(static_cast<int>(byte), file_) != EOF && (failedFlushes_ == 0 || std::fflush(file_) == 0);
    if (!written) {
      flags_ |= kFlagIoError;
      ++failedFlushes_;
      // The eight bits are still at the front of the queue, so the retry keeps the byte order.
      return;
    }
    bits_.EraseFront(8);
    failedFlushes_ = 0;
  }
  failedFlushes_ = 0;
}

size_t CompressedFile::Close() {
  if (file_ == nullptr) return 0;
  if (compress_ && (flags_ & kFlagBadCode) == 0) {
    CodeOf(kVeskSymbolEnd);
    FlushBytes();
    // With 13 bits queued, the flush above takes 8 and leaves 5, so three zero bits complete the
    // last byte.
    if (const size_t partial = bits_.Size() % 8; partial != 0) {
      for (size_t i = partial; i < 8; ++i) bits_.PushBack(0);
      FlushBytes();
    }
  }
  const size_t dropped = bits_.Size() / 8;
  bits_.Clear();
  const bool flushed = std::fflush(file_) == 0;
  // ReleaseFile stands first in the condition so that the file is closed even when the flush
  // failed.
  if (!ReleaseFile() || !flushed) flags_ |= kFlagIoError;
  return dropped;
}

// --- Reader ---

int CompressedFile::OpenRead(const char* path) {
  CloseReader();
  file_ = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file_ == nullptr) {
    flags_ |= kFlagIoError;
    return -1;
  }
  flags_ = 0;
  // Deltas refer only to earlier records of the same file.
  prevRecords_.clear();
  if (ReadHeader() != 0) {
    CloseReader();
    return -1;
  }
  return 0;
}

int CompressedFile::ReadHeader() {
  compress_ = false;
  if (Read(&header_, sizeof header_, 1) != 1) return -1;
  const VeskDecodeTrees& trees = GetVeskDecodeTrees();
  const auto found = trees.find(header_.codeVersion);
  if (found == trees.end() || found->second == nullptr) return -1;
  SetDecodeTree(found->second);
  compress_ = true;
  return 0;
}

void CompressedFile::SetDecodeTree(std::shared_ptr<VeskTree::node> root) {
  root_ = std::move(root);
  // node_ points into the tree that root_ owns, so the two must change together.
  node_ = root_.get();
}

size_t CompressedFile::Read(void* buffer, size_t size, size_t count) {
  if (file_ == nullptr || buffer == nullptr || size == 0 || count == 0 || (flags_ & kFlagBadCode) != 0) return 0;
  if (!compress_) return std::fread(buffer, size, count, file_);
  // The end symbol is followed by fill bits only, which must not be read as data.
  if ((flags_ & kFlagEnd) != 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t item = 0; item < count; ++item, out += size) {
    size_t filled = 0;
    while (filled < size) {
      // A file byte is fetched only when the queue is empty, so at most 8 bits wait here. A code
      // longer than that yields no byte in one round, and node_ keeps its place for the next.
      if (bits_.Empty()) {
        const int byte = getc_unlocked(file_);
        if (byte == EOF) {
          flags_ |= std::ferror(file_) != 0 ? kFlagIoError : kFlagEnd;
          return item;
        }
        PushByteBits(static_cast<uint8_t>(byte));
      }
      size_t produced = 0;
      const int decoded = DecodeSymbols(out + filled, size - filled, produced);
      filled += produced;
      if (decoded != 0) return item;
    }
  }
  return count;
}

void CompressedFile::PushByteBits(uint8_t byte) {
  for (unsigned i = 0; i < 8; ++i) bits_.PushBack(static_cast<uint8_t>((byte >> i) & 1));
}

int CompressedFile::DecodeSymbols(uint8_t* out, size_t room, size_t& produced) {
  if (node_ == nullptr) {
    flags_ |= kFlagIoError;
    return -1;
  }
  produced = 0;
  while (!bits_.Empty() && produced < room) {
    const bool one = bits_[0] != 0;
    bits_.EraseFront(1);
    const VeskTree::node* next = node_->children[one ? 1 : 0].get();
    if (next == nullptr) {
      flags_ |= kFlagBadCode;
      return -1;
    }
    if (!next->IsLeaf()) {
      node_ = next;
      continue;
    }
    // Back to the root before the symbol is looked at, so the next code starts cleanly whichever
    // way this one ends.
    node_ = root_.get();
    if (next->value == kVeskSymbolEnd) {
      flags_ |= kFlagEnd;
      return -1;
    }
    out[produced++] = static_cast<uint8_t>(next->value);
  }
  return 0;
}

int CompressedFile::ReadRecord(VeskRecord& record) {
  record = VeskRecord{};
  if (Read(record.head.data(), record.head.size(), 1) != 1) return 0;
  const size_t n = record.DataBytes();
  if (n > 0 && Read(record.data.data(), 1, n) != n) {
    if (errno == 0) errno = EBADMSG;
    return -1;
  }
  const uint32_t tag = record.Tag();
  // Tag 0x80000123 gives key 0x20000123, and tag 0x40000123 gives key 0x123.
  const uint32_t key = ((tag >> 2) & 0x20000000u) | (tag & kVeskIdMask);
  const auto [entry, inserted] = prevRecords_.try_emplace(key, record);
  if (!inserted) {
    // The count is the previous record's, and sums wrap at 256: a stored 0x03 on a previous 0xFF
    // gives 0x02. If the previous record had 8 bytes and this one has 4, bytes 4 to 7 also receive
    // old data, so only the first DataBytes() bytes are meaningful.
    const size_t referenceBytes = entry->second.DataBytes();
    for (size_t j = 0; j < referenceBytes; ++j) {
      record.data[j] = static_cast<uint8_t>(record.data[j] + entry->second.data[j]);
    }
    entry->second = record;
  }
  return 1;
}

// The flags are left alone, so the reason the reading ended can still be queried after closing.
void CompressedFile::CloseReader() {
  if (file_ == nullptr) return;
  if (compress_) node_ = root_.get();
  bits_.Clear();
  ReleaseFile();
}

}  // namespace qorv::tarvane::platform::can
