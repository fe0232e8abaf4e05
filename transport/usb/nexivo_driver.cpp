/*
 * Translates between the bus managers' calls and the NexivoDevice behind each bus, one frame per
 * call. SendFrame builds a TransmitRecord for the device's write queue, and ReceiveFrames takes
 * one record from its received frames. Bit 31 is set on outgoing ids and stripped from incoming
 * ones. A null transport makes both return -1.
 */
#include "transport/usb/nexivo_driver.hpp"

#include <algorithm>
#include <cstring>

#include "core/extended_id.hpp"
#include "transport/usb/nexivo_device.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr uint32_t kExtendedFrameBit = 0x80000000u;

// Every bus transport of this build is an adapter connection.
NexivoDevice* DeviceOf(BusTransport* transport) { return static_cast<NexivoDevice*>(transport); }

}  // namespace

NexivoDriver& NexivoDriver::Instance() {
  static NexivoDriver driver;
  return driver;
}

void NexivoDriver::GetBusStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                                uint32_t& tec, int32_t& status, BusTransport* transport) {
  NexivoDevice* const device = DeviceOf(transport);
  if (device == nullptr) return;
  const NexivoDevice::Status counts = device->GetStatus();
  // The device holds a whole percentage, and callers get a fraction: 50 becomes 0.5.
  busUtilization = static_cast<float>(device->GetUtilisation() / 100.0);
  busOffCount = 0;
  txFullCount = counts.refusedCount;
  rec = 0;
  tec = counts.transmitErrorCount;
  status = 0;
}

int32_t NexivoDriver::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport* transport) {
  NexivoDevice* const device = DeviceOf(transport);
  if (device == nullptr) return -1;
  TransmitRecord record;
  record.arbId = ExtendedIdBits(arbId) | kExtendedFrameBit;
  // The clamp keeps the copy inside record.data: a length of 70 is sent as 64.
  record.length = std::min(length, kMaxFrameBytes);
  if (data != nullptr) std::memcpy(record.data, data, record.length);
  return device->Write(&record, sizeof record) >= 0 ? 0 : -1;
}

int32_t NexivoDriver::ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                                    BusTransport* transport) {
  NexivoDevice* const device = DeviceOf(transport);
  if (device == nullptr) return -1;
  count = 0;
  if (capacity == 0 || frames == nullptr) return 0;
  canframe_t frame;
  // No complete frame within the timeout gives 1 with count 0, while an empty destination gave 0
  // above. A negative timeout becomes 0.
  if (device->Read(&frame, sizeof frame, std::max(timeoutMs, 0)) != sizeof frame) return 1;
  canframe_t& out = frames[0];
  out.arbId = frame.arbId & ~kExtendedFrameBit;
  // Bounded before it sizes the copy; bytes of out.data past it keep their old contents.
  const uint8_t length = std::min(frame.len, kMaxFrameBytes);
  std::memcpy(out.data, frame.data, length);
  out.hwTimestampUs = frame.hwTimestampUs;
  out.swTimestampUs = frame.swTimestampUs;
  out.len = length;
  count = 1;
  return 0;
}

}  // namespace qorv::tarvane::platform::can
