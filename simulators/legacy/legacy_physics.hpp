// The simulated inputs and values of a device by name, on CurrentDevice. The
// name is normalised with the plug-in's alias table first, then matched
// exactly.
#pragma once

#include <string_view>

namespace qorv::tarvane::simulators::legacy {

// 0, or 1201 with nothing changed for a name the device does not take.
int SetPhysicsInput(std::string_view name, double value);
// true with the value written, or false (value untouched) for a name the
// device does not report.
bool GetPhysicsValue(std::string_view name, double& value);

}  // namespace qorv::tarvane::simulators::legacy
