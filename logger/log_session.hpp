// The log of one bus: its received frames and the robot program's user
// signals, queued by other threads and written by the write pass into vesk
// files in the log directory, one file at a time.
//
// Files are named <bus>_<local date>_<local time>.vesk and created exclusively:
// a name that exists already gets "_1", "_2", ... before the extension. The
// session holds an exclusive flock on its open file. Every record's time is an
// offset in µs from the session's base: the first record's time, floored to a
// whole second, shared by every file of the session. A record that would lie
// more than 2^36 - 1 µs after the base goes into a new file with a new base,
// unless it is a user signal dated far from now by a bad latency (after now,
// at the clock's start, or more than 2^36 - 1 µs before now): such a sample
// never sets the base (now does, when none is set) and starts no file; its
// record keeps the low 36 bits of its offset, as every record does.
//
// Disk space: before every write pass the session asks for the free space of
// the log directory's volume. Below 50 MB it deletes the oldest of the
// logger's own vesk files, keeping the newest 10 and every file that is open
// or locked (at most once per second, unless an open file is at risk); below
// 100 MB it warns (once per 3 s for all sessions); at 5 MB or less it closes
// its file and drops what is queued until space returns. Unknown free space
// counts as unlimited.
//
// Queues: at most 32768 frames and 4096 user signals; when full, the oldest
// give way without a message. Every file numbers its signal names from 1; at
// most 4095 names per file.
//
// Locks: the frame queue's lock and the user queue's lock are taken one at a
// time, each only briefly; the directory lock of the open file names is taken
// alone. The write pass, Open and Close run on one thread at a time (the
// logger's worker, or the destructor after it has ended).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/ring_buffer.hpp"
#include "logger/can_logger.hpp"
#include "logger/compressed_file.hpp"

namespace qorv::tarvane::platform::can {

// The part of a bus's adapter record a log session is built from: the
// adapter's description at byte 0 (at most 100 bytes) and its firmware
// version text at byte 300, both NUL-terminated.
inline constexpr size_t kAdapterRecordBytes = 313;
inline constexpr size_t kAdapterTextOffset = 0;
inline constexpr size_t kAdapterTextMaxBytes = 100;
inline constexpr size_t kFirmwareTextOffset = 300;

// The directory text of a new log session: "" stands for "./logs" (created on
// first use); a trailing backslash becomes "/", and a text without a trailing
// separator gets one.
std::string NormalizeLogDirectory(std::string_view directory);

// A logger message to standard error (no location, no call stack).
void ReportLoggerMessage(bool isError, const std::string& text);
// The same, unless the last one went out `intervalMs` or less ago (library
// clock, ms); a message that goes out sets `lastMs` to now.
void ReportLoggerMessageLimited(bool isError, const std::string& text, uint64_t& lastMs, uint64_t intervalMs);

class LogSession final : public BaseLogSession {
 public:
  static constexpr size_t kFrameQueueLimit = 32768;
  static constexpr size_t kUserQueueLimit = 4096;
  static constexpr size_t kNameLimit = 4095;
  static constexpr uint64_t kReportIntervalMs = 3000;
  // Write passes in a row whose file refused bytes before the file is given up.
  // One: a refused byte means stdio has dropped what it had buffered, so the
  // file's bit stream has a gap that no reader decodes past; writing on into
  // it, once the disk takes bytes again, would only add records nobody can read.
  static constexpr uint32_t kFailedPassLimit = 1;
  // Suffixes tried for a file name that exists already.
  static constexpr int kNameSuffixLimit = 1000;
  static constexpr uint64_t kPruneBelowBytes = 50'000'000;
  static constexpr uint64_t kWarnBelowBytes = 100'000'000;
  static constexpr uint64_t kStopBelowBytes = 5'000'000;
  static constexpr uint64_t kPruneIntervalMs = 1000;
  // The newest logger files a prune pass never deletes.
  static constexpr size_t kKeptLogs = 10;

  // `adapterRecord`: kAdapterRecordBytes bytes, or null for a bus without one.
  LogSession(std::string_view directory, std::string busName, uint8_t fdFlag, const uint8_t* adapterRecord);
  // One more write pass, then Close.
  ~LogSession() override;
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;

  // Appends received frames; the oldest queued ones give way beyond 32768.
  void QueueFrames(const canframe_t* frames, uint32_t count) override;
  // Queues a copy of the record with the index of its name in the current
  // file: 0, or UserSignalLimitExceeded for a 4096th name (nothing queued).
  int32_t QueueUserSignal(const UserSignalRecord& record) override;
  void Process() override { WritePending(); }

  // The write pass: opens a file when none is open, then writes the queued
  // frames, then the queued user signals.
  void WritePending();
  // 0 when a file is open afterwards, -1 when none could be opened.
  int Open();
  // Closes the current file, if any; the queued user signals and the name
  // table go with it.
  void Close();
  // 0 when the write pass may go on, -1 when the disk is too full to log
  // (the file, if any, is closed then).
  int CheckDiskSpace();
  // Deletes the oldest of the logger's files in the directory while more than
  // 10 are left and the estimate stays at most 49,999,999: `freeBytes` plus
  // the sizes deleted.
  uint64_t PruneOldLogs(uint64_t freeBytes);
  // The full path of a new file started at `startSec`; sets the file stem.
  std::string MakeFilePath(int64_t startSec);
  // `text` + " (Network: " + bus + ")".
  std::string AddNetworkSuffix(std::string_view text) const;

  const std::string& LogDirectory() const { return logDirectory_; }
  const std::string& BusName() const { return busName_; }
  const std::string& AdapterText() const { return adapterText_; }
  const std::string& FirmwareText() const { return firmwareText_; }
  // The name of the open file without directory and extension; "" when none.
  const std::string& FileStem() const { return fileStem_; }
  bool IsFileOpen() const { return file_.IsOpen(); }
  size_t QueuedFrames() const;
  size_t QueuedUserSignals() const;
  // A copy of the queued user signal at `position` (0 the oldest).
  UserSignalRecord QueuedUserSignal(size_t position) const;

 private:
  enum class Step { kWritten, kNewFile, kFailed };

  int WriteFrames(RingBuffer<canframe_t>& batch);
  int WriteUserSignals(RingBuffer<UserSignalRecord>& batch);
  size_t WriteRecord(uint32_t key, uint64_t offset, const uint8_t* data, size_t length);
  void WriteHead(uint32_t tag, uint64_t offset, uint8_t code);
  // The offset of a record at `timeUs`, taking the base from it when none is set.
  uint64_t OffsetOf(uint64_t timeUs);
  // The offset of a user signal sampled at `timeUs`, written at `nowUs`. A
  // sample dated far from now never sets the base (now does, when none is
  // set), so it never moves the other records.
  uint64_t SampleOffsetOf(uint64_t timeUs, uint64_t nowUs);
  // Whether a record at `timeUs` lies beyond the offsets the file can hold.
  bool BeyondOffsets(uint64_t timeUs) const;
  // Ends the current file and opens the next one, keeping what is queued:
  // 0, or -1 when no new file could be opened.
  int ChangeFile(bool newBase);
  // Closes the compressed file and ends its bookkeeping: the whole bytes the
  // file refused.
  size_t CloseFile();
  // Creates the file of `startSec` exclusively, with a suffix when the name is
  // taken; registers its stem. Whether it was created.
  bool CreateFile(int64_t startSec);
  // The batch's records from `first` on, back in front of the queue.
  void ReturnFrames(RingBuffer<canframe_t>& batch, size_t first);
  void ReturnUserSignals(RingBuffer<UserSignalRecord>& batch, size_t first);
  // Gives the record the index of its name, adding the name when new: false
  // when the table is full. Under userQueueMutex_.
  bool AssignIndex(UserSignalRecord& record);
  // Numbers the names of the batch's records from `first` on and of the
  // queued records anew for the next file; a record whose name finds no room
  // is dropped. Under userQueueMutex_.
  void ReindexForNextFile(RingBuffer<UserSignalRecord>* batch, size_t first);
  // Watches for a file that keeps refusing bytes.
  void CheckRefusedBytes();

  std::string logDirectory_;
  std::string busName_;
  uint8_t fdFlag_;
  std::string adapterText_;
  std::string firmwareText_;
  CompressedFile file_;
  std::unordered_map<uint32_t, canframe_t> prevFrames_;
  std::unordered_map<uint32_t, UserSignalRecord> prevUserValues_;
  bool baseTimeSet_ = false;
  uint64_t baseTimeUs_ = 0;

  mutable std::mutex frameQueueMutex_;
  RingBuffer<canframe_t> frameQueue_;
  mutable std::mutex userQueueMutex_;
  RingBuffer<UserSignalRecord> userQueue_;
  std::map<std::string, uint16_t, std::less<>> signalIndex_;

  RingBuffer<canframe_t> frameBatch_;
  RingBuffer<UserSignalRecord> userBatch_;
  // The name indices whose name record the open file carries.
  std::bitset<kNameLimit + 1> namedInFile_;
  std::string fileStem_;
  uint32_t failedPasses_ = 0;
  uint64_t lastPruneMs_ = 0;
  uint64_t lastStartFailReportMs_ = 0;
  uint64_t lastLowSpaceReportMs_ = 0;
};

// Whether a file name is one the logger gives its files:
// <stem>_YYYY-MM-DD_HH-MM-SS.vesk, optionally with _<n> before the extension.
bool IsLoggerFileName(std::string_view name);

}  // namespace qorv::tarvane::platform::can
