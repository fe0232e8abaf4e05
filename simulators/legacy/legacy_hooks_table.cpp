// The firmware's activities in the plug-in library: the constant table.
#include "simulators/legacy/legacy_hooks.hpp"

namespace qorv::tarvane::simulators::legacy {

const LegacyFirmwareHooks& LegacyHooks() { return kLegacyFirmwareHooks; }

}  // namespace qorv::tarvane::simulators::legacy
