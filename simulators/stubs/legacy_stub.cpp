// Stub of a previous-generation controller plug-in (Brisant, Ombrel) until its
// emulated firmware takes its place. Built once per plug-in;
// TARVANE_SIM_STUB_EXPORT names the plug-in's export.
#include "simulators/stubs/inert_stub.hpp"

#ifndef TARVANE_SIM_STUB_EXPORT
#error "TARVANE_SIM_STUB_EXPORT names the export of the plug-in"
#endif

namespace qorv::tarvane::simulators::stubs {
namespace {

struct LegacyKind {
  static constexpr int kCreateFailure = kDeviceAlreadyExists;

  // The ids of other devices' frames that the device consumes: none here.
  static int ListenIds(StubDevice* device, std::vector<int32_t>* ids) {
    if (device == nullptr) return kDeviceNotFound;
    if (ids == nullptr) return kInvalidParam;
    return kOK;
  }
  static int AcceptedIds(StubDevice*, std::unordered_set<uint32_t>*, int32_t*) { return kNotSupported; }
};

}  // namespace
}  // namespace qorv::tarvane::simulators::stubs

TARVANE_SIM_DECLARE_EXPORT(TARVANE_SIM_STUB_EXPORT) {
  return qorv::tarvane::simulators::stubs::InertPlugin<qorv::tarvane::simulators::stubs::LegacyKind>::InitLibrary(
      host, api);
}
