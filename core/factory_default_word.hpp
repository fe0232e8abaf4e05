// The confirmation word of a device factory default sent as a CAN config
// request (key 500): a device resets its configs only when the request's
// value is this word. Shared by every sender and the simulated devices
// (header-only: the simulator plug-ins do not link the library).
#pragma once

#include <cstdint>

namespace qorv::tarvane {

inline constexpr uint16_t kFactoryDefaultConfirmWord = 0xFDC5;

}  // namespace qorv::tarvane
