#include "core/bus_engine.hpp"

#include <mutex>
#include <new>
#include <utility>

#include "core/transport_factory.hpp"

namespace qorv::tarvane::platform {
namespace canutil {

// What one thread has looked up since the map last changed.
struct BusEngine::ThreadCache {
  uint64_t stamp = 0;  // the engine's change count the entries belong to
  std::map<std::string, std::weak_ptr<BusMgr>, std::less<>> buses;
  std::vector<std::string> names;
  bool haveNames = false;
};

// Runs on the exiting thread: its copy goes with it.
void BusEngine::FreeThreadCache(void* cache) { delete static_cast<ThreadCache*>(cache); }

BusEngine::BusEngine() : BusEngine(can::CANDriver::GetInstance()) {}

BusEngine::BusEngine(can::CANDriver& driver) : driver_(&driver) {
  name_ = "BusEngine";
  periodMs_ = 100;
  // Without a key every lookup goes to the map; nothing else changes.
  haveCacheKey_ = pthread_key_create(&cacheKey_, &FreeThreadCache) == 0;
}

BusEngine::~BusEngine() {
  StopThread();
  {
    std::unique_lock lock(mapLock_);
    buses_.clear();
  }
  if (!haveCacheKey_) return;
  // This thread's copy is freed here; those of threads still running stay
  // with them (the key's destructor no longer runs once the key is gone).
  delete static_cast<ThreadCache*>(pthread_getspecific(cacheKey_));
  pthread_setspecific(cacheKey_, nullptr);
  pthread_key_delete(cacheKey_);
}

BusEngine::ThreadCache* BusEngine::LocalCache() {
  if (!haveCacheKey_) return nullptr;
  auto* cache = static_cast<ThreadCache*>(pthread_getspecific(cacheKey_));
  if (cache != nullptr) return cache;
  cache = new (std::nothrow) ThreadCache;
  if (cache == nullptr) return nullptr;
  if (pthread_setspecific(cacheKey_, cache) != 0) {
    delete cache;
    return nullptr;
  }
  return cache;
}

std::shared_ptr<BusMgr> BusEngine::FindBus(const std::string& name, ThreadCache* cache) {
  // Read before the map: a change after this makes the copy stale next time.
  const uint64_t stamp = changes_.load(std::memory_order_acquire);
  if (cache != nullptr) {
    if (cache->stamp != stamp) {
      cache->buses.clear();
      cache->names.clear();
      cache->haveNames = false;
      cache->stamp = stamp;
    }
    const auto cached = cache->buses.find(name);
    if (cached != cache->buses.end()) {
      if (std::shared_ptr<BusMgr> bus = cached->second.lock()) return bus;
    }
  }
  std::shared_lock lock(mapLock_);
  const auto found = buses_.find(name);
  if (found == buses_.end()) return nullptr;
  if (cache != nullptr) cache->buses.insert_or_assign(found->first, found->second);
  return found->second;
}

std::shared_ptr<BusMgr> BusEngine::GetBus(const std::string& name, bool reportConnection) {
  std::shared_ptr<BusMgr> bus = FindBus(name, LocalCache());
  if (!bus) {
    std::unique_lock lock(mapLock_);
    // Checked under the lock: Shutdown signals the stop event before it empties the map.
    if (StopRequested()) {
      lock.unlock();
      return NewBusWithoutTransport();
    }
    const auto found = buses_.find(name);
    if (found != buses_.end()) {
      bus = found->second;  // another thread registered it meanwhile
    } else {
      bus = CreateBus(name, reportConnection);
      if (!bus) bus = NewBusWithoutTransport();
      buses_.emplace(name, bus);
      MapChanged();
    }
  }
  if (reportConnection) {
    if (can::BusTransport* transport = bus->GetTransport()) transport->SetReportConnection();
  }
  return bus;
}

std::vector<std::string> BusEngine::GetBusNames() {
  ThreadCache* const cache = LocalCache();
  const uint64_t stamp = changes_.load(std::memory_order_acquire);
  if (cache != nullptr && cache->stamp == stamp && cache->haveNames) return cache->names;
  std::vector<std::string> names;
  {
    std::shared_lock lock(mapLock_);
    names.reserve(buses_.size());
    for (const auto& entry : buses_) {
      if (!entry.first.empty()) names.push_back(entry.first);
    }
  }
  if (cache != nullptr) {
    if (cache->stamp != stamp) {
      cache->buses.clear();
      cache->stamp = stamp;
    }
    cache->names = names;
    cache->haveNames = true;
  }
  return names;
}

std::string BusEngine::GetAdapterName(const std::string&) { return {}; }

void BusEngine::Shutdown() {
  StopThread();
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>> released;
  {
    std::unique_lock lock(mapLock_);
    released.swap(buses_);
    MapChanged();
    generation_.store(0, std::memory_order_release);
  }
  released.clear();  // joins the threads of every manager nobody else holds
}

std::shared_ptr<BusMgr> BusEngine::CreateBus(const std::string&, bool) { return NewBusWithoutTransport(); }

void BusEngine::ReplaceBus(const std::string& name, std::shared_ptr<BusMgr> replacement, bool carryPeriodic) {
  if (!replacement) return;
  std::shared_ptr<BusMgr> old;
  {
    std::unique_lock lock(mapLock_);
    std::shared_ptr<BusMgr>& slot = buses_[name];
    old = std::exchange(slot, replacement);
    if (old) {
      if (carryPeriodic) {
        replacement->MergePeriodicFrames(old->GetPeriodicFrames());
      } else {
        old->ClearPeriodicFrames();
      }
    }
    MapChanged();
  }
  old.reset();  // a manager nobody else holds stops its threads here, outside the map lock
}

std::shared_ptr<BusMgr> BusEngine::NewBusWithoutTransport() const {
  return std::make_shared<BusMgr>(nullptr, driver_);
}

void BusEngine::MapChanged() {
  generation_.fetch_add(1, std::memory_order_acq_rel);
  changes_.fetch_add(1, std::memory_order_release);
}

}  // namespace canutil

namespace {

// The engine of a transport that brings none; it notes whether it exists, so
// the unload step never creates it.
class DefaultEngine final : public canutil::BusEngine {
 public:
  DefaultEngine() { created.store(this, std::memory_order_release); }
  ~DefaultEngine() { created.store(nullptr, std::memory_order_release); }

  static inline std::atomic<DefaultEngine*> created{nullptr};
};

}  // namespace

canutil::BusEngine& Transport::Engine() {
  static DefaultEngine engine;
  return engine;
}

void Transport::ShutdownTransport() {
  if (DefaultEngine* engine = DefaultEngine::created.load(std::memory_order_acquire)) engine->Shutdown();
}

}  // namespace qorv::tarvane::platform
