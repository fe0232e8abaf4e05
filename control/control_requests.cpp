// The control-request exports: c_qorv_tarvane6_RequestControl<Name> for every
// row of control/data/control_requests.def, and c_qorv_tarvane6_RequestControlEmpty.
//
// Every request runs one template: build the control frame (arbitration id from
// the hash and the control index, payload by the control's encoder, before any
// lock), then under the device's control lock switch its exclusive group and
// send the frame once (frequency 0) or periodically through the network state
// manager. The group switch runs whatever the encoder or the frequency check
// decided, so a refused request still leaves its control the active one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "control/control_state.hpp"
#include "control/encoders.h"
#include "core/export_guard.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/control.h"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::controls {
namespace {

using qorv::tarvane::GuardStatus;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::kMaxFrameBytes;
using qorv::tarvane::platform::can::NetworkStateManager;

constexpr double kMinFrequencyHz = 20.0;
constexpr double kMaxFrequencyHz = 1000.0;

// Field by field: the compiler turns the zeroing of the whole record into a
// string store, slow to start for a frame sent in a control loop.
void ClearFrame(canframe_t& frame) {
  frame.arbId = 0;
  frame.hwTimestampUs = 0;
  frame.swTimestampUs = 0;
  std::memset(frame.data, 0, sizeof frame.data);
  frame.flags = 0;
  frame.len = 0;
}

// Whole milliseconds between two sends: 50 ms at 20 Hz and below (negative and
// -inf included), 1 ms at 1000 Hz and above (+inf included).
int PeriodMs(double updateFreqHz) {
  const double hz = std::min(kMaxFrequencyHz, std::max(kMinFrequencyHz, updateFreqHz));
  return static_cast<int>((1.0 / hz) * 1000.0);
}

// `encode` is (buffer, capacity, length) -> StatusCode and writes the payload.
template <class Encode>
int RequestControl(const char* where, const char* network, int deviceHash, double updateFreqHz,
                   _EVFrameIndex_t index, Encode&& encode) {
  return GuardStatus(where, [&]() -> StatusCode {
    if (network == nullptr) return StatusCode::InvalidParamValue;
    int32_t number = 0, model = 0, flag = 0;
    utils::DecodeDeviceHash(static_cast<uint32_t>(deviceHash), &number, &model, &flag);

    canframe_t frame;
    ClearFrame(frame);
    frame.arbId = utils::FrameArbitrationId(flag, index, static_cast<uint32_t>(number), static_cast<uint32_t>(model));
    uint8_t length = 0;
    const StatusCode encoded = encode(frame.data, kMaxFrameBytes, &length);
    frame.len = length;

    const std::string bus = ControlBusName(network);
    const std::shared_ptr<ActiveControlState>& state = ControlDeviceState(deviceHash, bus);
    const auto active = state->Lock();
    SwitchActiveControl(*active, bus, deviceHash, index);
    if (encoded != StatusCode::OK) return encoded;
    if (std::isnan(updateFreqHz)) return StatusCode::InvalidParamValue;
    NetworkStateManager& manager = NetworkStateManager::GetInstance();
    if (updateFreqHz == 0.0) return manager.SendTxFrame(bus, frame);
    return manager.SendPeriodicTxFrame(bus, frame, PeriodMs(updateFreqHz));
  });
}

}  // namespace
}  // namespace qorv::tarvane6::controls

namespace ctl = qorv::tarvane6::controls;

// Parameter lists of the rows: declarations and arguments. The differential
// request of a two-part control has its parameters prefixed with Diff.
#define TARVANE_CTYPE_d double
#define TARVANE_CTYPE_b bool
#define TARVANE_CTYPE_i int
#define TARVANE_DECLARE(type, name) , TARVANE_CTYPE_##type name
#define TARVANE_DECLARE_DIFF(type, name) , TARVANE_CTYPE_##type Diff##name
#define TARVANE_PASS(type, name) , name
#define TARVANE_PASS_DIFF(type, name) , Diff##name

#define TARVANE_CONTROL(Name, index, Encoder, Params)                                                           \
  TARVANE_C_API int c_qorv_tarvane6_RequestControl##Name(const char* network, int deviceHash,                   \
                                                         double updateFreqHz Params(TARVANE_DECLARE)) {          \
    return ctl::RequestControl("c_qorv_tarvane6_RequestControl" #Name, network, deviceHash, updateFreqHz, index, \
                               [&](uint8_t* buffer, uint8_t capacity, uint8_t* length) {                        \
                                 return ctl::Encoder(buffer, capacity, length Params(TARVANE_PASS));             \
                               });                                                                              \
  }

#define TARVANE_TWO_PART_EXPORT(Name, index, PrimaryEncoder, PrimaryParams, SecondEncoder, SecondParams)         \
  TARVANE_C_API int c_qorv_tarvane6_RequestControl##Name(                                                       \
      const char* network, int deviceHash,                                                                      \
      double updateFreqHz PrimaryParams(TARVANE_DECLARE) SecondParams(TARVANE_DECLARE_DIFF)) {                  \
    return ctl::RequestControl(                                                                                 \
        "c_qorv_tarvane6_RequestControl" #Name, network, deviceHash, updateFreqHz, index,                        \
        [&](uint8_t* buffer, uint8_t capacity, uint8_t* length) {                                               \
          return ctl::EncodeTwoPart(                                                                            \
              buffer, capacity, length,                                                                         \
              [&](uint8_t* b, uint8_t n, uint8_t* l) {                                                          \
                return ctl::PrimaryEncoder(b, n, l PrimaryParams(TARVANE_PASS));                                \
              },                                                                                                \
              [&](uint8_t* b, uint8_t n, uint8_t* l) {                                                          \
                return ctl::SecondEncoder(b, n, l SecondParams(TARVANE_PASS_DIFF));                             \
              });                                                                                               \
        });                                                                                                     \
  }

#define TARVANE_TWO_PART(k, Primary, PrimaryEncoder, PrimaryParams, PositionEncoder, PositionParams,             \
                         VelocityEncoder, VelocityParams)                                                       \
  TARVANE_TWO_PART_EXPORT(Diff_##Primary##_Position, 32 + (k), PrimaryEncoder, PrimaryParams, PositionEncoder,   \
                          PositionParams)                                                                       \
  TARVANE_TWO_PART_EXPORT(Diff_##Primary##_Velocity, 44 + (k), PrimaryEncoder, PrimaryParams, VelocityEncoder,   \
                          VelocityParams)

#include "control/data/control_requests.def"

#undef TARVANE_TWO_PART_EXPORT
#undef TARVANE_PASS_DIFF
#undef TARVANE_PASS
#undef TARVANE_DECLARE_DIFF
#undef TARVANE_DECLARE
#undef TARVANE_CTYPE_i
#undef TARVANE_CTYPE_b
#undef TARVANE_CTYPE_d

TARVANE_C_API int c_qorv_tarvane6_RequestControlEmpty(const char* network, int deviceHash, double updateFreqHz) {
  (void)updateFreqHz;  // taken for the shape of every request, not used
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_RequestControlEmpty", [&]() -> qorv::tarvane::StatusCode {
    if (network == nullptr) return qorv::tarvane::StatusCode::InvalidParamValue;
    const std::string bus = ctl::ControlBusName(network);
    const std::shared_ptr<ctl::ActiveControlState>& state = ctl::ControlDeviceState(deviceHash, bus);
    const auto active = state->Lock();
    ctl::StopAllControls(*active, bus, deviceHash);
    return qorv::tarvane::StatusCode::OK;
  });
}
