/*
 * Connects bus lookups to the replay engine and builds the logger once in static storage. The
 * logger's address is also kept in an atomic pointer, so disposal can tell whether one exists
 * without creating it.
 */
#include "transport/replay/replay_bus.hpp"

#include <atomic>
#include <new>

#include "core/bus_mgr.hpp"
#include "transport/replay/replay_engine.hpp"

namespace qorv::tarvane::platform::can {

std::shared_ptr<canutil::BusMgr> ReplayCANbusDispatcher::Bus() { return ReplayEngine::GetInstance().GetBus(); }

// Without a loaded file the engine answers false, hence CAN2.
NetworkType ReplayCANbusDispatcher::BusNetworkType() {
  return ReplayEngine::GetInstance().GetBusIsFD() ? CANFD : CAN2;
}

namespace {
std::atomic<ReplayCanLogger*> g_logger{nullptr};
}  // namespace

ReplayCanLogger& ReplayCanLogger::GetInstance() {
  // Never destroyed, so the library's threads may log to the end.
  alignas(ReplayCanLogger) static unsigned char storage[sizeof(ReplayCanLogger)];
  static ReplayCanLogger* const logger = [] {
    auto* created = new (storage) ReplayCanLogger;
    // Pairs with the acquire load in DisposeInstance: a non-null pointer means a fully built
    // logger.
    g_logger.store(created, std::memory_order_release);
    return created;
  }();
  return *logger;
}

void ReplayCanLogger::DisposeInstance() {
  if (ReplayCanLogger* logger = g_logger.load(std::memory_order_acquire)) logger->Dispose();
}

}  // namespace qorv::tarvane::platform::can
