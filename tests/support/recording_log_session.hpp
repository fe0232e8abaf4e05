// A log session for tests: it keeps every user signal and frame the logger
// hands it, so a test sees exactly what would be written to the log.
//
//   CanLogger::GetInstance()->Start();
//   auto session = RecordingLogSession::Attach("test");   // null while the logger is stopped
//   c_qorv_tarvane6_platform_write_boolean("Armed", true, 0);
//   ASSERT_EQ(session->Records().size(), 1u);
//
// The logger drops its sessions when it stops; the test's pointer keeps the
// records. Every call may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/can_logger.hpp"

namespace qorv::tarvane::testing {

class RecordingLogSession final : public platform::can::BaseLogSession {
 public:
  using Record = platform::can::UserSignalRecord;

  // A new session attached to the running logger under `bus`; null when the
  // logger is not running.
  static std::shared_ptr<RecordingLogSession> Attach(const std::string& bus) {
    auto session = std::make_shared<RecordingLogSession>();
    if (platform::can::CanLogger::GetInstance()->AddLogSession(bus, session) != 0) return nullptr;
    return session;
  }

  // The answer of every later QueueUserSignal (the record is kept all the same).
  void SetResult(int32_t result) {
    std::lock_guard guard(lock_);
    result_ = result;
  }

  int32_t QueueUserSignal(const Record& record) override {
    std::lock_guard guard(lock_);
    records_.push_back(record);
    changed_.notify_all();
    return result_;
  }

  void QueueFrames(const platform::can::canframe_t* frames, uint32_t count) override {
    std::lock_guard guard(lock_);
    frames_.insert(frames_.end(), frames, frames + count);
    changed_.notify_all();
  }

  std::vector<Record> Records() const {
    std::lock_guard guard(lock_);
    return records_;
  }

  std::vector<platform::can::canframe_t> Frames() const {
    std::lock_guard guard(lock_);
    return frames_;
  }

  // The bytes of a record's payload.
  static std::vector<uint8_t> Payload(const Record& record) {
    return {record.data.begin(), record.data.begin() + record.length};
  }

  // Waits until at least `count` records came; false at the time-out.
  bool WaitForRecords(size_t count, int timeoutMs) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return records_.size() >= count; });
  }

  // Waits until a frame that `match` accepts came; false at the time-out.
  template <class Match>
  bool WaitForFrame(Match&& match, int timeoutMs) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& frame : frames_) {
        if (match(frame)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;
  std::vector<platform::can::canframe_t> frames_;
  int32_t result_ = 0;
};

}  // namespace qorv::tarvane::testing
