// The self-test frame capture: one stream session on a device's bus, filtered
// to the status frames of the device's kind and device number, drained into a
// 64-entry ring from which the legacy self-test report takes the frames one at
// a time, oldest first.
//
// There is one capture in the process (SelfTestCapture::Instance). It has no
// lock: the report runs under the device interface's lock, one at a time, and
// fills (Poll) and empties (Front, PopFront) the ring on its own thread.
//
//   capture.Start(bus, mode, number);
//   while (...) { capture.Poll(); while (capture.Count() > 0) { use(*capture.Front()); capture.PopFront(); } }
//   capture.Stop();
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "tarvane/can.hpp"
#include "tarvane/platform_can.hpp"

namespace qorv::tarvane::diagnostics {

// One ring entry.
struct CapturedFrame {
  uint8_t length = 0;      // the frame's data length as received
  uint8_t data[8] = {};    // the first 8 bytes of its data area, whatever the length
  uint32_t arbId = 0;      // the 29-bit id as received
  uint16_t entryFlags = 0;  // bit 0: written at least once
};

// The session filter of a capture mode: frames pass when (id & mask) equals
// (this id & mask).
struct CaptureFilter {
  uint32_t id = 0;
  uint32_t mask = 0;
};

class SelfTestCapture {
 public:
  static constexpr int kRingSize = 64;
  static constexpr uint32_t kSessionDepth = 64;
  // Flag bits.
  static constexpr uint32_t kReadFailed = 0x1;   // a read returned a non-zero status
  static constexpr uint32_t kFrameDropped = 0x2;  // a frame found the ring full

  // The process's one capture.
  static SelfTestCapture& Instance();

  // The filter of modes 2 to 10 for device number n (bits 0-5 of the id);
  // none for another mode.
  static std::optional<CaptureFilter> FilterOf(uint8_t mode, int32_t deviceNumber);

  constexpr SelfTestCapture() = default;
  SelfTestCapture(const SelfTestCapture&) = delete;
  SelfTestCapture& operator=(const SelfTestCapture&) = delete;

  // Keeps the mode and the device number (its low 6 bits) and opens. The bus
  // text must stay alive until Stop.
  void Start(const char* bus, uint8_t mode, int32_t deviceNumber);
  // Empties the ring, clears the flags and the status, and opens a session of
  // the mode's filter with depth 64 on the bus. A failed open (or a mode
  // without a filter) leaves no session: every Poll then sets kReadFailed.
  // A session an earlier capture left open is closed first.
  void Open(const char* bus);
  // One read of up to 64 frames into the ring: kReadFailed on a non-zero read
  // status (the frames read are still taken), kFrameDropped for each frame
  // that finds the ring full (it is dropped). Always 0.
  int Poll();
  int Count() const { return count_.load(); }
  // The oldest entry; meaningful only while Count() > 0.
  const CapturedFrame* Front() const { return &ring_[readIndex_.load()]; }
  // Drops the oldest entry; only while Count() > 0.
  void PopFront();
  // Closes the session, if one is open.
  void Stop();

  bool IsOpen() const { return session_.has_value() && session_->IsOpen(); }
  uint32_t Flags() const { return flags_; }
  // The status of the last open or read.
  int32_t SessionStatus() const { return sessionStatus_; }
  // Poll calls since the last Open.
  uint32_t PollCount() const { return polls_; }

 private:
  std::optional<platform::can::StreamSessionGuard> session_;
  const char* bus_ = nullptr;
  uint8_t mode_ = 0;
  int32_t deviceNumber_ = 0;
  int32_t sessionStatus_ = 0;
  uint32_t flags_ = 0;
  uint32_t polls_ = 0;
  platform::can::canframe_t readBuffer_[kRingSize] = {};
  CapturedFrame ring_[kRingSize] = {};
  std::atomic<int32_t> writeIndex_{0};
  std::atomic<int32_t> readIndex_{0};
  std::atomic<int32_t> count_{0};
};

}  // namespace qorv::tarvane::diagnostics
