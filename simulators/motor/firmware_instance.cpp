#include "simulators/motor/firmware_instance.hpp"

#include "simulators/host/sim_firmware.hpp"

namespace qorv::tarvane::simulators {

const size_t kFirmwareInstanceSize = sizeof(FirmwareInstance);

extern const std::string_view kSimDeviceName = kDrakmor ? "Drakmor vers. C" : "Quellis";

}  // namespace qorv::tarvane::simulators
