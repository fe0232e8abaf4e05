// The CAN interface of one adapter: frames queued for sending are packed and
// written from a completion thread with at most 10 bulk writes outstanding;
// synchronous writes and vendor requests go out at once. Received data is read
// by UsbReader on the channel this transport opened.
//
// Queueing a frame never waits on USB: the transport's lock, which Enqueue
// takes, only guards which channel is open; the connection check, the vendor
// requests and synchronous writes run on a hold of the channel without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/os/manual_event.hpp"
#include "core/ring_buffer.hpp"
#include "transport/usb/packet.hpp"
#include "transport/usb/usb_io.hpp"

namespace qorv::tarvane::platform::can {

// One frame waiting in the write ring.
struct TransmitRecord {
  uint32_t arbId = 0;  // the 29-bit id with bit 31 set
  uint8_t length = 0;  // at most 64
  uint8_t data[64] = {};
};

// Vendor requests of the adapter (host to device, vendor, interface).
inline constexpr uint8_t kTimeRequest = 0x2B;   // 8 bytes: the host's clock, signed ns
inline constexpr uint8_t kStartRequest = 0x23;  // 16 bytes of parameters
inline constexpr uint8_t kStopRequest = 0x22;   // 1 byte: 0

class NexivoUsbTransport {
 public:
  static constexpr int kWriteSlots = 10;
  static constexpr size_t kWriteRingRecords = 1000;
  static constexpr int kPumpLimit = 8;  // records are taken while at most this many writes are out
  static constexpr uint8_t kNoPipe = 0xFF;
  // A write the adapter has not taken by then ends and counts as refused, so
  // a device that stops taking data cannot hold the write slots forever.
  static constexpr int kWriteTimeoutMs = 1000;

  NexivoUsbTransport(UsbIo& io, std::shared_ptr<PacketParserState> parser);
  ~NexivoUsbTransport();
  NexivoUsbTransport(const NexivoUsbTransport&) = delete;
  NexivoUsbTransport& operator=(const NexivoUsbTransport&) = delete;

  // Opens and claims the interface, closing first when open. It must have
  // exactly two endpoints, a bulk IN and a bulk OUT; otherwise it is closed
  // again and the answer is false.
  bool Open(const std::string& path, uint8_t interfaceNumber);
  // Stops the completion thread, cancels the writes still out and releases the
  // interface. The queued records stay for the next Open.
  void Close();
  bool IsOpen() const;
  // Whether the device still answers: open, no transfer has reported that it
  // vanished, and it answers GET_STATUS within 100 ms.
  bool IsAlive();

  // Queues one TransmitRecord of `size` bytes. False when closed (accepted
  // untouched), for another size (accepted 0) or when 1000 records wait.
  bool Enqueue(const void* record, size_t size, size_t& accepted);
  // A blocking bulk write of at most `timeoutMs`. False when closed.
  bool WriteSync(const uint8_t* bytes, size_t length, size_t& written, int timeoutMs = 1000);
  // A vendor request addressed to the open interface. False when closed.
  bool VendorRequest(uint8_t code, const uint8_t* payload, uint16_t length, uint16_t value);
  bool SendTimeRequest(int64_t hostNowNs);
  bool SendStartRequest();
  bool SendStopRequest();

  struct Snapshot {
    std::string path;
    std::shared_ptr<UsbChannel> channel;  // null while closed
    uint8_t inPipe = kNoPipe;
    uint8_t outPipe = kNoPipe;
    UsbInterface descriptor;
  };
  Snapshot TakeSnapshot() const;

  // Writes that the system refused at once or that timed out, since
  // construction.
  uint32_t RefusedWrites() const { return refused_.load(); }

 private:
  struct WriteSlot {
    NexivoUsbTransport* owner = nullptr;
    std::atomic<bool> busy{false};  // taken by the pump until its completion is reaped
    std::atomic<bool> done{false};  // set by the completion
    uint8_t packet[kHeadPacketCapacity] = {};
  };
  static void WriteDone(void* slot, UsbStatus status, size_t transferred);

  void CloseLocked();
  void CompletionLoop(std::shared_ptr<UsbChannel> channel, uint8_t outPipe);
  void Pump(UsbChannel& channel, uint8_t outPipe);
  void Reap();
  int TakeFreeSlot();
  bool Submit(UsbChannel& channel, uint8_t outPipe, int slot, size_t length);

  UsbIo& io_;
  const std::shared_ptr<PacketParserState> parser_;

  mutable std::mutex mutex_;  // the channel, pipes and descriptor; taken before ringMutex_
  std::string path_;
  std::shared_ptr<UsbChannel> channel_;
  uint8_t inPipe_ = kNoPipe;
  uint8_t outPipe_ = kNoPipe;
  UsbInterface descriptor_;

  WriteSlot slots_[kWriteSlots];
  std::atomic<int> inFlight_{0};
  std::atomic<bool> vanished_{false};  // a transfer reported that the device has gone
  std::atomic<uint32_t> refused_{0};
  threading::ManualEvent wake_;  // something for the completion thread to do

  std::mutex ringMutex_;
  RingBuffer<TransmitRecord> ring_;

  std::thread completion_;
  std::atomic<bool> running_{true};
};

}  // namespace qorv::tarvane::platform::can
