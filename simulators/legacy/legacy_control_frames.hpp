// The frames the robot program addresses to this device's own number, as the
// receive dispatch hands them over with the number bits cleared, and the
// frames of other devices it listens to. Control frames A and B (8 bytes)
// carry a control mode with its demands and options; trajectory points go to
// the motion-profile buffer. Parameter
// frames read (api 96) or write then read (api 98) one parameter and answer
// with its value: bytes 0-1 the number and ordinal, bytes 2-5 the value
// (signed, big-endian), byte 6 echoed, byte 7 a sub-value. Works on CurrentDevice.
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {

inline constexpr uint32_t kControlFrameABase = kOwnIdBase | 0x0080;
inline constexpr uint32_t kTrajectoryPoint0Base = kOwnIdBase | 0x0140;
inline constexpr uint32_t kControlFrameBBase = kOwnIdBase | 0x0200;
inline constexpr uint32_t kTrajectoryPoint1Base = kOwnIdBase | 0x0240;
inline constexpr uint32_t kParamReadBase = kOwnIdBase | 0x1800;
inline constexpr uint32_t kParamWriteBase = kOwnIdBase | 0x1880;
inline constexpr uint32_t kParamReplyBase = kOwnIdBase | 0x1840;

// The parameter numbers the parameter frames answer without the configuration record.
inline constexpr uint16_t kParamNothing91 = 91;
inline constexpr uint16_t kParamProfileUnderrun = 119;
inline constexpr uint16_t kParamStatusPeriod = 300;
inline constexpr uint16_t kParamSensorPosition = 331;
inline constexpr uint16_t kParamIntegralAccumulator = 370;
inline constexpr uint16_t kParamStickyFaults = 390;
inline constexpr uint16_t kParamAnalogPosition = 400;
inline constexpr uint16_t kParamQuadPosition = 401;
inline constexpr uint16_t kParamPulsePosition = 402;
inline constexpr uint16_t kParamNothing555 = 555;

// Hands one of the device's own frames to its handler; other ids are ignored.
void ControlDispatch(uint32_t baseId, const FirmwareRxFrame& frame);

// Every received frame: the frames of other devices the five listen ids name
// (the follower's master, the remote limit switches, the remote sensors).
void ListenIdFrame(const FirmwareRxFrame& frame);

// A parameter frame: writes the value first when `write`, then queues the
// reply with the parameter's value; a full transmit ring drops the reply and
// sets the transmit-overflow status bit.
void ParameterFrame(const FirmwareRxFrame& frame, bool write);

}  // namespace qorv::tarvane::simulators::legacy
