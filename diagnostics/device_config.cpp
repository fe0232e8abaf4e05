// The config image operations of the device interface: the raw config image
// read from a device (C3, or C5 02) and written to it (C4), always followed by
// a read-back. The image's content is opaque here: it is the byte string the
// device sends in its config reply and accepts in its config write.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/error_report.hpp"
#include "core/time_source.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/response_flags.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using config2::ConfigByteArray;
using config2::kConfigByteArrayCapacity;
using platform::can::DevIsoTask;

// A device of this kind is asked for its image with the two bytes C5 02 and gets 800 ms to answer;
// other kinds get the single byte C3 and 500 ms.
constexpr uint32_t kTwoByteRequestKind = 4;
constexpr uint16_t kTwoByteReadWaitMs = 800;
constexpr uint16_t kReadWaitMs = 500;
constexpr uint16_t kWriteWaitMs = 500;
constexpr int64_t kReadThrottleNs = 1'000'000'000;
constexpr const char* kTag = "config";

// The strnlen bound keeps a name that fills all 64 characters without a terminator from being read
// past its end.
std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

// Asks the device for its config image: 0 once the reply is stored.
int32_t RequestConfigImage(DevIsoTask& task, const QorvDeviceInterface::DeviceDescriptor& d) {
  if (d.deviceKind == kTwoByteRequestKind) {
    return task.RequestTwoBytes(0xC5, 0x02, kDataReplyComplete, kTwoByteReadWaitMs, true);
  }
  return task.RequestByte(0xC3, kDataReplyComplete, kReadWaitMs, true);
}

// Asks the device when it is flagged readable and otherwise falls back on the reply already held
// in the record. Callers run OpenDeviceExchange first. On NoConfigs the image is left as the
// caller passed it.
int32_t ReadConfigBlob(DevIsoTask& task, QorvDeviceInterface::DeviceRecord& record, ConfigByteArray& image) {
  QorvDeviceInterface::DeviceDescriptor& d = record.descriptor;
  if ((d.responseFlags & kConfigImageReadable) != 0) {
    const int32_t requested = RequestConfigImage(task, d);
    // The reply flag picks the log line, while the returned status is decided by the request's own
    // result below.
    if ((d.responseFlags & kDataReplyComplete) != 0) {
      platform::LogFormatted(platform::kLogConfig, kTag, "Configs read: %s", Text(d.name).c_str());
    } else {
      platform::LogFormatted(platform::kLogDevice, kTag, "Configs read failed: %s", Text(d.name).c_str());
    }
    if (requested != StatusCode::OK) return StatusCode::NoConfigs;
  }
  // An empty reply is reported as NoConfigs rather than handed on as a valid image of zero bytes.
  if (record.dataReply->length == 0) return StatusCode::NoConfigs;
  QorvDeviceInterface::CopyCachedConfigImage(record, image);
  return StatusCode::OK;
}

// Sends the image as one message, the byte C4 followed by the used bytes, then refreshes readBack
// from the device. A failed write returns early and leaves readBack untouched.
int32_t WriteConfigBlob(DevIsoTask& task, QorvDeviceInterface::DeviceRecord& record, const ConfigByteArray& image,
                        ConfigByteArray& readBack) {
  QorvDeviceInterface::DeviceDescriptor& d = record.descriptor;
  // A count outside the array is pulled into range before it sizes the message and the copy: -1
  // becomes 0 and sends C4 alone, while 3 gives a message of four bytes.
  const size_t used = static_cast<size_t>(std::clamp(image.count, 0, kConfigByteArrayCapacity));
  std::vector<uint8_t> message(1 + used);
  message[0] = 0xC4;
  std::memcpy(message.data() + 1, image.data, used);
  // Only a refusal of this write may decide the status, not one of an earlier exchange.
  d.negativeReplyValid = false;
  if (task.RequestBuffer(message.data(), message.size(), false, kDataWritten, kWriteWaitMs, true) != StatusCode::OK) {
    // Without a negative reply the device gave no reason, for instance on a time-out, so the
    // general failure is returned.
    if (!d.negativeReplyValid) return StatusCode::CouldNotReqSetConfigs;
    switch (d.negativeReplyCode) {
      case 0xEE:
        return StatusCode::SignalNotSupportedOrMissing;
      case 0xEF:
        return StatusCode::FirmwareVersNotCompatible;
      default:
        return StatusCode::CouldNotReqSetConfigs;
    }
  }
  // The write has been accepted by now, so the result of this request does not change the status;
  // readBack takes what the record's reply then holds.
  if ((d.responseFlags & kConfigImageReadable) != 0) RequestConfigImage(task, d);
  QorvDeviceInterface::CopyCachedConfigImage(record, readBack);
  return StatusCode::OK;
}

}  // namespace

// Copies at most the array's capacity and returns the number of bytes copied. A record without a
// reply counts as empty. Bytes of the image beyond count keep their old values, so readers must go
// by count.
int32_t QorvDeviceInterface::CopyCachedConfigImage(const DeviceRecord& record, ConfigByteArray& image) {
  const uint32_t length = record.dataReply != nullptr ? record.dataReply->length : 0;
  const uint32_t count = std::min<uint32_t>(length, static_cast<uint32_t>(kConfigByteArrayCapacity));
  if (count > 0) std::memcpy(image.data, record.dataReply->data, count);
  image.count = static_cast<int32_t>(count);
  return image.count;
}

// Tells whether a config read may interrupt the scan: yes unless two earlier reads both fall
// within the last second. For reads at 0, 0.3, 0.6 and 1.4 s the answers are yes, yes, no (0.6 s
// after the first) and yes (1.1 s after the second). A refused turn is recorded too.
bool QorvDeviceInterface::TakeConfigReadTurn() {
  // The steady clock: a library clock that stands still or runs at another
  // speed (a paused or sped-up replay) must not change the one-second rule.
  const int64_t now = tarvane6::utils::GetSteadyNow();
  std::lock_guard guard(configReadLock_);
  bool interrupt = true;
  if (configReadCount_ == 2) {
    interrupt = now - configReadTimes_[configReadOldest_] >= kReadThrottleNs;
    configReadOldest_ ^= 1;  // the older time leaves
    --configReadCount_;
  }
  // The two slots form a ring. With both filled and slot 0 oldest, the oldest index has just
  // become 1 and the count 1, so the new time lands in (1 + 1) % 2 = slot 0.
  configReadTimes_[(configReadOldest_ + configReadCount_) % 2] = now;
  ++configReadCount_;
  return interrupt;
}

// During an upgrade this returns before a turn is used up or the image is touched. Once the
// operation runs, the count is zeroed first, so a failed exchange leaves an empty image instead of
// an old one.
int32_t QorvDeviceInterface::GetConfigParameters(const DeviceDescriptor& device, ConfigByteArray& image) {
  if (upgradeInProgress_.load()) return StatusCode::TaskIsBusy;
  Operation operation;
  operation.raiseScanInterrupt = TakeConfigReadTurn();
  return RunDeviceOperation(device, operation, [&](DeviceRecord& record, DeviceDescriptor&, DevIsoTask* task) {
    image.count = 0;
    const int32_t status = OpenDeviceExchange(*task, record);
    if (status != StatusCode::OK) return status;
    return ReadConfigBlob(*task, record, image);
  });
}

int32_t QorvDeviceInterface::SaveConfigParameters(const DeviceDescriptor& device, const ConfigByteArray& image,
                                                  ConfigByteArray& readBack) {
  return SaveConfigImage(device, &image, nullptr, readBack);
}

int32_t QorvDeviceInterface::SaveConfigParameters(const DeviceDescriptor& device, const ComposeConfigImage& compose,
                                                  ConfigByteArray& readBack) {
  return SaveConfigImage(device, nullptr, &compose, readBack);
}

// Exactly one of image and compose must be set; the two public overloads see to that. With
// compose, the device's current image is read first and the callback derives the new one from it.
int32_t QorvDeviceInterface::SaveConfigImage(const DeviceDescriptor& device, const ConfigByteArray* image,
                                             const ComposeConfigImage* compose, ConfigByteArray& readBack) {
  if (upgradeInProgress_.load()) return StatusCode::TaskIsBusy;
  // Raised before waiting for the lock, so that the flag is already visible to whoever holds it.
  scanInterrupt_.store(true);
  std::lock_guard guard(lock_);
  ResetPacing();  // before anything is looked up or sent
  return RunDeviceOperation(device, {}, [&](DeviceRecord& record, DeviceDescriptor& d, DevIsoTask* task) {
    if ((d.responseFlags & kConfigImageReadable) == 0) return static_cast<int32_t>(StatusCode::FeatureNotSupported);
    int32_t status = OpenDeviceExchange(*task, record);
    if (status != StatusCode::OK) return status;
    if (compose == nullptr) return WriteConfigBlob(*task, record, *image, readBack);
    const auto held = std::make_unique<ConfigByteArray>();
    const auto composed = std::make_unique<ConfigByteArray>();
    status = ReadConfigBlob(*task, record, *held);
    // A failed read or a status other than OK from the callback ends the operation before anything
    // is written.
    if (status == StatusCode::OK) status = (*compose)(*held, *composed);
    if (status != StatusCode::OK) return status;
    return WriteConfigBlob(*task, record, *composed, readBack);
  });
}

}  // namespace qorv::tarvane::diagnostics
