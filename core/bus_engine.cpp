#include "core/bus_engine.hpp"

#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "core/transport_factory.hpp"

namespace qorv::tarvane::platform {
namespace canutil {
namespace {

// The pins of every thread's copy, of every engine. Built at compile time
// and never torn down, so a thread that ends late still finds it.
struct PinList {
  std::mutex lock;
  BusPin* head = nullptr;
};
static_assert(std::is_trivially_destructible_v<PinList>);

constinit PinList g_pins;

PinList& Pins() { return g_pins; }

// Pins are used only where the releasing side has its HeavyBarrier.
bool PinsAvailable() { return os::HeavyBarrierAvailable(); }

void AddPin(BusPin& pin) {
  PinList& pins = Pins();
  std::lock_guard guard(pins.lock);
  pin.next = pins.head;
  if (pins.head != nullptr) pins.head->prev = &pin;
  pins.head = &pin;
}

void RemovePin(BusPin& pin) {
  PinList& pins = Pins();
  std::lock_guard guard(pins.lock);
  if (pin.prev != nullptr) pin.prev->next = pin.next;
  if (pin.next != nullptr) pin.next->prev = pin.prev;
  if (pins.head == &pin) pins.head = pin.next;
  pin.prev = pin.next = nullptr;
}

// Called after the map changed and before the engine drops its references to
// the managers it took out of the map; `removed` answers the engine's
// reference of a manager, null when the manager was not taken out. A thread
// calling such a manager through its pin right now gets a reference of its
// own, which it drops when the call returns; so the engine's release below
// never destroys a manager in use.
template <class Removed>
void HandOverPinned(Removed&& removed) {
  if (!PinsAvailable()) return;
  PinList& pins = Pins();
  std::lock_guard guard(pins.lock);
  // A thread that pinned a manager before the map changed shows it now;
  // one that pins later sees the change and lets go again.
  os::HeavyBarrier();
  bool handed = false;
  for (BusPin* pin = pins.head; pin != nullptr; pin = pin->next) {
    BusMgr* const mgr = pin->pinned.load(std::memory_order_acquire);
    if (mgr == nullptr) continue;
    // Not yet taken: an earlier hand-over of the manager the thread is still
    // calling (one registered under two names), which keeps it alive; or the
    // thread is taking it right now.
    if (pin->handedOver.load(std::memory_order_acquire)) continue;
    const std::shared_ptr<BusMgr>* const ref = removed(mgr);
    if (ref == nullptr) continue;
    pin->handed = *ref;
    pin->offeredFor = mgr;
    pin->handedOver.store(true, std::memory_order_release);
    handed = true;
  }
  if (!handed) return;
  // A thread that lets go from now on sees its hand-over; for one that let
  // go before, the reference is taken back (never the last one: the engine
  // still holds its own).
  os::HeavyBarrier();
  for (BusPin* pin = pins.head; pin != nullptr; pin = pin->next) {
    if (pin->offeredFor == nullptr) continue;
    if (pin->pinned.load(std::memory_order_acquire) != pin->offeredFor &&
        pin->handedOver.exchange(false, std::memory_order_acq_rel)) {
      pin->handed.reset();
    }
    pin->offeredFor = nullptr;
  }
}

// The engine's reference of `mgr` among the managers it took out of its map.
const std::shared_ptr<BusMgr>* Released(const std::map<std::string, std::shared_ptr<BusMgr>, std::less<>>& released,
                                        const BusMgr* mgr) {
  for (const auto& entry : released) {
    if (entry.second.get() == mgr) return &entry.second;
  }
  return nullptr;
}

}  // namespace

void BusPin::DropHandedOver() noexcept {
  if (!handedOver.exchange(false, std::memory_order_acq_rel)) return;  // taken back
  const std::shared_ptr<BusMgr> last = std::move(handed);  // may destroy the manager, here
}

// One manager a thread has looked up.
struct BusEngine::CachedBus {
  std::weak_ptr<BusMgr> mgr;
  BusMgr* raw = nullptr;  // the same manager, for a pinned call
  // This thread has marked the manager's transport as the robot program's.
  // The mark is sticky and the transport is the manager's for life, so this
  // thread need not mark it again.
  bool marked = false;
};

// What one thread has looked up since the map last changed.
struct BusEngine::ThreadCache {
  uint64_t stamp = 0;  // the engine's change count the entries belong to
  std::map<std::string, CachedBus, std::less<>> buses;
  // The entry looked up last (a node of `buses`), null when none.
  std::pair<const std::string, CachedBus>* last = nullptr;
  std::vector<std::string> names;
  bool haveNames = false;
  BusPin pin;
  bool pinListed = false;  // in the pin list, so calls may be pinned

  ThreadCache() {
    if (PinsAvailable()) {
      AddPin(pin);
      pinListed = true;
    }
  }
  ~ThreadCache() {
    if (pinListed) RemovePin(pin);
  }
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // Forgets everything when the map has changed since it was taken.
  void Renew(uint64_t changes) {
    if (stamp == changes) return;
    buses.clear();
    last = nullptr;
    names.clear();
    haveNames = false;
    stamp = changes;
  }

  // The entry of the name, null when there is none.
  std::pair<const std::string, CachedBus>* Find(std::string_view name) {
    if (last != nullptr && last->first == name) return last;
    const auto found = buses.find(name);
    return found != buses.end() ? &*found : nullptr;
  }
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
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>> released;
  {
    std::unique_lock lock(mapLock_);
    released.swap(buses_);
    MapChanged();
  }
  HandOverPinned([&](BusMgr* mgr) { return Released(released, mgr); });
  released.clear();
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

std::shared_ptr<BusMgr> BusEngine::FindBus(std::string_view name, ThreadCache* cache, CachedBus*& entry) {
  entry = nullptr;
  // Read before the map: a change after this makes the copy stale next time.
  const uint64_t stamp = changes_.load(std::memory_order_acquire);
  if (cache != nullptr) {
    cache->Renew(stamp);
    if (auto* cached = cache->Find(name)) {
      if (std::shared_ptr<BusMgr> bus = cached->second.mgr.lock()) {
        cache->last = cached;
        entry = &cached->second;
        return bus;
      }
    }
  }
  std::shared_lock lock(mapLock_);
  std::shared_ptr<BusMgr> found = LookupLocked(name);
  if (!found) return nullptr;
  if (cache != nullptr) {
    const CachedBus copy{found, found.get(), false};
    const auto slot = cache->buses.insert_or_assign(std::string(name), copy).first;
    cache->last = &*slot;
    entry = &slot->second;
  }
  return found;
}

std::shared_ptr<BusMgr> BusEngine::GetBus(std::string_view name, bool reportConnection) {
  CachedBus* entry = nullptr;
  std::shared_ptr<BusMgr> bus = FindBus(name, LocalCache(), entry);
  if (!bus) {
    std::unique_lock lock(mapLock_);
    // Checked under the lock: Shutdown signals the stop event before it empties the map.
    if (StopRequested()) {
      lock.unlock();
      return NewBusWithoutTransport();
    }
    bus = LookupLocked(name);  // another thread may have registered it meanwhile
    if (!bus) {
      bus = AddBusLocked(std::string(name), reportConnection);
      MapChanged();
    }
    lock.unlock();
    ReleaseRetired();
  }
  if (reportConnection && (entry == nullptr || !entry->marked)) {
    if (entry != nullptr) entry->marked = true;
    if (can::BusTransport* transport = bus->GetTransport()) transport->SetReportConnection();
  }
  return bus;
}

BusRef BusEngine::UseBus(std::string_view name, bool reportConnection) {
  ThreadCache* const cache = LocalCache();
  // A call made inside a pinned one (from a driver's hook) takes a reference.
  if (cache != nullptr && cache->pinListed && cache->pin.pinned.load(std::memory_order_relaxed) == nullptr) {
    const uint64_t stamp = changes_.load(std::memory_order_acquire);
    cache->Renew(stamp);
    if (auto* cached = cache->Find(name)) {
      CachedBus& entry = cached->second;
      cache->pin.pinned.store(entry.raw, std::memory_order_release);
      os::LightBarrier();  // pairs with the HeavyBarrier of HandOverPinned
      // Unchanged since the copy was taken: the manager is still in the map,
      // and an engine that takes it out from now on sees the pin.
      if (changes_.load(std::memory_order_acquire) == stamp) {
        cache->last = cached;
        if (reportConnection && !entry.marked) {
          entry.marked = true;
          if (can::BusTransport* transport = entry.raw->GetTransport()) transport->SetReportConnection();
        }
        return BusRef(entry.raw, &cache->pin);
      }
      cache->pin.Unpin();
    }
  }
  return BusRef(GetBus(name, reportConnection));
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
      if (ListedLocked(entry.first, *entry.second)) names.push_back(entry.first);
    }
  }
  if (cache != nullptr) {
    cache->Renew(stamp);
    cache->names = names;
    cache->haveNames = true;
  }
  return names;
}

std::string BusEngine::GetAdapterName(const std::string&) { return {}; }

std::string BusEngine::GetAdapterFirmwareVersion(const std::string&) { return {}; }

void BusEngine::Shutdown() {
  StopThread();
  std::map<std::string, std::shared_ptr<BusMgr>, std::less<>> released;
  {
    std::unique_lock lock(mapLock_);
    released.swap(buses_);
    MapChanged();
    generation_.store(0, std::memory_order_release);
  }
  HandOverPinned([&](BusMgr* mgr) { return Released(released, mgr); });
  released.clear();  // joins the threads of every manager nobody else holds
  ReleaseRetired();
}

std::shared_ptr<BusMgr> BusEngine::CreateBus(const std::string&, bool) { return NewBusWithoutTransport(); }

std::shared_ptr<BusMgr> BusEngine::LookupLocked(std::string_view name) {
  const auto found = buses_.find(name);
  return found != buses_.end() ? found->second : nullptr;
}

std::shared_ptr<BusMgr> BusEngine::AddBusLocked(const std::string& name, bool reportConnection) {
  std::shared_ptr<BusMgr> bus = CreateBus(name, reportConnection);
  if (!bus) bus = NewBusWithoutTransport();
  buses_.insert_or_assign(name, bus);
  return bus;
}

bool BusEngine::ListedLocked(const std::string& name, const BusMgr&) { return !name.empty(); }

void BusEngine::RetireLocked(std::shared_ptr<BusMgr> bus) {
  if (bus) retired_.push_back(std::move(bus));
}

void BusEngine::ReleaseRetired() {
  std::vector<std::shared_ptr<BusMgr>> released;
  {
    std::unique_lock lock(mapLock_);
    if (retired_.empty()) return;
    released.swap(retired_);
  }
  HandOverPinned([&](BusMgr* mgr) -> const std::shared_ptr<BusMgr>* {
    for (const auto& bus : released) {
      if (bus.get() == mgr) return &bus;
    }
    return nullptr;
  });
  released.clear();  // a manager nobody else holds stops its threads here, outside the map lock
}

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
  HandOverPinned([&](BusMgr* mgr) { return mgr == old.get() ? &old : nullptr; });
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
  ~DefaultEngine() {
    StopThread();  // before this object's part goes
    created.store(nullptr, std::memory_order_release);
  }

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
