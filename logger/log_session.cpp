#include "logger/log_session.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "core/core_instruments.hpp"
#include "core/os/free_space.hpp"
#include "core/time_source.hpp"
#include "tarvane/error_report.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/unmanaged.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr uint64_t kUsPerSecond = 1'000'000;

// The stems of every file a log session holds open (or is opening). It lives
// in static storage and is never torn down, so that sessions closed while the
// library unloads still find it; it is empty whenever no file is open.
struct OpenLogNames {
  std::mutex lock;  // the log-directory lock: taken alone
  // A count per stem: a session that is still closing a file and a new one
  // that tries the same name each hold their own entry.
  std::multiset<std::string, std::less<>> stems;
};
OpenLogNames& OpenNames() {
  alignas(OpenLogNames) static unsigned char storage[sizeof(OpenLogNames)];
  static OpenLogNames* names = new (storage) OpenLogNames;
  return *names;
}

void AddOpenName(const std::string& stem) {
  OpenLogNames& names = OpenNames();
  std::lock_guard guard(names.lock);
  names.stems.insert(stem);
}

void RemoveOpenName(const std::string& stem) {
  OpenLogNames& names = OpenNames();
  std::lock_guard guard(names.lock);
  if (const auto found = names.stems.find(stem); found != names.stems.end()) names.stems.erase(found);
}

// The time of the last low-space warning, shared by every session.
struct LowSpaceWarning {
  std::mutex lock;
  uint64_t lastMs = 0;
};
LowSpaceWarning& Warning() {
  alignas(LowSpaceWarning) static unsigned char storage[sizeof(LowSpaceWarning)];
  static LowSpaceWarning* warning = new (storage) LowSpaceWarning;
  return *warning;
}

std::string Megabytes(uint64_t bytes) { return std::to_string(bytes / 1'000'000); }

bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "_YYYY-MM-DD_HH-MM-SS" at the end of the text.
bool EndsWithStartTime(std::string_view text) {
  constexpr std::string_view kShape = "_0000-00-00_00-00-00";
  if (text.size() < kShape.size()) return false;
  const std::string_view tail = text.substr(text.size() - kShape.size());
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = tail[i] >= '0' && tail[i] <= '9';
    if (kShape[i] == '0' ? !digit : tail[i] != kShape[i]) return false;
  }
  return true;
}

int64_t WallClockSeconds() { return LogSessionWallClockSeconds(); }

uint64_t NowUs() {
  return static_cast<uint64_t>(std::max<int64_t>(qorv::tarvane6::utils::GetTimeSourceNow(), 0) / 1000);
}

uint64_t NowMs() { return NowUs() / 1000; }

// Whether a user signal sampled at `timeUs` and written at `nowUs` is dated
// as the session's own time can be: after the clock's start (a latency that
// reaches back past it dates the sample at 0), not after now, and no more
// than the largest offset before now. Only such a sample may set the base or
// start a file.
bool DatedNearNow(uint64_t timeUs, uint64_t nowUs) {
  return timeUs > 0 && timeUs <= nowUs && nowUs - timeUs <= kVeskMaxOffsetUs;
}

// The NUL-terminated text at `offset` of the adapter record, at most `limit` bytes.
std::string RecordText(const uint8_t* record, size_t offset, size_t limit) {
  if (record == nullptr) return {};
  const char* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, std::min(limit, kAdapterRecordBytes - offset)));
}

// The first `limit` bytes of a text (a name or units record's data).
std::string_view Cut(const std::string& text, size_t limit) {
  return std::string_view(text).substr(0, std::min(text.size(), limit));
}

// A file name character that could leave the directory, hide the file or
// break the name: a separator or a control character.
bool Unsafe(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
}

// Puts the records of `batch` from `first` on back in front of `queue`, as many
// as fit below `limit`, the newest of them first to stay.
template <class T>
void ReturnToQueue(RingBuffer<T>& queue, RingBuffer<T>& batch, size_t first, size_t limit) {
  if (first >= batch.Size() || queue.Size() >= limit) return;
  const size_t room = limit - queue.Size();
  const size_t count = batch.Size() - first;
  const size_t from = first + (count > room ? count - room : 0);
  std::vector<T> back;
  back.reserve(batch.Size() - from);
  for (size_t i = from; i < batch.Size(); ++i) back.push_back(std::move(batch[i]));
  queue.InsertRange(RingBuffer<T>::End::kFront, back.begin(), back.end());
}

}  // namespace

bool IsLoggerFileName(std::string_view name) {
  constexpr std::string_view kExtension = ".vesk";
  if (name.size() <= kExtension.size() || name.substr(name.size() - kExtension.size()) != kExtension) return false;
  const std::string_view stem = name.substr(0, name.size() - kExtension.size());
  if (EndsWithStartTime(stem)) return true;
  const size_t underscore = stem.rfind('_');
  return underscore != std::string_view::npos && Digits(stem.substr(underscore + 1)) &&
         EndsWithStartTime(stem.substr(0, underscore));
}

std::string NormalizeLogDirectory(std::string_view directory) {
  std::string text(directory);
  if (text.empty()) {
    EnsureDefaultLogDirectory();  // a failure shows when the file cannot be created
    text = BaseCanLogger::kDefaultDirectory;
  }
  if (text.back() == '\\') {
    text.back() = '/';
  } else if (text.back() != '/') {
    text.push_back('/');
  }
  return text;
}

void ReportLoggerMessage(bool isError, const std::string& text) {
  ReportError(isError ? 1 : 0, 0, 0, text.c_str(), "", "");
}

void ReportLoggerMessageLimited(bool isError, const std::string& text, uint64_t& lastMs, uint64_t intervalMs) {
  const uint64_t now = NowMs();
  if (now - lastMs <= intervalMs) return;
  lastMs = now;
  ReportLoggerMessage(isError, text);
}

// ---------------------------------------------------------------------------

LogSession::LogSession(std::string_view directory, std::string busName, uint8_t fdFlag,
                       const uint8_t* adapterRecord)
    : logDirectory_(NormalizeLogDirectory(directory)),
      busName_(std::move(busName)),
      fdFlag_(fdFlag),
      adapterText_(RecordText(adapterRecord, kAdapterTextOffset, kAdapterTextMaxBytes)),
      firmwareText_(RecordText(adapterRecord, kFirmwareTextOffset, kAdapterRecordBytes - kFirmwareTextOffset)) {}

LogSession::~LogSession() {
  try {
    WritePending();
  } catch (...) {
    // Whatever could not be written is lost; the file is still closed.
  }
  Close();
}

std::string LogSession::AddNetworkSuffix(std::string_view text) const {
  std::string out(text);
  out += " (Network: ";
  out += busName_;
  out += ")";
  return out;
}

// --- Queues ---

void LogSession::QueueFrames(const canframe_t* frames, uint32_t count) {
  if (frames == nullptr || count == 0) return;
  std::lock_guard guard(frameQueueMutex_);
  const size_t n = count;
  if (frameQueue_.Size() + n <= kFrameQueueLimit) {
    frameQueue_.Reserve(frameQueue_.Size() + n);
  } else {
    frameQueue_.EraseFront(std::min(frameQueue_.Size(), frameQueue_.Size() + n - kFrameQueueLimit));
    frameQueue_.Reserve(kFrameQueueLimit);
  }
  const size_t skip = n > kFrameQueueLimit ? n - kFrameQueueLimit : 0;
  for (size_t i = skip; i < n; ++i) frameQueue_.PushBack(frames[i]);
}

bool LogSession::AssignIndex(UserSignalRecord& record) {
  const auto found = signalIndex_.find(record.name);
  if (found != signalIndex_.end()) {
    record.index = found->second & 0xFFF;
    record.isNewName = 0;
    return true;
  }
  if (signalIndex_.size() >= kNameLimit) return false;
  const auto index = static_cast<uint16_t>(signalIndex_.size() + 1);
  signalIndex_.emplace(record.name, index);
  record.index = index & 0xFFF;
  record.isNewName = 1;
  return true;
}

int32_t LogSession::QueueUserSignal(const UserSignalRecord& record) {
  UserSignalRecord queued = record;
  queued.length = std::min(queued.length, kMaxFrameBytes);
  std::lock_guard guard(userQueueMutex_);
  if (!AssignIndex(queued)) return StatusCode::UserSignalLimitExceeded;
  if (userQueue_.Size() + 1 > kUserQueueLimit) userQueue_.EraseFront(userQueue_.Size() + 1 - kUserQueueLimit);
  userQueue_.PushBack(std::move(queued));
  return StatusCode::OK;
}

size_t LogSession::QueuedFrames() const {
  std::lock_guard guard(frameQueueMutex_);
  return frameQueue_.Size();
}

size_t LogSession::QueuedUserSignals() const {
  std::lock_guard guard(userQueueMutex_);
  return userQueue_.Size();
}

UserSignalRecord LogSession::QueuedUserSignal(size_t position) const {
  std::lock_guard guard(userQueueMutex_);
  return position < userQueue_.Size() ? userQueue_[position] : UserSignalRecord{};
}

void LogSession::ReturnFrames(RingBuffer<canframe_t>& batch, size_t first) {
  std::lock_guard guard(frameQueueMutex_);
  ReturnToQueue(frameQueue_, batch, first, kFrameQueueLimit);
}

void LogSession::ReturnUserSignals(RingBuffer<UserSignalRecord>& batch, size_t first) {
  std::lock_guard guard(userQueueMutex_);
  // The name table was emptied with the file: the returned records take their
  // indices from it again, before the records queued since.
  RingBuffer<UserSignalRecord> returned;
  ReturnToQueue(returned, batch, first, kUserQueueLimit - std::min(userQueue_.Size(), kUserQueueLimit));
  RingBuffer<UserSignalRecord> queued;
  queued.Swap(userQueue_);
  signalIndex_.clear();
  for (RingBuffer<UserSignalRecord>* part : {&returned, &queued}) {
    for (UserSignalRecord& record : *part) {
      if (AssignIndex(record)) userQueue_.PushBack(std::move(record));
    }
  }
}

void LogSession::ReindexForNextFile(RingBuffer<UserSignalRecord>* batch, size_t first) {
  signalIndex_.clear();
  if (batch != nullptr) {
    for (size_t i = first; i < batch->Size(); ++i) {
      UserSignalRecord& record = (*batch)[i];
      if (!AssignIndex(record)) record.index = 0;  // no room for its name: not written
    }
  }
  RingBuffer<UserSignalRecord> queued;
  queued.Swap(userQueue_);
  for (UserSignalRecord& record : queued) {
    if (AssignIndex(record)) userQueue_.PushBack(std::move(record));
  }
}

// --- Write pass ---

void LogSession::WritePending() {
  if (CheckDiskSpace() < 0) {
    // No room: what was queued is dropped, pass after pass, until space returns.
    {
      std::lock_guard guard(frameQueueMutex_);
      frameQueue_.Clear();
    }
    std::lock_guard guard(userQueueMutex_);
    userQueue_.Clear();
    return;
  }
  if (!file_.IsOpen() && Open() != 0) return;
  {
    std::lock_guard guard(frameQueueMutex_);
    if (!frameQueue_.Empty()) {
      frameBatch_.Reserve(frameQueue_.Capacity());
      frameBatch_.Swap(frameQueue_);
    }
  }
  const int frames = WriteFrames(frameBatch_);
  frameBatch_.Clear();
  if (frames < 0) return;
  {
    std::lock_guard guard(userQueueMutex_);
    if (!userQueue_.Empty()) {
      userBatch_.Reserve(userQueue_.Capacity());
      userBatch_.Swap(userQueue_);
    }
  }
  const int users = WriteUserSignals(userBatch_);
  userBatch_.Clear();
  if (users < 0) return;
  CheckRefusedBytes();
}

void LogSession::CheckRefusedBytes() {
  if (!file_.IsOpen()) return;
  failedPasses_ = file_.FailedFlushes() > 0 ? failedPasses_ + 1 : 0;
  if (failedPasses_ < kFailedPassLimit) return;
  failedPasses_ = 0;
  const size_t dropped = CloseFile();
  ReportLoggerMessage(true, AddNetworkSuffix("[tarvane] Signal Logger: log file could not be written, " +
                                             std::to_string(dropped) + " bytes dropped"));
  {
    std::lock_guard guard(userQueueMutex_);
    ReindexForNextFile(nullptr, 0);
  }
  Open();  // a failure leaves the next pass to try again
}

uint64_t LogSession::OffsetOf(uint64_t timeUs) {
  if (!baseTimeSet_) {
    baseTimeUs_ = timeUs / kUsPerSecond * kUsPerSecond;
    baseTimeSet_ = true;
  }
  return timeUs > baseTimeUs_ ? timeUs - baseTimeUs_ : 0;
}

uint64_t LogSession::SampleOffsetOf(uint64_t timeUs, uint64_t nowUs) {
  // The base, when none is set yet, comes from the sample or, dated far from
  // now, from now.
  OffsetOf(DatedNearNow(timeUs, nowUs) ? timeUs : nowUs);
  return timeUs > baseTimeUs_ ? timeUs - baseTimeUs_ : 0;
}

bool LogSession::BeyondOffsets(uint64_t timeUs) const {
  return baseTimeSet_ && timeUs > baseTimeUs_ && timeUs - baseTimeUs_ > kVeskMaxOffsetUs;
}

int LogSession::ChangeFile(bool newBase) {
  CloseFile();
  if (newBase) baseTimeSet_ = false;
  return Open();
}

void LogSession::WriteHead(uint32_t tag, uint64_t offset, uint8_t code) {
  uint8_t head[kVeskRecordHeadBytes];
  for (size_t i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(tag >> (8 * i));
  for (size_t i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(offset >> (8 * i));
  head[8] = static_cast<uint8_t>(code << 4 | ((offset >> 32) & 0xF));
  file_.Write(head, sizeof head, 1);
}

int LogSession::WriteFrames(RingBuffer<canframe_t>& batch) {
  for (size_t i = 0; i < batch.Size(); ++i) {
    canframe_t frame = batch[i];
    frame.len = std::min(frame.len, kMaxFrameBytes);
    if (BeyondOffsets(frame.hwTimestampUs)) {
      {
        std::lock_guard guard(userQueueMutex_);
        ReindexForNextFile(nullptr, 0);
      }
      if (ChangeFile(true) != 0) {
        ReturnFrames(batch, i);
        return -1;
      }
    }
    const uint32_t id = frame.arbId & kVeskIdMask;
    uint8_t data[kMaxFrameBytes] = {};
    std::memcpy(data, frame.data, frame.len);
    const uint8_t code = VeskLengthCode(frame.len);
    const auto [reference, inserted] = prevFrames_.try_emplace(id, frame);
    if (!inserted) {
      // The reader adds the previous record's bytes up to its code's byte
      // count, zero padding included, so the difference covers the padded
      // bytes of both: the same as the frames' lengths for CAN FD lengths,
      // and for any other length the padding reads back as zero.
      const canframe_t& previous = reference->second;
      const size_t common = std::min(kVeskLengthCodeBytes[VeskLengthCode(previous.len)], kVeskLengthCodeBytes[code]);
      for (size_t j = 0; j < common; ++j) {
        const uint8_t before = j < previous.len ? previous.data[j] : 0;
        data[j] = static_cast<uint8_t>(data[j] - before);
      }
      reference->second = frame;
    }
    const uint64_t offset = OffsetOf(frame.hwTimestampUs);
    WriteHead((fdFlag_ & 1u) << 30 | kVeskFrameMarker | id, offset, code);
    file_.Write(data, 1, kVeskLengthCodeBytes[code]);
    if ((file_.Flags() & CompressedFile::kFlagBadCode) != 0) {
      {
        std::lock_guard guard(userQueueMutex_);
        ReindexForNextFile(nullptr, 0);
      }
      if (ChangeFile(false) != 0) {
        ReturnFrames(batch, i + 1);
        return -1;
      }
    }
  }
  return 0;
}

size_t LogSession::WriteRecord(uint32_t key, uint64_t offset, const uint8_t* data, size_t length) {
  const uint8_t code = VeskLengthCode(static_cast<uint8_t>(std::min<size_t>(length, kVeskMaxRecordData)));
  WriteHead(key | kVeskUserMarker, offset, code);
  uint8_t bytes[kVeskMaxRecordData] = {};
  std::memcpy(bytes, data, std::min<size_t>(length, kVeskMaxRecordData));
  return file_.Write(bytes, 1, kVeskLengthCodeBytes[code]);
}

int LogSession::WriteUserSignals(RingBuffer<UserSignalRecord>& batch) {
  const uint64_t nowUs = NowUs();
  for (size_t i = 0; i < batch.Size(); ++i) {
    if (batch[i].index == 0) continue;  // its name found no room in the file
    // A sample dated far from now (a bad latency) changes no file: only the
    // time of the session itself running past the offsets does.
    if (DatedNearNow(batch[i].timestampUs, nowUs) && BeyondOffsets(batch[i].timestampUs)) {
      {
        std::lock_guard guard(userQueueMutex_);
        ReindexForNextFile(&batch, i);
      }
      if (ChangeFile(true) != 0) {
        ReturnUserSignals(batch, i);
        return -1;
      }
    }
    const UserSignalRecord& record = batch[i];
    const uint32_t type = static_cast<uint32_t>(record.type) & 0x3F;
    const uint32_t index = record.index;
    // Every value needs its name before it in the file, also when the record
    // that first carried the name gave way in a full queue; and a name is
    // written once per file.
    if (!namedInFile_.test(index)) {
      namedInFile_.set(index);
      const std::string_view name = Cut(record.name, kVeskMaxRecordData);
      WriteRecord(VeskUserKey(kVeskKindName, type, name.size(), index), 0,
                  reinterpret_cast<const uint8_t*>(name.data()), name.size());
      if (!record.units.empty()) {
        const std::string_view units = Cut(record.units, kVeskMaxRecordData);
        WriteRecord(VeskUserKey(kVeskKindUnits, type, units.size(), index), 0,
                    reinterpret_cast<const uint8_t*>(units.data()), units.size());
      }
    }
    const uint8_t length = std::min(record.length, kMaxFrameBytes);
    const uint32_t key = VeskUserKey(kVeskKindValue, type, length, index);
    uint8_t data[kMaxFrameBytes] = {};
    std::memcpy(data, record.data.data(), length);
    const auto [reference, inserted] = prevUserValues_.try_emplace(key, record);
    if (!inserted) {
      const size_t common = std::min(reference->second.length, length);
      for (size_t j = 0; j < common; ++j) data[j] = static_cast<uint8_t>(data[j] - reference->second.data[j]);
      reference->second = record;
    }
    WriteRecord(key, SampleOffsetOf(record.timestampUs, nowUs), data, length);
    if ((file_.Flags() & CompressedFile::kFlagBadCode) != 0) {
      {
        std::lock_guard guard(userQueueMutex_);
        ReindexForNextFile(&batch, i + 1);
      }
      if (ChangeFile(false) != 0) {
        ReturnUserSignals(batch, i + 1);
        return -1;
      }
    }
  }
  return 0;
}

// --- Disk space ---

int LogSession::CheckDiskSpace() {
  const std::optional<uint64_t> available = os::AvailableBytes(logDirectory_);
  if (!available) return 0;  // unknown counts as unlimited
  uint64_t free = *available;
  const uint64_t now = NowMs();
  if (free < kPruneBelowBytes) {
    if (now - lastPruneMs_ >= kPruneIntervalMs || (file_.IsOpen() && free < kStopBelowBytes)) {
      free = PruneOldLogs(free);
      lastPruneMs_ = now;
    }
  } else if (free < kWarnBelowBytes) {
    LowSpaceWarning& warning = Warning();
    std::lock_guard guard(warning.lock);
    ReportLoggerMessageLimited(false,
                               "[tarvane] Signal Logger: Available disk space (" + Megabytes(free) +
                                   " MB) is low; at 50 MB, old vesk logs will be deleted. Use Wendle X to download "
                                   "and delete vesk logs.",
                               warning.lastMs, kReportIntervalMs);
  }
  if (free >= kStopBelowBytes) return 0;
  ReportLoggerMessageLimited(true,
                             AddNetworkSuffix("[tarvane] Signal Logger: Available disk space (" + Megabytes(free) +
                                              " MB) below 5 MB" +
                                              (file_.IsOpen() ? ", stopping log" : ", could not start log")),
                             lastLowSpaceReportMs_, kReportIntervalMs);
  Close();
  return -1;
}

uint64_t LogSession::PruneOldLogs(uint64_t freeBytes) {
  struct Candidate {
    std::filesystem::path path;
    std::filesystem::file_time_type written;
    bool timeKnown;
  };
  OpenLogNames& names = OpenNames();
  std::lock_guard guard(names.lock);
  try {
    std::vector<Candidate> candidates;
    std::error_code error;
    for (std::filesystem::directory_iterator it(logDirectory_, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!IsLoggerFileName(name)) continue;
      std::error_code typeError;
      if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;  // only the logger's own files
      std::error_code timeError;
      const auto written = it->last_write_time(timeError);
      candidates.push_back({it->path(), written, !timeError});
    }
    if (candidates.size() <= kKeptLogs) return freeBytes;
    // Oldest first; a time that cannot be read counts as the oldest.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.timeKnown != b.timeKnown) return !a.timeKnown;
      return a.timeKnown && a.written < b.written;
    });
    size_t remaining = candidates.size();
    for (const Candidate& candidate : candidates) {
      --remaining;
      if (remaining < kKeptLogs) break;
      const std::string name = candidate.path.filename().string();
      if (names.stems.count(std::string_view(name).substr(0, name.size() - 5)) != 0) continue;  // open here
      // A file that another holder keeps locked is passed over.
      const int fd = ::open(candidate.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        continue;
      }
      std::error_code sizeError;
      const uintmax_t size = std::filesystem::file_size(candidate.path, sizeError);
      std::error_code removeError;
      const bool removed = std::filesystem::remove(candidate.path, removeError) && !removeError;
      ::close(fd);
      if (!removed) continue;
      ReportLoggerMessage(false, "[tarvane] Signal Logger: Available disk space (" + Megabytes(freeBytes) +
                                     " MB) below 50 MB, deleted " + logDirectory_ + name);
      if (!sizeError) freeBytes += static_cast<uint64_t>(size);
      if (freeBytes >= kPruneBelowBytes) break;
    }
  } catch (...) {
    // A listing that fails midway ends the pass with what it deleted so far.
  }
  return freeBytes;
}

// --- Files ---

std::string LogSession::MakeFilePath(int64_t startSec) {
  const std::time_t seconds = static_cast<std::time_t>(startSec);
  std::tm local{};
  char when[32] = {};
  if (localtime_r(&seconds, &local) == nullptr || std::strftime(when, sizeof when, "%F_%T", &local) == 0) {
    when[0] = '\0';
  }
  std::string stem = busName_ + "_" + when;
  for (char& c : stem) {
    if (c == ' ') {
      c = '_';
    } else if (c == ':') {
      c = '-';
    } else if (Unsafe(c)) {
      c = '_';
    }
  }
  if (stem.front() == '.') stem.front() = '_';
  fileStem_ = stem;
  return logDirectory_ + stem + ".vesk";
}

bool LogSession::CreateFile(int64_t startSec) {
  const std::string base = MakeFilePath(startSec);
  const std::string baseStem = fileStem_;
  const std::string stemPath = base.substr(0, base.size() - 5);  // without ".vesk"
  for (int suffix = 0; suffix <= kNameSuffixLimit; ++suffix) {
    std::string tail;
    if (suffix != 0) tail.append("_").append(std::to_string(suffix));
    fileStem_ = baseStem + tail;
    AddOpenName(fileStem_);
    const std::string path = stemPath + tail + ".vesk";
    errno = 0;
    if (file_.Open(path.c_str(), "wbx") == 0) {
      // Held while the file is open, so that nobody prunes it meanwhile.
      flock(fileno(file_.File()), LOCK_EX | LOCK_NB);
      return true;
    }
    const bool taken = errno == EEXIST;
    RemoveOpenName(fileStem_);
    if (!taken) break;
  }
  fileStem_.clear();
  return false;
}

int LogSession::Open() {
  if (file_.IsOpen()) return 0;
  const VeskEncodeTable* table = GetVeskEncodeTables().Find(kVeskCodeVersion);
  if (table == nullptr) {
    ReportLoggerMessageLimited(true, AddNetworkSuffix("[tarvane] Signal Logger Failed to Start"),
                               lastStartFailReportMs_, kReportIntervalMs);
    return -1;
  }
  file_.SetEncodeTable(table);
  const int64_t startSec = WallClockSeconds();
  if (!CreateFile(startSec)) {
    ReportLoggerMessageLimited(true, AddNetworkSuffix("[tarvane] Signal Logger Failed to Start"),
                               lastStartFailReportMs_, kReportIntervalMs);
    Close();
    return -1;
  }
  prevFrames_.clear();
  prevUserValues_.clear();
  namedInFile_.reset();
  failedPasses_ = 0;

  VeskFileHeader header{};
  std::memcpy(header.adapterText, adapterText_.data(), std::min(adapterText_.size(), sizeof header.adapterText));
  std::memcpy(header.firmwareText, firmwareText_.data(),
              std::min(firmwareText_.size(), sizeof header.firmwareText));
  header.apiCompliancy = static_cast<uint8_t>(unmanaged::GetApiCompliancy());
  header.codeVersion = kVeskCodeVersion;
  header.startTimeSec = startSec;
  file_.SetCompress(false);
  file_.Write(&header, sizeof header, 1);
  file_.SetCompress(true);

  ReportLoggerMessage(false, AddNetworkSuffix("[tarvane] Signal Logger Started"));
  lastStartFailReportMs_ = 0;
  return 0;
}

size_t LogSession::CloseFile() {
  const bool wasOpen = file_.IsOpen();
  const size_t dropped = file_.Close();
  if (!fileStem_.empty()) {
    RemoveOpenName(fileStem_);
    fileStem_.clear();
  }
  if (wasOpen) ReportLoggerMessage(false, AddNetworkSuffix("[tarvane] Signal Logger Stopped"));
  return dropped;
}

void LogSession::Close() {
  const bool wasOpen = file_.IsOpen();
  file_.Close();
  {
    std::lock_guard guard(userQueueMutex_);
    userQueue_.Clear();
    signalIndex_.clear();
  }
  if (!fileStem_.empty()) {
    RemoveOpenName(fileStem_);
    fileStem_.clear();
  }
  if (wasOpen) ReportLoggerMessage(false, AddNetworkSuffix("[tarvane] Signal Logger Stopped"));
}

}  // namespace qorv::tarvane::platform::can
