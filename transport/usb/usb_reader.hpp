// The receive side of one adapter's CAN interface: one bulk read of up to 1024
// bytes kept outstanding on the IN pipe, and the loop that hands every
// completed read to the packet parser.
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

  explicit UsbReader(size_t readSize = kMaxReadBytes);
  ~UsbReader();
  UsbReader(const UsbReader&) = delete;
  UsbReader& operator=(const UsbReader&) = delete;

  // Issues the first read on the transport's IN pipe; false when the transport
  // is closed or the read is refused. True when already started.
  bool Start(const NexivoUsbTransport& transport);
  // Waits up to `timeoutMs` for the outstanding read; when it brought data,
  // copies at most `capacity` bytes of it, issues the next read and answers
  // true. A failed read is issued again and answers false; so does a wait in
  // which nothing arrived.
  bool Read(uint8_t* destination, size_t capacity, uint16_t& count, int timeoutMs);
  // Cancels the outstanding read and becomes idle; harmless when idle.
  void Stop();
  // Whether it holds a channel (started and not stopped); from any thread.
  bool IsStarted() const { return started_.load(); }

 private:
  bool Issue();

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
};

// The body of an adapter's reader thread: above normal priority, until
// `running` is cleared, reads with 10 ms waits into a zeroed buffer and parses
// each delivered transfer for `device`.
void ReaderLoop(UsbReader& reader, PacketParserState& parser, void* device, const std::atomic<bool>& running);

}  // namespace qorv::tarvane::platform::can
