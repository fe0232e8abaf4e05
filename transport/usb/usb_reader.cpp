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
  const UsbStatus status =
      channel_->SubmitBulkIn(inPipe_, {buffer_, readSize_}, [this](UsbStatus done, size_t transferred) {
        status_ = done;
        transferred_ = transferred;
        completed_ = true;
        event_.Signal();
      });
  outstanding_ = status == UsbStatus::Ok;
  return outstanding_;
}

bool UsbReader::Read(uint8_t* destination, size_t capacity, uint16_t& count, int timeoutMs) {
  if (!channel_) return false;
  count = 0;
  if (!outstanding_) {
    // The last read was refused: try again, but never spin.
    if (!Issue()) {
      event_.WaitForSignal(timeoutMs);
      return false;
    }
  }
  // The completion runs on whichever thread handles events, so this one does too.
  // Kept in nanoseconds and each wait rounded up, so that the read never gives
  // up before its time-out (a deadline in whole milliseconds could end up to
  // one millisecond early).
  const int64_t deadline = NowNs() + int64_t{std::max(timeoutMs, 0)} * kNsPerMs;
  while (!completed_) {
    const int64_t leftNs = deadline - NowNs();
    const int64_t leftMs = leftNs <= 0 ? 0 : (leftNs + kNsPerMs - 1) / kNsPerMs;
    channel_->HandleEvents(static_cast<int>(std::min<int64_t>(leftMs, kReadWaitMs)));
    if (leftNs <= 0) break;
  }
  if (!completed_) return false;
  event_.Clear();
  outstanding_ = false;
  if (status_ != UsbStatus::Ok) {
    Issue();
    return false;
  }
  const size_t n = std::min(transferred_.load(), readSize_);
  count = static_cast<uint16_t>(n);
  if (destination) std::memcpy(destination, buffer_, std::min(capacity, n));
  // Delivered even when the next read is refused; the next call issues it again.
  Issue();
  return true;
}

void UsbReader::Stop() {
  if (!channel_) return;
  if (outstanding_) channel_->AbortEndpoint(inPipe_);
  outstanding_ = false;
  completed_ = false;
  started_ = false;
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
