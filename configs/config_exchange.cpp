/*
 * Sends config requests to a device and turns the replies into config text or a status code. Both
 * directions run through Exchange, which locks the device, sends and waits, while the handler
 * passed in judges the reply bytes. A write goes from text through ParseConfigText and a
 * comparison with the applied values to TransmitConfigs; a read gathers elements in its handler
 * and formats them once the exchange has succeeded. The applied values and the exchange locks are
 * function-local statics, so BuildConfigExchangeState can settle when they come to life.
 */
#include "configs/config_exchange.hpp"

#include <map>
#include <memory>
#include <tuple>

#include "core/caller_text.hpp"
#include "core/iso15765.hpp"
#include "core/iso_task.hpp"
#include "core/timeout_ms.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::configs {
namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::StatusCode;

constexpr uint8_t kRequestService = 0xC5;
constexpr uint8_t kPositiveAnswer = 0x05;
constexpr uint8_t kNegativeAnswer = 0x7F;
constexpr uint8_t kReadMode = 0x02;
constexpr uint8_t kWriteAllMode = 0x03;
constexpr uint8_t kWriteMode = 0x06;
constexpr uint8_t kFormat = 13;
constexpr size_t kHeadBytes = 6;  // service, mode, 4-byte format number
constexpr uint8_t kRefusedOldFirmware = 0xEF;
constexpr uint8_t kRefusedUnknownConfig = 0xEE;
constexpr size_t kLineBuffer = 512;

struct DeviceAddress {
  int32_t number = 0;
  int32_t model = 0;
};

// The decoded flag is dropped, so hashes that decode to the same number and model share one
// exchange lock on a bus.
DeviceAddress AddressOf(uint32_t deviceHash) {
  DeviceAddress address;
  int32_t flag = 0;
  utils::DecodeDeviceHash(deviceHash, &address.number, &address.model, &flag);
  return address;
}

// One request and its reply over the device's config channel, under the
// device's exchange lock. The handler sees every complete reply.
StatusCode Exchange(const ConfigTarget& target, const std::vector<uint8_t>& request, double timeoutSeconds,
                    can::IsoMessageHandler handler) {
  const DeviceAddress device = AddressOf(target.deviceHash);
  const can::ConfigTransferIds ids =
      can::GetConfigTransferIds(target.context, static_cast<uint32_t>(device.number),
                                static_cast<uint32_t>(device.model), target.altFrames ? 1 : 0);
  // Declared before the task, so it is released after the task is destroyed: the next exchange
  // with this device starts when this one no longer listens.
  std::lock_guard exclusive(DeviceExchangeLock(target.network, target.deviceHash));
  uint8_t buffer[can::kConfigTransferRxCapacity];
  // The handler moves into the task and dies with it before Exchange returns, so it may capture
  // the caller's locals by reference.
  can::IsoTask task(can::kConfigTransferPollUs, std::move(handler));
  task.Channel() = can::MakeConfigTransferChannel(target.network, buffer, ids);
  const int32_t sent = task.Send(request.data(), request.size(), false);
  // A size error keeps its own status; the other send failures merge into TxFailed.
  if (sent == StatusCode::InvalidSize) return StatusCode::InvalidSize;
  if (sent != 0) return StatusCode::TxFailed;
  // Zero, negative and NaN time-outs: the request is out, no reply is awaited.
  if (!(timeoutSeconds > 0.0)) return StatusCode::TimeoutCannotBeZero;
  if (task.WaitForRx(utils::TimeoutMs(timeoutSeconds)) != 0) return StatusCode::RxTimeout;
  return StatusCode::OK;
}

// With 6-byte elements, two of them make 6 + 12 = 18 bytes, the second starting at offset 12. The
// vector starts zeroed, which supplies the upper three format bytes.
std::vector<uint8_t> WriteRequest(const std::vector<_ConfigAllElement>& elements, bool sendAll) {
  std::vector<uint8_t> request(kHeadBytes + kConfigElementBytes * elements.size());
  request[0] = kRequestService;
  request[1] = sendAll ? kWriteAllMode : kWriteMode;
  request[2] = kFormat;  // bytes 3-5: the rest of the little-endian 13
  for (size_t i = 0; i < elements.size(); ++i) {
    WriteConfigElement(elements[i], &request[kHeadBytes + kConfigElementBytes * i]);
  }
  return request;
}

// The elements of a config text; InvalidParamValue when a line does not parse.
StatusCode ParseConfigText(std::string_view text, std::vector<_ConfigAllElement>& elements) {
  size_t position = 0;
  // ParseConfigLine has to move position past the line it read, or the loop would not end. On
  // failure the earlier elements stay in the vector, so the caller must drop them.
  while (position < text.size()) {
    _ConfigAllElement element;
    if (ParseConfigLine(text.data(), text.size(), element, position) != 0) return StatusCode::InvalidParamValue;
    elements.push_back(element);
  }
  return StatusCode::OK;
}

// What each device (hash, bus) last accepted: signal id to raw value.
struct AppliedConfigCache {
  std::mutex lock;
  std::map<ConfigElementKey, std::map<uint16_t, uint32_t>> entries;
};

AppliedConfigCache& Applied() {
  static AppliedConfigCache cache;
  return cache;
}

struct DeviceKey {
  std::string bus;
  int32_t model = 0;
  int32_t number = 0;
  friend bool operator<(const DeviceKey& a, const DeviceKey& b) {
    return std::tie(a.bus, a.model, a.number) < std::tie(b.bus, b.model, b.number);
  }
};

struct ExchangeLocks {
  std::mutex lock;
  // A std::mutex cannot be moved, hence the pointer. Entries are not erased, which keeps the
  // references given out by DeviceExchangeLock valid.
  std::map<DeviceKey, std::unique_ptr<std::mutex>> devices;
};

ExchangeLocks& Locks() {
  static ExchangeLocks locks;
  return locks;
}

}  // namespace

void BuildConfigExchangeState() {
  Applied();
  Locks();
}

std::mutex& DeviceExchangeLock(const char* network, uint32_t deviceHash) {
  ExchangeLocks& locks = Locks();
  const DeviceAddress device = AddressOf(deviceHash);
  // Covers the lookup alone and is released on return, before the caller waits for the device's
  // own mutex; a slow device therefore does not block lookups for others.
  std::lock_guard guard(locks.lock);
  std::unique_ptr<std::mutex>& lock = locks.devices[DeviceKey{network, device.model, device.number}];
  // A new map entry starts as a null pointer and gets its mutex here.
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

StatusCode TransmitConfigs(int32_t context, const std::vector<_ConfigAllElement>& elements, double timeoutSeconds,
                           uint32_t deviceHash, const char* network, bool sendAll, bool altFrames) {
  int32_t answer = StatusCode::OK;
  const auto onReply = [&](const char*, uint32_t, const uint8_t* data, uint64_t length) {
    if (length >= 1 && data[0] == kPositiveAnswer) {
      answer = StatusCode::OK;
    } else if (length == 3 && data[0] == kNegativeAnswer && data[2] == kRefusedOldFirmware) {
      answer = StatusCode::FirmwareVersNotCompatible;
    } else if (length == 3 && data[0] == kNegativeAnswer && data[2] == kRefusedUnknownConfig) {
      answer = StatusCode::SignalNotSupportedOrMissing;
    } else {
      // Takes an empty reply, an unknown first byte, and a 7F reply with another length or code.
      answer = StatusCode::kReceiveFailed;
    }
  };
  const ConfigTarget target{context, network, deviceHash, altFrames};
  const StatusCode status = Exchange(target, WriteRequest(elements, sendAll), timeoutSeconds, onReply);
  // Without a completed exchange the initial OK in answer means nothing, so the exchange status
  // goes first.
  if (status != StatusCode::OK) return status;
  return static_cast<StatusCode>(answer);
}

int32_t ConfigAnswers::ReadConfigsForCaller(const ConfigTarget& target, double timeoutSeconds, char** text) {
  *text = nullptr;
  std::string configs;
  // A virtual call, so a build that overrides ReadConfigs is served by the same copying code.
  const int32_t status = ReadConfigs(target, timeoutSeconds, configs);
  if (status != StatusCode::OK) return status;
  char* copy = qorv::tarvane::NewCallerText(configs);
  if (copy == nullptr) return StatusCode::InternalError;
  *text = copy;
  return StatusCode::OK;
}

int32_t ConfigAnswers::ReadConfigs(const ConfigTarget& target, double timeoutSeconds, std::string& text) {
  text.clear();
  int32_t answer = StatusCode::OK;
  std::vector<_ConfigAllElement> elements;
  const auto onReply = [&](const char*, uint32_t, const uint8_t* data, uint64_t length) {
    // Other replies are ignored without an error of their own; if nothing else arrives, elements
    // stays empty and the read ends as RxTimeout.
    if (length < kHeadBytes || data[0] != kPositiveAnswer || data[1] != kReadMode) return;
    if (data[2] != kFormat) {
      answer = StatusCode::FirmwareVersNotCompatible;
      return;
    }
    // A 20-byte reply yields elements at 6 and 12; the last two bytes are too few for another and
    // are skipped.
    for (uint64_t at = kHeadBytes; at + kConfigElementBytes <= length; at += kConfigElementBytes) {
      elements.push_back(ReadConfigElement(data + at));
    }
  };
  const StatusCode status = Exchange(target, {kRequestService, kReadMode}, timeoutSeconds, onReply);
  if (status != StatusCode::OK) return status;
  if (answer != StatusCode::OK) return answer;
  if (elements.empty()) return StatusCode::RxTimeout;
  char line[kLineBuffer];
  for (const _ConfigAllElement& element : elements) {
    if (const int32_t formatted = FormatConfigElement(line, sizeof line, &element); formatted != 0) {
      // Drops the lines already added, so a failed read does not return part of the configs.
      text.clear();
      return formatted;
    }
    text += line;
  }
  return StatusCode::OK;
}

int32_t ConfigAnswers::WriteConfigs(const ConfigTarget& target, double timeoutSeconds, std::string_view text,
                                    bool sendAll, bool sendUnchanged) {
  std::vector<_ConfigAllElement> parsed;
  // The whole text is parsed before the cache is touched, so a bad last line leaves both device
  // and cache as they were.
  if (const StatusCode status = ParseConfigText(text, parsed); status != StatusCode::OK) return status;

  AppliedConfigCache& cache = Applied();
  // Held across the exchange too, so another write compares against values that are already
  // settled.
  std::lock_guard guard(cache.lock);
  std::map<uint16_t, uint32_t>& accepted = cache.entries[ConfigElementKey{target.deviceHash, target.network}];
  std::vector<_ConfigAllElement> toSend;
  if (sendAll) {
    // The device resets on a write of all values, so what it accepted earlier no longer describes
    // it.
    accepted.clear();
    toSend = parsed;
  } else {
    for (const _ConfigAllElement& element : parsed) {
      const auto known = accepted.find(uint16_t{element.signalId});  // by value: the field is packed
      // If the device accepted 10 for id 5, a text with 5 = 10 and 7 = 3 sends just id 7, unless
      // sendUnchanged is set.
      if (sendUnchanged || known == accepted.end() || known->second != element.value) toSend.push_back(element);
    }
  }
  // Nothing differs: success without bus traffic, whatever the time-out.
  if (toSend.empty()) return StatusCode::OK;

  const StatusCode status = TransmitConfigs(target.context, toSend, timeoutSeconds, target.deviceHash,
                                            target.network, sendAll, target.altFrames);
  if (status != StatusCode::OK) {
    // After a time-out it is unknown whether the device took the values, so nothing is assumed
    // about any of them.
    accepted.clear();  // the next write sends everything again
    return status;
  }
  for (const _ConfigAllElement& element : toSend) accepted[uint16_t{element.signalId}] = element.value;
  return StatusCode::OK;
}

}  // namespace qorv::tarvane6::configs

namespace qorv::tarvane::platform {

tarvane6::configs::ConfigAnswers& Transport::Configs() {
  // One object can serve all callers because ConfigAnswers has no fields; the shared state lives
  // in Applied() and Locks().
  static tarvane6::configs::ConfigAnswers answers;
  return answers;
}

}  // namespace qorv::tarvane::platform
