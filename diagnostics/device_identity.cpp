// The identity operations of the device interface: blink, id change, name
// change, factory default and calibration entry, and the two steps every
// ISO 15765-2 device operation begins with (the device's channel, and the
// exchange opened with 0xBB).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/response_flags.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using platform::can::DevIsoTask;
using platform::can::IsoTask;

constexpr uint32_t kIndexBitsCleared = 0xFFFFFC3F;  // bits 6-9 cleared
constexpr uint32_t kClassBits = 0xFC00;
constexpr uint32_t kTemporaryClass = 0xF800;
constexpr uint32_t kAlternateOffset = 0x100;
constexpr uint32_t kReplyOffset = 0x40;
constexpr uint32_t kTypeCleared = 0xE0FFFFFF;
// The number bits are all set here, so this reply id is the same for every device number of the
// class.
constexpr uint32_t kSecondReply = 0x4003F;
constexpr uint32_t kSessionFilter = 0x4F000;
constexpr uint32_t kSessionMask = 0xFFF000;

constexpr uint16_t kOpenWaitMs = 20;
constexpr uint16_t kRequestWaitMs = 50;
constexpr uint16_t kNameWaitMs = 80;
constexpr uint16_t kNameReadWaitMs = 200;
constexpr uint32_t kHighestId = 62;
constexpr size_t kLongestName = 197;

constexpr uint32_t kNumberBits = 0x3F;
constexpr uint32_t kFrameKeptBits = 0xFFFF003F;  // number and class; bits 6-15 replaced

// Both bases end in six zero bits, which leaves room to OR in the device number.
constexpr uint32_t kCalibrationBase = 0x15042C80;
constexpr uint32_t kRibbonCalibrationBase = 0x02042C80;
constexpr uint8_t kCalibrationEntry[8] = {0x0A, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

// The length is bounded by the field, so text that fills all 64 bytes without a terminator is not
// read past its end.
std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

}  // namespace

// The ids come from channelArbId, not deviceArbId, so the channel must be current before this
// runs. 0x0404FC05 sends on 0x0404FC05 and listens on 0x0404FC45 and 0x0004FC3F; the temporary
// address 0x0404F805 sends on 0x0404F905 and listens on 0x0404F945 and 0x0004F93F. The caller
// holds the interface lock, since the channel receives into the shared buffer.
void QorvDeviceInterface::SetupDeviceChannel(IsoTask& task, const DeviceRecord& record, uint16_t pacing) {
  const uint32_t a = record.descriptor.channelArbId;
  const uint32_t b = a & kIndexBitsCleared;
  // A data-port device's temporary address has 0xF000 in these bits, does not match, and so gets
  // offset 0.
  const bool alternate = (a & kClassBits) == kTemporaryClass;
  const uint32_t offset = alternate ? kAlternateOffset : 0;
  const uint32_t txId = b | offset;
  const uint32_t rxId = b | (offset + kReplyOffset);
  const uint32_t secondRxId = (b & kTypeCleared) | (kSecondReply + offset);
  const uint8_t separation =
      (pacing & kUseScanPacing) != 0 ? separationTime_.load() : static_cast<uint8_t>(pacing & 0xFF);
  task.Channel() = platform::can::Iso15765(record.descriptor.busName, receiveBuffer_, kReceiveBufferSize, secondRxId,
                                           rxId, txId, separation, kSessionFilter, kSessionMask);
}

int32_t QorvDeviceInterface::OpenDeviceExchange(DevIsoTask& task, DeviceRecord& record, bool* sharedId) {
  DeviceDescriptor& d = record.descriptor;
  // The lookup writes straight into the record's channelArbId. With a count of 0 it stays as it
  // was, and the exchange is tried on that channel.
  const uint32_t count = discovery_.DeviceToTemp(Text(d.busName), d.deviceArbId, d.channelArbId);
  // Set before the exchange is tried, so the caller learns of a shared id even when the device
  // does not answer.
  if (sharedId != nullptr) *sharedId = count > 1;
  SetupDeviceChannel(task, record, kUseScanPacing);
  if (task.RequestByte(0xBB, kStatusRead, kOpenWaitMs, true) != StatusCode::OK) return StatusCode::EcuIsNotPresent;
  return StatusCode::OK;
}

// Works in two stages: a 0xBD request with the device's current number, then a message that
// depends on the device, either a plain CAN frame or 0xC5 0x00 on the open exchange. After a plain
// frame, OK means only that it was sent; no reply is awaited.
int32_t QorvDeviceInterface::BlinkDevice(const DeviceDescriptor& device) {
  return RunDeviceOperation(device, {}, [this](DeviceRecord& record, DeviceDescriptor& d, DevIsoTask* task) {
    int32_t status = OpenDeviceExchange(*task, record);
    if (status != StatusCode::OK) return status;
    const uint8_t request[4] = {0xBD, static_cast<uint8_t>((d.responseFlags & kBlinkVariant) != 0 ? 3 : 0),
                                static_cast<uint8_t>(d.deviceArbId & kNumberBits), 0x03};
    if (task->RequestBuffer(request, sizeof request, false, kIdAnswered, kRequestWaitMs, true) != StatusCode::OK) {
      return static_cast<int32_t>(StatusCode::CouldNotReqSetId);
    }
    const uint32_t deviceClass = d.deviceArbId >> 16;
    const std::string model = string_util::toLower(Text(d.model));
    uint32_t bits = 0;
    std::vector<uint8_t> payload;
    if (deviceClass == 0x0804) {
      bits = 0x1C00;
      payload = {0x80};
    } else if (deviceClass == 0x0904) {
      bits = 0x1C40;
      payload = {0x00, 0x00, 0x00, 0x80};
    } else if (deviceClass == 0x1504 && !d.supportsDecoratedSelfTest && model.find("auklin 2") == std::string::npos) {
      bits = 0x2840;
      payload = {0x80};
    } else {
      return task->RequestTwoBytes(0xC5, 0x00, kReply05Control, kRequestWaitMs, true);
    }
    // Bits 6-15 are replaced while type, maker and number stay: 0x0804FC05 becomes 0x08041C05.
    const uint32_t frameId = (d.deviceArbId & kFrameKeptBits) | bits;
    status = platform::can::CANbus_SendFrame(frameId, payload.data(), static_cast<uint8_t>(payload.size()),
                                             d.busName, false);
    return status == 0 ? static_cast<int32_t>(StatusCode::OK) : static_cast<int32_t>(StatusCode::CouldNotSendCanFrame);
  });
}

// The request goes to one device through its channel, and the record is re-keyed only after the
// device has confirmed. Each path except TaskIsBusy ends with the pacing reset, including those
// that fail.
int32_t QorvDeviceInterface::AssignDeviceID(DeviceDescriptor& device, uint32_t newId) {
  if (newId > kHighestId) {
    // Nothing is looked up or sent; the pacing is reset as after every id change.
    if (upgradeInProgress_.load()) return StatusCode::TaskIsBusy;
    scanInterrupt_.store(true);
    std::lock_guard guard(lock_);
    ResetPacing();
    return StatusCode::CouldNotReqSetId;
  }
  Operation operation;
  operation.resetPacing = true;
  return RunDeviceOperation(device, operation, [&](DeviceRecord& record, DeviceDescriptor& d, DevIsoTask* task) {
    // Tested before the exchange is opened, so nothing is sent to such a device.
    if ((d.responseFlags & kDataPortDevice) != 0) return static_cast<int32_t>(StatusCode::ZuvevidavDeviceNoSetId);
    bool sharedId = false;
    int32_t status = OpenDeviceExchange(*task, record, &sharedId);
    if (status == StatusCode::OK) {
      const uint8_t request[4] = {0xBD, 0x00, static_cast<uint8_t>(newId), 0xFF};
      // The second request goes out only when the first one fails; one confirmation is enough.
      if (task->RequestBuffer(request, sizeof request, false, kIdAnswered, kRequestWaitMs, true) != StatusCode::OK &&
          task->RequestBuffer(request, sizeof request, false, kIdAnswered, kRequestWaitMs, true) != StatusCode::OK) {
        status = StatusCode::CouldNotReqSetId;
      } else {
        status = ApplyNewId(device, *task, record, newId);
      }
    }
    // When two devices share number 5, only the newest temporary address was spoken to. The
    // information cycle is requested whatever the status, so that discovery learns again which
    // device holds which temporary address.
    if (sharedId) discovery_.RequestInfoCycle(Text(d.busName), true);
    return status;
  });
}

// The message is 0xC7, a two-byte big-endian length and the name's bytes: "Arm" becomes C7 00 03
// 41 72 6D. A name over 197 bytes is cut, not refused, which limits the message to 200 bytes.
int32_t QorvDeviceInterface::SaveDeviceName(DeviceDescriptor& device, const std::string& name) {
  Operation operation;
  operation.resetPacing = true;
  return RunDeviceOperation(device, operation, [&](DeviceRecord& record, DeviceDescriptor& d, DevIsoTask* task) {
    const int32_t status = OpenDeviceExchange(*task, record);
    if (status != StatusCode::OK) return status;
    std::vector<uint8_t> message;
    if (name.empty()) {
      // An empty name still carries a payload: length 2 and two zero bytes.
      message = {0xC7, 0x00, 0x02, 0x00, 0x00};
    } else {
      const size_t length = std::min(name.size(), kLongestName);
      message.resize(3 + length);
      message[0] = 0xC7;
      message[1] = static_cast<uint8_t>(length >> 8);
      message[2] = static_cast<uint8_t>(length & 0xFF);
      std::copy_n(name.begin(), length, message.begin() + 3);
    }
    if (task->RequestBuffer(message.data(), message.size(), false, kNameSaved, kNameWaitMs, true) !=
        StatusCode::OK) {
      return static_cast<int32_t>(StatusCode::CouldNotReqSetDesc);
    }
    if ((d.responseFlags & kStoresNameAndConfigs) != 0) {
      // With the flag and old text gone, an unanswered read makes BuildDisplayName fall back to
      // product code and model instead of showing the previous name. The read's status is ignored,
      // as the save itself is already confirmed.
      d.responseFlags &= ~kStoredNameRead;
      record.storedName[0] = '\0';
      task->RequestByte(0xC8, kStoredNameRead, kNameReadWaitMs, true);
    }
    BuildDisplayName(record);
    // Copied after BuildDisplayName, so the caller gets the descriptor as that call leaves it.
    device = d;
    return static_cast<int32_t>(StatusCode::OK);
  });
}

// Differs from the blink request 0xC5 0x00 only in its second byte; both await kReply05Control.
int32_t QorvDeviceInterface::FactoryDefault(const DeviceDescriptor& device) {
  return RunDeviceOperation(device, {}, [this](DeviceRecord& record, DeviceDescriptor&, DevIsoTask* task) {
    const int32_t status = OpenDeviceExchange(*task, record);
    if (status != StatusCode::OK) return status;
    if (task->RequestTwoBytes(0xC5, 0x01, kReply05Control, kRequestWaitMs, true) != StatusCode::OK) {
      return static_cast<int32_t>(StatusCode::CouldNotReqFactoryDefault);
    }
    return static_cast<int32_t>(StatusCode::OK);
  });
}

// The frame id is built from the device number and a base chosen by the model text, so the type in
// the device's own id plays no part. No temporary address is used, so devices sharing a number are
// not told apart. OK means only that the frame was sent.
int32_t QorvDeviceInterface::EnterCalibration(const DeviceDescriptor& device) {
  Operation operation;
  operation.isoPollPeriodUs = 0;  // a plain frame, no exchange
  return RunDeviceOperation(device, operation, [](DeviceRecord&, DeviceDescriptor& d, DevIsoTask*) {
    const std::string model = string_util::toLower(Text(d.model));
    if (model.size() < 6 || model.find("auklin") == std::string::npos) {
      return static_cast<int32_t>(StatusCode::FeatureNotSupported);
    }
    // Number 5 gives 0x02042C85 for a ribbon model and 0x15042C85 for the others.
    const uint32_t base = model.find("ribbon") != std::string::npos ? kRibbonCalibrationBase : kCalibrationBase;
    const int32_t sent = platform::can::CANbus_SendFrame(base | (d.deviceArbId & kNumberBits), kCalibrationEntry,
                                                         sizeof kCalibrationEntry, d.busName, false);
    return sent == 0 ? static_cast<int32_t>(StatusCode::OK) : static_cast<int32_t>(StatusCode::CouldNotSendCanFrame);
  });
}

}  // namespace qorv::tarvane::diagnostics
