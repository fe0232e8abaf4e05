#include "transport/usb/nexivo_engine.hpp"

#include <atomic>

namespace qorv::tarvane::platform::can {
namespace {

std::atomic<NexivoEngine*> g_existing{nullptr};

}  // namespace

NexivoEngine& NexivoEngine::GetInstance() {
  static NexivoEngine engine;
  return engine;
}

NexivoEngine* NexivoEngine::Existing() { return g_existing.load(std::memory_order_acquire); }

NexivoEngine::NexivoEngine() {
  name_ = "NexivoEngine";
  periodMs_ = 100;
  g_existing.store(this, std::memory_order_release);
}

NexivoEngine::~NexivoEngine() {
  StopThread();  // the thread calls this engine's overrides: it ends before they go
  g_existing.store(nullptr, std::memory_order_release);
}

}  // namespace qorv::tarvane::platform::can
