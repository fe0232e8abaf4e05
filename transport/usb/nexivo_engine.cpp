#include "transport/usb/nexivo_engine.hpp"

namespace qorv::tarvane::platform::can {

NexivoEngine& NexivoEngine::GetInstance() {
  static NexivoEngine engine;
  return engine;
}

NexivoEngine::NexivoEngine() {
  name_ = "NexivoEngine";
  periodMs_ = 100;
}

}  // namespace qorv::tarvane::platform::can
