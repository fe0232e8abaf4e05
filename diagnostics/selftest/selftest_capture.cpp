#include "diagnostics/selftest/selftest_capture.hpp"

#include <algorithm>
#include <cstring>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

// Built before any thread can reach it, and never destroyed with a session
// open: every report stops its capture.
constinit SelfTestCapture g_capture;

struct ModeFilter {
  uint8_t mode;
  uint32_t id;
  uint32_t mask;
};

constexpr ModeFilter kModeFilters[] = {
    {2, 0x08041000, 0x1FFFF03F},   // Galdor power distribution
    {3, 0x09041400, 0x1FFFFF3F},   // Sorrel pneumatics
    {4, 0x02040000, 0x1FFF003F},   // Brisant motor controller
    {5, 0x15040000, 0x1FFFC03F},   // AuklinIMU and Auklin 2
    {6, 0x02040000, 0x1FFFC03F},   // AuklinIMU reached through a Brisant
    {7, 0x03041000, 0x1FFFF03F},   // Quillet I/O board
    {8, 0x01040000, 0x1FFF003F},   // Ombrel motor controller
    {9, 0x05040000, 0x1FFFC03F},   // Encorix encoder
    {10, 0x16040000, 0x1FFFC03F},  // Lanterix LED controller
};

}  // namespace

SelfTestCapture& SelfTestCapture::Instance() { return g_capture; }

std::optional<CaptureFilter> SelfTestCapture::FilterOf(uint8_t mode, int32_t deviceNumber) {
  for (const ModeFilter& filter : kModeFilters) {
    if (filter.mode == mode) return CaptureFilter{filter.id | (static_cast<uint32_t>(deviceNumber) & 0x3F), filter.mask};
  }
  return std::nullopt;
}

void SelfTestCapture::Start(const char* bus, uint8_t mode, int32_t deviceNumber) {
  mode_ = mode;
  deviceNumber_ = deviceNumber & 0x3F;
  Open(bus);
}

void SelfTestCapture::Open(const char* bus) {
  writeIndex_.exchange(0);
  readIndex_.exchange(0);
  count_.exchange(0);
  sessionStatus_ = 0;
  flags_ = 0;
  polls_ = 0;
  bus_ = bus != nullptr ? bus : "";
  // A session an earlier capture left open is closed rather than lost.
  session_.reset();
  const std::optional<CaptureFilter> filter = FilterOf(mode_, deviceNumber_);
  if (!filter) {
    sessionStatus_ = StatusCode::InvalidParamValue;
    return;
  }
  session_.emplace(filter->id, filter->mask, kSessionDepth, bus_, false);
  sessionStatus_ = session_->GetLastStatus();
}

int SelfTestCapture::Poll() {
  ++polls_;
  int32_t read = 0;
  if (session_.has_value()) {
    read = session_->Read(readBuffer_, kRingSize);
    sessionStatus_ = session_->GetLastStatus();
  } else {
    sessionStatus_ = StatusCode::InvalidHandle;
  }
  if (sessionStatus_ != 0) flags_ |= kReadFailed;
  read = std::clamp<int32_t>(read, 0, kRingSize);
  for (int32_t i = 0; i < read; ++i) {
    if (count_.load() >= kRingSize) {
      flags_ |= kFrameDropped;
      continue;
    }
    const platform::can::canframe_t& frame = readBuffer_[i];
    const int32_t at = writeIndex_.load();
    CapturedFrame& entry = ring_[at];
    entry.length = frame.len;
    std::memcpy(entry.data, frame.data, sizeof entry.data);
    entry.arbId = frame.arbId;
    entry.entryFlags |= 0x1;
    if (writeIndex_.fetch_add(1) + 1 >= kRingSize) writeIndex_.exchange(0);
    count_.fetch_add(1);
  }
  return 0;
}

void SelfTestCapture::PopFront() {
  if (readIndex_.fetch_add(1) + 1 == kRingSize) readIndex_.exchange(0);
  count_.fetch_sub(1);
}

void SelfTestCapture::Stop() {
  if (session_.has_value()) session_->Close();
  session_.reset();
}

}  // namespace qorv::tarvane::diagnostics
