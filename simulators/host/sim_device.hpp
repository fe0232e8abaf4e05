// The fields of a simulated device's instance record that the plug-in host reads
// and writes: the boot words and identity, the firmware's receive and transmit
// rings, the receive callback, the host facts (host table, last-error word,
// device number) and the time-sync capture. The device firmware's own instance
// record derives from it and adds the firmware's state; the records of both
// rings follow that record in the same block, as many as the plug-in's
// description asks for (sim_firmware.hpp).
//
// Every record here is plain data that starts zero-filled: instances are
// allocated zeroed and never constructed field by field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/host/sim_interface.hpp"

namespace qorv::tarvane::simulators {

using platform::_SimApiInterface_t;
using platform::_SimLibInterface_t;
using platform::SimTextView;

// The inline payload of a ring record; longer payloads sit in a pool buffer.
inline constexpr int kInlineFrameBytes = 8;
inline constexpr int kMaxFrameBytes = 64;

// Flags of a received record.
inline constexpr uint16_t kRxFromBus = 0x0001;
// Flags of a transmit record: valid, CAN FD, bit-rate switch.
inline constexpr uint16_t kTxValid = 0x0001;
inline constexpr uint16_t kTxCanFd = 0x0004;
inline constexpr uint16_t kTxBitRateSwitch = 0x0008;

// One received frame.
struct FirmwareRxFrame {
  uint8_t data[kInlineFrameBytes];
  uint32_t arbId;
  uint16_t flags;
  // The whole payload, for a frame longer than 8 bytes of a payload id; null otherwise.
  uint8_t* payload;
  uint8_t length;  // 0 to 64
};

// One frame to send.
struct FirmwareTxFrame {
  uint8_t data[kInlineFrameBytes];
  uint32_t arbId;
  uint8_t length;
  // A 64-byte buffer of the transmit pool for a longer payload; null otherwise.
  uint8_t* payload;
  uint16_t flags;
};
static_assert(sizeof(FirmwareRxFrame) == 32 && sizeof(FirmwareTxFrame) == 32);

// A firmware ring: `capacity` records at `frames`, in the instance's own block;
// the host sets both when it creates the instance.
template <class Frame, class Count>
struct FirmwareRing {
  int32_t write;
  int32_t read;
  Count count;
  int32_t capacity;
  Frame* frames;

  // The position after `pos`.
  int32_t Next(int32_t pos) const { return pos + 1 >= capacity ? 0 : pos + 1; }
};

// Received frames: the host appends at `write`, the firmware consumes at `read`.
using FirmwareRxRing = FirmwareRing<FirmwareRxFrame, uint16_t>;
// Frames to send: the firmware appends at `write`, the host drains at `read`.
// `count` is compared as a 16-bit number.
using FirmwareTxRing = FirmwareRing<FirmwareTxFrame, uint32_t>;

// The receive callback: takes the oldest frame queued for a device; 0, or -1
// when none is queued.
using SimRxCallback = int (*)(uint16_t deviceId, int* arbId, int* len, void* dst, int capacity);

// The last time-sync frame seen by the pump and the previous one's host time.
struct SimTimeSync {
  uint8_t fresh;        // a new time-sync frame arrived since the main pass looked
  uint64_t hostUs;      // host time of the last one, microseconds
  uint64_t stampUs;     // the 48-bit time stamp it carried
  uint64_t previousUs;  // host time of the one before
};

struct SimDeviceCore {
  uint64_t size;  // the whole instance record's size in bytes

  // Boot words as InitDevice got them: {device id, 0} from the simulation build.
  uint64_t bootWord1;
  uint64_t bootWord0;

  // The 8 bytes of boot word 0 (least significant first), then the low 7 bytes of boot word 1.
  uint8_t identity[15];

  FirmwareRxRing rx;
  FirmwareTxRing tx;

  SimRxCallback rxCallback;
  uint16_t pumpCounter;  // pump passes that covered elapsed time, saturating
  uint32_t rxTotal;      // frames ever placed in the receive ring, saturating

  // Host facts.
  _SimLibInterface_t host;  // copy of the host table; frames are sent through it
  uint32_t hostId;          // the id the device was created under; its receive queue's key
  int32_t lastError;        // written by GetPhysicsValue only
  uint16_t deviceNumber;    // from the firmware's device record, then the host's id

  SimTimeSync timeSync;
};

// The plug-in-wide current instance: every slot that takes a handle selects
// its device here before it calls into the firmware; null before any. Every
// firmware routine reads it, so the read is inline.
extern SimDeviceCore* g_simHostCurrent;
inline SimDeviceCore* SimHost_Current() { return g_simHostCurrent; }
inline void SimHost_SetCurrent(SimDeviceCore* instance) { g_simHostCurrent = instance; }

}  // namespace qorv::tarvane::simulators
