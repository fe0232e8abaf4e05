// The test transport: in-memory buses behind the driver contract (see loopback.hpp).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/time_source.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/loopback.hpp"

namespace qorv::tarvane::loopback {

using platform::can::BusTransport;
using platform::can::CANDriver;
using platform::can::kMaxFrameBytes;
using platform::canutil::BusEngine;
using platform::canutil::BusMgr;
using qorv::tarvane6::utils::GetTimeSourceNow;

namespace {

// Frames one ReceiveFrames call delivers at most; above 1, so the bus stack's
// batch handling is exercised.
constexpr uint16_t kRxBatchSize = 16;
constexpr uint32_t kBit31 = 0x80000000u;
// Offsets of the diagnostic buffer.
constexpr size_t kDiagHeaderBytes = 10;
// The marker (2 bytes) and the length field (2 bytes) fill offsets 6 to 9, so the payload starts
// at 10, right where kDiagHeaderBytes ends.
constexpr size_t kDiagReplyOffset = 6;
constexpr uint8_t kDiagMarker = 0xAA;

using Clock = std::chrono::steady_clock;

uint64_t NowUs() { return static_cast<uint64_t>(GetTimeSourceNow() / 1000); }

// Waits on `cv` until `ready` holds or `timeoutMs` passes, re-checking at least
// every 10 ms, so a change made without the lock is never missed for long.
template <typename Ready>
bool WaitSliced(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int timeoutMs, Ready ready) {
  // A negative time-out counts as 0: `ready` is tested once and the call returns.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // `ready` is tested before the deadline, so a change that arrives during the last slice still
  // counts. It runs with the lock held.
  while (!ready()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // With a time-out of 25 ms and no notification, the condition is tested at about 0, 10, 20 and
    // 25 ms.
    cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
  }
  return true;
}

}  // namespace

canframe_t MakeFrame(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwTimestampUs,
                     uint64_t swTimestampUs) {
  canframe_t frame{};
  frame.arbId = arbId;
  frame.hwTimestampUs = hwTimestampUs;
  frame.swTimestampUs = swTimestampUs;
  // 100 bytes of data give a frame of 64; the rest is dropped without an error.
  frame.len = static_cast<uint8_t>(std::min<size_t>(data.size(), kMaxFrameBytes));
  // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
  if (frame.len > 0) std::memcpy(frame.data, data.data(), frame.len);
  return frame;
}

// ---------------------------------------------------------------------------
// The wire of one bus.

LoopbackBus::LoopbackBus(std::string name) : name_(std::move(name)) {}

std::vector<SentFrame> LoopbackBus::Sent() const {
  std::lock_guard guard(lock_);
  return sent_;
}

std::vector<SentFrame> LoopbackBus::SentWithId(uint32_t arbId) const {
  std::lock_guard guard(lock_);
  std::vector<SentFrame> frames;
  for (const SentFrame& frame : sent_) {
    if (frame.arbId == arbId) frames.push_back(frame);
  }
  return frames;
}

size_t LoopbackBus::SentCount() const {
  std::lock_guard guard(lock_);
  // Recorded frames count in one counter and counted-only ones in the other, so the sum stays
  // right when SetRecording is switched during a run.
  return sentCount_ + countedOnly_.load();
}

size_t LoopbackBus::FailedSendCount() const {
  std::lock_guard guard(lock_);
  return failedCount_;
}

void LoopbackBus::ClearSent() {
  std::lock_guard guard(lock_);
  // sentCount_ stays: after 5 sends and a ClearSent, the next frame is awaited with WaitForSent(6,
  // ...), not WaitForSent(1, ...).
  sent_.clear();
}

std::vector<SentFrame> LoopbackBus::TakeSent() {
  std::lock_guard guard(lock_);
  std::vector<SentFrame> frames;
  // Taking and emptying are one step under the lock; Sent followed by ClearSent would drop a frame
  // recorded between the two calls.
  frames.swap(sent_);
  return frames;
}

bool LoopbackBus::WaitForSent(size_t count, int timeoutMs) const {
  std::unique_lock lock(lock_);
  return WaitSliced(lock, sendSeen_, timeoutMs, [&] { return sentCount_ + countedOnly_.load() >= count; });
}

bool LoopbackBus::WaitUntil(const std::function<bool(const std::vector<SentFrame>&)>& done, int timeoutMs) const {
  std::unique_lock lock(lock_);
  // `done` runs under lock_, which is not recursive: it must judge by the vector it is given and
  // not call back into methods such as SentCount or Inject, which would lock again.
  return WaitSliced(lock, sendSeen_, timeoutMs, [&] { return done(sent_); });
}

void LoopbackBus::FailSends(int count, int32_t result) {
  std::lock_guard guard(lock_);
  // Replaces what is left of an earlier call instead of adding to it. `result` has to be non-zero,
  // because Send takes zero to mean that the frame was accepted.
  failNext_ = count;
  failResult_ = result;
}

void LoopbackBus::SetOnSend(std::function<void(const SentFrame&)> hook) {
  std::lock_guard guard(lock_);
  // A Send that copied the old hook before this may still call it after this returns, so what the
  // old hook captures must outlive sends under way. RemoveOnSend gives the stronger promise.
  onSend_ = std::move(hook);
}

// An added hook: its calls run under `running`, which RemoveOnSend takes to
// wait for a call under way (recursive: a hook may send, or remove itself).
struct LoopbackBus::AddedHook {
  int key = 0;
  std::function<void(const SentFrame&)> hook;
  std::recursive_mutex running;
  bool removed = false;  // under `running`
};

int LoopbackBus::AddOnSend(std::function<void(const SentFrame&)> hook) {
  auto added = std::make_shared<AddedHook>();
  // The hook must not be empty: Send tests only the SetOnSend hook for that before calling it.
  added->hook = std::move(hook);
  std::lock_guard guard(lock_);
  // Keys count up from 1 and are not used again on this bus, so an outdated key cannot remove a
  // newer hook.
  added->key = nextHookKey_++;
  addedHooks_.push_back(added);
  return added->key;
}

// Works in two steps: the hook leaves the list under lock_, then `running` is taken to wait for a
// call under way. The caller must not hold a lock that the hook itself needs, or the two wait for
// each other.
void LoopbackBus::RemoveOnSend(int key) {
  std::shared_ptr<AddedHook> removed;
  {
    std::lock_guard guard(lock_);
    const auto found = std::find_if(addedHooks_.begin(), addedHooks_.end(),
                                    [key](const std::shared_ptr<AddedHook>& added) { return added->key == key; });
    if (found == addedHooks_.end()) return;
    removed = *found;
    addedHooks_.erase(found);
  }
  // lock_ is released by now: a running hook may Inject or send, which takes lock_, and holding it
  // here would deadlock with that hook.
  std::lock_guard running(removed->running);
  // A Send that copied the list before the erase still holds this hook; the flag makes it skip the
  // call.
  removed->removed = true;
}

void LoopbackBus::SetRecording(bool on) { recording_.store(on); }

void LoopbackBus::Inject(const canframe_t& frame) { Inject(&frame, 1); }

void LoopbackBus::Inject(const canframe_t* frames, size_t count) {
  {
    std::lock_guard guard(lock_);
    // The whole batch goes in under one lock. 20 frames injected into an empty queue come out as
    // 16 and then 4, given room for them.
    rx_.insert(rx_.end(), frames, frames + count);
  }
  rxReady_.notify_all();
}

void LoopbackBus::Inject(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwTimestampUs,
                         uint64_t swTimestampUs) {
  Inject(MakeFrame(arbId, data, hwTimestampUs, swTimestampUs));
}

void LoopbackBus::Inject(uint32_t arbId, const std::vector<uint8_t>& data) {
  // One clock reading serves both stamps, so they are exactly equal.
  const uint64_t now = NowUs();
  Inject(MakeFrame(arbId, data, now, now));
}

size_t LoopbackBus::PendingRx() const {
  std::lock_guard guard(lock_);
  return rx_.size();
}

void LoopbackBus::SetFD(bool fd) { fd_.store(fd); }
bool LoopbackBus::IsFD() const { return fd_.load(); }

void LoopbackBus::SetBusStatus(const BusStatus& status) {
  std::lock_guard guard(lock_);
  status_ = status;
}

void LoopbackBus::SetAdapterName(std::string name) {
  std::lock_guard guard(lock_);
  adapterName_ = std::move(name);
}

std::string LoopbackBus::AdapterName() const {
  std::lock_guard guard(lock_);
  return adapterName_;
}

void LoopbackBus::SetAdapterFirmwareVersion(std::string version) {
  std::lock_guard guard(lock_);
  adapterFirmware_ = std::move(version);
}

std::string LoopbackBus::AdapterFirmwareVersion() const {
  std::lock_guard guard(lock_);
  return adapterFirmware_;
}

void LoopbackBus::QueueDiagReply(DiagReply reply) {
  std::lock_guard guard(lock_);
  diagReplies_.push_back(std::move(reply));
}

std::vector<std::vector<uint8_t>> LoopbackBus::DiagRequests() const {
  std::lock_guard guard(lock_);
  return diagRequests_;
}

bool LoopbackBus::ReportsConnection() const { return reportsConnection_.load(); }
int LoopbackBus::LiveTransports() const { return liveTransports_.load(); }

int32_t LoopbackBus::Send(uint32_t arbId, const uint8_t* data, uint8_t length) {
  // Takes no lock and notifies nobody; waiting calls find the new count at their next 10 ms check.
  // Scripted failures are not used up here and apply again once recording is back on.
  if (!recording_.load(std::memory_order_relaxed)) {
    countedOnly_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  SentFrame frame;
  std::function<void(const SentFrame&)> hook;
  std::vector<std::shared_ptr<AddedHook>> added;
  int32_t result = 0;
  {
    std::lock_guard guard(lock_);
    if (failNext_ != 0) {
      // FailSends(2) goes 2, 1, 0 and the third send passes; a negative count is left alone and so
      // never runs out.
      if (failNext_ > 0) --failNext_;
      ++failedCount_;
      result = failResult_;
    } else {
      // Exactly what the driver was given: a length above 64 shows as such.
      frame.arbId = arbId;
      // With null data the frame is recorded with no bytes, whatever the length says.
      if (data != nullptr) frame.data.assign(data, data + length);
      frame.timeNs = GetTimeSourceNow();
      // A copy, since the hooks below still need `frame` after the lock is gone.
      sent_.push_back(frame);
      ++sentCount_;
      hook = onSend_;
      // The hooks are copied here and called after the unlock, so they may use the bus freely. A
      // hook added meanwhile first sees a later frame.
      added = addedHooks_;
    }
  }
  sendSeen_.notify_all();
  if (result != 0) return result;
  if (hook) hook(frame);
  for (const std::shared_ptr<AddedHook>& each : added) {
    // Held over both the test and the call, so a removal falls before or after them. It also keeps
    // two sender threads out of the same added hook at once; the SetOnSend hook has no such guard
    // and may run on several threads together.
    std::lock_guard running(each->running);
    if (!each->removed) each->hook(frame);
  }
  return result;
}

// Returns 0 with at least one frame, or 1 when the time-out passes with nothing queued; `count` is
// then left as the driver set it, at 0.
int32_t LoopbackBus::Receive(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs) {
  std::unique_lock lock(lock_);
  const auto ready = [&] { return !rx_.empty(); };
  if (timeoutMs < 0) {
    // Without a limit: only an injection ends this wait. A time-out of 0 takes the other branch
    // and just polls.
    rxReady_.wait(lock, ready);
  } else if (!rxReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return 1;
  }
  // 40 queued frames and room for 100 give 16, and the other 24 wait for the next calls; 3 queued
  // frames give 3 at once.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>({rx_.size(), capacity, kRxBatchSize}));
  for (uint32_t i = 0; i < n; ++i) {
    const canframe_t& in = rx_.front();
    canframe_t& out = frames[i];  // flags stay as they were
    // 0x80000123 is delivered as 0x123.
    out.arbId = in.arbId & ~kBit31;
    out.hwTimestampUs = in.hwTimestampUs;
    out.swTimestampUs = in.swTimestampUs;
    // Inject takes a ready-made frame unchecked, so its length is cut here, before it sets the
    // size of the copy.
    out.len = std::min(in.len, kMaxFrameBytes);
    std::memcpy(out.data, in.data, out.len);
    // Last, because `in` refers to the element this removes.
    rx_.pop_front();
  }
  count = n;
  return 0;
}

void LoopbackBus::FillStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                             uint32_t& tec, int32_t& status) const {
  std::lock_guard guard(lock_);
  busUtilization = status_.busUtilization;
  busOffCount = status_.busOffCount;
  txFullCount = status_.txFullCount;
  rec = status_.rec;
  tec = status_.tec;
  status = status_.status;
}

// The buffer must hold 10 + requestLength bytes to read, and room from offset 6 on for the
// capacity it states. replyLength is set only on success.
int32_t LoopbackBus::Diag(uint8_t* buffer, uint32_t requestLength, uint32_t& replyLength) {
  if (buffer == nullptr) return StatusCode::InvalidParamValue;
  std::lock_guard guard(lock_);
  // Stored before a reply is looked for, so failed exchanges show up in DiagRequests too.
  diagRequests_.emplace_back(buffer, buffer + kDiagHeaderBytes + requestLength);
  if (diagReplies_.empty()) return StatusCode::kReceiveFailed;
  const DiagReply reply = std::move(diagReplies_.front());
  diagReplies_.pop_front();
  if (reply.result != 0) return reply.result;

  // Little-endian, and read before the same two bytes are overwritten with the written size.
  const size_t capacity = buffer[0] | (buffer[1] << 8);
  const size_t length = std::min<size_t>(reply.payload.size(), 0xFFFF);
  std::vector<uint8_t> record = {kDiagMarker, kDiagMarker, static_cast<uint8_t>(length),
                                 static_cast<uint8_t>(length >> 8)};
  record.insert(record.end(), reply.payload.begin(), reply.payload.begin() + static_cast<ptrdiff_t>(length));
  // A payload of 3 bytes makes a record of 7. With capacity 64, offset 0 gets 7 and replyLength 3;
  // with capacity 5, the header and one payload byte are written, offset 0 gets 5 and replyLength
  // is still 3.
  const size_t written = std::min(record.size(), capacity);
  std::memcpy(buffer + kDiagReplyOffset, record.data(), written);
  buffer[0] = static_cast<uint8_t>(written);
  buffer[1] = static_cast<uint8_t>(written >> 8);
  replyLength = static_cast<uint32_t>(std::min(length, capacity));
  return StatusCode::OK;
}

// ---------------------------------------------------------------------------
// The transport object a manager owns: its link to the bus's wire.

class BusLink final : public BusTransport {
 public:
  // Shares ownership, so a wire that Reset has forgotten lives on while a link uses it.
  explicit BusLink(std::shared_ptr<LoopbackBus> bus) : bus_(std::move(bus)) { ++bus_->liveTransports_; }
  ~BusLink() override { --bus_->liveTransports_; }

  bool IsFD() const override { return bus_->IsFD(); }
  // Nothing sets it back, and it belongs to the wire, so it survives a reconnect.
  void SetReportConnection() override { bus_->reportsConnection_.store(true); }
  int32_t DiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t& replyLength) override {
    return bus_->Diag(buffer, requestLength, replyLength);
  }

  LoopbackBus& Bus() const { return *bus_; }

 private:
  const std::shared_ptr<LoopbackBus> bus_;
};

// The driver: every call goes to the wire of the transport it is given.
class LoopbackDriver final : public CANDriver {
 public:
  void GetBusStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                    uint32_t& tec, int32_t& status, BusTransport* transport) override {
    // With a null or foreign transport the outputs keep the caller's values.
    if (LoopbackBus* bus = BusOf(transport)) bus->FillStatus(busUtilization, busOffCount, txFullCount, rec, tec, status);
  }
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport* transport) override {
    LoopbackBus* bus = BusOf(transport);
    return bus != nullptr ? bus->Send(arbId, data, length) : -1;
  }
  uint16_t GetRxBatchSize() override { return kRxBatchSize; }
  int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        BusTransport* transport) override {
    // Cleared first, so every path that delivers nothing reports 0 frames.
    count = 0;
    // Succeeds at once, without waiting and before the transport is looked at.
    if (capacity == 0) return 0;
    LoopbackBus* bus = BusOf(transport);
    if (bus == nullptr || frames == nullptr) return -1;
    return bus->Receive(frames, capacity, count, timeoutMs);
  }

 private:
  static LoopbackBus* BusOf(BusTransport* transport) {
    // Gives null both for a null transport and for one that is not a BusLink; the callers treat
    // the two alike.
    auto* link = dynamic_cast<BusLink*>(transport);
    return link != nullptr ? &link->Bus() : nullptr;
  }
};

// The engine: every bus name gets a manager on that name's wire.
class LoopbackEngine final : public BusEngine {
 public:
  // Only stores `owner`: it is still under construction and its parts_ is not set yet, so its Bus
  // must not be called from here.
  LoopbackEngine(CANDriver& driver, LoopbackTransport& owner) : BusEngine(driver), owner_(owner) {
    name_ = "LoopbackEngine";
  }
  // The thread calls this engine's overrides: it ends before they go.
  ~LoopbackEngine() { StopThread(); }

  // Asking is enough to create the wire; its adapter name is empty until a test sets one.
  std::string GetAdapterName(const std::string& name) override { return owner_.Bus(name)->AdapterName(); }
  std::string GetAdapterFirmwareVersion(const std::string& name) override {
    return owner_.Bus(name)->AdapterFirmwareVersion();
  }
  void Reconnect(const std::string& name, bool carryPeriodic) { ReplaceBus(name, NewBus(name), carryPeriodic); }

 protected:
  std::shared_ptr<BusMgr> CreateBus(const std::string& name, bool) override { return NewBus(name); }

 private:
  std::shared_ptr<BusMgr> NewBus(const std::string& name) {
    // The manager owns its transport but only points to the driver, which therefore has to outlive
    // it.
    return std::make_shared<BusMgr>(owner_.NewTransport(owner_.Bus(name)), &Driver());
  }

  LoopbackTransport& owner_;
};

// ---------------------------------------------------------------------------

// Destroyed bottom up: the engine (with every manager) before the wires and the driver.
struct LoopbackTransport::Parts {
  explicit Parts(LoopbackTransport& owner) : engine(driver, owner) {}

  LoopbackDriver driver;
  std::mutex busesLock;
  std::map<std::string, std::shared_ptr<LoopbackBus>, std::less<>> buses;
  // Declared last, so it is built after the driver it refers to and the map its overrides reach
  // through the owner.
  LoopbackEngine engine;
};

LoopbackTransport& LoopbackTransport::Get() {
  static LoopbackTransport transport;
  return transport;
}

LoopbackTransport::LoopbackTransport() : parts_(std::make_unique<Parts>(*this)) {}
// Defined here because unique_ptr needs the complete Parts to delete it, and the header only
// declares that type.
LoopbackTransport::~LoopbackTransport() = default;

CANDriver& LoopbackTransport::Driver() { return parts_->driver; }
BusEngine& LoopbackTransport::Engine() { return parts_->engine; }
// The wires stay in the map, so what they recorded can still be read afterwards.
void LoopbackTransport::ShutdownTransport() { parts_->engine.Shutdown(); }

platform::BaseSimPlatform& LoopbackTransport::Platform() {
  // Pairs with the release store in SetPlatform: a thread that sees the new pointer also sees the
  // object as it was set up before that call.
  platform::BaseSimPlatform* platform = platform_.load(std::memory_order_acquire);
  return platform != nullptr ? *platform : Transport::Platform();
}

void LoopbackTransport::SetPlatform(platform::BaseSimPlatform* platform) {
  platform_.store(platform, std::memory_order_release);
}

std::shared_ptr<LoopbackBus> LoopbackTransport::Bus(const std::string& name) {
  std::lock_guard guard(parts_->busesLock);
  // A new name inserts a null pointer, filled below under the same lock, so two threads asking for
  // one name get the same wire.
  std::shared_ptr<LoopbackBus>& bus = parts_->buses[name];
  if (!bus) bus = std::make_shared<LoopbackBus>(name);
  return bus;
}

std::unique_ptr<BusTransport> LoopbackTransport::NewTransport(const std::shared_ptr<LoopbackBus>& bus) {
  return std::make_unique<BusLink>(bus);
}

void LoopbackTransport::Reconnect(const std::string& name, bool carryPeriodic) {
  parts_->engine.Reconnect(name, carryPeriodic);
}

// A wire pointer taken before this is cut off from later traffic: tests must call Bus again. The
// platform put in place by SetPlatform stays.
void LoopbackTransport::Reset() {
  // Before the map is emptied, so no old manager runs beside a new wire of the same name.
  // busesLock is not held here, since an engine override on a thread being joined may need it in
  // Bus.
  parts_->engine.Shutdown();
  {
    std::lock_guard guard(parts_->busesLock);
    parts_->buses.clear();
  }
  parts_->engine.StartThread();
}

}  // namespace qorv::tarvane::loopback

namespace qorv::tarvane::platform {

Transport& ActiveTransport() { return loopback::LoopbackTransport::Get(); }

}  // namespace qorv::tarvane::platform
