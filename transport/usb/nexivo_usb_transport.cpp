/*
 * Sends queued CAN records to the adapter's bulk-out pipe from one background thread, and makes
 * the synchronous writes and vendor requests. Enqueue copies a record into the ring and starts the
 * thread when none runs; the thread then loops through Reap, which frees finished slots, and Pump,
 * which packs records into packets and submits them. WriteDone marks a slot finished and wakes the
 * loop, leaving the freeing to Reap. Operations that wait on the device copy the channel pointer
 * under mutex_ and run outside it. Open has to succeed before anything is accepted.
 */
#include "transport/usb/nexivo_usb_transport.hpp"

#include <cstring>

#include "core/os/thread.hpp"
#include "core/time_source.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr uint8_t kVendorToInterface = 0x41;  // host to device, vendor, interface
constexpr int kEventWaitMs = 10;
constexpr int kSyncTimeoutMs = 1000;
constexpr int kAliveTimeoutMs = 100;
constexpr uint32_t kSendFlags = 6;  // both format bits on every frame

}  // namespace

NexivoUsbTransport::NexivoUsbTransport(UsbIo& io, std::shared_ptr<PacketParserState> parser)
    : io_(io), parser_(std::move(parser)) {
  // WriteDone is handed just the slot, and reaches the transport through this pointer.
  for (WriteSlot& slot : slots_) slot.owner = this;
}

NexivoUsbTransport::~NexivoUsbTransport() { Close(); }

bool NexivoUsbTransport::Open(const std::string& path, uint8_t interfaceNumber) {
  std::lock_guard lock(mutex_);
  CloseLocked();
  // CloseLocked has joined the old completion thread, so resetting the slots cannot race with its
  // loop.
  for (WriteSlot& slot : slots_) {
    slot.busy = false;
    slot.done = false;
  }
  inFlight_ = 0;
  vanished_ = false;
  wake_.Clear();
  path_ = path;

  std::shared_ptr<UsbChannel> channel = io_.Open(path, interfaceNumber);
  if (!channel) return false;
  const UsbInterface& descriptor = channel->Interface();
  uint8_t in = kNoPipe;
  uint8_t out = kNoPipe;
  bool failed = descriptor.endpoints.empty();
  for (const UsbEndpoint& endpoint : descriptor.endpoints) {
    uint8_t& pipe = endpoint.IsIn() ? in : out;
    // Anything but one bulk pipe each way fails: a second pipe of one direction
    // would leave the other without any.
    if (!endpoint.IsBulk() || pipe != kNoPipe) failed = true;
    pipe = endpoint.address;
  }
  if (failed || in == kNoPipe || out == kNoPipe) return false;  // the channel closes as it goes
  // Members are set after all checks have passed, so a failed open leaves channel_ null and IsOpen
  // false.
  channel_ = std::move(channel);
  inPipe_ = in;
  outPipe_ = out;
  descriptor_ = channel_->Interface();
  return true;
}

void NexivoUsbTransport::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void NexivoUsbTransport::CloseLocked() {
  // Cleared before the interrupt, so that a thread woken from HandleEvents sees it and leaves. The
  // join happens with mutex_ held, so CompletionLoop and what it calls must never take mutex_;
  // that is why the loop gets its channel and pipe as arguments.
  running_ = false;
  if (completion_.joinable()) {
    if (channel_) channel_->InterruptEvents();
    completion_.join();
  }
  if (!channel_) return;
  // Comes after the join, as the loop could otherwise submit another write behind the abort.
  channel_->AbortEndpoint(outPipe_);
  Reap();
  channel_.reset();
  inPipe_ = kNoPipe;
  outPipe_ = kNoPipe;
  descriptor_ = {};
}

bool NexivoUsbTransport::IsOpen() const {
  std::lock_guard lock(mutex_);
  return channel_ != nullptr;
}

bool NexivoUsbTransport::IsAlive() {
  std::shared_ptr<UsbChannel> channel;
  {
    std::lock_guard lock(mutex_);
    // Once a write has reported the device gone, the answer stays false until the next Open,
    // without asking the device.
    if (!channel_ || vanished_) return false;
    channel = channel_;
  }
  return channel->AnswersStatus(kAliveTimeoutMs);
}

bool NexivoUsbTransport::Enqueue(const void* record, size_t size, size_t& accepted) {
  std::lock_guard lock(mutex_);
  if (!channel_) return false;
  if (!record || size != sizeof(TransmitRecord)) {
    accepted = 0;
    return false;
  }
  {
    // Taken inside mutex_ here but alone in Pump, so the thread can still drain the ring while
    // CloseLocked holds mutex_ and waits for it.
    std::lock_guard ringLock(ringMutex_);
    if (ring_.Size() >= kWriteRingRecords) return false;
    TransmitRecord copy;
    std::memcpy(&copy, record, sizeof copy);
    ring_.PushBack(copy);
  }
  accepted = size;
  // Above the limit Pump would take nothing, so no wake is needed: the next completion signals the
  // loop.
  if (inFlight_ <= kPumpLimit) {
    wake_.Signal();
    channel_->InterruptEvents();
  }
  // CloseLocked leaves the thread unjoinable, so the first record after a reopen starts a new one
  // on the new channel. running_ is set first, or the loop could end at once.
  if (!completion_.joinable()) {
    running_ = true;
    completion_ = std::thread(&NexivoUsbTransport::CompletionLoop, this, channel_, outPipe_);
  }
  return true;
}

bool NexivoUsbTransport::WriteSync(const uint8_t* bytes, size_t length, size_t& written, int timeoutMs) {
  written = 0;
  std::shared_ptr<UsbChannel> channel;
  uint8_t outPipe = kNoPipe;
  {
    std::lock_guard lock(mutex_);
    if (!channel_ || (!bytes && length > 0)) return false;
    channel = channel_;
    outPipe = outPipe_;
  }
  // Out of the lock: a device slow to take the write would otherwise hold every Enqueue for up to `timeoutMs`.
  return channel->WriteBulkSync(outPipe, {bytes, length}, written, timeoutMs);
}

bool NexivoUsbTransport::VendorRequest(uint8_t code, const uint8_t* payload, uint16_t length, uint16_t value) {
  std::shared_ptr<UsbChannel> channel;
  uint8_t number = 0;
  {
    std::lock_guard lock(mutex_);
    if (!channel_ || (!payload && length > 0)) return false;
    channel = channel_;
    number = descriptor_.number;
  }
  return channel->ControlOut(kVendorToInterface, code, value, number, {payload, length}, kSyncTimeoutMs);
}

bool NexivoUsbTransport::SendTimeRequest(int64_t hostNowNs) {
  uint8_t payload[8];
  // Low byte first: 0x0102 gives 0x02, 0x01, then zeros.
  for (int i = 0; i < 8; ++i) payload[i] = static_cast<uint8_t>(static_cast<uint64_t>(hostNowNs) >> (8 * i));
  return VendorRequest(kTimeRequest, payload, sizeof payload, 0);
}

bool NexivoUsbTransport::SendStartRequest() {
  // Eight 16-bit words 1, 32, 4, 1, then the 32-bit 1024 as two words, 12, 1.
  static constexpr uint16_t kWords[8] = {1, 32, 4, 1, 1024, 0, 12, 1};
  uint8_t payload[16];
  // Each word goes low byte first, so 1024 (0x0400) becomes 0x00, 0x04, and the zero word after it
  // completes the 32-bit value.
  for (int i = 0; i < 8; ++i) {
    payload[2 * i] = static_cast<uint8_t>(kWords[i]);
    payload[2 * i + 1] = static_cast<uint8_t>(kWords[i] >> 8);
  }
  return VendorRequest(kStartRequest, payload, sizeof payload, 0);
}

bool NexivoUsbTransport::SendStopRequest() {
  const uint8_t payload[1] = {0};
  return VendorRequest(kStopRequest, payload, sizeof payload, 0);
}

// One lock covers all the fields, so they describe the same open. The shared pointer keeps the
// channel alive for the holder even after Close.
NexivoUsbTransport::Snapshot NexivoUsbTransport::TakeSnapshot() const {
  std::lock_guard lock(mutex_);
  return {path_, channel_, inPipe_, outPipe_, descriptor_};
}

void NexivoUsbTransport::CompletionLoop(std::shared_ptr<UsbChannel> channel, uint8_t outPipe) {
  os::SetCurrentThreadName("QORV:NXWrite");
  os::RaiseCurrentThreadPriority();  // runs all the same when refused
  while (running_) {
    Reap();
    Pump(*channel, outPipe);
    // A pending signal skips the wait; otherwise HandleEvents waits up to 10 ms. Clearing comes
    // before the next Reap and Pump, so work signalled before the clear is picked up by that pass,
    // and a later signal stays set for the next check.
    if (!wake_.WaitForSignal(0)) channel->HandleEvents(kEventWaitMs);
    wake_.Clear();
  }
}

void NexivoUsbTransport::Reap() {
  for (WriteSlot& slot : slots_) {
    // The exchange also resets done, so the slot's next write starts unfinished.
    if (slot.busy && slot.done.exchange(false)) {
      slot.busy = false;
      --inFlight_;
    }
  }
}

int NexivoUsbTransport::TakeFreeSlot() {
  for (int i = 0; i < kWriteSlots; ++i) {
    if (!slots_[i].busy) {
      slots_[i].busy = true;
      return i;
    }
  }
  return -1;
}

void NexivoUsbTransport::WriteDone(void* slot, UsbStatus status, size_t) {
  auto& written = *static_cast<WriteSlot*>(slot);
  NexivoUsbTransport& self = *written.owner;
  if (status == UsbStatus::NoDevice) self.vanished_ = true;
  if (status == UsbStatus::TimedOut) ++self.refused_;
  // Set after the last use of the slot, because Reap may free it for another packet from here on.
  written.done = true;
  self.wake_.Signal();
}

bool NexivoUsbTransport::Submit(UsbChannel& channel, uint8_t outPipe, int slot, size_t length) {
  // Counted before the submit: the completion may run on the reader's thread
  // before the submit returns.
  ++inFlight_;
  const UsbStatus status = channel.SubmitBulkOut(outPipe, {slots_[slot].packet, length}, kWriteTimeoutMs,
                                                 {&NexivoUsbTransport::WriteDone, &slots_[slot]});
  if (status == UsbStatus::Ok) return true;
  // Refused at once: the completion never runs, so the slot is free again.
  if (status == UsbStatus::NoDevice) vanished_ = true;
  --inFlight_;
  slots_[slot].busy = false;
  ++refused_;
  return false;
}

void NexivoUsbTransport::Pump(UsbChannel& channel, uint8_t outPipe) {
  if (!parser_) return;
  // A pass that starts with 8 writes out can add a head and a tail, reaching 10; the loop then
  // stops until Reap lowers the count.
  while (inFlight_ <= kPumpLimit) {
    TransmitRecord record;
    {
      std::lock_guard ringLock(ringMutex_);
      if (!ring_.PopFront(record)) return;
    }
    // With at most 8 writes out, a head and its tail always find slots.
    const int head = TakeFreeSlot();
    if (head < 0) return;
    WriteSlot& headSlot = slots_[head];
    const int more =
        PackHeadPacket(std::span<uint8_t, kHeadPacketCapacity>(headSlot.packet), record.arbId, record.length,
                       record.data, static_cast<uint64_t>(tarvane6::utils::GetTimeSourceNow()), kSendFlags, *parser_);
    // A frame whose head was refused sends no tail: it could only join a stale
    // head in the adapter.
    if (!Submit(channel, outPipe, head, static_cast<size_t>(HeadPacketSize(headSlot.packet))) || more != 1) continue;
    // The tail follows its head directly: Submit is called from this thread alone, so no other
    // queued record's packet comes between them.
    const int tail = TakeFreeSlot();
    if (tail < 0) return;
    uint8_t* packet = slots_[tail].packet;
    PackTailPacket(std::span<uint8_t, kTailPacketCapacity>(packet, kTailPacketCapacity), record.length, record.data,
                   *parser_);
    Submit(channel, outPipe, tail, static_cast<size_t>(TailPacketSize(packet)));
  }
}

}  // namespace qorv::tarvane::platform::can
