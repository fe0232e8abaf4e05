#include <algorithm>

#include "core/transport_factory.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::platform {
namespace can {
namespace {

// The driver of a build whose buses have no transport: every call answers as
// the contract says for a null transport.
class NoTransportDriver final : public CANDriver {
 public:
  void GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, BusTransport*) override {}
  int32_t SendFrame(uint32_t, const uint8_t*, uint8_t, BusTransport*) override { return -1; }
  uint16_t GetRxBatchSize() override { return 1; }
  int32_t ReceiveFrames(canframe_t*, uint32_t capacity, uint32_t& count, int32_t, BusTransport*) override {
    count = 0;
    return capacity == 0 ? 0 : -1;
  }
};

}  // namespace

BusTransport::~BusTransport() = default;
bool BusTransport::IsFD() const { return true; }
void BusTransport::SetReportConnection() {}
int32_t BusTransport::DiagTransaction(uint8_t*, uint32_t, uint32_t&) { return -1; }

int32_t BaseCANDriver::SendFrames(const canframe_t* frames, uint32_t count, BusTransport* transport) {
  if (frames == nullptr) return count == 0 ? 0 : -1;
  int32_t first = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const canframe_t& frame = frames[i];
    // A record never claims more bytes than it holds.
    const int32_t result =
        SendFrame(frame.arbId, frame.data, std::min(frame.len, kMaxFrameBytes), transport);
    if (first == 0) first = result;
  }
  return first;
}

CANDriver& CANDriver::GetInstance() { return ActiveTransport().Driver(); }

}  // namespace can

can::CANDriver& Transport::Driver() {
  static can::NoTransportDriver driver;
  return driver;
}

}  // namespace qorv::tarvane::platform
