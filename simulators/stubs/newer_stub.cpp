// Stub of a newer simulator plug-in (the Zel kinds) until its plug-in host and
// device firmware take its place. Built once per plug-in; TARVANE_SIM_STUB_EXPORT
// names the plug-in's export.
#include "simulators/stubs/inert_stub.hpp"

#ifndef TARVANE_SIM_STUB_EXPORT
#error "TARVANE_SIM_STUB_EXPORT names the export of the plug-in"
#endif

namespace qorv::tarvane::simulators::stubs {
namespace {

struct NewerKind {
  static constexpr int kCreateFailure = kCreateFailed;
  // Device number and bit 15 of a frame id are ignored.
  static constexpr uint32_t kMask = 0xFFFF7FC0u;
  // The robot-enable frame.
  static constexpr uint32_t kAcceptedIds[] = {0x401BFu & kMask};

  static int ListenIds(StubDevice*, std::vector<int32_t>*) { return kNotSupported; }
  static int AcceptedIds(StubDevice* device, std::unordered_set<uint32_t>* ids, int32_t* mask) {
    if (device == nullptr) return kDeviceNotFound;
    if (ids == nullptr || mask == nullptr) return kInvalidParam;
    ids->insert(std::begin(kAcceptedIds), std::end(kAcceptedIds));
    *mask = static_cast<int32_t>(kMask);
    return kOK;
  }
};

}  // namespace
}  // namespace qorv::tarvane::simulators::stubs

TARVANE_SIM_DECLARE_EXPORT(TARVANE_SIM_STUB_EXPORT) {
  return qorv::tarvane::simulators::stubs::InertPlugin<qorv::tarvane::simulators::stubs::NewerKind>::InitLibrary(
      host, api);
}
