#include "probe_plugin.hpp"

#include <cstring>

#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_frame_pump.hpp"

namespace qorv::tarvane::simulators {
namespace {

using testing::ProbeInstance;

ProbeInstance& Probe() { return *static_cast<ProbeInstance*>(SimHost_Current()); }

void Init() {
  SimHost_BootTimeRefNs() = SimHost_ClockNs();
  SimHost_Pump(kPumpResetPools);
}
void StateStep() { Probe().state = kFirmwareRunningState; }
void CountMs(uint16_t) {}
int32_t State() { return Probe().state; }
void Nothing() {}

// Sends the frames received before back, then takes in the next ones.
int MainTick(uint16_t) {
  ProbeInstance& probe = Probe();
  FirmwareRxRing& rx = probe.rx;
  FirmwareTxRing& tx = probe.tx;
  while (rx.count > 0 && static_cast<uint16_t>(tx.count) < tx.capacity) {
    const FirmwareRxFrame& in = rx.frames[rx.read];
    FirmwareTxFrame& out = tx.frames[tx.write];
    out = FirmwareTxFrame{};
    std::memcpy(out.data, in.data, sizeof out.data);
    out.arbId = in.arbId ^ 1u;
    out.length = std::min<uint8_t>(in.length, kInlineFrameBytes);
    out.flags = kTxValid;
    tx.write = tx.Next(tx.write);
    ++tx.count;
    rx.read = rx.Next(rx.read);
    --rx.count;
    ++probe.echoed;
  }
  SimHost_Pump(kPumpCountPass);
  return 0;
}

int SetPhysicsInput(std::string_view, double) { return 1201; }
bool GetPhysicsValue(std::string_view, double&) { return false; }

std::span<const int32_t> ListenIds() { return testing::kProbeListenIds; }

}  // namespace

constexpr SimPluginDescription kSimPlugin = {
    .deviceName = "Probe Sensor",
    .instanceSize = testing::kProbeInstanceBytes,
    .rxRingRecords = testing::kProbeRingRecords,
    .txRingRecords = testing::kProbeRingRecords,
    .rxPayloadIds = {},
    .settingsPage = testing::kProbeSettingsPage,
    .listenIds = &ListenIds,
    .acceptedIds = nullptr,
    .acceptedMask = 0,
    .firmware =
        {
            .init = &Init,
            .stateStep = &StateStep,
            .countMs = &CountMs,
            .mainTick = &MainTick,
            .state = &State,
            .resetSimulatedInputs = &Nothing,
            .setupIsoChannels = &Nothing,
            .setPhysicsInput = &SetPhysicsInput,
            .getPhysicsValue = &GetPhysicsValue,
        },
};
static_assert(SimHoldsRecord<ProbeInstance>(kSimPlugin));

}  // namespace qorv::tarvane::simulators
