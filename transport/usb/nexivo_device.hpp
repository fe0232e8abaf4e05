// The connection between one bus and one Nexivo adapter: it matches the bus
// name against the adapter list, opens the adapter's CAN interface, runs the
// reader thread that fills the received-frame ring, keeps the bus status the
// adapter reports, prints the bus's connection messages, and runs diagnostic
// request/response exchanges on the adapter's diagnostic interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "tarvane/can.hpp"
#include "transport/usb/discovery.hpp"
#include "transport/usb/frame_ring.hpp"
#include "transport/usb/nexivo_usb_transport.hpp"
#include "transport/usb/packet.hpp"
#include "transport/usb/usb_io.hpp"
#include "transport/usb/usb_reader.hpp"

namespace qorv::tarvane::platform::can {

class NexivoDevice final : public BusTransport {
 public:
  // How the bus name matched.
  static constexpr uint8_t kUnmatched = 0;
  static constexpr uint8_t kMatchedBySerial = 2;
  static constexpr uint8_t kMatchedByName = 3;  // or by "*"

  // The transport's name in the connection messages (robot programs use it as
  // a bus alias too).
  static constexpr char kTransportName[] = "WinUSB";

  // The diagnostic interface's protocol byte.
  static constexpr uint8_t kDiagnosticProtocol = 0xFE;

  // Nothing is opened yet.
  NexivoDevice(UsbIo& io, std::string busName, int messagesEnabled);
  ~NexivoDevice() override;
  NexivoDevice(const NexivoDevice&) = delete;
  NexivoDevice& operator=(const NexivoDevice&) = delete;

  // Matches the bus name against `list`: "*" takes the first adapter, else
  // the first whose serial number, then name, is the bus name. -1 when none
  // matches (an open transport stays open), else Open's answer.
  int Match(const NexivoAdapterList& list);
  // (Re)opens the matched adapter's CAN interface, starts reading and sends the
  // time and start requests. -1 when one of those fails; 0 otherwise, also
  // when the interface cannot be opened (the bus is then not connected).
  int Open();

  uint8_t GetMatchState() const;
  NexivoAdapterRecord GetAdapterRecord() const;
  std::string GetAdapterName() const;
  const std::string& GetBusName() const { return busName_; }
  const char* GetTransportName() const { return kTransportName; }
  void SetMessagesEnabled(int enabled) { messages_ = enabled; }
  int GetMessagesEnabled() const { return messages_; }

  // Whether the adapter answers (and its reads have not kept failing for 2 s);
  // prints the connection messages.
  bool CheckConnection();
  // Whether the transport is open and reading; prints the network messages.
  bool UpdateNetworkState();

  // Queues one TransmitRecord: the bytes accepted, or -1 (counted as refused).
  int Write(const void* record, size_t size);
  // FrameRing::Pop.
  int Read(void* destination, size_t capacity, int timeoutMs);

  struct Status {
    uint32_t transmitErrorCount;
    uint32_t refusedCount;  // records the write ring refused, and writes USB refused or timed out
  };
  Status GetStatus() const { return {transmitErrorCount_.load(), refused_.load() + transport_.RefusedWrites()}; }
  uint8_t GetUtilisation() const { return utilisation_.load(); }

  // BusTransport.
  void SetReportConnection() override { messages_ = 1; }
  int32_t DiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t& replyLength) override;

 private:
  static const ParserCallbacks kCallbacks;
  static int OnFrame(void* device, std::span<const uint8_t> head);
  static int OnFdFrame(void* device, std::span<const uint8_t> head, std::span<const uint8_t> tail);
  static int OnFdFramePair(void* device, std::span<const uint8_t> head, std::span<const uint8_t> tail,
                           std::span<const uint8_t> secondHead);
  static int OnTimeRequest(void* device);
  static int OnUtilisation(void* device, uint8_t percent);
  static int OnErrorStatus(void* device, uint8_t firstCounter, uint8_t secondCounter, uint8_t events);

  void StopReading();
  int OpenLocked();
  void PrintEvent(const char* text) const;
  int DiagExchange(NexivoUsbTransport& transport, uint8_t* buffer, uint32_t requestLength, uint32_t& replyLength);

  UsbIo& io_;
  UsbReader reader_;
  FrameRing frames_;
  std::atomic<uint32_t> transmitErrorCount_{0};
  std::atomic<uint8_t> utilisation_{0};
  std::thread readerThread_;
  std::atomic<bool> readerRunning_{true};
  const std::shared_ptr<PacketParserState> parser_;
  NexivoUsbTransport transport_;

  mutable std::shared_mutex recordLock_;  // the record, match state and adapter name
  NexivoAdapterRecord record_{};
  uint8_t matchState_ = kUnmatched;
  std::string adapterName_;

  const std::string busName_;
  std::atomic<int> messages_;

  std::mutex statusMutex_;  // the connection and network checks
  int64_t lastFailurePrintMs_ = 0;
  int64_t lastDownPrintMs_ = 0;
  bool wasAlive_ = false;
  bool networkUp_ = false;

  std::atomic<uint32_t> refused_{0};
  std::mutex diagMutex_;  // one diagnostic exchange at a time
};

}  // namespace qorv::tarvane::platform::can
