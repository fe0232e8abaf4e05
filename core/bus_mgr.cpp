/*
 * Keeps one bus running with two threads that share tables with the callers. The receive loop
 * takes batches from the driver and passes each traffic frame first to the cache, then to the
 * waiters' events, then to the stream sessions. The transmit loop wakes about every millisecond
 * and hands the due periodic frames over as one batch, while one-shot sends go to the driver on
 * the caller's own thread. Stopping joins both threads before the tables are emptied, so neither
 * loop can refill them.
 */
#include "core/bus_mgr.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/os/thread.hpp"
#include "core/time_source.hpp"
#include "tarvane/runtime.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::canutil {
namespace {

using qorv::tarvane6::utils::GetTimeSourceNow;

constexpr int64_t kNsPerMs = 1'000'000;
// The receive thread waits at most this long inside the driver, so it sees a
// stop request within about this time.
constexpr int32_t kRxWaitMs = 10;
// The scheduler's pause between passes.
constexpr int kTxWaitMs = 1;

// The bytes a send hands on: at most a frame's 64, none without data.
uint8_t PayloadLength(const uint8_t* data, uint8_t length) {
  // A length of 80 becomes 64. Null data gives 0 whatever length was passed, so later copies never
  // read from a null pointer.
  return data == nullptr ? 0 : std::min(length, can::kMaxFrameBytes);
}

}  // namespace

BusMgr::BusMgr(std::unique_ptr<can::BusTransport> transport, can::CANDriver* driver)
    : transport_(std::move(transport)), driver_(driver != nullptr ? driver : &can::CANDriver::GetInstance()) {
  // Without a transport no thread starts here: periodic entries are only stored, and one-shot
  // sends reach the driver with a null transport.
  if (transport_) StartThreads();
}

BusMgr::~BusMgr() {
  // Both loops pass the raw transport pointer to the driver, so they must have ended before the
  // transport is released.
  StopThreads();
  transport_.reset();  // its clean-up may report the disconnection; the tables go after it
}

int32_t BusMgr::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length) {
  const uint8_t len = PayloadLength(data, length);
  // The test sees the cut length: on a classic bus 8 bytes pass and 9 are refused, while on CAN FD
  // a request for 80 goes out as 64.
  if (!Fits(len)) return StatusCode::TxFailed;
  return driver_->SendFrame(arbId, data, len, transport_.get());
}

int32_t BusMgr::SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length) {
  // SendFrame makes the same test, but it has to come before the erase as well, or a refused frame
  // would still end the periodic transmission.
  if (!Fits(PayloadLength(data, length))) return StatusCode::TxFailed;
  {
    std::lock_guard guard(periodicLock_);
    // The entry is gone even if the driver then fails the one-shot send.
    periodic_.erase(arbId);
  }
  // The lock is released first: a one-shot send never holds the table while the transport works.
  return SendFrame(arbId, data, length);
}

int32_t BusMgr::SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs) {
  if (periodMs <= 0) return SendMessage(arbId, data, length);
  const uint8_t len = PayloadLength(data, length);
  if (!Fits(len)) return StatusCode::TxFailed;
  std::lock_guard guard(periodicLock_);
  // A replaced entry last sent 25 ms ago whose period changes from 50 to 20 ms is due at the next
  // pass.
  PeriodicEntry& entry = periodic_[arbId];  // a new entry is never sent yet: lastSentNs 0
  entry.frame.arbId = arbId;
  entry.frame.hwTimestampUs = 0;
  entry.frame.swTimestampUs = 0;
  entry.frame.flags = 0;
  entry.frame.len = len;
  if (len > 0) std::memcpy(entry.frame.data, data, len);
  entry.periodMs = periodMs;
  // Room for every frame in one pass, so the scheduler never allocates.
  batch_.reserve(periodic_.size());
  return StatusCode::OK;
}

int32_t BusMgr::StopPeriodicMessage(uint32_t arbId) {
  std::lock_guard guard(periodicLock_);
  // The scheduler holds this lock while it sends, so once the erase is done no later pass sends
  // the id unless it is registered again.
  periodic_.erase(arbId);
  return StatusCode::OK;
}

int32_t BusMgr::ReceiveMessage(uint32_t arbId, canframe_t& out) {
  std::lock_guard guard(cacheLock_);
  const auto found = cache_.find(arbId);
  if (found == cache_.end()) return StatusCode::RxTimeout;
  out = found->second;
  return StatusCode::OK;
}

void BusMgr::ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses) {
  std::lock_guard guard(cacheLock_);
  for (size_t i = 0; i < arbIds.size(); ++i) {
    const auto found = cache_.find(arbIds[i]);
    if (found == cache_.end()) {
      // frames[i] keeps its old content here, so a caller must look at statuses[i] before using
      // it.
      statuses[i] = StatusCode::RxTimeout;
    } else {
      frames[i] = found->second;
      statuses[i] = StatusCode::OK;
    }
  }
}

int32_t BusMgr::WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs) {
  if (arbIds.empty()) return StatusCode::InvalidParamValue;
  std::vector<std::shared_ptr<threading::ManualEvent>> held;
  held.reserve(arbIds.size());
  {
    std::lock_guard guard(waitersLock_);
    for (const uint32_t id : arbIds) {  // ascending
      // The event stays in the map after the wait and is reused by later waits for the same id.
      std::shared_ptr<threading::ManualEvent>& event = waiters_[id];
      if (!event) event = std::make_shared<threading::ManualEvent>();
      event->Clear();  // only frames from now on count
      held.push_back(event);
    }
  }
  std::vector<const threading::ManualEvent*> events;
  events.reserve(held.size());
  // The raw pointers stay valid because held owns a share of each event until the function
  // returns.
  for (const auto& event : held) events.push_back(event.get());
  // Waits without the lock: the receive thread needs it to signal these events.
  const bool all = threading::ManualEvent::WaitForAllSignals(timeoutMs, 1, events.data(), events.size());
  return all ? StatusCode::OK : StatusCode::RxTimeout;
}

int32_t BusMgr::OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth) {
  std::lock_guard guard(sessionsLock_);
  // The receive thread pushes into the same table, so opening, reading and closing all take this
  // lock.
  return sessions_.Open(handle, arbId, mask, depth);
}

int32_t BusMgr::ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count) {
  std::lock_guard guard(sessionsLock_);
  return sessions_.Read(handle, frames, capacity, count);
}

void BusMgr::CloseStreamSession(uint32_t handle) {
  std::lock_guard guard(sessionsLock_);
  sessions_.Close(handle);
}

// Reads and resets the flag in one step, so among concurrent callers one gets the -1, and several
// losses before a call are reported once.
int32_t BusMgr::GetTxSchedulerStatus() { return periodicTableLost_.exchange(false) ? -1 : 0; }

int32_t BusMgr::SetRxSchedPriority(int32_t priority, bool realtime) {
  return runtime::SetThreadSchedPriority(rx_, priority, realtime);
}

int32_t BusMgr::SetTxSchedPriority(int32_t priority, bool realtime) {
  return runtime::SetThreadSchedPriority(tx_, priority, realtime);
}

int32_t BusMgr::GetNexivoInfo(uint8_t* record) {
  if (record == nullptr) return StatusCode::InvalidParamValue;
  std::lock_guard guard(cacheLock_);
  if (!haveAdapterRecord_) return StatusCode::RxTimeout;
  // A record stamped 1000 is answered up to 1500 and refused from 1501. A negative age, from a
  // clock reading below the stamp, is refused too.
  const int64_t ageMs = GetTimeSourceNow() / kNsPerMs - adapterRecordMs_;
  if (ageMs < 0 || ageMs > kAdapterRecordMaxAgeMs) return StatusCode::RxTimeout;
  std::memcpy(record, adapterRecord_.data(), adapterRecord_.size());
  return StatusCode::OK;
}

bool BusMgr::IsFD() const { return transport_ == nullptr || transport_->IsFD(); }

PeriodicTable BusMgr::GetPeriodicFrames() {
  std::lock_guard guard(periodicLock_);
  return periodic_;
}

void BusMgr::MergePeriodicFrames(const PeriodicTable& table) {
  std::lock_guard guard(periodicLock_);
  // The copy keeps lastSentNs, so a moved schedule runs on: an entry with period 100 ms sent 40 ms
  // ago is due in 60 ms.
  for (const auto& [id, entry] : table) periodic_.try_emplace(id, entry);
  batch_.reserve(periodic_.size());
}

int32_t BusMgr::ClearPeriodicFrames() {
  std::lock_guard guard(periodicLock_);
  periodic_.clear();
  periodicTableLost_.store(true);
  return StatusCode::OK;
}

void BusMgr::StartThreads() {
  std::lock_guard guard(threadLock_);
  if (rx_.joinable() || tx_.joinable()) return;
  // Signals left from an earlier stop would end the new loops at their first check, so they are
  // cleared before the threads exist.
  rxStop_.Clear();
  txStop_.Clear();
  rx_ = std::thread(&BusMgr::RxThread, this);
  try {
    tx_ = std::thread(&BusMgr::TxThread, this);
  } catch (...) {
    // Never leave a joinable thread behind an error.
    rxStop_.Signal();
    rx_.join();
    throw;
  }
  // Only the receive thread is raised here; the transmit thread keeps its starting priority until
  // SetTxSchedPriority is called.
  runtime::SetThreadSchedPriority(rx_, runtime::GetRealtimeSchedPriorityMax(true), true);
}

void BusMgr::StopThreads() {
  {
    std::lock_guard guard(threadLock_);
    if (rx_.joinable() || tx_.joinable()) {
      // Both stops are signalled before the first join, so the two waits overlap. The loops never
      // take threadLock_, which makes joining under it possible, but neither thread may call this
      // itself.
      rxStop_.Signal();
      txStop_.Signal();
      if (rx_.joinable()) rx_.join();
      if (tx_.joinable()) tx_.join();
    }
  }
  {
    std::lock_guard guard(sessionsLock_);
    sessions_.CloseAll();
  }
  {
    std::lock_guard guard(periodicLock_);
    periodic_.clear();
  }
  {
    std::lock_guard guard(cacheLock_);
    cache_.clear();
  }
  std::lock_guard guard(waitersLock_);
  waiters_.clear();
}

void BusMgr::RxThread() {
  os::SetCurrentThreadName("tarvane-rx");
  // A driver answering 0 would make every receive return at once.
  const uint16_t batchSize = std::max<uint16_t>(driver_->GetRxBatchSize(), 1);
  std::vector<canframe_t> buffer(batchSize);  // zeroed once, reused for the life of the thread
  while (!rxStop_.WaitForSignal(0)) {
    uint32_t count = 0;
    driver_->ReceiveFrames(buffer.data(), batchSize, count, kRxWaitMs, transport_.get());
    if (count == 0) continue;
    // The loops below index the buffer by count, so a larger answer from the driver must not lead
    // them past its end.
    count = std::min<uint32_t>(count, batchSize);
    const canframe_t* const frames = buffer.data();
    const auto isTraffic = [](const canframe_t& frame) { return frame.arbId != kAdapterRecordId; };
    {
      std::lock_guard guard(cacheLock_);
      for (uint32_t i = 0; i < count; ++i) {
        const canframe_t& frame = frames[i];
        if (isTraffic(frame)) {
          // Of several frames of one id in a batch, the last one stays.
          cache_.insert_or_assign(frame.arbId, frame);
          continue;
        }
        // Cleared first, so a 20-byte record leaves bytes 20 to 31 at zero instead of showing the
        // previous record's; a longer one is cut to 32.
        adapterRecord_.fill(0);
        std::memcpy(adapterRecord_.data(), frame.data, std::min<size_t>(frame.len, kAdapterRecordBytes));
        adapterRecordMs_ = GetTimeSourceNow() / kNsPerMs;
        haveAdapterRecord_ = true;
      }
    }
    {
      // Signalled only after the cache is filled, so a woken caller finds the frame with
      // ReceiveMessage.
      std::lock_guard guard(waitersLock_);
      for (uint32_t i = 0; i < count; ++i) {
        if (!isTraffic(frames[i])) continue;
        const auto waiter = waiters_.find(frames[i].arbId);
        if (waiter != waiters_.end()) waiter->second->Signal();
      }
    }
    std::lock_guard guard(sessionsLock_);
    for (uint32_t i = 0; i < count; ++i) {
      // Sessions are offered each traffic frame in order of arrival, including those the cache has
      // already overwritten.
      if (isTraffic(frames[i])) sessions_.Push(frames[i]);
    }
  }
}

void BusMgr::TxThread() {
  os::SetCurrentThreadName("tarvane-tx");
  while (!txStop_.WaitForSignal(kTxWaitMs)) {
    std::lock_guard guard(periodicLock_);
    const int64_t now = GetTimeSourceNow();
    for (auto& [id, entry] : periodic_) {
      // Whole milliseconds since the last pass that sent it; one send per due
      // pass, however late, and no catching up.
      if ((now - entry.lastSentNs) / kNsPerMs < entry.periodMs) continue;
      batch_.push_back(entry.frame);
      // With period 10 and a last send at 100 ms, a pass at 109.9 counts 9 and skips, and one at
      // 110 sends. If the pass comes only at 135, it sends once and the next is due at 145.
      entry.lastSentNs = now;
    }
    if (batch_.empty()) continue;
    // Still under the lock; a failed batch goes out again at its next due pass.
    driver_->SendFrames(batch_.data(), static_cast<uint32_t>(batch_.size()), transport_.get());
    batch_.clear();  // keeps its storage
  }
}

}  // namespace qorv::tarvane::platform::canutil
