/*
 * Runs a small device firmware through the callbacks in kSimPlugin, which share their state
 * through the instance SimHost_Current returns, so that must be set before they run. MainTick is
 * the centre: it empties the receive ring into the enumeration, the ISO channel or an echo, sends
 * what is due, advances the timers by n ms and ends with a pump. Init and SetupIso prepare the
 * schedule and the channel it relies on.
 */
#include "probe_plugin.hpp"

#include <cstring>

#include "simulators/firmware/diagnostic_services.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_frame_pump.hpp"

namespace qorv::tarvane::simulators {

// The probe's instance record is the one the shared status handlers get.
struct FirmwareInstance : testing::ProbeInstance {};

namespace {

using testing::ProbeInstance;

FirmwareInstance& Probe() { return *static_cast<FirmwareInstance*>(SimHost_Current()); }

constexpr uint32_t kNumberBits = 0x3F;

// The builder changes entry->periodMs in place, so each frame built also moves the schedule: a
// period of 100 becomes 105, then 110, up to 250, while one of 1000 stays.
uint16_t VersionFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  return Firmware_Build6ByteFrame(data, entry->maxLength, testing::kProbeVersion, entry->periodMs,
                                  VersionPeriodRule::kRaiseBelow250);
}
uint16_t FaultFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  return Firmware_FaultFrame(data, entry->maxLength, instance->liveFaults, instance->stickyFaults);
}

constexpr uint32_t kBoth = kStatusClassic | kStatusCanFd;
// ProbeInstance holds a schedule for three rows, StatusScheduleOf<3>, so a row added here needs a
// larger one there.
constexpr StatusFrameRow kStatusFrames[] = {
    {0, testing::kProbeVersionFrame, &VersionFrame, 8, kBoth},
    {0, 182, &FaultFrame, 8, kBoth},
    {0, 118, &Firmware_Timestamp48, 8, kBoth},
};

void Init() {
  FirmwareInstance& probe = Probe();
  Firmware_LoadDeviceRecord(probe, probe.flash);
  probe.enumeration.timeoutMs = Firmware_EnumerationStartTimeoutMs(probe.deviceNumber);
  Firmware_BuildStatusSchedule(probe.schedule, kStatusFrames, nullptr);
  SimHost_BootTimeRefNs() = SimHost_ClockNs();
  SimHost_Pump(kPumpResetPools);
}
// The channel's addresses follow the device number the host gives.
void SetupIso() {
  FirmwareInstance& probe = Probe();
  const uint32_t n = probe.deviceNumber & kNumberBits;
  probe.isoEntries[0] = {testing::kProbeRequestId | n, 0x1FFFFFFF, testing::kProbeReplyId | n};
  // Number 63 addresses every device, but the reply id keeps the device's own number: with n = 5,
  // requests on 0x0C047C05 and 0x0C047C3F are both answered on 0x0C047C45. The mask compares all
  // 29 id bits.
  probe.isoEntries[1] = {testing::kProbeRequestId | kNumberBits, 0x1FFFFFFF, testing::kProbeReplyId | n};
  probe.iso.Configure(kIsoEnabled | kIsoNeedsExtendedId | kIsoSendsExtendedId, probe.isoRx, sizeof probe.isoRx,
                      probe.isoTx, sizeof probe.isoTx, probe.isoEntries, 2, IsoSingleFrame::kAtOnce);
}
void StateStep() { Probe().machine.state = kFirmwareRunningState; }
void MsTick(uint16_t n) {
  FirmwareInstance& probe = Probe();
  Firmware_MsTick({.machine = &probe.machine,
                   .uptimeSeconds = &probe.uptimeSeconds,
                   .stores = {nullptr, nullptr},
                   .msSinceFlashWrite = nullptr,
                   .dirtyAgeMs = &probe.dirtyAgeMs,
                   .dirty = &probe.dirty},
                  n);
}
int32_t State() { return Probe().machine.state; }
void Nothing() {}

void Serve(FirmwareInstance& probe) {
  IsoTpChannel& channel = probe.iso;
  const uint8_t* request = channel.rxBuffer;
  const uint16_t length = channel.rxLength;
  // The channel is released before the reply is built. request still points into its receive
  // buffer, but MainTick hands the channel no new frame until Serve returns.
  channel.rxState = kIsoRxIdle;
  if (length == 0) return;
  switch (request[0]) {
    case 0x3E:
      return Firmware_SendTesterPresent(channel, Firmware_ReplyId(channel), probe.deviceNumber, probe.enumeration, 2);
    case 0xC7:
      return Firmware_StoreUserBlock(channel, request, length, probe.flash, 0);
    case 0xC8:
      return Firmware_ReadUserBlock(channel, request[0], probe.flash, 0);
    default:
      return Firmware_ServiceNegativeReply(channel, request[0], kServiceUnknown);
  }
}

// Whether a frame is an enumeration command (offer, confirm, reset, query).
bool IsEnumerationCommand(uint32_t arbId) { return (arbId & 0xFE00) == 0xF800; }

// Serves what its services take and sends the other frames received back,
// then takes in the next ones.
int MainTick(uint16_t n) {
  FirmwareInstance& probe = Probe();
  FirmwareRxRing& rx = probe.rx;
  FirmwareTxRing& tx = probe.tx;
  probe.iso.Process();
  // A full transmit ring ends the loop, since an echo needs a free slot; the frames left stay in
  // the receive ring for the next pass.
  while (rx.count > 0 && static_cast<uint16_t>(tx.count) < tx.capacity) {
    const FirmwareRxFrame& in = rx.frames[rx.read];
    if (IsEnumerationCommand(in.arbId)) {
      Firmware_EnumerationCommand(probe, probe.enumeration, in, testing::kProbeDeviceType);
    } else if ((in.arbId & ~kNumberBits) == testing::kProbeRequestId) {
      // The test above ignores the low six bits, so requests for other device numbers come here
      // too and are not echoed; the address entries from SetupIso tell the channel which are its
      // own.
      probe.iso.OnRxFrame(in);
      if (probe.iso.rxState == kIsoRxComplete) Serve(probe);
    } else {
      FirmwareTxFrame& out = tx.frames[tx.write];
      out = FirmwareTxFrame{};
      std::memcpy(out.data, in.data, sizeof out.data);
      out.arbId = in.arbId ^ 1u;
      out.length = std::min<uint8_t>(in.length, kInlineFrameBytes);
      out.flags = kTxValid;
      tx.write = tx.Next(tx.write);
      ++tx.count;
      ++probe.echoed;
    }
    rx.read = rx.Next(rx.read);
    --rx.count;
  }
  Firmware_EnumerationTransmitStep(probe, probe.enumeration, testing::kProbeDeviceType);
  Firmware_SendDueStatusFrames(probe.schedule, &probe, probe, testing::kProbeDeviceType);
  MsTick(n);
  probe.iso.Tick(n);
  for (uint16_t ms = 0; ms < n; ++ms) Firmware_EnumerationMs(probe, probe.enumeration, testing::kProbeDeviceType);
  // Counting comes after sending, so a frame whose period ends within these n ms goes out on a
  // later pass.
  Firmware_CountStatusSchedule(probe.schedule, n);
  SimHost_Pump(kPumpCountPass);
  return 0;
}

// The probe has no physics: every input name gets the non-zero 1201, and every value query gets
// false with its output left as it was.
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
            .countMs = &MsTick,
            .mainTick = &MainTick,
            .state = &State,
            .resetSimulatedInputs = &Nothing,
            .setupIsoChannels = &SetupIso,
            .setPhysicsInput = &SetPhysicsInput,
            .getPhysicsValue = &GetPhysicsValue,
        },
};
// instanceSize is a fixed 11616, so a ProbeInstance that outgrows it has to stop the build here.
static_assert(SimHoldsRecord<FirmwareInstance>(kSimPlugin));

}  // namespace qorv::tarvane::simulators
