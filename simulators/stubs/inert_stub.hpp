// A stub plug-in whose devices run no firmware: they are created, booted and
// stepped by the slot rules of the plug-in interface, know no physics names
// (1201) and take no frames. `Kind` gives what differs between the plug-in
// generations: kCreateFailure, and ListenIds / AcceptedIds, each called with
// the registry lock held and the handle's device (null when not held).
#pragma once

#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "simulators/stubs/stub_registry.hpp"

namespace qorv::tarvane::simulators::stubs {

template <class Kind>
struct InertPlugin : StubPlugin<InertPlugin<Kind>, StubDevice> {
  using Base = StubPlugin<InertPlugin<Kind>, StubDevice>;
  using typename Base::Lock;
  using Base::registry;
  static constexpr int kCreateFailure = Kind::kCreateFailure;

  static int StepDevice(uint64_t handle, uint16_t) {
    Lock lock(registry.lock);
    return registry.Select(handle) ? kOK : kDeviceNotFound;
  }
  static int SetPhysicsInput(uint64_t handle, const SimTextView* name, double value) {
    Lock lock(registry.lock);
    return registry.SetPhysics(handle, name, value,
                               [](StubDevice&, std::string_view, double) { return kPhysicsNotSupported; });
  }
  static int GetPhysicsValue(uint64_t handle, const SimTextView* name, double* value) {
    Lock lock(registry.lock);
    return registry.GetPhysics(handle, name, value, [](StubDevice&, std::string_view, double&) { return false; });
  }
  static int FrameToDevices(int, int, const void*) { return kOK; }
  static int FrameToDevice(int, int, const void*, int) { return kOK; }
  static int GetListenIds(uint64_t handle, std::vector<int32_t>* ids) {
    Lock lock(registry.lock);
    return Kind::ListenIds(registry.Find(handle), ids);
  }
  static int GetAcceptedIds(uint64_t handle, std::unordered_set<uint32_t>* ids, int32_t* mask) {
    Lock lock(registry.lock);
    return Kind::AcceptedIds(registry.Find(handle), ids, mask);
  }
};

}  // namespace qorv::tarvane::simulators::stubs
