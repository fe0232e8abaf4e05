// The simulation engine's instruments in the library: they do nothing.
#include "transport/sim/sim_engine_instruments.hpp"

namespace qorv::tarvane::platform::can {

[[gnu::weak]] void OnSimKindBound(DeviceType) {}
[[gnu::weak]] void OnSimEngineBeforeStop() {}
[[gnu::weak]] void OnSimEnginePassEnd() {}
[[gnu::weak]] void OnSimEngineLog(const char*, va_list) {}

}  // namespace qorv::tarvane::platform::can
