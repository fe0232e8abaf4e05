// The frame record, the kinds of bus, the user-signal types and the contract of
// the transport driver through which every build reaches its buses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvane/canframe.h"
#include "tarvane/export.h"

namespace qorv::tarvane::platform::can {

static_assert(sizeof(canframe_t) == 96);
static_assert(offsetof(canframe_t, arbId) == 0);
static_assert(offsetof(canframe_t, hwTimestampUs) == 8);
static_assert(offsetof(canframe_t, swTimestampUs) == 16);
static_assert(offsetof(canframe_t, data) == 24);
static_assert(offsetof(canframe_t, flags) == 88);
static_assert(offsetof(canframe_t, len) == 92);

// Bytes a frame can carry (CAN FD).
inline constexpr uint8_t kMaxFrameBytes = sizeof(canframe_t::data);

// The kind of a bus. The signal descriptor lookups take the same values as
// bits (1 | 2 = either kind).
enum NetworkType : int32_t {
  CAN2 = 1,   // classic CAN 2.0, frames of up to 8 bytes
  CANFD = 2,  // CAN FD, frames of up to 64 bytes
};

// The type tag of a user signal's value; payloads are at most 64 bytes.
enum class UserDataType : int32_t {
  Raw = 0,
  Boolean = 1,
  Integer = 2,
  Float = 3,
  Double = 4,
  String = 5,
  BooleanArray = 6,
  IntegerArray = 7,
  FloatArray = 8,
  DoubleArray = 9,
};

// The connection object behind one bus (the adapter connection in the hardware
// build). The per-bus manager owns it; every driver call gets it as its last
// argument, null when the bus has no transport.
class TARVANE_API BusTransport {
 public:
  virtual ~BusTransport();
  // Whether the bus carries CAN FD. The adapter's buses always do.
  virtual bool IsFD() const;
  // Marks the bus as the robot program's: from now on the transport reports
  // its connection changes. Sticky.
  virtual void SetReportConnection();
  // One request and reply over the adapter's diagnostic channel. The buffer is
  // little-endian: offset 0 the reply capacity (the most bytes the reply may
  // place from offset 6 on; overwritten with the bytes received), 2 the reply
  // time-out in ms, 4 the failure bits, 6 the marker 0xAAAA, 8 the 16-bit
  // length, 10 on the payload. The request's length and payload are sent; the
  // reply replaces them in place and `replyLength` becomes its length field,
  // at most the capacity. 0 on success, else a negative status; -1 when the
  // channel cannot be opened (so without an adapter).
  virtual int32_t DiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t& replyLength);
};

// The transport driver: a process-wide object without data, one per build.
class TARVANE_API BaseCANDriver {
 public:
  // Fills all six outputs; with a null transport writes nothing.
  // busUtilization is a fraction (1.0 = 100 %).
  virtual void GetBusStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                            uint32_t& tec, int32_t& status, BusTransport* transport) = 0;
  // Queues one frame without waiting for the bus: 0 queued, -1 failed or null transport.
  virtual int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport* transport) = 0;
  // SendFrame for every frame in array order, also after a failure; answers the
  // first non-zero result, else 0.
  virtual int32_t SendFrames(const canframe_t* frames, uint32_t count, BusTransport* transport);
  // The most frames one ReceiveFrames call returns.
  virtual uint16_t GetRxBatchSize() = 0;
  // Sets count to 0, waits up to timeoutMs and copies at most capacity frames
  // (arbId, data, len and both time stamps; flags left as they were):
  // 0, 1 when nothing arrived in time, -1 for a null transport. Capacity 0
  // answers 0 at once.
  virtual int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                                BusTransport* transport) = 0;

 protected:
  ~BaseCANDriver() = default;
};

// The driver of the build, supplied by its transport.
class TARVANE_API CANDriver : public BaseCANDriver {
 public:
  static CANDriver& GetInstance();

 protected:
  ~CANDriver() = default;
};

}  // namespace qorv::tarvane::platform::can
