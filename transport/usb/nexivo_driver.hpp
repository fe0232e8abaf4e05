// The hardware build's transport driver: the per-bus managers' frames and bus
// status go to and come from the bus's adapter connection (NexivoDevice).
#pragma once

#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::can {

class NexivoDriver final : public CANDriver {
 public:
  static NexivoDriver& Instance();

  void GetBusStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                    uint32_t& tec, int32_t& status, BusTransport* transport) override;
  // The id's 29 bits with bit 31 set, the length (at most 64) and the bytes go
  // to the adapter's write queue: 0 when it took the frame, -1 otherwise.
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport* transport) override;
  uint16_t GetRxBatchSize() override { return 1; }
  int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        BusTransport* transport) override;
};

}  // namespace qorv::tarvane::platform::can
