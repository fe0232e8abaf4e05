// The confirmation word of a device factory default sent as a CAN config
// request (key 500): a device resets its configs only when the request's
// value is this word. The same word for every device family that takes the
// request and for every sender; header-only, since the simulator plug-ins do
// not link the library.
#pragma once

#include <cstdint>

namespace qorv::tarvane {

inline constexpr uint16_t kFactoryDefaultConfirmWord = 0xA5A5;

}  // namespace qorv::tarvane
