/*
 * Plays USB adapters in memory: a channel's submits put transfers on one list shared by all
 * devices, SettleLocked gives them results from the adapter's switches and queues, and RunDue
 * calls the completions of those that have one. Submits, setters and unplugs settle but never call
 * back; completions run only on a thread inside HandleEvents, an abort or a cancel. The io's one
 * mutex guards adapters, channels and list, and methods ending in Locked expect it held. Callbacks
 * run with it released, so they may submit again.
 */
#include "tests/support/fake_nexivo/fake_nexivo.hpp"

#include <algorithm>
#include <chrono>

namespace qorv::tarvane::testing {

using platform::can::UsbChannel;
using platform::can::UsbCompletion;
using platform::can::UsbDeviceFilter;
using platform::can::UsbDeviceInfo;
using platform::can::UsbInterface;
using platform::can::UsbListStatus;
using platform::can::UsbStatus;

// An open, claimed interface of a fake adapter. It dies with an unplug.
class FakeChannel final : public UsbChannel {
 public:
  // Takes no lock itself, as the mutex is not recursive. The plug generation is kept from this
  // moment, so a channel opened before a Replug can be told from one opened after it.
  FakeChannel(FakeUsbIo& io, FakeAdapter& adapter, UsbInterface interface)
      : io_(io), adapter_(adapter), interface_(std::move(interface)), plugGeneration_(adapter.plugGeneration_) {
    // Built under the io's lock.
    int& open = ++adapter_.openChannels_[interface_.number];
    int& most = adapter_.maxOpenChannels_[interface_.number];
    most = std::max(most, open);
  }
  ~FakeChannel() override {
    // Must come before the lock below, since AbortEndpoint takes the same mutex. Listed transfers
    // point at this channel, so none on its endpoints may outlast it; their completions run here
    // with Cancelled if they had no result yet.
    for (const auto& endpoint : interface_.endpoints) AbortEndpoint(endpoint.address);
    std::lock_guard lock(io_.mutex_);
    --adapter_.openChannels_[interface_.number];
  }

  const UsbInterface& Interface() const override { return interface_; }

  UsbStatus SubmitBulkOut(uint8_t endpoint, std::span<const uint8_t> bytes, int timeoutMs,
                          UsbCompletion done) override {
    std::lock_guard lock(io_.mutex_);
    // A refused submit leaves no trace: nothing is recorded or decoded, and its completion is
    // never called.
    if (const auto refused = RefuseLocked()) return *refused;
    adapter_.writes_.emplace_back(bytes.begin(), bytes.end());
    if (adapter_.heldStatusRequests_ > 0) ++adapter_.writesWhileStatusHeld_;
    // Decoded at submit, in submit order, so frames show up even when the transfer is held and
    // later times out or is cancelled.
    adapter_.decoder_.Feed(bytes);
    adapter_.maxOut_ = std::max(adapter_.maxOut_, ++adapter_.outstandingOut_);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeoutMs > 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The full size is entered up front as transferred; SettleLocked sets it back to 0 on a
    // time-out or unplug. A zero or negative timeoutMs leaves no deadline, so a held transfer then
    // waits without limit.
    io_.outstanding_.push_back({this, &adapter_, endpoint, false, {}, done, std::nullopt, bytes.size(), false, deadline});
    io_.SettleLocked();
    io_.changed_.notify_all();
    return UsbStatus::Ok;
  }

  UsbStatus SubmitBulkIn(uint8_t endpoint, std::span<uint8_t> bytes, UsbCompletion done) override {
    std::lock_guard lock(io_.mutex_);
    if (const auto refused = RefuseLocked()) return *refused;
    adapter_.inSubmitSizes_.push_back(bytes.size());
    adapter_.inSubmitTimes_.push_back(std::chrono::steady_clock::now());
    adapter_.maxIn_ = std::max(adapter_.maxIn_, ++adapter_.outstandingIn_);
    io_.outstanding_.push_back({this, &adapter_, endpoint, true, bytes, done, std::nullopt, 0, false, std::nullopt});
    io_.SettleLocked();
    io_.changed_.notify_all();
    return UsbStatus::Ok;
  }

  // The endpoint is ignored: the adapter has one stall flag, and clearing it lets waiting reads
  // take queued data at once.
  bool ClearHalt(uint8_t) override {
    std::lock_guard lock(io_.mutex_);
    if (!AliveLocked()) return false;
    adapter_.stalled_ = false;
    ++adapter_.clearedHalts_;
    io_.SettleLocked();
    io_.changed_.notify_all();
    return true;
  }

  // Returns only when no transfer of this endpoint is left on the list. Calling it from a
  // completion of the same endpoint would wait forever, because an entry is erased only after its
  // callback has returned. A completion that submits again on the endpoint also prolongs the wait.
  void AbortEndpoint(uint8_t endpoint) override {
    std::unique_lock lock(io_.mutex_);
    for (auto& transfer : io_.outstanding_)
      if (transfer.channel == this && transfer.endpoint == endpoint && !transfer.result)
        transfer.result = UsbStatus::Cancelled;
    io_.RunDue(lock, this, endpoint);
    // Completions another thread is running must have ended too.
    io_.changed_.wait(lock, [&] {
      return std::none_of(io_.outstanding_.begin(), io_.outstanding_.end(), [&](const auto& transfer) {
        return transfer.channel == this && transfer.endpoint == endpoint;
      });
    });
  }

  void HandleEvents(int timeoutMs) override { io_.RunCompletions(timeoutMs); }

  void InterruptEvents() override {
    std::lock_guard lock(io_.mutex_);
    // The flag stays set until a RunCompletions call takes it, so an interrupt sent while no
    // thread waits still ends the next wait at once.
    io_.interrupted_ = true;
    io_.changed_.notify_all();
  }

  bool ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, std::span<const uint8_t> data,
                  int) override {
    std::lock_guard lock(io_.mutex_);
    if (!AliveLocked()) return false;
    // The number of reads in flight is stored with the request, so a test can check whether reads
    // were already submitted when it was sent.
    adapter_.control_.push_back(
        {requestType, request, value, index, {data.begin(), data.end()}, adapter_.outstandingIn_});
    return true;
  }

  // Kept apart from the asynchronous writes: the bytes are neither decoded nor added to writes_. A
  // reply set with AnswerWrites is queued for reading on the same interface, once per write.
  bool WriteBulkSync(uint8_t, std::span<const uint8_t> bytes, size_t& written, int) override {
    std::lock_guard lock(io_.mutex_);
    written = 0;
    if (!AliveLocked()) return false;
    adapter_.syncWrites_.emplace_back(bytes.begin(), bytes.end());
    adapter_.syncWritesOn_.emplace_back(interface_.number, nexivo_wire::Bytes(bytes.begin(), bytes.end()));
    written = bytes.size();
    if (const auto reply = adapter_.writeReplies_.find(interface_.number);
        reply != adapter_.writeReplies_.end() && reply->second) {
      adapter_.inQueues_[interface_.number].push_back({*reply->second, std::nullopt});
      io_.SettleLocked();
      io_.changed_.notify_all();
    }
    return true;
  }

  bool AnswersStatus(int timeoutMs) override {
    std::unique_lock lock(io_.mutex_);
    if (!AliveLocked()) return false;
    adapter_.statusRequestTimes_.push_back(std::chrono::steady_clock::now());
    ++adapter_.heldStatusRequests_;
    // Wakes threads waiting on the condition so they can see the new request. Without a hold the
    // wait below returns at once; with one it ends on release, death of the channel or time-out.
    io_.changed_.notify_all();
    io_.changed_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                          [&] { return !adapter_.holdStatus_ || !AliveLocked(); });
    --adapter_.heldStatusRequests_;
    io_.changed_.notify_all();
    // Looked at again under the lock, because the wait also ends by time-out: still held or no
    // longer alive means no answer.
    return AliveLocked() && !adapter_.holdStatus_;
  }

  bool AliveLocked() const { return adapter_.PluggedAsLocked(plugGeneration_); }

 private:
  std::optional<UsbStatus> RefuseLocked() {
    // Checked first, so a submit on a dead channel does not use up one of the failures set by
    // FailNextSubmits. With a count of 2, the next two submits on a live channel fail, whatever
    // their direction or interface, and the third goes through.
    if (!AliveLocked()) return UsbStatus::NoDevice;
    if (adapter_.failSubmits_ > 0) {
      --adapter_.failSubmits_;
      return adapter_.failStatus_;
    }
    return std::nullopt;
  }

  FakeUsbIo& io_;
  FakeAdapter& adapter_;
  const UsbInterface interface_;
  const int plugGeneration_;
};

// Vendor id, product id and configuration are not set here and keep the values UsbDeviceInfo
// starts with.
UsbDeviceInfo FakeAdapter::DefaultInfo(const std::string& path) {
  UsbDeviceInfo info;
  info.path = path;
  info.bcdDevice = 0x0100;
  info.manufacturer = "QORV";
  info.product = "Nexivo";
  info.serialNumber = "NX000001";
  info.interfaces = {{0, 0xFF, 0, 0, {{0x81, 2, 64}, {0x01, 2, 64}}, {}},
                     {1, 0xFF, 0, 0xFE, {{0x82, 2, 64}, {0x02, 2, 64}}, {}}};
  return info;
}

// While held, OUT transfers can end only by deadline, cancel or unplug. Releasing gives all the
// waiting ones Ok together.
void FakeAdapter::HoldOutCompletions(bool hold) {
  std::lock_guard lock(io_.mutex_);
  holdOut_ = hold;
  io_.SettleLocked();
  io_.changed_.notify_all();
}

void FakeAdapter::FailNextSubmits(int count, UsbStatus status) {
  std::lock_guard lock(io_.mutex_);
  failSubmits_ = count;
  failStatus_ = status;
}

void FakeAdapter::HoldStatus(bool hold) {
  std::lock_guard lock(io_.mutex_);
  holdStatus_ = hold;
  io_.changed_.notify_all();
}

// Ends the reads waiting on the first interface and any submitted later, until ClearHalt. Queued
// data is not used up and is delivered afterwards.
void FakeAdapter::StallIn() {
  std::lock_guard lock(io_.mutex_);
  stalled_ = true;
  io_.SettleLocked();
  io_.changed_.notify_all();
}

// Every transfer without a result gets NoDevice; one that already has a result keeps it, even if
// its completion has not run yet.
void FakeAdapter::Unplug() {
  std::lock_guard lock(io_.mutex_);
  plugged_ = false;
  io_.SettleLocked();
  io_.changed_.notify_all();
}

// Queued reads, switches and recorded traffic carry over from before the unplug; only the
// generation changes.
void FakeAdapter::Replug() {
  std::lock_guard lock(io_.mutex_);
  plugged_ = true;
  ++plugGeneration_;
}

void FakeAdapter::FailStrings(bool fail) {
  std::lock_guard lock(io_.mutex_);
  failStrings_ = fail;
}

void FakeAdapter::FailDescriptor(bool fail) {
  std::lock_guard lock(io_.mutex_);
  failDescriptor_ = fail;
}

void FakeAdapter::QueueIn(std::optional<nexivo_wire::Bytes> transfer) {
  // FailReads locks the mutex itself, so this must return before the lock is taken.
  if (!transfer) return FailReads(1);
  std::lock_guard lock(io_.mutex_);
  inQueues_[FirstInterfaceNumber()].push_back({std::move(*transfer), std::nullopt});
  io_.SettleLocked();
  io_.changed_.notify_all();
}

// Failures share the queue with data and keep their place: queueing A, two failures and then B
// makes four reads end with A, failure, failure, B.
void FakeAdapter::FailReads(int count, UsbStatus status) {
  std::lock_guard lock(io_.mutex_);
  for (int i = 0; i < count; ++i) inQueues_[FirstInterfaceNumber()].push_back({{}, status});
  io_.SettleLocked();
  io_.changed_.notify_all();
}

// An empty optional turns the replies off again for that interface.
void FakeAdapter::AnswerWrites(uint8_t number, std::optional<nexivo_wire::Bytes> reply) {
  std::lock_guard lock(io_.mutex_);
  writeReplies_[number] = std::move(reply);
}

std::vector<nexivo_wire::Bytes> FakeAdapter::SyncWritesOn(uint8_t number) const {
  std::lock_guard lock(io_.mutex_);
  std::vector<nexivo_wire::Bytes> writes;
  for (const auto& [on, bytes] : syncWritesOn_)
    if (on == number) writes.push_back(bytes);
  return writes;
}

// The highest number of channels open at once since the adapter was made, not the present number;
// 0 if the interface was never opened.
int FakeAdapter::MaxOpenChannels(uint8_t number) const {
  std::lock_guard lock(io_.mutex_);
  const auto most = maxOpenChannels_.find(number);
  return most == maxOpenChannels_.end() ? 0 : most->second;
}

// The member comes by reference so that it is read only under the lock, and the returned copy is
// complete before the lock is released.
template <typename T>
T FakeAdapter::Copy(const T& member) const {
  std::lock_guard lock(io_.mutex_);
  return member;
}

std::vector<nexivo_wire::HostFrame> FakeAdapter::Frames() const { return Copy(decoder_.frames); }
size_t FakeAdapter::FrameCount() const {
  std::lock_guard lock(io_.mutex_);
  return decoder_.frames.size();
}
std::vector<std::string> FakeAdapter::DecodeErrors() const { return Copy(decoder_.errors); }
std::vector<nexivo_wire::Bytes> FakeAdapter::Writes() const { return Copy(writes_); }
std::vector<FakeControlTransfer> FakeAdapter::ControlTransfers() const { return Copy(control_); }
std::vector<nexivo_wire::Bytes> FakeAdapter::SyncWrites() const { return Copy(syncWrites_); }
std::vector<size_t> FakeAdapter::InSubmitSizes() const { return Copy(inSubmitSizes_); }
std::vector<std::chrono::steady_clock::time_point> FakeAdapter::InSubmitTimes() const {
  return Copy(inSubmitTimes_);
}
int FakeAdapter::StatusRequests() const { return static_cast<int>(Copy(statusRequestTimes_).size()); }
std::vector<std::chrono::steady_clock::time_point> FakeAdapter::StatusRequestTimes() const {
  return Copy(statusRequestTimes_);
}
int FakeAdapter::WritesWhileStatusHeld() const { return Copy(writesWhileStatusHeld_); }
int FakeAdapter::ClearedHalts() const { return Copy(clearedHalts_); }
int FakeAdapter::HeldStatusRequests() const { return Copy(heldStatusRequests_); }
int FakeAdapter::OutstandingOut() const { return Copy(outstandingOut_); }
int FakeAdapter::OutstandingIn() const { return Copy(outstandingIn_); }
int FakeAdapter::MaxOutstandingOut() const { return Copy(maxOut_); }
int FakeAdapter::MaxOutstandingIn() const { return Copy(maxIn_); }

FakeUsbIo::~FakeUsbIo() = default;

FakeAdapter& FakeUsbIo::AddAdapter(UsbDeviceInfo info) {
  std::lock_guard lock(mutex_);
  // Held by pointer, so references handed out stay valid when more adapters are added.
  adapters_.push_back(std::unique_ptr<FakeAdapter>(new FakeAdapter(*this, std::move(info))));
  return *adapters_.back();
}

void FakeUsbIo::FailDeviceList(bool fail) {
  std::lock_guard lock(mutex_);
  failDeviceList_ = fail;
}

// Appends to `out` without clearing it. A failure ends the whole listing, and devices accepted
// before it stay in `out`.
UsbListStatus FakeUsbIo::Enumerate(const UsbDeviceFilter& wanted, std::vector<UsbDeviceInfo>& out) {
  std::lock_guard lock(mutex_);
  if (failDeviceList_) return UsbListStatus::NoDeviceList;
  for (const auto& adapter : adapters_) {
    if (!adapter->plugged_) continue;
    // Comes before the filter, so even a device the caller does not want fails the listing.
    // Unreadable strings matter only for a device whose ids are wanted.
    if (adapter->failDescriptor_) return UsbListStatus::Failed;
    // The filter sees each fact only once it is learnt, as in a real listing.
    const UsbDeviceInfo& info = adapter->info_;
    UsbDeviceInfo seen;
    seen.path = info.path;
    seen.vendorId = info.vendorId;
    seen.productId = info.productId;
    seen.bcdDevice = info.bcdDevice;
    if (!wanted.WantsIds(seen)) continue;
    if (adapter->failStrings_) return UsbListStatus::Unreadable;
    seen.product = info.product;
    if (!wanted.WantsProduct(seen)) continue;
    seen.serialNumber = info.serialNumber;
    if (!wanted.WantsSerialNumber(seen)) continue;
    seen.configuration = info.configuration;
    seen.interfaces = info.interfaces;
    // The filter must decide without the descriptions; the entry handed out below has them.
    for (UsbInterface& interface : seen.interfaces) interface.description.clear();
    if (!wanted.WantsInterfaces(seen)) continue;
    out.push_back(info);
  }
  return UsbListStatus::Ok;
}

FakeAdapter* FakeUsbIo::AdapterAt(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& adapter : adapters_)
    if (adapter->plugged_ && adapter->info_.path == path) return adapter.get();
  return nullptr;
}

void FakeUsbIo::RunCompletions(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // Another thread finishing a batch raises the generation, which ends this wait too, so the
  // caller can look at its state again.
  const uint64_t start = generation_;
  // Wakes no later than the first OUT time-out that may end a transfer.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (const Transfer& transfer : outstanding_)
    if (!transfer.result && transfer.deadline) until = std::min(until, *transfer.deadline);
  changed_.wait_until(lock, until, [&] { return interrupted_ || generation_ != start || AnyDueLocked(); });
  interrupted_ = false;
  // A deadline passes without any event, so it takes effect only here: with timeoutMs 1000 and a
  // held write due in 20 ms, the wait ends after 20 ms and this turns the write into TimedOut.
  SettleLocked();
  RunDue(lock, nullptr, std::nullopt);
}

std::unique_ptr<UsbChannel> FakeUsbIo::Open(const std::string& path, uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  // Counts attempts, including those that find no device or interface and return null.
  ++opens_;
  for (const auto& adapter : adapters_) {
    if (!adapter->plugged_ || adapter->info_.path != path) continue;
    for (const UsbInterface& interface : adapter->info_.interfaces)
      if (interface.number == interfaceNumber) return std::make_unique<FakeChannel>(*this, *adapter, interface);
  }
  return nullptr;
}

int FakeUsbIo::Opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

void FakeUsbIo::SettleLocked() {
  const auto now = std::chrono::steady_clock::now();
  for (Transfer& transfer : outstanding_) {
    // A result is final: a cancelled transfer cannot later take data from the queue.
    if (transfer.result) continue;
    FakeAdapter& adapter = *transfer.adapter;
    const uint8_t number = transfer.channel->Interface().number;
    if (!transfer.channel->AliveLocked()) {
      transfer.result = UsbStatus::NoDevice;
      transfer.transferred = 0;
    } else if (!transfer.in) {
      if (!adapter.holdOut_) {
        transfer.result = UsbStatus::Ok;
      } else if (transfer.deadline && now >= *transfer.deadline) {
        transfer.result = UsbStatus::TimedOut;
        transfer.transferred = 0;
      }
    } else if (adapter.stalled_ && number == adapter.FirstInterfaceNumber()) {
      transfer.result = UsbStatus::Stalled;
    } else if (auto& queue = adapter.inQueues_[number]; !queue.empty()) {
      // Each read takes one queue entry, oldest read first, so list order decides which gets which
      // data.
      const FakeAdapter::InTransfer& data = queue.front();
      if (data.failure) {
        transfer.result = *data.failure;
      } else {
        // What does not fit is dropped, not kept for the next read: a 100-byte entry read into 64
        // bytes delivers 64. An empty entry ends the read with Ok and 0 bytes.
        transfer.transferred = std::min(data.bytes.size(), transfer.inBytes.size());
        std::copy_n(data.bytes.begin(), transfer.transferred, transfer.inBytes.begin());
        transfer.result = UsbStatus::Ok;
      }
      queue.pop_front();
    }
  }
}

// Running transfers do not count, or a waiting thread would wake for work another thread has
// already taken.
bool FakeUsbIo::AnyDueLocked() const {
  return std::any_of(outstanding_.begin(), outstanding_.end(),
                     [](const Transfer& transfer) { return transfer.result && !transfer.running; });
}

// Does nothing if no transfer has this context. A result already set is kept, so the completion
// may report success. All due transfers of the same endpoint run along with it. Like
// AbortEndpoint, it must not be called from the completion it waits for.
void FakeUsbIo::CancelTransfer(const void* context) {
  std::unique_lock lock(mutex_);
  const auto ofContext = [&](const Transfer& transfer) { return transfer.done.context == context; };
  const auto found = std::find_if(outstanding_.begin(), outstanding_.end(), ofContext);
  if (found == outstanding_.end()) return;
  if (!found->result) found->result = UsbStatus::Cancelled;
  RunDue(lock, found->channel, found->endpoint);
  // Run on another thread meanwhile: it has ended too.
  changed_.wait(lock, [&] { return std::none_of(outstanding_.begin(), outstanding_.end(), ofContext); });
}

// With `only` set, `endpoint` must be set as well; a null `only` takes the due transfers of all
// channels. The lock is held on entry and on return but released in between, so callers must not
// rely on list state read earlier.
void FakeUsbIo::RunDue(std::unique_lock<std::mutex>& lock, FakeChannel* only, std::optional<uint8_t> endpoint) {
  std::vector<std::list<Transfer>::iterator> due;
  for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
    if (!it->result || it->running) continue;
    if (only && (it->channel != only || it->endpoint != *endpoint)) continue;
    // Marked under the lock, so no other thread runs the same completion. The in-flight count
    // drops before the callback too, so a completion that submits again does not push the recorded
    // maximum above the real number.
    it->running = true;
    --(it->in ? it->adapter->outstandingIn_ : it->adapter->outstandingOut_);
    due.push_back(it);
  }
  if (due.empty()) return;
  lock.unlock();
  for (auto it : due) it->done(*it->result, it->transferred);
  lock.lock();
  // Erased only after the whole batch has run, which is what AbortEndpoint and CancelTransfer wait
  // for. Submits made by the callbacks do not disturb these iterators, since adding to a list
  // leaves them valid.
  for (auto it : due) outstanding_.erase(it);
  ++generation_;
  changed_.notify_all();
}

}  // namespace qorv::tarvane::testing
