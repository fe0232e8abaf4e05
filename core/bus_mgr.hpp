// The per-bus manager: the part of the network layer that touches a bus's
// transport. It transmits the periodic frames at their periods, receives every
// frame of the bus, keeps the latest frame of each id, wakes callers waiting for
// frames, feeds the stream sessions and keeps the adapter's status record.
//
// Each table has its own re-entrant lock (periodic, cache with the adapter
// record, waiters, sessions); no operation holds two of them, and they come
// last in the library's lock order: callers may hold their own locks while
// calling in, the manager never calls out to them. A plain lock guards starting
// and stopping the two threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "core/os/manual_event.hpp"
#include "core/stream_session.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::canutil {

// One frame of the periodic table.
struct PeriodicEntry {
  canframe_t frame{};     // arbId = the key, time stamps and flags 0, len 0 to 64
  int64_t lastSentNs = 0; // monotonic time of the last hand-over to the driver; 0 = never
  int32_t periodMs = 0;   // always above 0
};
using PeriodicTable = std::map<uint32_t, PeriodicEntry>;

class BusMgr {
 public:
  // Frames with this id are the adapter's status records, not bus traffic.
  static constexpr uint32_t kAdapterRecordId = 0x1FFFFFFE;
  static constexpr size_t kAdapterRecordBytes = 32;
  // A record older than this (in whole ms) is no longer answered.
  static constexpr int64_t kAdapterRecordMaxAgeMs = 500;
  // Classic CAN carries at most this many payload bytes.
  static constexpr uint8_t kClassicFrameBytes = 8;

  // Takes the bus's transport (may be null) and the driver every transport call
  // goes through (null: the build's). With a transport both threads start here;
  // a thread that cannot be started raises std::system_error to the creator.
  BusMgr(std::unique_ptr<can::BusTransport> transport, can::CANDriver* driver);
  // Stops the threads, then releases the transport, then the tables.
  ~BusMgr();
  BusMgr(const BusMgr&) = delete;
  BusMgr& operator=(const BusMgr&) = delete;

  // One frame through the driver on the caller's thread, the periodic table
  // untouched. Every one-shot path ends here: the payload is cut to 64 bytes
  // (none with null data), and a classic bus refuses more than 8 with TxFailed
  // before anything reaches the driver. Otherwise the driver's 0 or -1.
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length);
  // Ends the periodic transmission of the id, then SendFrame. A frame the bus
  // refuses leaves the periodic entry as it was.
  int32_t SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length);
  // Period <= 0: SendMessage. Otherwise registers or replaces the id's entry
  // (payload cut to 64 bytes, null data gives length 0) and returns 0; a
  // replaced entry keeps its last send time, so the new period counts from the
  // last transmission. A classic bus refuses more than 8 bytes with TxFailed
  // and leaves the table as it was.
  int32_t SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs);
  // Removes the id's entry, if any; 0.
  int32_t StopPeriodicMessage(uint32_t arbId);

  // The latest frame of the id, whole: 0; RxTimeout when it was never received
  // (out untouched). No age test.
  int32_t ReceiveMessage(uint32_t arbId, canframe_t& out);
  // ReceiveMessage for each id, all under one hold of the cache lock, so the
  // frames are copies of one moment: frames[i] and statuses[i] for arbIds[i].
  void ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses);
  // Waits until a frame of every id arrives after the call began: 0, RxTimeout
  // when the time-out ends first, InvalidParamValue for an empty set.
  int32_t WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs);

  // Stream sessions (see StreamSessionTable).
  int32_t OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth);
  int32_t ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count);
  void CloseStreamSession(uint32_t handle);

  // -1 once after construction and after every ClearPeriodicFrames (the table
  // was lost, register the frames again), else 0.
  int32_t GetTxSchedulerStatus();
  // The runtime's thread-priority call on the receive / transmit thread.
  int32_t SetRxSchedPriority(int32_t priority, bool realtime);
  int32_t SetTxSchedPriority(int32_t priority, bool realtime);
  // The adapter's latest 32-byte status record while it is at most 500 ms old
  // (library clock): 0; else RxTimeout with the output untouched.
  int32_t GetNexivoInfo(uint8_t* record);

  can::BusTransport* GetTransport() const { return transport_.get(); }
  can::CANDriver& GetDriver() const { return *driver_; }
  // Whether the bus carries CAN FD; a bus without transport counts as one.
  bool IsFD() const;

  // For the engine when it moves a bus to a new manager.
  PeriodicTable GetPeriodicFrames();
  // Adds every entry whose id is not present yet; present ones stay as they are.
  void MergePeriodicFrames(const PeriodicTable& table);
  // Empties the table; the next GetTxSchedulerStatus answers -1. Answers 0.
  int32_t ClearPeriodicFrames();

  void StartThreads();
  // Joins both threads, then empties every table.
  void StopThreads();

 private:
  void RxThread();
  void TxThread();
  // Whether a payload of `length` bytes fits the bus.
  bool Fits(uint8_t length) const { return length <= kClassicFrameBytes || IsFD(); }

  std::unique_ptr<can::BusTransport> transport_;  // set once; released first by the destructor
  can::CANDriver* const driver_;

  std::recursive_mutex periodicLock_;
  PeriodicTable periodic_;
  std::vector<canframe_t> batch_;  // the scheduler's, kept from pass to pass

  std::recursive_mutex cacheLock_;  // also guards the adapter record
  std::map<uint32_t, canframe_t> cache_;
  std::array<uint8_t, kAdapterRecordBytes> adapterRecord_{};
  int64_t adapterRecordMs_ = 0;
  bool haveAdapterRecord_ = false;

  std::recursive_mutex waitersLock_;
  // Shared, so a waiter keeps its event even if the map is emptied meanwhile.
  std::map<uint32_t, std::shared_ptr<threading::ManualEvent>> waiters_;

  std::recursive_mutex sessionsLock_;
  StreamSessionTable sessions_;

  std::atomic<bool> periodicTableLost_{true};

  std::mutex threadLock_;
  threading::ManualEvent rxStop_;
  threading::ManualEvent txStop_;
  std::thread rx_;
  std::thread tx_;
};

}  // namespace qorv::tarvane::platform::canutil
