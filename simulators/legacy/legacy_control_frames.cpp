#include "simulators/legacy/legacy_control_frames.hpp"

#include <cstring>

#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr uint32_t kNumberMask = 0x3F;
constexpr int kReplyBytes = 8;
constexpr int kSubValueByte = 7;
// A status frame's id that stands for the api 7 frame's.
constexpr uint32_t kStatusAliasId = 0x02041400;
constexpr uint32_t kStatusAliasTarget = 0x020401C0;

struct Parameter {
  uint16_t number;
  uint8_t ordinal;
  int32_t value;
  uint8_t subValue;
};

Parameter Decode(const uint8_t* data) {
  const uint32_t v = uint32_t{data[2]} << 24 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 8 | data[5];
  return {static_cast<uint16_t>(data[0] << 4 | data[1] >> 4), static_cast<uint8_t>(data[1] & 0xF),
          static_cast<int32_t>(v), data[kSubValueByte]};
}

// The status frame a parameter 300 request names: its value with the number bits cleared.
uint32_t StatusFrameOf(int32_t value) {
  const uint32_t id = static_cast<uint32_t>(value) & ~kNumberMask;
  return id == kStatusAliasId ? kStatusAliasTarget : id;
}

bool IsLoop(uint8_t ordinal) { return ordinal <= 1; }

void Write(LegacyDeviceState& d, const Parameter& p, const uint8_t* request) {
  switch (p.number) {
    case kParamNothing91:
    case kParamNothing555: return;
    case kParamProfileUnderrun: d.motionProfileFlags &= ~kProfileUnderrun; return;
    case kParamStatusPeriod:
      LegacyHooks().setStatusFramePeriod(StatusFrameOf(p.value), p.subValue == 0 ? 1 : p.subValue);
      return;
    case kParamSensorPosition:
      if (p.ordinal == 0) LegacyHooks().setSensorParameter(p.number, p.ordinal, p.value);
      return;
    case kParamAnalogPosition:
    case kParamQuadPosition:
    case kParamPulsePosition: LegacyHooks().setSensorParameter(p.number, p.ordinal, p.value); return;
    case kParamIntegralAccumulator:
      if (IsLoop(p.ordinal)) LegacyHooks().setIntegralAccumulator(p.ordinal, p.value);
      return;
    case kParamStickyFaults:
      d.stickyFaults = 0;
      d.stickyFaultsMirror = 0;
      return;
    default: ConfigParamSet(request); return;
  }
}

// The value for the reply, and its sub-value byte.
void Read(const LegacyDeviceState& d, const Parameter& p, const uint8_t* request, int32_t& value, uint8_t& subValue) {
  switch (p.number) {
    case kParamNothing91:
    case kParamNothing555: value = 0; return;
    case kParamProfileUnderrun: value = (d.motionProfileFlags & kProfileUnderrun) != 0 ? 1 : 0; return;
    case kParamStatusPeriod: subValue = LegacyHooks().statusFramePeriod(StatusFrameOf(p.value)); return;
    case kParamSensorPosition:
    case kParamAnalogPosition:
    case kParamQuadPosition:
    case kParamPulsePosition: value = LegacyHooks().sensorParameter(p.number, p.ordinal); return;
    case kParamIntegralAccumulator:
      value = IsLoop(p.ordinal) ? LegacyHooks().integralAccumulator(p.ordinal) : 0;
      return;
    case kParamStickyFaults: value = d.stickyFaults; return;
    default: ConfigParamGet(request, value); return;  // a number without a setting answers its request's value
  }
}

}  // namespace

void ControlDispatch(uint32_t baseId, const FirmwareRxFrame& frame) {
  switch (baseId) {
    case kParamReadBase: ParameterFrame(frame, false); return;
    case kParamWriteBase: ParameterFrame(frame, true); return;
    default: return;  // the control frames and trajectory points are not emulated yet
  }
}

void ParameterFrame(const FirmwareRxFrame& frame, bool write) {
  LegacyDeviceState& d = *CurrentDevice();
  // The receive ring keeps 8 bytes, zero beyond a shorter frame's length.
  uint8_t request[kReplyBytes];
  std::memcpy(request, frame.data, sizeof request);
  const Parameter p = Decode(request);
  if (write) Write(d, p, request);
  uint8_t reply[kReplyBytes];
  std::memcpy(reply, request, sizeof reply);
  int32_t value = p.value;
  uint8_t subValue = 0;
  Read(d, p, request, value, subValue);
  const auto v = static_cast<uint32_t>(value);
  reply[2] = static_cast<uint8_t>(v >> 24);
  reply[3] = static_cast<uint8_t>(v >> 16);
  reply[4] = static_cast<uint8_t>(v >> 8);
  reply[5] = static_cast<uint8_t>(v);
  reply[kSubValueByte] = subValue;
  if (QueueFrame(kParamReplyBase | (frame.arbId & kNumberMask), reply, kReplyBytes) == 0) {
    d.statusFlags |= kStatusTransmitOverflow;
  }
}

}  // namespace qorv::tarvane::simulators::legacy
