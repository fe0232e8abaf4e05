// Control by name: the diagnostics server's way to send any single-request
// control once, with its parameters given by name and type tag.
//
// The 37 single-request controls of control/data/control_requests.def are
// reachable; the Diff_ controls and Empty are not. Each parameter has one
// expected tag: double Double, bool Boolean, int SignedInteger (UnsignedInteger
// fits none).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::controls {

using qorv::tarvane::StatusCode;

enum class ControlParamType : int32_t {
  SignedInteger = 0,
  UnsignedInteger = 1,
  Double = 2,
  Boolean = 3,
};

// One parameter as the diagnostics server delivers it. The value's bytes, in
// host order: a 32-bit integer in bytes 0-3 (tags 0 and 1), a double (tag 2),
// or a boolean in byte 0, zero for false (tag 3).
struct ControlParam {
  ControlParamType type = ControlParamType::SignedInteger;
  std::string name;
  std::array<uint8_t, 8> value{};
};

// One parameter of a control: its name and its expected tag.
struct NamedControlParam {
  const char* name;
  ControlParamType type;
};

// A control reachable by name, with its parameters in the export's order.
struct NamedControl {
  const char* name;
  std::span<const NamedControlParam> params;
};

// The 37 controls, in control-index order.
std::span<const NamedControl> NamedControls();

// Sends the named control once (update frequency 0) on the bus, through its
// c_qorv_tarvane6_RequestControl<Name> export, and returns the export's status.
// The name must match exactly (case and length). Each of the control's
// parameters takes the value of the last entry with its name and expected tag;
// other entries are ignored. NotImplemented for an unknown name;
// InvalidParamValue for a null bus name or control name, an empty list or a
// parameter with no usable entry, and nothing is sent.
StatusCode RequestControlByName(const char* bus, int32_t deviceHash, const char* controlName,
                                std::span<const ControlParam> params);

}  // namespace qorv::tarvane6::controls
