/*
 * Runs one pass for the current device: an optional rebuild of the shared payload pools, then the
 * transmit ring out through SendFrame, then the device's queue into the receive ring. A pool
 * buffer stays with its ring record until Give, so the rings themselves tell which buffers are
 * out; the reset reads every instance's rings and rebuilds both free rings from them. A frame that
 * cannot move stays where it is for a later pass.
 */
#include "simulators/host/sim_frame_pump.hpp"

#include <algorithm>
#include <cstring>

#include "core/convert.h"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_registry.hpp"

namespace qorv::tarvane::simulators {

// Zero-filled at load, so count is 0 and Take gives null until Rebuild or Give puts buffers into
// the free ring.
FdBufferPool FdTxBufferPool{};
FdBufferPool FdRxBufferPool{};
uint32_t FdBufferErrorCount = 0;

namespace {

// Time-sync frames: id 0 with 0xC in the high nibble of byte 0; the stamp is
// the 48-bit little-endian value of bytes 8 to 13.
constexpr uint8_t kTimeSyncNibble = 0xC0;
constexpr int kTimeSyncStampByte = 8;
constexpr int kTimeSyncStampBytes = 6;

// The frame format SendFrame takes for a transmit record's flags.
int FrameFormat(uint16_t flags) {
  // The bit-rate switch flag counts only together with the CAN FD flag; alone it still gives 0.
  if ((flags & kTxCanFd) == 0) return 0;
  return (flags & kTxBitRateSwitch) != 0 ? 3 : 1;
}

// The i-th live record of a ring, oldest first.
template <class Ring>
auto& LiveRecord(Ring& ring, int32_t i) {
  // Wraps at the end of the array: read 8 and i 3 in a ring of 10 give slot 1.
  return ring.frames[(ring.read + i) % ring.capacity];
}

template <class Ring>
void MarkInUse(Ring& ring, int32_t live, bool (&txInUse)[FdBufferPool::kBuffers],
               bool (&rxInUse)[FdBufferPool::kBuffers]) {
  for (int32_t i = 0; i < live; ++i) {
    const uint8_t* payload = LiveRecord(ring, i).payload;
    if (payload == nullptr) continue;
    if (const int tx = FdTxBufferPool.IndexOf(payload); tx >= 0) txInUse[tx] = true;
    if (const int rx = FdRxBufferPool.IndexOf(payload); rx >= 0) rxInUse[rx] = true;
  }
}

void Transmit(SimDeviceCore& device) {
  FirmwareTxRing& tx = device.tx;
  while (static_cast<uint16_t>(tx.count) != 0) {
    FirmwareTxFrame& record = tx.frames[tx.read];
    // The host reads `len` bytes of the payload: never more than the record holds.
    const int len = record.payload != nullptr ? std::min<int>(record.length, kMaxFrameBytes)
                                              : std::min<int>(record.length, kInlineFrameBytes);
    const void* payload = record.payload != nullptr ? static_cast<const void*>(record.payload) : record.data;
    // A null SendFrame counts as a refusal, and a refusal ends the loop, so no later frame
    // overtakes the one at the head.
    if (device.host.SendFrame == nullptr ||
        device.host.SendFrame(static_cast<int>(record.arbId), len, payload, FrameFormat(record.flags)) != 0) {
      return;  // kept at the head; offered first at the next pass
    }
    FdTxBufferPool.Give(record.payload);
    record.payload = nullptr;
    tx.read = tx.Next(tx.read);
    --tx.count;
  }
}

void Receive(SimDeviceCore& device) {
  FirmwareRxRing& rx = device.rx;
  uint8_t frame[kMaxFrameBytes];
  // When the ring is full, the remaining frames wait in the device's queue.
  while (rx.count < rx.capacity && device.rxCallback != nullptr) {
    // Cleared for each frame because the pull copies only the frame's own bytes; a short frame
    // would otherwise carry the previous frame's tail into the time-sync test and the pool copy.
    std::memset(frame, 0, sizeof frame);
    int arbId = 0;
    int len = 0;
    // The queue of the id the device was created under: the firmware's own
    // number may differ during its initialisation, and a pull by that number
    // would take another device's frames.
    if (device.rxCallback(static_cast<uint16_t>(device.hostId), &arbId, &len, frame, kMaxFrameBytes) != 0) return;
    const int length = std::clamp(len, 0, kMaxFrameBytes);
    const uint32_t id = static_cast<uint32_t>(arbId);

    // A time-sync frame is only observed here; it still enters the ring like any other.
    if (id == 0 && (frame[0] & 0xF0) == kTimeSyncNibble) {
      device.timeSync.hostUs = static_cast<uint64_t>(SimHost_ClockUs());
      uint64_t stamp = 0;
      // Goes from byte 13 down to byte 8: with 0x34 in byte 8, 0x12 in byte 9 and zeros above, the
      // stamp is 0x1234.
      for (int i = kTimeSyncStampBytes - 1; i >= 0; --i) stamp = stamp << 8 | frame[kTimeSyncStampByte + i];
      device.timeSync.stampUs = stamp;
      device.timeSync.fresh = 1;
    }

    FirmwareRxFrame& record = rx.frames[rx.write];
    record = FirmwareRxFrame{};
    record.flags = kRxFromBus;
    record.arbId = id;
    record.length = static_cast<uint8_t>(length);
    std::memcpy(record.data, frame, static_cast<size_t>(std::min(length, kInlineFrameBytes)));
    if (length > kInlineFrameBytes && SimHost_IsRxPayloadId(id)) {
      // With no buffer free the record still enters the ring, with its full length but only the
      // inline bytes, so a consumer must test payload before reading further.
      record.payload = FdRxBufferPool.Take();
      if (record.payload != nullptr) std::memcpy(record.payload, frame, kMaxFrameBytes);  // zero beyond length
    }
    rx.write = rx.Next(rx.write);
    ++rx.count;
    SaturatingIncrement(device.rxTotal);
  }
}

}  // namespace

uint8_t* FdBufferPool::Take() {
  if (count <= 0) return nullptr;
  uint8_t* const buffer = freeRing[readPos];
  freeRing[readPos] = nullptr;
  readPos = (readPos + 1) % kBuffers;
  --count;
  return buffer;
}

int FdBufferPool::IndexOf(const uint8_t* pointer) const {
  for (int i = 0; i < kBuffers; ++i) {
    if (pointer == buffers[i]) return i;
  }
  return -1;
}

bool FdBufferPool::IsFree(const uint8_t* buffer) const {
  // Only count slots from readPos are live: readPos 8 and count 4 cover slots 8, 9, 0 and 1.
  for (int i = 0; i < count; ++i) {
    if (freeRing[(readPos + i) % kBuffers] == buffer) return true;
  }
  return false;
}

void FdBufferPool::Give(uint8_t* buffer) {
  if (buffer == nullptr) return;
  if (IndexOf(buffer) < 0 || IsFree(buffer)) {
    SaturatingIncrement(FdBufferErrorCount);
    return;
  }
  if (count >= kBuffers) return;
  freeRing[writePos] = buffer;
  writePos = (writePos + 1) % kBuffers;
  ++count;
}

// Packs the free buffers from slot 0. With buffers 0 and 3 in use, slots 0 to 7 hold the other
// eight and writePos is 8; with all ten free, writePos wraps to 0.
void FdBufferPool::Rebuild(const bool (&inUse)[kBuffers]) {
  readPos = 0;
  count = 0;
  for (int i = 0; i < kBuffers; ++i) freeRing[i] = nullptr;
  for (int i = 0; i < kBuffers; ++i) {
    if (!inUse[i]) freeRing[count++] = buffers[i];
  }
  writePos = count % kBuffers;
}

bool SimHost_IsRxPayloadId(uint32_t arbId) {
  // Drops the 6-bit device number: 0x1445 gives api id 0x51. Both ends of a range belong to it.
  const uint32_t api = (arbId >> 6) & 0x1FF;
  for (const SimApiIdRange& range : kSimPlugin.rxPayloadIds) {
    if (api >= range.first && api <= range.last) return true;
  }
  return false;
}

// The registry's lock is held while the rings are read, so the callback must not call the
// registry.
void SimHost_ResetFdPools() {
  bool txInUse[FdBufferPool::kBuffers] = {};
  bool rxInUse[FdBufferPool::kBuffers] = {};
  SimDeviceRegistry::Instance().ForEachInstance([&](SimDeviceCore& device) {
    MarkInUse(device.rx, std::min<int32_t>(device.rx.count, device.rx.capacity), txInUse, rxInUse);
    MarkInUse(device.tx, std::min<int32_t>(static_cast<uint16_t>(device.tx.count), device.tx.capacity), txInUse,
              rxInUse);
  });
  FdTxBufferPool.Rebuild(txInUse);
  FdRxBufferPool.Rebuild(rxInUse);
}

void SimHost_Pump(int flags) {
  SimDeviceCore* const device = SimHost_Current();
  if (device == nullptr) return;
  if ((flags & kPumpCountPass) != 0) SaturatingIncrement(device->pumpCounter);
  if ((flags & kPumpResetPools) != 0) SimHost_ResetFdPools();
  Transmit(*device);
  Receive(*device);
}

}  // namespace qorv::tarvane::simulators
