// The signal-list routes: the common signals per device kind, the plottable
// signals of a device's model and the present values of chosen signals.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/request_support.hpp"

namespace qorv::tarvane::diagnostics {

// "Signals": per device kind, its common signals as entries {"Name": the
// display name, "Id", "Units", "Summary"}. 0.
int GetCommonSignalsRoute(nlohmann::json& reply);
// "Signals": an entry for each plottable signal of the device's model, in
// ascending id order; [] for a model without a code. 0.
int GetSignalsRoute(const QorvDeviceInterface::DeviceDescriptor& device, nlohmann::json& reply);
// "Values": the value of each piece of the comma-separated "signals"
// parameter, keyed by the piece's text. CouldNotValidate without the
// parameter (and no "Values"); otherwise the reads' statuses folded: any
// negative one wins over warnings.
int GetSignalValueRoute(const ParamMap& parameters, const QorvDeviceInterface::DeviceDescriptor& device,
                        nlohmann::json& reply);

// An inclusive range of signal ids.
struct SignalRange {
  uint16_t first;
  uint16_t last;
};
// The plottable signal ids of a model code as ascending, disjoint ranges; none
// for a code without a list.
std::span<const SignalRange> PlottableSignals(int32_t modelCode);

}  // namespace qorv::tarvane::diagnostics
