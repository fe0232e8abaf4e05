#include "logger/logger_manager.hpp"

namespace qorv::tarvane::platform::can {

StatusCode LoggerManager::EnableAutoLogging(bool) { return StatusCode::FeatureNotSupported; }

}  // namespace qorv::tarvane::platform::can
