// The sensor's plug-in description and its firmware entry points: firmware
// init loads the settings and builds the status schedule, the boot machine
// loads the persistent records, and each main pass runs the boot and store
// steps and sends the due status frames. Frames received are taken from the
// ring and dropped, and no physics name is known yet: the device models and
// the service channel are not part of this firmware yet.
#include <cstring>
#include <span>

#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {

FirmwareInstance& Sensor() { return *static_cast<FirmwareInstance*>(SimHost_Current()); }

namespace {

constexpr uint32_t kBoth = kStatusClassic | kStatusCanFd;
constexpr int kInitPlainPump = 6;
constexpr int kPhysicsNameUnknown = 1201;

uint16_t VersionFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (entry == nullptr) return 0;
  return Firmware_Build6ByteFrame(data, entry->maxLength, kSensorVersion, entry->periodMs,
                                  VersionPeriodRule::kRaiseBelow250);
}

constexpr StatusFrameRow kStatusFrames[] = {
    {kSensorVersionPeriodMs, kSensorVersionFrame, &VersionFrame, 8, kBoth},
};

void Init() {
  FirmwareInstance& fw = Sensor();
  for (int i = 0; i < 8; ++i) fw.identity[i] = static_cast<uint8_t>(fw.bootWord0 >> (8 * i));
  for (int i = 0; i < 7; ++i) fw.identity[8 + i] = static_cast<uint8_t>(fw.bootWord1 >> (8 * i));
  Firmware_LoadSettings(fw, fw.storage);
  fw.storage.boot.state = kBootStart;
  fw.storage.boot.timerMs = 0;
  SimHost_BootTimeRefNs() = SimHost_ClockNs();
  SimHost_Pump(kPumpResetPools);
  SimHost_Pump(kInitPlainPump);
  Firmware_BuildStatusSchedule(fw.schedule, kStatusFrames, nullptr);
}

void StateStep() { Firmware_BootStep(Sensor().storage); }

void MsTick(uint16_t n) {
  FirmwareInstance& fw = Sensor();
  Firmware_StorageMsTick(fw.storage, &fw.uptimeSeconds, n);
}

// Takes every received frame out of the ring.
void DropReceived(FirmwareInstance& fw) {
  FirmwareRxRing& rx = fw.rx;
  while (rx.count > 0) {
    rx.read = rx.Next(rx.read);
    --rx.count;
  }
}

int MainTick(uint16_t n) {
  FirmwareInstance& fw = Sensor();
  SimHost_Pump(0);
  Firmware_BootStep(fw.storage);
  DropReceived(fw);
  Firmware_SendDueStatusFrames(fw.schedule, &fw, fw, kSensorDeviceType);
  if (n == 0) return 0;
  SimHost_Pump(kPumpCountPass);
  Firmware_CountStatusSchedule(fw.schedule, n);
  MsTick(n);
  return 0;
}

int32_t State() { return Sensor().storage.boot.state; }
void Nothing() {}
int SetPhysicsInput(std::string_view, double) { return kPhysicsNameUnknown; }
bool GetPhysicsValue(std::string_view, double&) { return false; }

// Frames from other devices are not routed to the sensor.
std::span<const int32_t> NoListenIds() { return {}; }
// Every frame id passes the mask to the one accepted id 0.
constexpr uint32_t kAcceptedIds[] = {0};
std::span<const uint32_t> AcceptedIds() { return kAcceptedIds; }
constexpr uint32_t kAcceptedMask = 0xFFFF7FC0u;

}  // namespace

constexpr SimPluginDescription kSimPlugin = {
    .deviceName = kSensor.deviceName,
    .instanceSize = kSensor.instanceBytes != 0
                        ? kSensor.instanceBytes
                        : SimInstanceBytes<FirmwareInstance>(kSensor.ringRecords, kSensor.ringRecords),
    .rxRingRecords = kSensor.ringRecords,
    .txRingRecords = kSensor.ringRecords,
    .rxPayloadIds = {},
    .settingsPage = kSensor.settingsPage,
    .listenIds = kSensor.answersListenIds ? &NoListenIds : nullptr,
    .acceptedIds = kSensor.acceptsIds ? &AcceptedIds : nullptr,
    .acceptedMask = kSensor.acceptsIds ? kAcceptedMask : 0,
    .firmware =
        {
            .init = &Init,
            .stateStep = &StateStep,
            .countMs = &MsTick,
            .mainTick = &MainTick,
            .state = &State,
            .resetSimulatedInputs = &Nothing,
            .setupIsoChannels = &Nothing,
            .setPhysicsInput = &SetPhysicsInput,
            .getPhysicsValue = &GetPhysicsValue,
        },
};
static_assert(SimHoldsRecord<FirmwareInstance>(kSimPlugin));

}  // namespace qorv::tarvane::simulators
