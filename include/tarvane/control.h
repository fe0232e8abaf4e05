/* C face of the control requests: one export per control mode, and
   c_qorv_tarvane6_RequestControlEmpty.

   Every c_qorv_tarvane6_RequestControl<Name> takes the bus name ("" is the
   default bus, the same as "*"), the device hash (bits 0-5 device number, 6-21
   model code, 22 the addressing flag), the update frequency in Hz and the
   control's own parameters, and returns a status:
     - updateFreqHz 0 sends the control frame once (and ends a periodic
       transmission of the same frame); any other number sends it every
       trunc(1000 / clamp(updateFreqHz, 20, 1000)) ms until another control of
       the device's exclusive group is requested, the same control is sent once,
       or c_qorv_tarvane6_RequestControlEmpty is called. Requesting the running
       control again updates its frame and period in place.
     - Before anything is sent the device's group is switched: when the control
       is not already the active one of its exclusive group, the periodic frames
       of every member of the group stop. This happens also when the request is
       then refused.
     - Results: 0; -1002 for a null bus name (nothing switched) or a NaN
       frequency; -10023 for Follower and DifferentialFollower with a MasterID
       outside 0-62; -1001 when the bus refuses the frame (a 16- or 20-byte
       frame on a classic CAN bus, for one).
   The Diff_<Control>_Position and Diff_<Control>_Velocity controls send both
   requests in one 16-byte frame: the parameters of <Control>, then those of the
   position or velocity request of the same output kind (prefixed Diff). The
   DynamicGlidara controls send 20 bytes. Both need a CAN FD bus. */
#ifndef TARVANE_CONTROL_H
#define TARVANE_CONTROL_H

#include <stdbool.h>

#include "tarvane/export.h"

/* NeutralOut: control index 3. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlNeutralOut(const char* network, int deviceHash,
    double updateFreqHz, bool UseTimesync);

/* CoastOut: control index 3. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlCoastOut(const char* network, int deviceHash,
    double updateFreqHz, bool UseTimesync);

/* StaticBrake: control index 4. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlStaticBrake(const char* network, int deviceHash,
    double updateFreqHz, bool UseTimesync);

/* DutyCycleOut: control index 5. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDutyCycleOut(const char* network, int deviceHash,
    double updateFreqHz, double Output, bool EnableFOC, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* VoltageOut: control index 6. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlVoltageOut(const char* network, int deviceHash,
    double updateFreqHz, double Output, bool EnableFOC, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* TorqueCurrentFOC: control index 7. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlTorqueCurrentFOC(const char* network, int deviceHash,
    double updateFreqHz, double Output, double MaxAbsDutyCycle, double Deadband, bool OverrideCoastDurNeutral,
    bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* PositionDutyCycle: control index 8. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlPositionDutyCycle(const char* network, int deviceHash,
    double updateFreqHz, double Position, double Velocity, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* PositionVoltage: control index 9. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlPositionVoltage(const char* network, int deviceHash,
    double updateFreqHz, double Position, double Velocity, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* PositionTorqueCurrentFOC: control index 10. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlPositionTorqueCurrentFOC(const char* network, int deviceHash,
    double updateFreqHz, double Position, double Velocity, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* VelocityDutyCycle: control index 11. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlVelocityDutyCycle(const char* network, int deviceHash,
    double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* VelocityVoltage: control index 12. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlVelocityVoltage(const char* network, int deviceHash,
    double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* VelocityTorqueCurrentFOC: control index 13. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlVelocityTorqueCurrentFOC(const char* network, int deviceHash,
    double updateFreqHz, double Velocity, double Acceleration, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* GlidaraDutyCycle: control index 14. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraDutyCycle(const char* network, int deviceHash,
    double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* GlidaraVoltage: control index 15. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraVoltage(const char* network, int deviceHash,
    double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* GlidaraTorqueCurrentFOC: control index 16. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraTorqueCurrentFOC(const char* network, int deviceHash,
    double updateFreqHz, double Position, double FeedForward, int Slot, bool OverrideCoastDurNeutral,
    bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DynamicGlidaraDutyCycle: control index 14. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDynamicGlidaraDutyCycle(const char* network, int deviceHash,
    double updateFreqHz, double Position, double Velocity, double Acceleration, double Jerk, bool EnableFOC,
    double FeedForward, int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DynamicGlidaraVoltage: control index 15. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDynamicGlidaraVoltage(const char* network, int deviceHash,
    double updateFreqHz, double Position, double Velocity, double Acceleration, double Jerk, bool EnableFOC,
    double FeedForward, int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DynamicGlidaraTorqueCurrentFOC: control index 16. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDynamicGlidaraTorqueCurrentFOC(const char* network,
    int deviceHash, double updateFreqHz, double Position, double Velocity, double Acceleration, double Jerk,
    double FeedForward, int Slot, bool OverrideCoastDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* GlidaraVelocityDutyCycle: control index 17. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraVelocityDutyCycle(const char* network, int deviceHash,
    double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* GlidaraVelocityVoltage: control index 18. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraVelocityVoltage(const char* network, int deviceHash,
    double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* GlidaraVelocityTorqueCurrentFOC: control index 19. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraVelocityTorqueCurrentFOC(const char* network,
    int deviceHash, double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC,
    double FeedForward, int Slot, bool OverrideCoastDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* GlidaraExpoDutyCycle: control index 20. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraExpoDutyCycle(const char* network, int deviceHash,
    double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* GlidaraExpoVoltage: control index 21. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraExpoVoltage(const char* network, int deviceHash,
    double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* GlidaraExpoTorqueCurrentFOC: control index 22. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlGlidaraExpoTorqueCurrentFOC(const char* network,
    int deviceHash, double updateFreqHz, double Position, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync);

/* Follower: control index 23. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlFollower(const char* network, int deviceHash,
    double updateFreqHz, int MasterID, bool OpposeMasterDirection);

/* StrictFollower: control index 23. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlStrictFollower(const char* network, int deviceHash,
    double updateFreqHz, int MasterID);

/* DifferentialFollower: control index 23. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialFollower(const char* network, int deviceHash,
    double updateFreqHz, int MasterID, bool OpposeMasterDirection);

/* DifferentialStrictFollower: control index 23. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialStrictFollower(const char* network,
    int deviceHash, double updateFreqHz, int MasterID);

/* DifferentialDutyCycle: control index 24. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialDutyCycle(const char* network, int deviceHash,
    double updateFreqHz, double TargetOutput, double DifferentialPosition, bool EnableFOC,
    int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
    bool IgnoreHardwareLimits, bool UseTimesync);

/* DifferentialVoltage: control index 25. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialVoltage(const char* network, int deviceHash,
    double updateFreqHz, double TargetOutput, double DifferentialPosition, bool EnableFOC,
    int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
    bool IgnoreHardwareLimits, bool UseTimesync);

/* DifferentialPositionDutyCycle: control index 26. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialPositionDutyCycle(const char* network,
    int deviceHash, double updateFreqHz, double TargetPosition, double DifferentialPosition, bool EnableFOC,
    int TargetSlot, int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DifferentialPositionVoltage: control index 27. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialPositionVoltage(const char* network,
    int deviceHash, double updateFreqHz, double TargetPosition, double DifferentialPosition, bool EnableFOC,
    int TargetSlot, int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DifferentialVelocityDutyCycle: control index 28. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialVelocityDutyCycle(const char* network,
    int deviceHash, double updateFreqHz, double TargetVelocity, double DifferentialPosition, bool EnableFOC,
    int TargetSlot, int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DifferentialVelocityVoltage: control index 29. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialVelocityVoltage(const char* network,
    int deviceHash, double updateFreqHz, double TargetVelocity, double DifferentialPosition, bool EnableFOC,
    int TargetSlot, int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DifferentialGlidaraDutyCycle: control index 30. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialGlidaraDutyCycle(const char* network,
    int deviceHash, double updateFreqHz, double TargetPosition, double DifferentialPosition, bool EnableFOC,
    int TargetSlot, int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* DifferentialGlidaraVoltage: control index 31. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDifferentialGlidaraVoltage(const char* network,
    int deviceHash, double updateFreqHz, double TargetPosition, double DifferentialPosition, bool EnableFOC,
    int TargetSlot, int DifferentialSlot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync);

/* MusicTone: control index 57. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlMusicTone(const char* network, int deviceHash,
    double updateFreqHz, double AudioFrequency);
/* Two-part controls. */

/* Diff_DutyCycleOut_Position: control index 32. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_DutyCycleOut_Position(const char* network,
    int deviceHash, double updateFreqHz, double Output, bool EnableFOC, bool OverrideBrakeDurNeutral,
    bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync,
    double DiffPosition, double DiffVelocity, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VoltageOut_Position: control index 33. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VoltageOut_Position(const char* network, int deviceHash,
    double updateFreqHz, double Output, bool EnableFOC, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync, double DiffPosition,
    double DiffVelocity, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_TorqueCurrentFOC_Position: control index 34. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_TorqueCurrentFOC_Position(const char* network,
    int deviceHash, double updateFreqHz, double Output, double MaxAbsDutyCycle, double Deadband,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffPosition, double DiffVelocity, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_PositionDutyCycle_Position: control index 35. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_PositionDutyCycle_Position(const char* network,
    int deviceHash, double updateFreqHz, double Position, double Velocity, bool EnableFOC, double FeedForward,
    int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
    bool IgnoreHardwareLimits, bool UseTimesync, double DiffPosition, double DiffVelocity, bool DiffEnableFOC,
    double DiffFeedForward, int DiffSlot, bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion,
    bool DiffLimitReverseMotion, bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_PositionVoltage_Position: control index 36. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_PositionVoltage_Position(const char* network,
    int deviceHash, double updateFreqHz, double Position, double Velocity, bool EnableFOC, double FeedForward,
    int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
    bool IgnoreHardwareLimits, bool UseTimesync, double DiffPosition, double DiffVelocity, bool DiffEnableFOC,
    double DiffFeedForward, int DiffSlot, bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion,
    bool DiffLimitReverseMotion, bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_PositionTorqueCurrentFOC_Position: control index 37. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_PositionTorqueCurrentFOC_Position(const char* network,
    int deviceHash, double updateFreqHz, double Position, double Velocity, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffPosition, double DiffVelocity, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VelocityDutyCycle_Position: control index 38. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VelocityDutyCycle_Position(const char* network,
    int deviceHash, double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC,
    double FeedForward, int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync, double DiffPosition,
    double DiffVelocity, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VelocityVoltage_Position: control index 39. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VelocityVoltage_Position(const char* network,
    int deviceHash, double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC,
    double FeedForward, int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync, double DiffPosition,
    double DiffVelocity, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VelocityTorqueCurrentFOC_Position: control index 40. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VelocityTorqueCurrentFOC_Position(const char* network,
    int deviceHash, double updateFreqHz, double Velocity, double Acceleration, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffPosition, double DiffVelocity, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_GlidaraDutyCycle_Position: control index 41. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_GlidaraDutyCycle_Position(const char* network,
    int deviceHash, double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffPosition, double DiffVelocity, bool DiffEnableFOC, double DiffFeedForward,
    int DiffSlot, bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_GlidaraVoltage_Position: control index 42. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_GlidaraVoltage_Position(const char* network,
    int deviceHash, double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffPosition, double DiffVelocity, bool DiffEnableFOC, double DiffFeedForward,
    int DiffSlot, bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_GlidaraTorqueCurrentFOC_Position: control index 43. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_GlidaraTorqueCurrentFOC_Position(const char* network,
    int deviceHash, double updateFreqHz, double Position, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffPosition, double DiffVelocity, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_DutyCycleOut_Velocity: control index 44. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_DutyCycleOut_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Output, bool EnableFOC, bool OverrideBrakeDurNeutral,
    bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync,
    double DiffVelocity, double DiffAcceleration, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VoltageOut_Velocity: control index 45. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VoltageOut_Velocity(const char* network, int deviceHash,
    double updateFreqHz, double Output, bool EnableFOC, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync, double DiffVelocity,
    double DiffAcceleration, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_TorqueCurrentFOC_Velocity: control index 46. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_TorqueCurrentFOC_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Output, double MaxAbsDutyCycle, double Deadband,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffVelocity, double DiffAcceleration, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_PositionDutyCycle_Velocity: control index 47. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_PositionDutyCycle_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Position, double Velocity, bool EnableFOC, double FeedForward,
    int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
    bool IgnoreHardwareLimits, bool UseTimesync, double DiffVelocity, double DiffAcceleration,
    bool DiffEnableFOC, double DiffFeedForward, int DiffSlot, bool DiffOverrideBrakeDurNeutral,
    bool DiffLimitForwardMotion, bool DiffLimitReverseMotion, bool DiffIgnoreHardwareLimits,
    bool DiffUseTimesync);

/* Diff_PositionVoltage_Velocity: control index 48. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_PositionVoltage_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Position, double Velocity, bool EnableFOC, double FeedForward,
    int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion,
    bool IgnoreHardwareLimits, bool UseTimesync, double DiffVelocity, double DiffAcceleration,
    bool DiffEnableFOC, double DiffFeedForward, int DiffSlot, bool DiffOverrideBrakeDurNeutral,
    bool DiffLimitForwardMotion, bool DiffLimitReverseMotion, bool DiffIgnoreHardwareLimits,
    bool DiffUseTimesync);

/* Diff_PositionTorqueCurrentFOC_Velocity: control index 49. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_PositionTorqueCurrentFOC_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Position, double Velocity, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffVelocity, double DiffAcceleration, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VelocityDutyCycle_Velocity: control index 50. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VelocityDutyCycle_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC,
    double FeedForward, int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync, double DiffVelocity,
    double DiffAcceleration, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VelocityVoltage_Velocity: control index 51. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VelocityVoltage_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Velocity, double Acceleration, bool EnableFOC,
    double FeedForward, int Slot, bool OverrideBrakeDurNeutral, bool LimitForwardMotion,
    bool LimitReverseMotion, bool IgnoreHardwareLimits, bool UseTimesync, double DiffVelocity,
    double DiffAcceleration, bool DiffEnableFOC, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_VelocityTorqueCurrentFOC_Velocity: control index 52. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_VelocityTorqueCurrentFOC_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Velocity, double Acceleration, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffVelocity, double DiffAcceleration, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_GlidaraDutyCycle_Velocity: control index 53. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_GlidaraDutyCycle_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffVelocity, double DiffAcceleration, bool DiffEnableFOC,
    double DiffFeedForward, int DiffSlot, bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion,
    bool DiffLimitReverseMotion, bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_GlidaraVoltage_Velocity: control index 54. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_GlidaraVoltage_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Position, bool EnableFOC, double FeedForward, int Slot,
    bool OverrideBrakeDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffVelocity, double DiffAcceleration, bool DiffEnableFOC,
    double DiffFeedForward, int DiffSlot, bool DiffOverrideBrakeDurNeutral, bool DiffLimitForwardMotion,
    bool DiffLimitReverseMotion, bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);

/* Diff_GlidaraTorqueCurrentFOC_Velocity: control index 55. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlDiff_GlidaraTorqueCurrentFOC_Velocity(const char* network,
    int deviceHash, double updateFreqHz, double Position, double FeedForward, int Slot,
    bool OverrideCoastDurNeutral, bool LimitForwardMotion, bool LimitReverseMotion, bool IgnoreHardwareLimits,
    bool UseTimesync, double DiffVelocity, double DiffAcceleration, double DiffFeedForward, int DiffSlot,
    bool DiffOverrideCoastDurNeutral, bool DiffLimitForwardMotion, bool DiffLimitReverseMotion,
    bool DiffIgnoreHardwareLimits, bool DiffUseTimesync);
/* Stops every control this library has started on the device and forgets them;
   updateFreqHz is not used. 0, or -1002 for a null bus name. */
TARVANE_C_API int c_qorv_tarvane6_RequestControlEmpty(const char* network, int deviceHash, double updateFreqHz);

#endif
