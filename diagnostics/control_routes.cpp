#include "diagnostics/control_routes.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/unmanaged.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using tarvane6::controls::ControlParam;
using tarvane6::controls::ControlParamType;

constexpr int32_t kAgeNew = 65535;  // no request yet
constexpr int32_t kPassMs = 10;
constexpr int32_t kDropAgeMs = 100;
constexpr uint64_t kCheckBit = uint64_t{1} << (6 * 8 + 4);  // byte 6 bit 4

template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Decimal digits as a uint32, what follows them ignored; no digit or an overflow gives 0.
uint32_t ReadUInt32(std::string_view text) {
  uint64_t value = 0;
  bool digits = false;
  for (size_t at = 0; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    digits = true;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > UINT32_MAX) return 0;
  }
  return digits ? static_cast<uint32_t>(value) : 0;
}

// Whether a decimal number that a double cannot hold is too large for it
// (rather than too close to 0): the power of ten of its first significant
// digit, with its exponent, is positive.
bool BeyondDoubleRange(std::string_view text) {
  size_t at = text.empty() || text[0] != '-' ? 0 : 1;
  int64_t power = 0;
  bool significant = false;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (!significant && c != '0') {
        significant = true;
        if (point) --power;  // 0.00d is d x 10^-3
      } else if (!significant && point) {
        --power;
      } else if (significant && !point) {
        ++power;
      }
    } else {
      break;
    }
  }
  int64_t exponent = 0;
  if (at + 1 < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}

// A double in fixed or scientific notation with an optional '-'; text that
// does not start with a number gives 0. None for a value that is not finite.
std::optional<double> ReadFiniteDouble(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::invalid_argument) return 0.0;
  if (error == std::errc::result_out_of_range) {
    if (BeyondDoubleRange(text)) return std::nullopt;
    return text[0] == '-' ? -0.0 : 0.0;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

template <typename T>
ControlParam Typed(std::string_view name, ControlParamType type, T value) {
  ControlParam param;
  param.type = type;
  param.name = std::string(name);
  static_assert(sizeof(T) <= sizeof param.value);
  std::memcpy(param.value.data(), &value, sizeof value);
  return param;
}

void SendDiagEnableFrame(const std::string& bus) {
  int32_t status = 0;  // a failed send is not reported
  platform::can::CANComm_SendMessage(kDiagEnableFrameId, kDiagEnableFrame, sizeof kDiagEnableFrame, &status,
                                     bus.c_str(), false);
}

}  // namespace

std::optional<ControlParam> ParseControlParam(std::string_view name, std::string_view text) {
  if (text.size() < 2 || text[1] != '_') return std::nullopt;
  const std::string_view rest = text.substr(2);
  switch (text[0]) {
    case 'i':
      return Typed(name, ControlParamType::SignedInteger, ReadInt32(rest));
    case 'u':
      return Typed(name, ControlParamType::UnsignedInteger, ReadUInt32(rest));
    case 'f':
      if (const std::optional<double> value = ReadFiniteDouble(rest)) {
        return Typed(name, ControlParamType::Double, *value);
      }
      return std::nullopt;
    case 'b':
      if (rest == "True") return Typed(name, ControlParamType::Boolean, uint8_t{1});
      if (rest == "False") return Typed(name, ControlParamType::Boolean, uint8_t{0});
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool ControlV2Enabled(const ParamMap& params) {
  const auto found = params.find("controlen");
  if (found == params.end()) return false;
  const std::string& text = found->second;
  return text == "1" || (!text.empty() && (text[0] == 't' || text[0] == 'T'));
}

ControlV2Worker::ControlV2Worker() {
  name_ = "QORV:DiagCtl";
  periodMs_ = kPassMs;
  StartThread();
}

int ControlV2Worker::HandleControlRequest(const DeviceDescriptor& device, const ParamMap& params) {
  if (!device.supportsConfigs) return StatusCode::FeatureNotSupported;
  // With the addressing flag, so that the control frames take the alternate
  // frame base of the diagnostics requests.
  uint32_t hash = 0;
  if (tarvane6::utils::EncodeDeviceHash(1, device.deviceArbId & 0x3F, Text(device.model), &hash) != 0) {
    // No device hash: the control would go nowhere, and could only be filed
    // under a hash that another model's device could share.
    return StatusCode::InvalidModel;
  }
  const auto mode = params.find("controlmode");
  if (mode == params.end()) return StatusCode::FeatureNotSupported;

  std::vector<ControlParam> list;
  list.reserve(params.size());
  for (const auto& [key, value] : params) {
    if (std::optional<ControlParam> param = ParseControlParam(key, value)) list.push_back(std::move(*param));
  }
  const bool enabled = ControlV2Enabled(params);

  std::lock_guard guard(lock_);
  Entry& entry = entries_.try_emplace(static_cast<int32_t>(hash)).first->second;
  entry.bus = Text(device.busName);
  entry.controlName = mode->second;
  entry.params = std::move(list);
  entry.enabled = enabled;
  entry.age = 0;
  return StatusCode::OK;
}

size_t ControlV2Worker::EntryCount() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

void ControlV2Worker::Process() {
  std::lock_guard guard(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    if (entry.age < kAgeNew) entry.age += kPassMs;
    if (entry.age >= kDropAgeMs) {
      it = entries_.erase(it);
      continue;
    }
    if (entry.enabled) {
      // An unknown mode or a missing field sends nothing; that is not reported.
      (void)tarvane6::controls::RequestControlByName(entry.bus.c_str(), it->first, entry.controlName.c_str(),
                                                     entry.params);
      if (!unmanaged::GetTransmitEnable()) SendDiagEnableFrame(entry.bus);
    }
    ++it;
  }
}

uint32_t LegacyControlFrameId(uint32_t deviceArbId) { return (deviceArbId & 0xFF04023F) | 0x40200; }

uint64_t PackLegacyControl(const ParamMap& params) {
  const auto get = [&](const char* key) { return GetIntParam(params, key, 0); };
  const int32_t mode = get("controlmode");
  const int32_t demand0 = get("demand0");
  const int32_t demand1 = get("demand1");
  const auto bit = [&](const char* key, int at) { return static_cast<uint32_t>(get(key) & 1) << at; };
  const auto twoBits = [&](const char* key, int at) { return static_cast<uint32_t>(get(key) & 3) << at; };

  uint8_t bytes[8] = {};
  bytes[0] = static_cast<uint8_t>(demand0 >> 16);
  bytes[1] = static_cast<uint8_t>(demand0 >> 8);
  bytes[2] = static_cast<uint8_t>(demand0);
  bytes[3] = static_cast<uint8_t>(demand1 >> 10);  // arithmetic: the sign comes along
  bytes[4] = static_cast<uint8_t>(demand1 >> 2);
  bytes[5] = static_cast<uint8_t>((static_cast<uint32_t>(mode) & 0x0F) | bit("enablevoltagecompen", 4) |
                                  ((static_cast<uint32_t>(demand1) & 3) << 6));
  bytes[6] = static_cast<uint8_t>(bit("OverrideSensorPhase", 0) | bit("overrideinvert", 1) |
                                  bit("invertstrategy", 2) | 0x08 | bit("enableauxpid1", 5) |
                                  bit("enablearbfeedfwddem1", 6));
  bytes[7] = static_cast<uint8_t>(twoBits("profileslotselect0", 0) | twoBits("profileslotselect1", 2) |
                                  bit("encurrentlimit", 4) | bit("invertdirection", 6) | bit("sensorphase0", 7));
  uint64_t payload = 0;
  for (int i = 7; i >= 0; --i) payload = (payload << 8) | bytes[i];
  return payload;
}

bool NeutralLegacyCheckBit(uint64_t) { return false; }

LegacyControlWorker::LegacyControlWorker(LegacyCheckBit checkBit)
    : checkBit_(checkBit ? std::move(checkBit) : LegacyCheckBit(NeutralLegacyCheckBit)) {
  name_ = "QORV:DiagCtlOld";
  periodMs_ = kPassMs;
  StartThread();
}

int LegacyControlWorker::HandleControlRequest(const DeviceDescriptor& device, const ParamMap& params) {
  const bool sendControl = GetBoolParam(params, "controlen", false);
  const bool sendEnable = GetBoolParam(params, "nonzrcroboten", false);
  const uint64_t payload = PackLegacyControl(params);
  const uint32_t type = device.deviceArbId >> 24;
  if (type != 1 && type != 2) return StatusCode::FeatureNotSupported;

  std::lock_guard guard(lock_);
  bus_ = Text(device.busName);
  arbId_ = LegacyControlFrameId(device.deviceArbId);
  sendControlFrame_ = sendControl;
  sendEnableFrame_ = sendEnable;
  if (payload != payload_) {
    payload_ = payload;
    newPayload_ = true;
  }
  age_ = 0;
  return StatusCode::OK;
}

void LegacyControlWorker::Process() {
  std::string bus;
  uint32_t arbId;
  bool sendControl;
  bool sendEnable;
  int32_t age;
  uint64_t sent;
  {
    std::lock_guard guard(lock_);
    if (newPayload_) {
      newPayload_ = false;
      const uint64_t rest = payload_ & ~kCheckBit;
      sentPayload_ = rest | (checkBit_(rest) ? kCheckBit : 0);
    }
    if (age_ < kAgeNew) age_ += kPassMs;
    bus = bus_;
    arbId = arbId_;
    sendControl = sendControlFrame_;
    sendEnable = sendEnableFrame_;
    age = age_;
    sent = sentPayload_;
  }
  if (age >= kDropAgeMs) return;
  if (sendControl) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(sent >> (8 * i));
    int32_t status = 0;  // a failed send is not reported
    platform::can::CANComm_SendMessage(arbId, bytes, sizeof bytes, &status, bus.c_str(), false);
  }
  if (sendEnable && !unmanaged::GetTransmitEnable()) SendDiagEnableFrame(bus);
}

}  // namespace qorv::tarvane::diagnostics
