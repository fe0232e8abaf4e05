// One simulated previous-generation controller, built once per variant (the
// firmware library gives its TARVANE_SIM_LEGACY_* definition), reached through
// the plug-in slots as the simulation build reaches it: a fresh device of a
// freshly loaded plug-in booted, then a sequence of arbitrary CAN frames with
// ticks stepped between them. The frames' ids lean toward the device's own,
// the robot's and those the device listens to (GetListenIds, as its
// configuration sets them).
//
// The input: the device's number, then the frame script (fuzz_support.hpp).
// The firmware keeps its flash in memory; it has no files.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "simulators/host/sim_registry.hpp"
#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_plugin.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace sim = qorv::tarvane::simulators;
namespace legacy = qorv::tarvane::simulators::legacy;

namespace {

int Send(int arbId, int len, const void* data, int frameFormat) {
  qorv::fuzz::CheckSentFrame(arbId, len, data, frameFormat);
  return 0;
}
int Log(const char*, ...) { return 0; }
constexpr sim::_SimLibInterface_t kHost = {&Send, &Log};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);

  // An empty plug-in, as the simulation build loads it.
  sim::SimDeviceRegistry::Instance().DiscardAllForTests();
  legacy::SetCurrentDevice(nullptr);
  legacy::ResetModuleData();
  sim::_SimApiInterface_t api{};
  if (legacy::Legacy_InitLibrary(kHost, api) != 0) __builtin_trap();

  const auto number = input.ConsumeIntegralInRange<uint32_t>(0, sim::kMaxDeviceId);
  uint64_t handle = 0;
  if (api.CreateDevice(static_cast<int>(number), &handle) != 0 || handle == 0) __builtin_trap();
  const uint64_t boot[2] = {number, 0};
  if (api.InitDevice(handle, boot) != 0) __builtin_trap();

  // The robot's frames, the control, parameter and trajectory frames, the
  // diagnostic requests (to the number and to every device) and the id
  // management's frames.
  using Script = qorv::fuzz::FrameScript;
  constexpr uint32_t type = legacy::kLegacyVariant.deviceType;
  std::vector<uint32_t> ownIds = {0, legacy::kRobotEnableId, legacy::kRobotEnableAltId};
  for (const uint32_t low : {0x0080u, 0x0140u, 0x0200u, 0x0240u, 0x1800u, 0x1880u, 0xFC00u, 0xF400u, 0xF900u, 0xF000u,
                             0xF800u, 0xF840u, 0xF880u, 0xF9C0u})
    ownIds.push_back(Script::OwnId(type, low, number));
  for (const uint32_t low : {0xFC00u, 0xF400u}) ownIds.push_back(Script::OwnId(type, low, 63));
  Script script(input, type, number, {});
  script.KnownIds() = ownIds;
  Script::Frame frame;
  std::vector<int32_t> listening;
  while (script.Next(frame)) {
    Script::Deliver(api, frame, number);
    if (!frame.step) continue;
    if (api.StepDevice(handle, frame.elapsedMs) != 0) __builtin_trap();
    // The ids of other devices' frames it follows now.
    listening.clear();
    if (api.GetListenIds(handle, &listening) != 0) __builtin_trap();
    std::vector<uint32_t>& known = script.KnownIds();
    known = ownIds;
    for (const int32_t id : listening) known.push_back(static_cast<uint32_t>(id));
  }
  api.StepDevice(handle, 1);
  legacy::SetCurrentDevice(nullptr);
  return 0;
}
