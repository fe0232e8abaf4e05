// The transport engine's map from bus name to the bus's shared per-bus manager,
// as every build's engine keeps it. A build's engine derives from BusEngine: it
// builds the manager of a new name (CreateBus), names the adapter behind a bus
// (GetAdapterName) and runs its own periodic pass (Process), in which it may move
// a bus to a new manager (ReplaceBus).
//
// The map sits under a reader-writer lock with a generation counter that
// changes whenever the map does. Each thread keeps its own copy of what it has
// looked up, refreshed when the map has changed, so a lookup of a known bus
// takes no shared lock. The copies hold no ownership: a manager lives as long as
// the map or a caller holds it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "core/bus_mgr.hpp"

namespace qorv::tarvane::platform::canutil {

class BusEngine : public threading::AbstractThreadedTask {
 public:
  // Managers get the build's driver (CANDriver::GetInstance), or the one given.
  BusEngine();
  explicit BusEngine(can::CANDriver& driver);
  ~BusEngine();

  // The manager registered under the name, never null. An unknown name is
  // registered with the manager CreateBus builds for it; while the engine is
  // stopped (its running thread was stopped, by StopThread or Shutdown, and no
  // StartThread came since) it gets a new manager without transport that is
  // not registered. reportConnection true
  // marks the bus's transport as the robot program's.
  std::shared_ptr<BusMgr> GetBus(const std::string& name, bool reportConnection);
  // The names of every registered bus but the empty one, in name order.
  std::vector<std::string> GetBusNames();
  // The device name of the adapter behind the bus; "" when none (the base).
  virtual std::string GetAdapterName(const std::string& name);
  // Stops the engine's thread, empties the map and sets the generation to 0.
  // Every manager that nobody else holds is destroyed before this returns,
  // which joins its threads and closes its transport.
  void Shutdown();
  // Changes with every change of the map; 0 after Shutdown.
  uint64_t GetGeneration() const { return generation_.load(std::memory_order_acquire); }

 protected:
  // The manager of a name that is not in the map yet, built under the map's
  // exclusive lock. The base builds one without transport.
  virtual std::shared_ptr<BusMgr> CreateBus(const std::string& name, bool reportConnection);
  // Puts `replacement` in the bus's place (registering the name if it is new).
  // The old manager's periodic frames move into the replacement
  // (carryPeriodic) or the old table is emptied; either way the replacement
  // answers its first scheduler poll with -1, so its frames are registered
  // again. The old manager is released after the map lock.
  void ReplaceBus(const std::string& name, std::shared_ptr<BusMgr> replacement, bool carryPeriodic);
  // A manager without transport on the build's driver.
  std::shared_ptr<BusMgr> NewBusWithoutTransport() const;
  can::CANDriver& Driver() const { return *driver_; }

 private:
  struct ThreadCache;
  static void FreeThreadCache(void* cache);

  std::shared_ptr<BusMgr> FindBus(const std::string& name, ThreadCache* cache);
  // This thread's copy, null when it cannot be kept (then the map serves).
  ThreadCache* LocalCache();
  // With the exclusive lock held, after the map changed.
  void MapChanged();

  // Taken first, so the driver outlives every manager of the engine.
  can::CANDriver* const driver_;
  mutable std::shared_mutex mapLock_;
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>> buses_;
  std::atomic<uint64_t> generation_{0};
  // Like the generation, but never reset: what a thread's copy is checked against.
  std::atomic<uint64_t> changes_{1};
  pthread_key_t cacheKey_{};
  bool haveCacheKey_ = false;
};

}  // namespace qorv::tarvane::platform::canutil
