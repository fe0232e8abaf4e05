// The loopback transport of the tests: in-memory buses behind the same driver
// contract and engine as the product transports, so tests see bus behaviour at
// the wire. Linked with tarvane_common (target tarvane_loopback) into a test
// executable or a test-only shared library; product libraries never contain it.
// It answers as the hardware build does (not simulation, not replay).
//
// Each bus name has one LoopbackBus: the wire of that bus. It outlives the
// managers built on it (a reconnect builds a new manager on the same wire), and
// lives until Loopback::Reset.
//
//   auto bus = Loopback::Get().Bus("can0");                  // the wire of "can0"
//   auto mgr = Loopback::Get().Engine().GetBus("can0", false);
//   mgr->SendPeriodicMessage(0x123, data, 8, 10);
//   ASSERT_TRUE(bus->WaitForSent(1, 5000));                  // no sleeping
//   bus->Inject(0x456, {1, 2, 3}, hwUs, swUs);               // received frame
//
// Sending side: every frame a driver send puts on the wire is recorded with its
// id, bytes and time (library clock, GetTimeSourceNow), and every send attempt
// wakes the Wait* calls. FailSends scripts failures; SetOnSend runs a hook per
// accepted frame on the sender's thread (outside the loopback's locks, so a
// hook may Inject a device's answer). Several devices on one bus each add a
// hook of their own (AddOnSend); every hook sees every accepted frame, the
// SetOnSend hook first, then the added ones in the order they were added. SetRecording(false) only counts, for
// benchmarks: no record, no hook, no failures, no allocation.
//
// Receiving side: Inject queues frames with both time stamps; a ReceiveFrames
// waiting on the bus wakes at once and takes up to GetRxBatchSize (16) frames
// per call. Ids lose bit 31 and lengths are cut to 64, as the adapter delivers
// them; `flags` is not delivered (the driver leaves it as it was).
//
// The rest of what a bus answers: CAN FD or classic (SetFD, default CAN FD),
// the bus status of GetBusStatus (SetBusStatus), the adapter's diagnostic
// exchange (QueueDiagReply, DiagRequests), the adapter name of the engine's
// GetAdapterName (SetAdapterName) and its firmware version
// (SetAdapterFirmwareVersion), and whether GetBus marked the bus as the
// robot program's (ReportsConnection).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bus_engine.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/can.hpp"
#include "tarvane/export.h"
#include "tarvane/platform.hpp"

namespace qorv::tarvane::loopback {

using platform::can::canframe_t;

// One frame that reached the wire.
struct SentFrame {
  uint32_t arbId = 0;
  std::vector<uint8_t> data;  // exactly the bytes sent
  int64_t timeNs = 0;         // GetTimeSourceNow at the send
};

// What the driver's GetBusStatus reports for the bus.
struct BusStatus {
  float busUtilization = 0;  // a fraction: 1.0 = 100 %
  uint32_t busOffCount = 0;
  uint32_t txFullCount = 0;
  uint32_t rec = 0;
  uint32_t tec = 0;
  int32_t status = 0;
};

// One scripted answer of the adapter's diagnostic exchange.
struct DiagReply {
  // Non-zero: the exchange fails with it and the buffer stays as it was.
  int32_t result = 0;
  // The reply's payload (buffer offset 10 on; byte 0 is the answer's service
  // byte). The exchange writes the marker AA AA and the payload size as the
  // length field in front of it, at most the capacity the request allows from
  // offset 6 on, stores the bytes written at offset 0 and answers the length
  // field, at most that capacity, as the reply length.
  std::vector<uint8_t> payload;
};

// A frame as received: id, bytes (at most 64) and both time stamps.
TARVANE_API canframe_t MakeFrame(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwTimestampUs,
                                 uint64_t swTimestampUs);

class LoopbackTransport;
class LoopbackDriver;

// The wire of one named bus.
class TARVANE_API LoopbackBus {
 public:
  explicit LoopbackBus(std::string name);
  LoopbackBus(const LoopbackBus&) = delete;
  LoopbackBus& operator=(const LoopbackBus&) = delete;

  const std::string& Name() const { return name_; }

  // --- Sending side ---
  // Every recorded frame, in send order.
  std::vector<SentFrame> Sent() const;
  std::vector<SentFrame> SentWithId(uint32_t arbId) const;
  // Frames accepted so far (also those only counted); refused attempts.
  size_t SentCount() const;
  size_t FailedSendCount() const;
  // Forgets the recorded frames; the counts go on.
  void ClearSent();
  // The recorded frames, forgotten at once: none sent meanwhile is lost.
  std::vector<SentFrame> TakeSent();
  // Waits until at least `count` frames were accepted; false at the time-out.
  bool WaitForSent(size_t count, int timeoutMs) const;
  // Waits until `done` holds for the recorded frames; it is evaluated at the
  // call and after every send attempt. False at the time-out.
  bool WaitUntil(const std::function<bool(const std::vector<SentFrame>&)>& done, int timeoutMs) const;
  // The next `count` sends are refused with `result` and nothing reaches the
  // wire; a negative count refuses every send until FailSends(0).
  void FailSends(int count, int32_t result = -1);
  // Runs for every accepted frame, after it is recorded; null removes it. A
  // later call replaces the hook of an earlier one.
  void SetOnSend(std::function<void(const SentFrame&)> hook);
  // One more hook, beside the others: its key for RemoveOnSend.
  int AddOnSend(std::function<void(const SentFrame&)> hook);
  // Removes the added hook; once this returns, the hook runs no more and no
  // call of it is under way on another thread (a hook may remove itself).
  void RemoveOnSend(int key);
  // Off: sends are only counted (no record, hook or scripted failure).
  void SetRecording(bool on);

  // --- Receiving side ---
  // Queues received frames as given, both time stamps included.
  void Inject(const canframe_t& frame);
  void Inject(const canframe_t* frames, size_t count);
  void Inject(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwTimestampUs, uint64_t swTimestampUs);
  // Both time stamps taken now on the library clock, in microseconds.
  void Inject(uint32_t arbId, const std::vector<uint8_t>& data);
  // Injected frames no receive has taken yet.
  size_t PendingRx() const;

  // --- What else the bus answers ---
  void SetFD(bool fd);
  bool IsFD() const;
  void SetBusStatus(const BusStatus& status);
  void SetAdapterName(std::string name);
  std::string AdapterName() const;
  void SetAdapterFirmwareVersion(std::string version);
  std::string AdapterFirmwareVersion() const;
  // Answers of the next diagnostic exchanges, in order. With none queued an
  // exchange fails with kReceiveFailed (no reply came).
  void QueueDiagReply(DiagReply reply);
  // The buffer of every exchange as it came in: offsets 0 to 9 and the request
  // payload.
  std::vector<std::vector<uint8_t>> DiagRequests() const;
  // Whether a GetBus with reportConnection true has marked the bus.
  bool ReportsConnection() const;
  // Managers whose transport is this bus right now.
  int LiveTransports() const;

 private:
  friend class LoopbackDriver;
  friend class BusLink;

  // The driver's side.
  int32_t Send(uint32_t arbId, const uint8_t* data, uint8_t length);
  int32_t Receive(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs);
  void FillStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                  uint32_t& tec, int32_t& status) const;
  int32_t Diag(uint8_t* buffer, uint32_t requestLength, uint32_t& replyLength);

  const std::string name_;
  mutable std::mutex lock_;
  mutable std::condition_variable sendSeen_;  // after every send attempt
  std::condition_variable rxReady_;           // after every injection
  std::vector<SentFrame> sent_;
  size_t sentCount_ = 0;
  std::atomic<size_t> countedOnly_{0};  // accepted while only counting
  size_t failedCount_ = 0;
  int failNext_ = 0;
  int32_t failResult_ = -1;
  std::atomic<bool> recording_{true};
  std::function<void(const SentFrame&)> onSend_;
  struct AddedHook;
  std::vector<std::shared_ptr<AddedHook>> addedHooks_;
  int nextHookKey_ = 1;
  std::deque<canframe_t> rx_;
  std::atomic<bool> fd_{true};
  BusStatus status_;
  std::string adapterName_;
  std::string adapterFirmware_;
  std::deque<DiagReply> diagReplies_;
  std::vector<std::vector<uint8_t>> diagRequests_;
  std::atomic<bool> reportsConnection_{false};
  std::atomic<int> liveTransports_{0};
};

// The loopback build's transport object: ActiveTransport() of every program
// that links tarvane_loopback.
class TARVANE_API LoopbackTransport final : public platform::Transport {
 public:
  static LoopbackTransport& Get();

  platform::BuildIdentity Identity() const override { return {false, false}; }
  platform::can::CANDriver& Driver() override;
  platform::canutil::BusEngine& Engine() override;
  // The hardware build's platform object, unless a test put its own in place.
  platform::BaseSimPlatform& Platform() override;
  // Puts `platform` behind BaseSimPlatform::GetInstance (null: back to the
  // hardware build's). The caller keeps it alive while it is in place.
  void SetPlatform(platform::BaseSimPlatform* platform);
  // Shuts the engine down (as at library unload) until the next Reset.
  void ShutdownTransport() override;

  // The wire of a bus name, created on first use. The engine builds every
  // manager of that name on it.
  std::shared_ptr<LoopbackBus> Bus(const std::string& name);
  // A transport on the bus's wire, for a BusMgr built by the test itself.
  std::unique_ptr<platform::can::BusTransport> NewTransport(const std::shared_ptr<LoopbackBus>& bus);
  // An adapter reconnect: the engine moves the bus to a new manager on the same
  // wire, carrying its periodic frames over or emptying the old table.
  void Reconnect(const std::string& name, bool carryPeriodic);
  // Shuts the engine down (every manager goes, its threads joined), forgets
  // every wire and starts the engine again, as at process start.
  void Reset();

 private:
  LoopbackTransport();
  ~LoopbackTransport();
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::atomic<platform::BaseSimPlatform*> platform_{nullptr};
};

}  // namespace qorv::tarvane::loopback
