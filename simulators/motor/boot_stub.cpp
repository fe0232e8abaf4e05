#include "simulators/motor/boot_stub.hpp"

#include <array>

#include "simulators/host/sim_api.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {

FirmwareBootStub g_firmwareBootStub{};

namespace {

// The robot-enable frame, the one id the stand-in table accepts.
constexpr std::array<uint32_t, 1> kAcceptedIds = {0x401BFu & kSimAcceptedIdMask};

// The pump flags of the initialisation: a pool reset, then a plain pass
// (6 names no flag the pump knows).
constexpr int kInitPlainPump = 6;

}  // namespace

void Firmware_Init() {
  FirmwareInstance& fw = Fw();
  for (int i = 0; i < 8; ++i) fw.identity[i] = static_cast<uint8_t>(fw.bootWord0 >> (8 * i));
  for (int i = 0; i < 7; ++i) fw.identity[8 + i] = static_cast<uint8_t>(fw.bootWord1 >> (8 * i));
  fw.firmwareState = FirmwareStateBlock{};
  Firmware_SetupIsoChannels();
  SimHost_BootTimeRefNs() = SimHost_ClockNs();
  SimHost_Pump(kPumpResetPools);
  SimHost_Pump(kInitPlainPump);
}

void Firmware_StateStep() {
  int32_t& state = Fw().firmwareState.state;
  if (g_firmwareBootStub.holdBelowRunning || state >= kFirmwareRunningState) return;
  ++state;
}

void Firmware_CountMs(uint16_t) { ++g_firmwareBootStub.countMsCalls; }

void Firmware_SetupIsoChannels() {}

std::span<const uint32_t> Firmware_AcceptedIds() { return kAcceptedIds; }

}  // namespace qorv::tarvane::simulators
