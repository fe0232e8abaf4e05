// The Glidara velocity profile generator's per-device state: cached limits, the
// step distributor, target, reference and step, and the ramp flags.
#pragma once

namespace qorv::tarvane::simulators {

struct GlidaraProfileState {};

}  // namespace qorv::tarvane::simulators
