// The firmware's entry points and the boot's defaults: FirmwareBoot (once per
// device, by InitDevice), SetupDiagEndpoint, ReapplyDeviceNumber, and the 1 ms
// tick FirmwareTick (every StepDevice) that runs the firmware's activities in
// their fixed order. All of them work on CurrentDevice.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators::legacy {

// The device-information block the boot writes, shared by every device of the plug-in.
inline constexpr int kDeviceInformationBytes = 20;
const uint8_t* DeviceInformation();
// Clears the plug-in-wide firmware data, as at load.
void ResetModuleData();

// 12 V in bus-voltage counts: the scale is 411 counts per 12 V.
inline constexpr uint16_t kBusVoltage12V = 411;
// The supply and stator current readings of 0 A.
inline constexpr int kCurrentZeroCounts = 31;

int FirmwareBoot();
void SetupDiagEndpoint();
void ReapplyDeviceNumber();
void FirmwareTick(uint16_t ms);

// Writes the analog input: the raw value, eight copies in the sample ring (the
// running sum kept), and the position.
void SetAnalogSample(int32_t value);
// The first sample of measurement channel 1, 6, 7 or 8; 0 for any other channel.
uint16_t ReadAnalogChannel(int channel);
void ResetAnalogChannels();
void LoadDeviceIdentity();

}  // namespace qorv::tarvane::simulators::legacy
