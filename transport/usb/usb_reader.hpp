// The receive side of one adapter's CAN interface: one bulk read of up to 1024
// bytes kept outstanding on the IN pipe, and the loop that hands every
// completed read to the packet parser.
//
// A read that fails (or is refused) is issued again after a pause that starts
// at 1 ms and doubles up to 100 ms, until a read brings data; a stalled
// endpoint has its halt cleared first. Reads that keep failing for 2 s mark
// the device as no longer answering (KeepsFailing), so that its connection is
// opened anew. A failing period lasts while each failure follows the one before
// within 1 s: a read that brings data ends it at once, a read issued again that
// stays outstanding (the device has nothing to send) ends it after 1 s.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/os/manual_event.hpp"
#include "transport/usb/nexivo_usb_transport.hpp"
#include "transport/usb/packet.hpp"
#include "transport/usb/usb_io.hpp"

namespace qorv::tarvane::platform::can {

class UsbReader {
 public:
  static constexpr size_t kMaxReadBytes = 1024;
  static constexpr int64_t kFirstRetryNs = 1'000'000;
  static constexpr int64_t kMaxRetryNs = 100'000'000;
  static constexpr int64_t kFailingNs = 2'000'000'000;
  // Far above the longest pause (100 ms) and the time a re-issued read takes
  // to fail: failures further apart are not one failing period.
  static constexpr int64_t kFailureGapNs = 1'000'000'000;

  explicit UsbReader(size_t readSize = kMaxReadBytes);
  ~UsbReader();
  UsbReader(const UsbReader&) = delete;
  UsbReader& operator=(const UsbReader&) = delete;

  // Issues the first read on the transport's IN pipe; false when the transport
  // is closed or the read is refused. True when already started.
  bool Start(const NexivoUsbTransport& transport);
  // Waits up to `timeoutMs` for the outstanding read; when it brought data,
  // copies at most `capacity` bytes of it, issues the next read and answers
  // true. A failed read answers false and is issued again once its pause is
  // over (a later call waits out the rest of the pause within its time-out);
  // so does a wait in which nothing arrived.
  bool Read(uint8_t* destination, size_t capacity, uint16_t& count, int timeoutMs);
  // Cancels the outstanding read and becomes idle; harmless when idle.
  void Stop();
  // Whether it holds a channel (started and not stopped); from any thread.
  bool IsStarted() const { return started_.load(); }
  // Whether reads have kept failing for 2 s, the last one within 1 s; from any
  // thread.
  bool KeepsFailing() const;

 private:
  bool Issue();
  // The read failed or was refused: the next one waits for the pause.
  void Failed();

  const size_t readSize_;
  std::shared_ptr<UsbChannel> channel_;  // null while idle
  uint8_t inPipe_ = NexivoUsbTransport::kNoPipe;
  uint8_t buffer_[kMaxReadBytes] = {};
  std::atomic<bool> started_{false};
  bool outstanding_ = false;            // a read is submitted and not yet taken
  std::atomic<bool> completed_{false};  // set by the completion
  std::atomic<UsbStatus> status_{UsbStatus::Ok};
  std::atomic<size_t> transferred_{0};
  threading::ManualEvent event_;  // the outstanding read completed
  int64_t retryPauseNs_ = 0;              // 0 after a read that brought data
  int64_t retryAtNs_ = 0;                 // no read is issued before then
  std::atomic<int64_t> failingSinceNs_{0};  // the failing period's first failure; 0: none
  std::atomic<int64_t> lastFailureNs_{0};
};

// The body of an adapter's reader thread: above normal priority, until
// `running` is cleared, reads with 10 ms waits into a zeroed buffer and parses
// each delivered transfer for `device`.
void ReaderLoop(UsbReader& reader, PacketParserState& parser, void* device, const std::atomic<bool>& running);

}  // namespace qorv::tarvane::platform::can
