// The hardware build's transport engine: the registry of the buses and the
// worker that keeps them attached to the Nexivo adapters plugged in.
//
// A bus is registered canonically under its adapter's serial number. Callers
// may also name it by the adapter's name, by "*" (any adapter) or by the
// transport name "WinUSB"; the alias map takes each such name to the serial
// number's bus. A name that matches no adapter gets a bus of its own whose
// device has no adapter. Every 100 ms the engine thread lists the adapters,
// gives each one its serial-number bus, checks every bus's connection and
// matches the buses that are not connected again: a bus that now finds its
// adapter by name or "*" is folded into the adapter's bus (its periodic frames
// move there), and a serial-number bus whose adapter has gone is silenced (its
// aliases go and its periodic frames are cleared) until the adapter returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/bus_engine.hpp"
#include "transport/usb/discovery.hpp"
#include "transport/usb/usb_io.hpp"

namespace qorv::tarvane::platform::can {

class NexivoDevice;

class NexivoEngine final : public canutil::BusEngine {
 public:
  // How a name reaches its bus.
  static constexpr uint8_t kOwnName = 0;         // a name that matched no adapter: its own bus
  static constexpr uint8_t kTransportAlias = 1;  // "WinUSB": the adapter bus registered last
  static constexpr uint8_t kSerialNumber = 2;    // an adapter's serial number: its bus
  static constexpr uint8_t kAdapterName = 3;     // an adapter's name or "*": the adapter's bus

  // Created on first use over the machine's USB devices; creation does not
  // start the thread (the bus dispatcher's creation does).
  static NexivoEngine& GetInstance();
  // The engine if it was created and still exists, else null; creates nothing.
  static NexivoEngine* Existing();

  // The name of the adapter whose serial number is the bus name (the first
  // adapter for "*"), "" when none.
  std::string GetAdapterName(const std::string& name) override;
  // The adapters found by the last listing.
  NexivoAdapterList& Adapters() { return adapters_; }

 protected:
  // The engine pass.
  void Process() override;
  std::shared_ptr<canutil::BusMgr> LookupLocked(std::string_view name) override;
  std::shared_ptr<canutil::BusMgr> AddBusLocked(const std::string& name, bool reportConnection) override;
  // Only buses whose device found an adapter.
  bool ListedLocked(const std::string& name, const canutil::BusMgr& bus) override;

 private:
  struct Alias {
    uint8_t kind = kOwnName;
    std::string target;
  };

  explicit NexivoEngine(UsbIo& io);
  ~NexivoEngine();

  // The bus an alias reaches (null when the alias or its bus is missing).
  std::shared_ptr<canutil::BusMgr> ResolveLocked(std::string_view name, uint8_t& kind) const;
  // A new manager over a new device of that bus name, matched to the list.
  std::shared_ptr<canutil::BusMgr> NewMatchedBus(const std::string& name, int messages);
  void RegisterSerialBusLocked(const std::string& serial, const std::shared_ptr<canutil::BusMgr>& bus);
  // The adapter bus a bus matched by name or "*" belongs to, now holding its
  // periodic frames; null when that adapter is no longer listed.
  // `bus` (may be null) is the bus folded into it; `messages` its messages flag.
  std::shared_ptr<canutil::BusMgr> AdoptNamedBusLocked(const std::string& name, int messages, canutil::BusMgr* bus);
  // How NexivoDevice::Match would match the name against the listed adapters.
  uint8_t MatchStateOf(const std::string& name) const;
  void RetireAdapterBusLocked(const std::string& busName, NexivoDevice& device);

  UsbIo& io_;
  NexivoAdapterList adapters_;
  std::map<std::string, Alias, std::less<>> aliases_;  // under the map lock
  // Names a caller reached through the transport alias. Written under the
  // shared map lock too, so it has a lock of its own, taken innermost.
  mutable std::mutex usedLock_;
  std::set<std::string, std::less<>> usedTransportAliases_;
};

}  // namespace qorv::tarvane::platform::can
