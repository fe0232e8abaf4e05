// The frame pump between a device's firmware rings and the outside: it offers
// every frame of the transmit ring to the host's SendFrame and fills the
// receive ring from the device's receive queue. It owns the two plug-in-wide
// pools of 64-byte buffers that carry CAN FD payloads longer than 8 bytes, and
// it captures time-sync frames. It always works on the current instance.
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// Pump flags: reset both pools; count the pass in the pump counter.
inline constexpr int kPumpResetPools = 0x01;
inline constexpr int kPumpCountPass = 0x10;

// Ten 64-byte buffers and a free ring of pointers to them.
struct FdBufferPool {
  static constexpr int kBuffers = 10;

  uint8_t buffers[kBuffers][kMaxFrameBytes];
  uint8_t* freeRing[kBuffers];
  int32_t readPos;
  int32_t writePos;
  int32_t count;

  // A free buffer, or null when none is.
  uint8_t* Take();
  // Puts a buffer back. A pointer that is already free or is not one of the
  // ten buffers is not put back and raises FdBufferErrorCount; null is ignored.
  void Give(uint8_t* buffer);
  // The index of a pointer that is one of the ten buffers, else -1.
  int IndexOf(const uint8_t* pointer) const;
  bool IsFree(const uint8_t* buffer) const;
  // Every buffer free except those marked in `inUse`, in buffer order.
  void Rebuild(const bool (&inUse)[kBuffers]);
};

// Transmit payloads, taken by the status-frame transmit pass, given back by
// the pump once SendFrame took the frame.
extern FdBufferPool FdTxBufferPool;
// Receive payloads of the payload ids, taken by the pump, given back by the
// main pass when it has consumed the frame.
extern FdBufferPool FdRxBufferPool;
// Buffers given back twice or not of their pool (plug-in-wide, saturating).
extern uint32_t FdBufferErrorCount;

// Whether a received frame longer than 8 bytes keeps its payload in a pool
// buffer: its api id ((arbId >> 6) & 0x1FF) is one of the plug-in's payload ids.
bool SimHost_IsRxPayloadId(uint32_t arbId);

// Resets both pools: every buffer that no live record of any instance's rings
// refers to becomes free, in buffer order, so no buffer in use is handed out twice.
void SimHost_ResetFdPools();

// One pump pass on the current instance.
void SimHost_Pump(int flags);

// Hands every received record, oldest first, to `consume`, then gives its
// pool payload back and drops it from the ring.
template <class Instance, class Consume>
void SimHost_DrainReceived(Instance& fw, Consume&& consume) {
  FirmwareRxRing& rx = fw.rx;
  while (rx.count > 0) {
    FirmwareRxFrame& record = rx.frames[rx.read];
    consume(record);
    if (record.payload != nullptr) {
      FdRxBufferPool.Give(record.payload);
      record.payload = nullptr;
    }
    rx.read = rx.Next(rx.read);
    --rx.count;
  }
}

}  // namespace qorv::tarvane::simulators
