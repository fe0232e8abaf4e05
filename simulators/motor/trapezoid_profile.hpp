// The trapezoid profile generator's per-device state: limits, target, raw and
// smoothed motion, the moving average and the re-seed values.
#pragma once

namespace qorv::tarvane::simulators {

struct TrapezoidProfileState {};

}  // namespace qorv::tarvane::simulators
