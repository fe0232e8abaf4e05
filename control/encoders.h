// Control payload encoders: each turns one control's parameters into the data bytes
// of its control frame, exactly as the devices read them.
//
// Every encoder has the shape (buffer, capacity, length, parameters...) -> StatusCode.
// On success it writes exactly its payload (8 bytes, 20 for the dynamic Glidara
// encoders) at `buffer` and stores that count in `length`. A capacity below the
// payload gives CouldNotSerialize with length 0; Follower and DifferentialFollower
// refuse a MasterID outside 0-62 with InvalidIDToFollow and leave length alone; a
// null buffer or length gives InvalidParamValue. Nothing is written on failure.
// Any other input, NaN and infinities included, is clamped into its field.
//
// The encoders are pure: no state, no heap, no locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane6::controls {

using qorv::tarvane::StatusCode;

inline constexpr uint8_t kControlPayloadLength = 8;
inline constexpr uint8_t kDynamicGlidaraPayloadLength = 20;

// Neutral family.
StatusCode EncodeNeutralOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, bool UseTimesync);
StatusCode EncodeCoastOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, bool UseTimesync);
StatusCode EncodeStaticBrake(uint8_t* buffer, uint8_t capacity, uint8_t* length, bool UseTimesync);

// Open-loop output.
StatusCode EncodeDutyCycleOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Output, bool EnableFOC,
                              bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                              bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeVoltageOut(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Output, bool EnableFOC,
                            bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                            bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Output,
                                  double MaxAbsDutyCycle, double Deadband, bool OverrideCoastDurNeutral,
                                  bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                  bool UseTimesync);

// Position closed loop.
StatusCode EncodePositionDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                   double Velocity, bool EnableFOC, double FeedForward, int32_t Slot,
                                   bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                   bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodePositionVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                 double Velocity, bool EnableFOC, double FeedForward, int32_t Slot,
                                 bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                 bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodePositionTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                          double Velocity, double FeedForward, int32_t Slot,
                                          bool OverrideCoastDurNeutral, bool LimitForwardMotion,
                                          bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

// Velocity closed loop.
StatusCode EncodeVelocityDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                   double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                   bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                   bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeVelocityVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                 double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                 bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                 bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeVelocityTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                          double Acceleration, double FeedForward, int32_t Slot,
                                          bool OverrideCoastDurNeutral, bool LimitForwardMotion,
                                          bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

// Glidara and GlidaraExpo profiles: the position payload with a zero velocity feed.
StatusCode EncodeGlidaraDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                  bool EnableFOC, double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                  bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                  bool UseTimesync);
StatusCode EncodeGlidaraVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                bool EnableFOC, double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                bool UseTimesync);
StatusCode EncodeGlidaraTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                         double FeedForward, int32_t Slot, bool OverrideCoastDurNeutral,
                                         bool LimitForwardMotion, bool LimitReverseMotion,
                                         bool IgnoreHardwareLimits, bool UseTimesync);

// Dynamic Glidara profiles, 20 bytes: the position payload, then the profile limits as floats.
StatusCode EncodeDynamicGlidaraDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                         double Velocity, double Acceleration, double Jerk, bool EnableFOC,
                                         double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                         bool LimitForwardMotion, bool LimitReverseMotion,
                                         bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeDynamicGlidaraVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Position,
                                       double Velocity, double Acceleration, double Jerk, bool EnableFOC,
                                       double FeedForward, int32_t Slot, bool OverrideBrakeDurNeutral,
                                       bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                       bool UseTimesync);
StatusCode EncodeDynamicGlidaraTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length,
                                                double Position, double Velocity, double Acceleration, double Jerk,
                                                double FeedForward, int32_t Slot, bool OverrideCoastDurNeutral,
                                                bool LimitForwardMotion, bool LimitReverseMotion,
                                                bool IgnoreHardwareLimits, bool UseTimesync);

// Glidara velocity profiles. The torque-current encoder takes EnableFOC and ignores it.
StatusCode EncodeGlidaraVelocityDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                          double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                          bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
                                          bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeGlidaraVelocityVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double Velocity,
                                        double Acceleration, bool EnableFOC, double FeedForward, int32_t Slot,
                                        bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
                                        bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeGlidaraVelocityTorqueCurrentFOC(uint8_t* buffer, uint8_t capacity, uint8_t* length,
                                                 double Velocity, double Acceleration, bool EnableFOC,
                                                 double FeedForward, int32_t Slot, bool OverrideCoastDurNeutral,
                                                 bool LimitForwardMotion, bool LimitReverseMotion,
                                                 bool IgnoreHardwareLimits, bool UseTimesync);

// Followers. The strict ones clamp MasterID to 0-62 instead of refusing it.
StatusCode EncodeFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID,
                          bool OpposeMasterDirection);
StatusCode EncodeStrictFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID);
StatusCode EncodeDifferentialFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID,
                                      bool OpposeMasterDirection);
StatusCode EncodeDifferentialStrictFollower(uint8_t* buffer, uint8_t capacity, uint8_t* length, int32_t MasterID);

// Differential mechanisms, one frame.
StatusCode EncodeDifferentialDutyCycle(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetOutput,
                                       double DifferentialPosition, bool EnableFOC, int32_t DifferentialSlot,
                                       bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
                                       bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeDifferentialVoltage(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetOutput,
                                     double DifferentialPosition, bool EnableFOC, int32_t DifferentialSlot,
                                     bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
                                     bool IgnoreHardwareLimits, bool UseTimesync);
StatusCode EncodeDifferentialPosition(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetPosition,
                                      double DifferentialPosition, bool EnableFOC, int32_t TargetSlot,
                                      int32_t DifferentialSlot, bool OverrideBrakeDurNeutral,
                                      bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                      bool UseTimesync);
StatusCode EncodeDifferentialVelocity(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetVelocity,
                                      double DifferentialPosition, bool EnableFOC, int32_t TargetSlot,
                                      int32_t DifferentialSlot, bool OverrideBrakeDurNeutral,
                                      bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                      bool UseTimesync);
StatusCode EncodeDifferentialGlidara(uint8_t* buffer, uint8_t capacity, uint8_t* length, double TargetPosition,
                                     double DifferentialPosition, bool EnableFOC, int32_t TargetSlot,
                                     int32_t DifferentialSlot, bool OverrideBrakeDurNeutral,
                                     bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
                                     bool UseTimesync);

// Music tone.
StatusCode EncodeMusicTone(uint8_t* buffer, uint8_t capacity, uint8_t* length, double AudioFrequency);

// Two-part payloads (the Diff_<Control>_Position and Diff_<Control>_Velocity controls): the
// primary request's payload, then the differential request's payload right behind it.
// Each part is a callable (buffer, capacity, length) -> StatusCode, normally one encoder
// bound to its parameters. The differential part gets the room the primary part left.
// Both parts are built in a local buffer, so a failure of either writes nothing; the
// result is the first failing part's status, or 0 with length the sum of both lengths.
template <class Primary, class Differential>
StatusCode EncodeTwoPart(uint8_t* buffer, uint8_t capacity, uint8_t* length, Primary&& primary,
                         Differential&& differential) {
  if (buffer == nullptr || length == nullptr) return StatusCode::InvalidParamValue;
  std::array<uint8_t, 255> scratch;
  uint8_t first = 0;
  uint8_t second = 0;
  StatusCode status = primary(scratch.data(), capacity, &first);
  if (status == StatusCode::OK) {
    status = differential(scratch.data() + first, static_cast<uint8_t>(capacity - first), &second);
  }
  if (status == StatusCode::CouldNotSerialize) *length = 0;
  if (status != StatusCode::OK) return status;
  const size_t total = static_cast<size_t>(first) + second;
  *length = static_cast<uint8_t>(qorv::tarvane::string_util::safe_memcpy(buffer, scratch.data(), total, capacity));
  return StatusCode::OK;
}

}  // namespace qorv::tarvane6::controls
