// Direct control of devices by the desktop tool: the "controlv2" route for
// current devices and the "control" route for previous-generation controllers.
//
// Each route only stores the latest request; a worker of its own (a thread
// from construction until Stop, one pass every 10 ms) sends it again and
// again, so that the device keeps getting fresh control frames between two
// requests. A control that is not repeated within 100 ms is dropped: after a
// request, the next nine passes send it and the tenth does not. While no robot
// program has transmit enabled, the workers also send the diagnostic enable
// frame 0x401BF {01 00} so that the devices take the control.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_by_name.hpp"
#include "core/abstract_threaded_task.hpp"
#include "diagnostics/can_device_interface.hpp"
#include "diagnostics/request_support.hpp"

namespace qorv::tarvane::diagnostics {

// The diagnostic enable frame: the robot-enable frame's id with a two-byte payload.
inline constexpr uint32_t kDiagEnableFrameId = 0x401BF;
inline constexpr uint8_t kDiagEnableFrame[2] = {0x01, 0x00};

// One typed request parameter: "i_" int32 (optional '-'), "u_" uint32, "f_"
// double (fixed or scientific), "b_" exactly "True" or "False"; text after the
// digits of a number is ignored and a number without digits reads as 0. None
// for a text without one of the four prefixes, a bool that is not exactly
// "True" or "False", and a double that is not finite ("nan", "inf", or too
// large): the control then lacks that field and nothing is sent for it.
std::optional<tarvane6::controls::ControlParam> ParseControlParam(std::string_view name, std::string_view text);

// "controlen" of "controlv2": on when its first character is 't' or 'T' or it
// is exactly "1"; off otherwise and when absent.
bool ControlV2Enabled(const ParamMap& params);

class ControlV2Worker final : public threading::AbstractThreadedTask {
 public:
  using DeviceDescriptor = CANDeviceInterface::DeviceDescriptor;

  // Starts the worker thread ("QORV:DiagCtl").
  ControlV2Worker();
  ~ControlV2Worker() { StopThread(); }
  void Stop() { StopThread(); }

  // "controlv2": stores the request as the control of the device (replacing
  // the bus, control name, parameters and enable of an earlier one). 0;
  // FeatureNotSupported for a device without configs or a request without
  // "controlmode", InvalidModel for a model without a code; nothing stored then.
  int HandleControlRequest(const DeviceDescriptor& device, const ParamMap& params);

  // The devices that have a stored control.
  size_t EntryCount();

 private:
  struct Entry {
    std::string bus;
    int32_t age = 65535;  // ms since the last request
    bool enabled = false;
    std::string controlName;
    std::vector<tarvane6::controls::ControlParam> params;
  };

  void Process() override;

  std::mutex lock_;
  std::map<int32_t, Entry> entries_;  // by device hash
};

// The control frame B of a previous-generation controller: its id and its
// 8-byte payload (byte 0 in bits 0-7), with the check bit (byte 6 bit 4) clear.
uint32_t LegacyControlFrameId(uint32_t deviceArbId);
uint64_t PackLegacyControl(const ParamMap& params);
// The check bit of a payload, from the other 63 bits. The neutral one gives 0.
using LegacyCheckBit = std::function<bool(uint64_t payload)>;
bool NeutralLegacyCheckBit(uint64_t payload);

class LegacyControlWorker final : public threading::AbstractThreadedTask {
 public:
  using DeviceDescriptor = CANDeviceInterface::DeviceDescriptor;

  // Starts the worker thread ("QORV:DiagCtlOld"). The check bit is computed
  // by `checkBit`, only when the payload changes.
  explicit LegacyControlWorker(LegacyCheckBit checkBit = NeutralLegacyCheckBit);
  ~LegacyControlWorker() { StopThread(); }
  void Stop() { StopThread(); }

  // "control": the one stored control becomes this device's. 0, or
  // FeatureNotSupported for a device whose type byte is neither 1 nor 2 (the
  // stored control is then left as it was).
  int HandleControlRequest(const DeviceDescriptor& device, const ParamMap& params);

 private:
  void Process() override;

  const LegacyCheckBit checkBit_;
  std::mutex lock_;
  std::string bus_;
  uint32_t arbId_ = 0;
  bool sendEnableFrame_ = false;
  bool sendControlFrame_ = false;
  int32_t age_ = 65535;
  bool newPayload_ = true;
  uint64_t payload_ = 0;
  uint64_t sentPayload_ = 0;
};

}  // namespace qorv::tarvane::diagnostics
