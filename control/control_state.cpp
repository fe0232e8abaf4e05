#include "control/control_state.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "core/network_state_manager.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::controls {
namespace {

using qorv::tarvane::platform::can::NetworkStateManager;
using qorv::tarvane6::configs::ConfigElementKey;

constexpr int32_t kDrakmorModel = 2;
constexpr int32_t kQuellisModel = 1026;

// Every control index but 56, in stop order.
constexpr std::array<_EVFrameIndex_t, 54> kDrakmorGroup{
    5,  7,  6,  8,  9,  10, 11, 12, 13, 14, 15, 16, 24, 25, 26, 27, 28, 29, 30, 31, 23, 3,  4,  57, 17, 19, 18,
    20, 21, 22, 32, 35, 38, 41, 44, 47, 50, 53, 33, 36, 39, 42, 45, 48, 51, 54, 34, 37, 40, 43, 46, 49, 52, 55,
};
// The same without the torque-current controls and the music tone.
constexpr std::array<_EVFrameIndex_t, 39> kQuellisGroup{
    5,  6,  8,  9,  11, 12, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31, 23, 3,  4,
    17, 18, 20, 21, 32, 35, 38, 41, 44, 47, 50, 53, 33, 36, 39, 42, 45, 48, 51, 54,
};
constexpr std::array<ControlGroup, 1> kDrakmorGroups{ControlGroup(kDrakmorGroup)};
constexpr std::array<ControlGroup, 1> kQuellisGroups{ControlGroup(kQuellisGroup)};

int32_t ModelCode(int32_t deviceHash) {
  int32_t number = 0, model = 0, flag = 0;
  utils::DecodeDeviceHash(static_cast<uint32_t>(deviceHash), &number, &model, &flag);
  return model;
}

bool Contains(ControlGroup group, _EVFrameIndex_t index) {
  return std::find(group.begin(), group.end(), index) != group.end();
}

// Keyed by the hash as an unsigned number, then the bus name. Entries live
// until the library is unloaded; so does the map, which the library builds at
// load before any thread of its own starts, so it outlives all of them.
using StateMap = std::map<ConfigElementKey, std::shared_ptr<ActiveControlState>>;

struct ActiveControlMap {
  std::mutex lock;
  StateMap states;
};

ActiveControlMap& Map() {
  static ActiveControlMap map;
  return map;
}

}  // namespace

std::span<const ControlGroup> ControlGroupTable::Groups(int32_t modelCode) {
  switch (modelCode) {
    case kDrakmorModel:
      return kDrakmorGroups;
    case kQuellisModel:
      return kQuellisGroups;
    default:
      return {};
  }
}

std::string ControlBusName(const char* network) { return network[0] == '\0' ? std::string("*") : std::string(network); }

void CreateActiveControlMap() { Map(); }

const std::shared_ptr<ActiveControlState>& ControlDeviceState(int32_t deviceHash, const std::string& bus) {
  // The entry this thread asked for last, so that a control loop's requests
  // skip the map lock. Entries are never removed, so the cached one stays
  // valid. Trivially destructible: a per-thread object with a destructor
  // would keep the library from unloading while its thread lives.
  thread_local const StateMap::value_type* last = nullptr;
  const uint32_t hash = static_cast<uint32_t>(deviceHash);
  if (last != nullptr && last->first.deviceHash == hash && last->first.bus == bus) return last->second;

  ActiveControlMap& map = Map();
  std::lock_guard guard(map.lock);
  auto found = map.states.find(ConfigElementKey{hash, bus});
  if (found == map.states.end()) {
    found = map.states.emplace(ConfigElementKey{hash, bus}, std::make_shared<ActiveControlState>()).first;
  }
  last = &*found;
  return found->second;
}

void SwitchActiveControl(ActiveControlSet& active, const std::string& bus, int32_t deviceHash,
                         _EVFrameIndex_t index) {
  if (active.contains(index)) return;
  for (const ControlGroup group : ControlGroupTable::Groups(ModelCode(deviceHash))) {
    if (!Contains(group, index)) continue;
    for (const _EVFrameIndex_t member : group) {
      StopControlFrame(bus, deviceHash, member);  // a refused stop still leaves the set
      active.erase(member);
    }
    break;
  }
  active.insert(index);
}

StatusCode StopControlFrame(const std::string& bus, int32_t deviceHash, _EVFrameIndex_t index) {
  int32_t number = 0, model = 0, flag = 0;
  utils::DecodeDeviceHash(static_cast<uint32_t>(deviceHash), &number, &model, &flag);
  const uint32_t arbId = utils::FrameArbitrationId(flag, index, static_cast<uint32_t>(number),
                                                   static_cast<uint32_t>(model));
  return NetworkStateManager::GetInstance().StopPeriodicTxFrame(bus, arbId);
}

void StopAllControls(ActiveControlSet& active, const std::string& bus, int32_t deviceHash) {
  if (active.empty()) return;
  const std::span<const ControlGroup> groups = ControlGroupTable::Groups(ModelCode(deviceHash));
  for (const ControlGroup group : groups) {
    for (const _EVFrameIndex_t member : group) StopControlFrame(bus, deviceHash, member);
  }
  // What no group holds was still made active by this library: stop it too.
  std::vector<_EVFrameIndex_t> others;
  for (const _EVFrameIndex_t index : active) {
    const bool grouped = std::any_of(groups.begin(), groups.end(), [&](ControlGroup g) { return Contains(g, index); });
    if (!grouped) others.push_back(index);
  }
  std::sort(others.begin(), others.end());
  for (const _EVFrameIndex_t index : others) StopControlFrame(bus, deviceHash, index);
  active.clear();
}

}  // namespace qorv::tarvane6::controls
