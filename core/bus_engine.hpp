// The transport engine's map from bus name to the bus's shared per-bus manager,
// as every build's engine keeps it. A build's engine derives from BusEngine: it
// builds the manager of a new name (CreateBus), names the adapter behind a bus
// (GetAdapterName) and runs its own periodic pass (Process), in which it may move
// a bus to a new manager (ReplaceBus).
//
// The map sits under a reader-writer lock with a generation counter that
// changes whenever the map does. Each thread keeps its own copy of what it has
// looked up, refreshed when the map has changed, so a lookup of a known bus
// takes no shared lock; the name it looked up last is checked first. The copies
// hold no ownership: a manager lives as long as the map or a caller holds it.
//
// A caller that holds a manager only for one call (the bus dispatcher) takes
// it with UseBus, which holds a known bus without touching its reference
// count: the thread notes the manager in its BusPin while it calls it. When the
// engine drops a manager from the map, a thread that is calling it right then
// is handed the engine's reference and drops it when its call returns; every
// other manager is released by the engine at once, as before.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "core/bus_mgr.hpp"
#include "core/os/process_barrier.hpp"

namespace qorv::tarvane::platform::canutil {

// The manager one thread is calling through its copy of an engine's map.
// Written by that thread only, except for the hand-over, which the releasing
// engine makes under the lock of every pin (see BusEngine).
struct BusPin {
  std::atomic<BusMgr*> pinned{nullptr};  // null between calls
  // A reference the engine handed over while the thread was calling its
  // manager; whoever clears `handedOver` first owns `handed`.
  std::atomic<bool> handedOver{false};
  std::shared_ptr<BusMgr> handed;
  // The releasing engine's own notes, under the lock of every pin.
  BusMgr* offeredFor = nullptr;
  BusPin* prev = nullptr;
  BusPin* next = nullptr;

  void Unpin() noexcept {
    pinned.store(nullptr, std::memory_order_release);
    os::LightBarrier();  // pairs with the engine's HeavyBarrier before it looks at `pinned`
    if (handedOver.load(std::memory_order_relaxed)) DropHandedOver();
  }
  // Drops a handed-over reference unless the engine took it back.
  void DropHandedOver() noexcept;
};

// A bus's manager held for one call: pinned in this thread's BusPin, or by a
// shared reference. Valid until it goes out of scope, whatever the engine does
// meanwhile.
class BusRef {
 public:
  explicit BusRef(std::shared_ptr<BusMgr> owned) : mgr_(owned.get()), owned_(std::move(owned)) {}
  BusRef(BusMgr* pinned, BusPin* pin) : mgr_(pinned), pin_(pin) {}
  BusRef(const BusRef&) = delete;
  BusRef& operator=(const BusRef&) = delete;
  ~BusRef() {
    if (pin_ != nullptr) pin_->Unpin();
  }

  BusMgr* operator->() const { return mgr_; }
  BusMgr& operator*() const { return *mgr_; }

 private:
  BusMgr* const mgr_;
  const std::shared_ptr<BusMgr> owned_;
  BusPin* const pin_ = nullptr;
};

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
  std::shared_ptr<BusMgr> GetBus(std::string_view name, bool reportConnection);
  // GetBus for the duration of one call, without touching the reference count
  // of a bus this thread has looked up before. The manager must not be kept
  // beyond the BusRef.
  BusRef UseBus(std::string_view name, bool reportConnection);
  // The names of the registered buses the build lists (ListedLocked), in
  // name order.
  std::vector<std::string> GetBusNames();
  // The device name of the adapter behind the bus; "" when none (the base).
  virtual std::string GetAdapterName(const std::string& name);
  // The firmware version text of the adapter behind the bus; "" when none (the base).
  virtual std::string GetAdapterFirmwareVersion(const std::string& name);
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
  // The manager a caller's name reaches, null when none; under the map lock
  // (shared or exclusive). The base looks the name itself up; a build with
  // aliases resolves the name first.
  virtual std::shared_ptr<BusMgr> LookupLocked(std::string_view name);
  // Registers a name that LookupLocked does not reach and answers its
  // manager; under the exclusive lock. The base registers CreateBus's manager
  // under the name.
  virtual std::shared_ptr<BusMgr> AddBusLocked(const std::string& name, bool reportConnection);
  // Whether GetBusNames lists the bus; under the map lock. The base lists
  // every name but the empty one.
  virtual bool ListedLocked(const std::string& name, const BusMgr& bus);

  // For a build's own registry work: the map's lock, the map (under the
  // lock), the change mark (under the exclusive lock), and the hand-over of
  // managers taken out of the map (under the exclusive lock), which
  // ReleaseRetired lets go of once the lock is released.
  std::shared_mutex& MapLock() const { return mapLock_; }
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>>& BusesLocked() { return buses_; }
  void MapChangedLocked() { MapChanged(); }
  void RetireLocked(std::shared_ptr<BusMgr> bus);
  void ReleaseRetired();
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
  struct CachedBus;
  struct ThreadCache;
  static void FreeThreadCache(void* cache);

  // The registered manager of the name, null when there is none. `entry` is
  // this thread's copy of it, null when the copy cannot be kept.
  std::shared_ptr<BusMgr> FindBus(std::string_view name, ThreadCache* cache, CachedBus*& entry);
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
  std::vector<std::shared_ptr<BusMgr>> retired_;  // under the exclusive lock
  pthread_key_t cacheKey_{};
  bool haveCacheKey_ = false;
};

}  // namespace qorv::tarvane::platform::canutil
