/*
 * Fetches a device's self-test elements over an ISO 15765-2 exchange and turns their raw 32-bit
 * words into JSON. GetSelfTest sends the request and has the reply parsed into the caller's
 * vector; DeviceDetails and AddSelfTestRows then read that vector, independently of each other and
 * in either order. Both take scaling and text form from the signal descriptors for the given
 * network type. The code keeps no state between calls: everything lives in arguments and locals.
 */
#include "diagnostics/selftest_elements.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "core/iso15765.hpp"
#include "core/iso_task.hpp"
#include "core/timeout_ms.hpp"
#include "protocol/frame_decoder.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

namespace can = platform::can;
namespace signals = tarvane6::signals;

constexpr uint8_t kReplyHead[3] = {0x05, 0x07, 0x0D};
// Offset of the first element: the 3 head bytes plus the 3 unexamined ones.
constexpr uint64_t kElementsAt = 6;
constexpr uint8_t kRequest[2] = {0xC5, 0x07};
constexpr uint32_t kRequestFrame = 302;
constexpr uint32_t kReplyFrame = 303;
constexpr int32_t kPollPeriodUs = 100;
// Bounds one whole reply: after the 6 leading bytes there is room for (1100 - 6) / 6 = 182
// complete elements.
constexpr uint64_t kReceiveCapacity = 1100;
constexpr uint8_t kSeparationTime = 1;
constexpr uint32_t kSessionMask = 0x1FFFFFFF;

// The colour and time details are rendered as these two signals are.
constexpr uint16_t kColourSignal = 832;
constexpr uint16_t kTimeSignal = 836;

struct DetailKey {
  uint16_t id;
  const char* key;
  enum { Lock, Colour, Time } form;
};
// The ids are unique, so an element matches at most one row and DeviceDetails can scan on after a
// match without harm.
constexpr DetailKey kDetailKeys[] = {
    {829, "Zrc Lock", DetailKey::Lock},          {832, "LED1 On Color", DetailKey::Colour},
    {833, "LED1 Off Color", DetailKey::Colour},  {834, "LED2 On Color", DetailKey::Colour},
    {835, "LED2 Off Color", DetailKey::Colour},  {836, "LED1 On Time", DetailKey::Time},
    {837, "LED1 Off Time", DetailKey::Time},     {838, "LED2 On Time", DetailKey::Time},
    {839, "LED2 Off Time", DetailKey::Time},
};

// The formatter and scale of a signal on that network type.
struct Rendering {
  signals::SpnFormatter formatter = nullptr;
  double scale = 1.0;
};

Rendering RenderingOf(uint16_t id, uint32_t networkType) {
  // The lookup needs a result to fill; only the formatter and scale are kept from it.
  SignalResult holder{};
  Rendering rendering;
  const signals::SpnDescriptor descriptor = signals::DescribeSpnById(id, networkType, &holder, &rendering.formatter);
  // A bus of neither kind finds no field of the signal: its values go unscaled.
  rendering.scale = descriptor.frameIndex != 0 ? descriptor.scale : 1.0;
  return rendering;
}

// Without a formatter the text has the six decimals of std::to_string: 1.5 becomes "1.500000".
std::string Render(const Rendering& rendering, double value) {
  return rendering.formatter != nullptr ? rendering.formatter(value) : std::to_string(value);
}

}  // namespace

void ParseSelfTestElements(const uint8_t* data, uint64_t length, std::vector<SelfTestElement>& elements) {
  // The null and length tests come first, so memcmp never reads beyond the reply.
  if (data == nullptr || length < kElementsAt || std::memcmp(data, kReplyHead, sizeof kReplyHead) != 0) return;
  // The bound tests an element's end, not its start: a 20-byte reply yields the elements at 6 and
  // 12, and the 2 bytes left at 18 are dropped.
  for (uint64_t at = kElementsAt; at + tarvane6::configs::kConfigElementBytes <= length;
       at += tarvane6::configs::kConfigElementBytes) {
    elements.push_back(tarvane6::configs::ReadConfigElement(data + at));
  }
}

StatusCode SelfTestContainer::GetSelfTest(std::vector<SelfTestElement>* elements, double timeoutSeconds,
                                          uint32_t deviceHash, const char* bus, bool selector) {
  if (elements == nullptr || bus == nullptr) return StatusCode::InvalidParamValue;
  int32_t number = 0;
  int32_t model = 0;
  int32_t flag = 0;
  if (tarvane6::utils::DecodeDeviceHash(deviceHash, &number, &model, &flag) != 0) {
    return StatusCode::InvalidParamValue;
  }
  // The selector moves both frames together, so they stay a pair: 302 and 303 without it, 304 and
  // 305 with it.
  const uint32_t offset = selector ? 2 : 0;
  const uint32_t transmitId = tarvane6::utils::FrameArbitrationId(flag, kRequestFrame + offset,
                                                                  static_cast<uint32_t>(number), static_cast<uint32_t>(model));
  const uint32_t receiveId = tarvane6::utils::FrameArbitrationId(flag, kReplyFrame + offset,
                                                                 static_cast<uint32_t>(number), static_cast<uint32_t>(model));
  // The vector may already hold elements, so success is judged by growth: 5 before and 5 after
  // means an empty reply.
  const size_t before = elements->size();
  // Declared before the task that receives into it, and therefore destroyed after it.
  uint8_t buffer[kReceiveCapacity];
  can::IsoTask task(kPollPeriodUs, [elements](const char*, uint32_t, const uint8_t* data, uint64_t length) {
    ParseSelfTestElements(data, length, *elements);
  });
  task.Channel() = can::Iso15765(bus, buffer, sizeof buffer, 0, receiveId, transmitId, kSeparationTime, receiveId,
                                 kSessionMask);
  if (task.Send(kRequest, sizeof kRequest, false) != 0) return StatusCode::TxFailed;
  if (task.WaitForRx(tarvane6::utils::TimeoutMs(timeoutSeconds)) != 0) return StatusCode::RxTimeout;
  return elements->size() > before ? StatusCode::OK : StatusCode::SelfTestIsEmpty;
}

nlohmann::json DeviceDetails(const std::vector<SelfTestElement>& elements, uint32_t networkType) {
  // Looked up once before the loop, because a rendering depends on the network type and not on the
  // element.
  const Rendering colour = RenderingOf(kColourSignal, networkType);
  const Rendering time = RenderingOf(kTimeSignal, networkType);
  nlohmann::json details;  // null until a listed element comes
  for (const SelfTestElement& element : elements) {
    for (const DetailKey& detail : kDetailKeys) {
      if (detail.id != element.signalId) continue;
      switch (detail.form) {
        case DetailKey::Lock:
          // The first assignment by key turns the null into an object.
          details[detail.key] = element.value != 0;
          break;
        case DetailKey::Colour:
          details[detail.key] = Render(colour, static_cast<double>(element.value));
          break;
        case DetailKey::Time:
          // Unlike a colour, a time is scaled before formatting: at scale 0.5, raw 5 reaches the
          // formatter as 2.5.
          details[detail.key] = Render(time, static_cast<double>(element.value) * time.scale);
          break;
      }
    }
  }
  return details;
}

double DecodeSelfTestValue(uint32_t raw, uint32_t kind, uint16_t bitLength, double scale, double offset,
                           double minimum, double maximum) {
  // Least significant byte first, whatever the host's byte order, which is how the reply carries
  // the value.
  const uint8_t bytes[4] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw >> 16),
                            static_cast<uint8_t>(raw >> 24)};
  const tarvane6::networking::FrameDecoder decoder(bytes, sizeof bytes);
  // The field is at most the 4 bytes of the raw value.
  const uint16_t bits = bitLength > 32 ? 32 : bitLength;
  // The whole word serves the kinds that ignore the bit length; the field below serves those that
  // honour it.
  const uint32_t word = static_cast<uint32_t>(decoder.ExtractBits(0, 32));
  const uint32_t field = static_cast<uint32_t>(decoder.ExtractBits(0, bits));
  double value = 0.0;
  switch (static_cast<signals::SpnKind>(kind)) {
    case signals::SpnKind::Number:
      value = static_cast<double>(std::bit_cast<float>(word));
      break;
    case signals::SpnKind::Enumerated:
      value = static_cast<double>(static_cast<int32_t>(word));
      break;
    case signals::SpnKind::Signed: {
      // A zero width would make the shift 32, which is undefined for a 32-bit value, so the value
      // stays 0.
      if (bits == 0) break;
      // Sign extension: the field's top bit moves to bit 31 and the arithmetic right shift copies
      // it down. With 8 bits, 0xF0 becomes 0xF0000000 and then -16.
      const unsigned fill = 32u - bits;
      value = static_cast<double>(static_cast<int32_t>(field << fill) >> fill);
      break;
    }
    case signals::SpnKind::Unsigned:
      value = static_cast<double>(field);
      break;
    case signals::SpnKind::Float32:
      // A short float is taken as the top bits of a 32-bit one, with zeros below: 16-bit 0x3FC0
      // becomes 0x3FC00000, which is 1.5.
      if (bits != 0) value = static_cast<double>(std::bit_cast<float>(field << (32u - bits)));
      break;
    case signals::SpnKind::Bit:
      value = field != 0 ? 1.0 : 0.0;
      break;
    default:
      break;
  }
  // The limits apply to the scaled value: raw 200 at scale 0.5 and offset -40 gives 60, which a
  // maximum of 50 holds to 50.
  value = value * scale + offset;
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  return value;
}

int AddSelfTestRows(const std::vector<SelfTestElement>& elements, uint32_t networkType, nlohmann::json& rows) {
  for (const SelfTestElement& element : elements) {
    signals::SpnDescriptor descriptor;
    // Fresh for each element, so units cannot carry over from the one before.
    SignalResult holder{};
    signals::SpnFormatter formatter = nullptr;
    const int status =
        signals::GetSpnDescriptorAndFormatter(element.signalId, networkType, &descriptor, &holder, &formatter);
    if (status == StatusCode::SignalLookupFailed) continue;
    if (status != StatusCode::OK) return status;
    const double value =
        DecodeSelfTestValue(element.value, static_cast<uint32_t>(descriptor.kind), descriptor.bitLength,
                            descriptor.scale, descriptor.offset, descriptor.minimum, descriptor.maximum);
    // A repeated id overwrites its earlier row. Null units become "", since a JSON string cannot
    // be built from a null pointer.
    rows[std::to_string(element.signalId)] =
        nlohmann::json{{"Units", holder.units != nullptr ? holder.units : ""},
                       {"Value", formatter != nullptr ? formatter(value) : std::to_string(value)}};
  }
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
