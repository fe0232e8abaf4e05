/*
 * Moves CAN frames between the host's callbacks and the current device's two rings, and sorts each
 * received frame for the hooks. FramePump empties the transmit ring and then refills the receive
 * ring, while ReceiveDispatch drains the latter through Dispatch. Producers append with
 * QueueFrame, so a reply queued during dispatch waits in the ring until the next pump. Each ring's
 * count tells empty from full.
 */
#include "simulators/legacy/legacy_can.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr uint32_t kNumberMask = 0x3F;

void Transmit(LegacyDeviceState& device) {
  FirmwareTxRing& tx = device.tx;
  while (tx.count != 0) {
    const FirmwareTxFrame& record = tx.frames[tx.read];
    const int length = std::min<int>(record.length, kInlineFrameBytes);
    if (device.host.SendFrame == nullptr ||
        device.host.SendFrame(static_cast<int>(record.arbId), length, record.data, 0) != 0) {
      return;  // kept at the head, offered first at the next pump
    }
    // Released only after the host took the frame, so a refused one is neither lost nor overtaken.
    tx.read = tx.Next(tx.read);
    --tx.count;
  }
}

void Receive(LegacyDeviceState& device) {
  FirmwareRxRing& rx = device.rx;
  // A full ring leaves the remaining frames in the host's queue for a later pump.
  while (rx.count < rx.capacity && device.rxCallback != nullptr) {
    uint8_t data[kRxPullCapacity] = {};
    int arbId = 0;
    int length = 0;
    // The queue of the id the device was created under: the firmware's number
    // is 0 during the boot and may change later, and a pull by it would take
    // another device's frames.
    if (device.rxCallback(static_cast<uint16_t>(device.hostId), &arbId, &length, data, kRxPullCapacity) != 0) return;
    FirmwareRxFrame& record = rx.frames[rx.write];
    record = FirmwareRxFrame{};
    record.arbId = static_cast<uint32_t>(arbId);
    record.length = static_cast<uint8_t>(std::clamp(length, 0, kMaxFrameBytes));
    std::memcpy(record.data, data, std::min<size_t>(record.length, kInlineFrameBytes));
    record.flags = kRxFromBus;
    rx.write = rx.Next(rx.write);
    ++rx.count;
  }
}

// The listen hook runs before any filter, so it also gets frames addressed to other devices. The
// later hooks see only bus frames that pass the checks below.
void Dispatch(LegacyDeviceState& device, const FirmwareRxFrame& frame) {
  LegacyHooks().listenIdFrame(frame);
  if ((frame.flags & kRxFromBus) == 0) return;
  const uint32_t id = frame.arbId;
  // Id 0 carries no manufacturer bits and would fail the next check, so it is taken here.
  if (id == 0) {  // the disable frame
    device.enableAge = kDisabledAge;
    ++device.rxId0Count;
    LegacyHooks().diagFrame(frame);
    return;
  }
  const uint32_t type = (id >> 24) & 0x1F;
  if (((id >> 16) & 0xFF) != kManufacturer || (type != 0 && type != kDeviceType)) return;
  const uint32_t number = id & kNumberMask;
  const bool broadcast = number == kBroadcastNumber;
  const bool own = number == device.deviceNumber;
  // While a number change is pending, frames to the new number reach diagFrame but not
  // controlFrame, which still needs the current number.
  const bool renumbered = device.enumState == kEnumChangingId && number == device.pendingNewId;
  if (!broadcast && !own && !renumbered) return;
  if (own) LegacyHooks().controlFrame(id & ~kNumberMask, frame);
  // Bit 0 of the first byte decides: 1 restarts the enable age at 0, 0 disables at once. Id
  // 0x401BF splits into type 0, manufacturer 4 and number 63, so it passes the checks above.
  if (broadcast && (id == kRobotEnableAltId || id == kRobotEnableId) && frame.length >= 2) {
    device.enableAge = (frame.data[0] & 1) != 0 ? 0 : kDisabledAge;
  }
  LegacyHooks().diagFrame(frame);
  if (broadcast) LegacyHooks().idManagementFrame(frame);
}

}  // namespace

void FramePump() {
  LegacyDeviceState& device = *CurrentDevice();
  Transmit(device);
  Receive(device);
}

int QueueFrame(uint32_t arbId, const uint8_t* data, int length) {
  FirmwareTxRing& tx = CurrentDevice()->tx;
  if (tx.count >= static_cast<uint32_t>(tx.capacity)) return 0;
  FirmwareTxFrame& record = tx.frames[tx.write];
  record = FirmwareTxFrame{};
  record.arbId = arbId;
  record.length = static_cast<uint8_t>(std::clamp(length, 0, kInlineFrameBytes));
  // With null data the cleared record sends `length` zero bytes.
  if (data != nullptr) std::memcpy(record.data, data, record.length);
  record.flags = kTxValid;
  tx.write = tx.Next(tx.write);
  ++tx.count;
  return 1;
}

int QueueEnumerationFrame(uint32_t arbId, uint16_t value) {
  const LegacyDeviceState& device = *CurrentDevice();
  uint8_t data[8];
  std::memcpy(data, device.enumRandomBytes, 6);
  data[6] = static_cast<uint8_t>(value >> 8);
  data[7] = static_cast<uint8_t>(value);
  return QueueFrame(arbId, data, sizeof data);
}

void ReceiveDispatch() {
  LegacyDeviceState& device = *CurrentDevice();
  FirmwareRxRing& rx = device.rx;
  while (rx.count != 0) {
    // A copy: the hand-offs may queue, but never pull, frames.
    const FirmwareRxFrame frame = rx.frames[rx.read];
    Dispatch(device, frame);
    // The record is released only after the hand-offs return, so count still includes it while
    // they run.
    rx.frames[rx.read] = FirmwareRxFrame{};
    rx.read = rx.Next(rx.read);
    --rx.count;
    LegacyHooks().diagServeRequest();
  }
}

}  // namespace qorv::tarvane::simulators::legacy
