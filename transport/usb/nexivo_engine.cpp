#include "transport/usb/nexivo_engine.hpp"

#include <atomic>
#include <utility>
#include <vector>

#include "transport/usb/nexivo_device.hpp"

namespace qorv::tarvane::platform::can {
namespace {

using canutil::BusMgr;

std::atomic<NexivoEngine*> g_existing{nullptr};

NexivoDevice* DeviceOf(const BusMgr& bus) { return static_cast<NexivoDevice*>(bus.GetTransport()); }

// `into` takes over the periodic frames of `from`; an id it has keeps its own.
void TakePeriodicFrames(BusMgr& into, BusMgr& from) {
  if (&into != &from) into.MergePeriodicFrames(from.GetPeriodicFrames());
}

}  // namespace

NexivoEngine& NexivoEngine::GetInstance() {
  static NexivoEngine engine(SystemUsbIo());
  return engine;
}

NexivoEngine* NexivoEngine::Existing() { return g_existing.load(std::memory_order_acquire); }

NexivoEngine::NexivoEngine(UsbIo& io) : io_(io), adapters_(io) {
  name_ = "QORV:NXEngine";
  periodMs_ = 100;
  g_existing.store(this, std::memory_order_release);
}

NexivoEngine::~NexivoEngine() {
  StopThread();  // the thread calls this engine's overrides: it ends before they go
  g_existing.store(nullptr, std::memory_order_release);
}

std::string NexivoEngine::GetAdapterName(const std::string& name) {
  const NexivoAdapterMatch match = adapters_.Find(name);
  return match.found ? std::string(match.summary.name) : std::string();
}

std::shared_ptr<BusMgr> NexivoEngine::ResolveLocked(std::string_view name, uint8_t& kind) const {
  kind = kOwnName;
  const auto alias = aliases_.find(name);
  if (alias == aliases_.end()) return nullptr;
  auto& buses = const_cast<NexivoEngine*>(this)->BusesLocked();
  const auto bus = buses.find(alias->second.target);
  if (bus == buses.end()) return nullptr;
  kind = alias->second.kind;
  return bus->second;
}

std::shared_ptr<BusMgr> NexivoEngine::LookupLocked(std::string_view name) {
  uint8_t kind = kOwnName;
  std::shared_ptr<BusMgr> bus = ResolveLocked(name, kind);
  if (bus && kind == kTransportAlias) {
    std::lock_guard used(usedLock_);
    if (usedTransportAliases_.find(name) == usedTransportAliases_.end()) usedTransportAliases_.emplace(name);
  }
  return bus;
}

bool NexivoEngine::ListedLocked(const std::string& name, const BusMgr& bus) {
  const NexivoDevice* const device = DeviceOf(bus);
  return !name.empty() && device != nullptr && device->GetMatchState() != NexivoDevice::kUnmatched;
}

std::shared_ptr<BusMgr> NexivoEngine::NewMatchedBus(const std::string& name, int messages) {
  auto device = std::make_unique<NexivoDevice>(io_, name, messages);
  device->Match(adapters_);
  return std::make_shared<BusMgr>(std::move(device), &Driver());
}

uint8_t NexivoEngine::MatchStateOf(const std::string& name) const {
  // The rule of NexivoDevice::Match, without opening anything.
  for (const NexivoAdapterRecord& record : adapters_.CopyAll()) {
    if (name == "*") return NexivoDevice::kMatchedByName;
    if (name == record.serialNumber) return NexivoDevice::kMatchedBySerial;
    if (name == record.name) return NexivoDevice::kMatchedByName;
  }
  return NexivoDevice::kUnmatched;
}

std::shared_ptr<BusMgr> NexivoEngine::AddBusLocked(const std::string& name, bool reportConnection) {
  adapters_.Refresh();
  const int messages = reportConnection ? 1 : 0;
  // A name of an adapter, or "*", reaches the adapter's bus. No connection of
  // its own is opened for it: closing one would stop the adapter under the
  // adapter's bus.
  const uint8_t state = MatchStateOf(name);
  if (state == NexivoDevice::kMatchedByName) {
    if (std::shared_ptr<BusMgr> adapterBus = AdoptNamedBusLocked(name, messages, nullptr)) {
      aliases_[name] = {kAdapterName, DeviceOf(*adapterBus)->GetBusName()};
      return adapterBus;
    }
    // The adapter left the list meanwhile: the bus stays unmatched and the
    // next pass matches it again.
  }
  // Only a serial number connects here. Any other name stays unmatched even if
  // an adapter appeared since the list was read (the engine thread refreshes it
  // on its own): a match by name would open a second connection to that
  // adapter beside its bus; the next pass folds the name in instead.
  std::shared_ptr<BusMgr> bus =
      state == NexivoDevice::kMatchedBySerial
          ? NewMatchedBus(name, messages)
          : std::make_shared<BusMgr>(std::make_unique<NexivoDevice>(io_, name, messages), &Driver());
  if (DeviceOf(*bus)->GetMatchState() == NexivoDevice::kMatchedBySerial) {
    RegisterSerialBusLocked(name, bus);
    return bus;
  }
  aliases_[name] = {kOwnName, name};
  BusesLocked()[name] = bus;
  return bus;
}

void NexivoEngine::RegisterSerialBusLocked(const std::string& serial, const std::shared_ptr<BusMgr>& bus) {
  auto& buses = BusesLocked();
  aliases_[serial] = {kSerialNumber, serial};
  if (std::shared_ptr<BusMgr>& slot = buses[serial]; slot != bus) {
    RetireLocked(std::exchange(slot, bus));
  }
  if (const NexivoAdapterMatch adapter = adapters_.Find(serial); adapter.found) {
    aliases_[adapter.summary.name] = {kAdapterName, serial};
  }
  const std::string transportName = NexivoDevice::kTransportName;
  aliases_[transportName] = {kTransportAlias, serial};
  // A bus a caller created under the transport name before any adapter bus
  // existed is folded into this one.
  const auto old = buses.find(transportName);
  if (old != buses.end() && old->second != bus) {
    TakePeriodicFrames(*bus, *old->second);
    if (NexivoDevice* device = DeviceOf(*old->second)) {
      device->SetMessagesEnabled(0);
      device->Match(adapters_);
    }
    RetireLocked(std::move(old->second));
    buses.erase(old);
  }
  MapChangedLocked();
}

std::shared_ptr<BusMgr> NexivoEngine::AdoptNamedBusLocked(const std::string& name, int messages, BusMgr* bus) {
  const NexivoAdapterMatch adapter = adapters_.FindByName(name);
  if (!adapter.found) return nullptr;
  const std::string serial = adapter.summary.serialNumber;
  uint8_t kind = kOwnName;
  std::shared_ptr<BusMgr> adapterBus = ResolveLocked(serial, kind);
  if (adapterBus) {
    if (messages) DeviceOf(*adapterBus)->SetMessagesEnabled(messages);
  } else {
    auto device = std::make_unique<NexivoDevice>(io_, serial, 0);
    device->Match(adapters_);
    if (messages) device->SetMessagesEnabled(messages);
    adapterBus = std::make_shared<BusMgr>(std::move(device), &Driver());
    RegisterSerialBusLocked(serial, adapterBus);
  }
  if (bus != nullptr) TakePeriodicFrames(*adapterBus, *bus);
  return adapterBus;
}

void NexivoEngine::RetireAdapterBusLocked(const std::string& busName, NexivoDevice& device) {
  device.SetMessagesEnabled(0);
  bool changed = false;
  for (auto alias = aliases_.begin(); alias != aliases_.end();) {
    if (alias->second.target == busName && alias->second.kind != kSerialNumber) {
      alias = aliases_.erase(alias);
      changed = true;
    } else {
      ++alias;
    }
  }
  // Callers that used the transport name get a bus of that name again. Made
  // once: a bus already there keeps its periodic frames.
  const std::string transportName = NexivoDevice::kTransportName;
  bool used = false;
  {
    std::lock_guard lock(usedLock_);
    used = usedTransportAliases_.count(transportName) != 0;
  }
  auto& buses = BusesLocked();
  if (used && buses.find(transportName) == buses.end()) {
    aliases_[transportName] = {kTransportAlias, transportName};
    buses[transportName] = NewMatchedBus(transportName, 0);
    changed = true;
  }
  if (changed) MapChangedLocked();
}

void NexivoEngine::Process() {
  adapters_.Refresh();
  for (const NexivoAdapterSummary& adapter : adapters_.Summaries()) GetBus(adapter.serialNumber, false);

  std::vector<std::string> notConnected;
  {
    std::shared_lock lock(MapLock());
    for (const auto& [name, bus] : BusesLocked()) {
      NexivoDevice* const device = DeviceOf(*bus);
      if (device == nullptr) continue;
      if (device->CheckConnection()) {
        device->UpdateNetworkState();
      } else {
        notConnected.push_back(name);
      }
    }
  }
  if (notConnected.empty()) return;
  {
    std::unique_lock lock(MapLock());
    auto& buses = BusesLocked();
    for (const std::string& name : notConnected) {
      const auto found = buses.find(name);
      if (found == buses.end()) continue;
      const std::shared_ptr<BusMgr> bus = found->second;
      NexivoDevice* const device = DeviceOf(*bus);
      if (device == nullptr) continue;
      if (device->GetMatchState() == NexivoDevice::kMatchedBySerial) {
        if (device->Match(adapters_) == 0 && device->GetMatchState() == NexivoDevice::kMatchedBySerial) {
          RegisterSerialBusLocked(name, bus);  // the adapter is back
        } else {
          RetireAdapterBusLocked(name, *device);
          bus->ClearPeriodicFrames();
        }
        continue;
      }
      // A bus that now finds its adapter by name or "*" is folded into the
      // adapter's bus without opening a connection of its own (see AddBusLocked).
      switch (MatchStateOf(name)) {
        case NexivoDevice::kMatchedBySerial:
          if (device->Match(adapters_) == 0 && device->GetMatchState() == NexivoDevice::kMatchedBySerial) {
            RegisterSerialBusLocked(name, bus);
          }
          break;
        case NexivoDevice::kMatchedByName:
          if (AdoptNamedBusLocked(name, device->GetMessagesEnabled(), bus.get())) {
            // The name's next request finds the adapter bus again.
            buses.erase(name);
            if (const auto alias = aliases_.find(name);
                alias != aliases_.end() && alias->second.kind == kOwnName && alias->second.target == name) {
              aliases_.erase(alias);
            }
            RetireLocked(bus);
          }
          break;
        default:
          break;
      }
      MapChangedLocked();
    }
  }
  ReleaseRetired();
}

}  // namespace qorv::tarvane::platform::can
