#include "transport/usb/usb_reader.hpp"

#include <algorithm>
#include <cstring>

#include "core/os/thread.hpp"
#include "core/time_source.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr int kReadWaitMs = 10;

constexpr int64_t kNsPerMs = 1'000'000;

// Waits follow real time, whatever time source the library's clock uses.
int64_t NowNs() { return tarvane6::utils::GetSteadyNow(); }

// Milliseconds from now to `deadline`, rounded up: deadlines are kept in
// nanoseconds and each wait rounded up, so that no wait ends before its
// deadline (one in whole milliseconds could end up to one millisecond early).
int MsUntil(int64_t deadline) {
  const int64_t leftNs = deadline - NowNs();
  return static_cast<int>(leftNs <= 0 ? 0 : (leftNs + kNsPerMs - 1) / kNsPerMs);
}

}  // namespace

UsbReader::UsbReader(size_t readSize) : readSize_(std::min(readSize, kMaxReadBytes)) {}

UsbReader::~UsbReader() { Stop(); }

bool UsbReader::Start(const NexivoUsbTransport& transport) {
  if (channel_) return true;
  NexivoUsbTransport::Snapshot snapshot = transport.TakeSnapshot();
  if (!snapshot.channel) return false;
  channel_ = std::move(snapshot.channel);
  inPipe_ = snapshot.inPipe;
  std::memset(buffer_, 0, sizeof buffer_);
  event_.Clear();
  retryPauseNs_ = 0;
  retryAtNs_ = 0;
  failingSinceNs_ = 0;
  if (Issue()) {
    started_ = true;
    return true;
  }
  channel_.reset();
  inPipe_ = NexivoUsbTransport::kNoPipe;
  return false;
}

bool UsbReader::Issue() {
  completed_ = false;
  const UsbStatus status = channel_->SubmitBulkIn(inPipe_, {buffer_, readSize_},
                                                  {[](void* context, UsbStatus done, size_t transferred) {
                                                     auto& reader = *static_cast<UsbReader*>(context);
                                                     reader.status_ = done;
                                                     reader.transferred_ = transferred;
                                                     reader.completed_ = true;
                                                     reader.event_.Signal();
                                                   },
                                                   this});
  outstanding_ = status == UsbStatus::Ok;
  if (!outstanding_) Failed();
  return outstanding_;
}

void UsbReader::Failed() {
  const int64_t now = NowNs();
  retryPauseNs_ = retryPauseNs_ == 0 ? kFirstRetryNs : std::min(2 * retryPauseNs_, kMaxRetryNs);
  retryAtNs_ = now + retryPauseNs_;
  // Stored before the last failure's time, which KeepsFailing reads first.
  if (failingSinceNs_ == 0 || now - lastFailureNs_ > kFailureGapNs) failingSinceNs_ = now;
  lastFailureNs_ = now;
}

bool UsbReader::KeepsFailing() const {
  const int64_t now = NowNs();
  const int64_t last = lastFailureNs_.load();
  const int64_t since = failingSinceNs_.load();
  return since != 0 && now - last <= kFailureGapNs && now - since >= kFailingNs;
}

bool UsbReader::Read(uint8_t* destination, size_t capacity, uint16_t& count, int timeoutMs) {
  if (!channel_) return false;
  count = 0;
  const int64_t deadline = NowNs() + int64_t{std::max(timeoutMs, 0)} * kNsPerMs;
  if (!outstanding_) {
    // The last read failed or was refused: issued again once its pause is
    // over, never at once.
    const int64_t until = std::min(retryAtNs_, deadline);
    while (NowNs() < until) event_.WaitForSignal(MsUntil(until));
    if (NowNs() < retryAtNs_ || !Issue()) return false;
  }
  // The completion runs on whichever thread handles events, so this one does too.
  while (!completed_) {
    const bool last = NowNs() >= deadline;
    channel_->HandleEvents(std::min(MsUntil(deadline), kReadWaitMs));
    if (last) break;
  }
  if (!completed_) return false;
  event_.Clear();
  outstanding_ = false;
  if (status_ != UsbStatus::Ok) {
    // A halted endpoint answers nothing until its halt is cleared.
    if (status_ == UsbStatus::Stalled) channel_->ClearHalt(inPipe_);
    Failed();
    return false;
  }
  retryPauseNs_ = 0;
  failingSinceNs_ = 0;
  const size_t n = std::min(transferred_.load(), readSize_);
  count = static_cast<uint16_t>(n);
  if (destination) std::memcpy(destination, buffer_, std::min(capacity, n));
  // Delivered even when the next read is refused; a later call issues it again.
  Issue();
  return true;
}

void UsbReader::Stop() {
  if (!channel_) return;
  if (outstanding_) channel_->AbortEndpoint(inPipe_);
  outstanding_ = false;
  completed_ = false;
  started_ = false;
  failingSinceNs_ = 0;
  channel_.reset();
  inPipe_ = NexivoUsbTransport::kNoPipe;
}

void ReaderLoop(UsbReader& reader, PacketParserState& parser, void* device, const std::atomic<bool>& running) {
  os::SetCurrentThreadName("QORV:NXRead");
  os::RaiseCurrentThreadPriority();
  uint8_t buffer[UsbReader::kMaxReadBytes];
  while (running) {
    std::memset(buffer, 0, sizeof buffer);
    uint16_t count = 0;
    if (reader.Read(buffer, sizeof buffer, count, kReadWaitMs)) ParseUsbPackets(device, buffer, count, parser);
  }
}

}  // namespace qorv::tarvane::platform::can
