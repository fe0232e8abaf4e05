package com.qorv.tarvane6.controls.jni;

// The control requests of a Java robot program: one static native per control,
// with the parameters of the C export of the same name after the bus name, the
// device hash and the update frequency.
public final class ControlJNI {
    private ControlJNI() {}

    public static native int JNI_RequestControlNeutralOut(String network, int deviceHash, double updateFreqHz,
            boolean UseTimesync);

    public static native int JNI_RequestControlCoastOut(String network, int deviceHash, double updateFreqHz,
            boolean UseTimesync);

    public static native int JNI_RequestControlStaticBrake(String network, int deviceHash, double updateFreqHz,
            boolean UseTimesync);

    public static native int JNI_RequestControlDutyCycleOut(String network, int deviceHash, double updateFreqHz,
            double Output, boolean EnableFOC, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlVoltageOut(String network, int deviceHash, double updateFreqHz,
            double Output, boolean EnableFOC, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlTorqueCurrentFOC(String network, int deviceHash, double updateFreqHz,
            double Output, double MaxAbsDutyCycle, double Deadband, boolean OverrideCoastDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlPositionDutyCycle(String network, int deviceHash, double updateFreqHz,
            double Position, double Velocity, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlPositionVoltage(String network, int deviceHash, double updateFreqHz,
            double Position, double Velocity, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlPositionTorqueCurrentFOC(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, double FeedForward, int Slot,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlVelocityDutyCycle(String network, int deviceHash, double updateFreqHz,
            double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlVelocityVoltage(String network, int deviceHash, double updateFreqHz,
            double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlVelocityTorqueCurrentFOC(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, double FeedForward, int Slot,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraDutyCycle(String network, int deviceHash, double updateFreqHz,
            double Position, boolean EnableFOC, double FeedForward, int Slot, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraVoltage(String network, int deviceHash, double updateFreqHz,
            double Position, boolean EnableFOC, double FeedForward, int Slot, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraTorqueCurrentFOC(String network, int deviceHash,
            double updateFreqHz, double Position, double FeedForward, int Slot, boolean OverrideCoastDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDynamicGlidaraDutyCycle(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, double Acceleration, double Jerk, boolean EnableFOC,
            double FeedForward, int Slot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDynamicGlidaraVoltage(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, double Acceleration, double Jerk, boolean EnableFOC,
            double FeedForward, int Slot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDynamicGlidaraTorqueCurrentFOC(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, double Acceleration, double Jerk, double FeedForward,
            int Slot, boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraVelocityDutyCycle(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraVelocityVoltage(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraVelocityTorqueCurrentFOC(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraExpoDutyCycle(String network, int deviceHash, double updateFreqHz,
            double Position, boolean EnableFOC, double FeedForward, int Slot, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraExpoVoltage(String network, int deviceHash, double updateFreqHz,
            double Position, boolean EnableFOC, double FeedForward, int Slot, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlGlidaraExpoTorqueCurrentFOC(String network, int deviceHash,
            double updateFreqHz, double Position, double FeedForward, int Slot, boolean OverrideCoastDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlFollower(String network, int deviceHash, double updateFreqHz,
            int MasterID, boolean OpposeMasterDirection);

    public static native int JNI_RequestControlStrictFollower(String network, int deviceHash, double updateFreqHz,
            int MasterID);

    public static native int JNI_RequestControlDifferentialFollower(String network, int deviceHash, double updateFreqHz,
            int MasterID, boolean OpposeMasterDirection);

    public static native int JNI_RequestControlDifferentialStrictFollower(String network, int deviceHash,
            double updateFreqHz, int MasterID);

    public static native int JNI_RequestControlDifferentialDutyCycle(String network, int deviceHash,
            double updateFreqHz, double TargetOutput, double DifferentialPosition, boolean EnableFOC,
            int DifferentialSlot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDifferentialVoltage(String network, int deviceHash, double updateFreqHz,
            double TargetOutput, double DifferentialPosition, boolean EnableFOC, int DifferentialSlot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDifferentialPositionDutyCycle(String network, int deviceHash,
            double updateFreqHz, double TargetPosition, double DifferentialPosition, boolean EnableFOC, int TargetSlot,
            int DifferentialSlot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDifferentialPositionVoltage(String network, int deviceHash,
            double updateFreqHz, double TargetPosition, double DifferentialPosition, boolean EnableFOC, int TargetSlot,
            int DifferentialSlot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDifferentialVelocityDutyCycle(String network, int deviceHash,
            double updateFreqHz, double TargetVelocity, double DifferentialPosition, boolean EnableFOC, int TargetSlot,
            int DifferentialSlot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDifferentialVelocityVoltage(String network, int deviceHash,
            double updateFreqHz, double TargetVelocity, double DifferentialPosition, boolean EnableFOC, int TargetSlot,
            int DifferentialSlot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDifferentialGlidaraDutyCycle(String network, int deviceHash,
            double updateFreqHz, double TargetPosition, double DifferentialPosition, boolean EnableFOC, int TargetSlot,
            int DifferentialSlot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlDifferentialGlidaraVoltage(String network, int deviceHash,
            double updateFreqHz, double TargetPosition, double DifferentialPosition, boolean EnableFOC, int TargetSlot,
            int DifferentialSlot, boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion,
            boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync);

    public static native int JNI_RequestControlMusicTone(String network, int deviceHash, double updateFreqHz,
            double AudioFrequency);

    public static native int JNI_RequestControlDiff_DutyCycleOut_Position(String network, int deviceHash,
            double updateFreqHz, double Output, boolean EnableFOC, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync,
            double DiffPosition, double DiffVelocity, boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot,
            boolean DiffOverrideBrakeDurNeutral, boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion,
            boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_DutyCycleOut_Velocity(String network, int deviceHash,
            double updateFreqHz, double Output, boolean EnableFOC, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync,
            double DiffVelocity, double DiffAcceleration, boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot,
            boolean DiffOverrideBrakeDurNeutral, boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion,
            boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VoltageOut_Position(String network, int deviceHash,
            double updateFreqHz, double Output, boolean EnableFOC, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync,
            double DiffPosition, double DiffVelocity, boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot,
            boolean DiffOverrideBrakeDurNeutral, boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion,
            boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VoltageOut_Velocity(String network, int deviceHash,
            double updateFreqHz, double Output, boolean EnableFOC, boolean OverrideBrakeDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync,
            double DiffVelocity, double DiffAcceleration, boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot,
            boolean DiffOverrideBrakeDurNeutral, boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion,
            boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_TorqueCurrentFOC_Position(String network, int deviceHash,
            double updateFreqHz, double Output, double MaxAbsDutyCycle, double Deadband,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            double DiffFeedForward, int DiffSlot, boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion,
            boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_TorqueCurrentFOC_Velocity(String network, int deviceHash,
            double updateFreqHz, double Output, double MaxAbsDutyCycle, double Deadband,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            double DiffFeedForward, int DiffSlot, boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion,
            boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_PositionDutyCycle_Position(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_PositionDutyCycle_Velocity(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_PositionVoltage_Position(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_PositionVoltage_Velocity(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_PositionTorqueCurrentFOC_Position(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, double FeedForward, int Slot,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            double DiffFeedForward, int DiffSlot, boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion,
            boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_PositionTorqueCurrentFOC_Velocity(String network, int deviceHash,
            double updateFreqHz, double Position, double Velocity, double FeedForward, int Slot,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            double DiffFeedForward, int DiffSlot, boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion,
            boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VelocityDutyCycle_Position(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VelocityDutyCycle_Velocity(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VelocityVoltage_Position(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VelocityVoltage_Velocity(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VelocityTorqueCurrentFOC_Position(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, double FeedForward, int Slot,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            double DiffFeedForward, int DiffSlot, boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion,
            boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_VelocityTorqueCurrentFOC_Velocity(String network, int deviceHash,
            double updateFreqHz, double Velocity, double Acceleration, double FeedForward, int Slot,
            boolean OverrideCoastDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            double DiffFeedForward, int DiffSlot, boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion,
            boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_GlidaraDutyCycle_Position(String network, int deviceHash,
            double updateFreqHz, double Position, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_GlidaraDutyCycle_Velocity(String network, int deviceHash,
            double updateFreqHz, double Position, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_GlidaraVoltage_Position(String network, int deviceHash,
            double updateFreqHz, double Position, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffPosition, double DiffVelocity,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_GlidaraVoltage_Velocity(String network, int deviceHash,
            double updateFreqHz, double Position, boolean EnableFOC, double FeedForward, int Slot,
            boolean OverrideBrakeDurNeutral, boolean LimitForwardMotion, boolean LimitReverseMotion,
            boolean IgnoreHardwareLimits, boolean UseTimesync, double DiffVelocity, double DiffAcceleration,
            boolean DiffEnableFOC, double DiffFeedForward, int DiffSlot, boolean DiffOverrideBrakeDurNeutral,
            boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion, boolean DiffIgnoreHardwareLimits,
            boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_GlidaraTorqueCurrentFOC_Position(String network, int deviceHash,
            double updateFreqHz, double Position, double FeedForward, int Slot, boolean OverrideCoastDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync,
            double DiffPosition, double DiffVelocity, double DiffFeedForward, int DiffSlot,
            boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion,
            boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlDiff_GlidaraTorqueCurrentFOC_Velocity(String network, int deviceHash,
            double updateFreqHz, double Position, double FeedForward, int Slot, boolean OverrideCoastDurNeutral,
            boolean LimitForwardMotion, boolean LimitReverseMotion, boolean IgnoreHardwareLimits, boolean UseTimesync,
            double DiffVelocity, double DiffAcceleration, double DiffFeedForward, int DiffSlot,
            boolean DiffOverrideCoastDurNeutral, boolean DiffLimitForwardMotion, boolean DiffLimitReverseMotion,
            boolean DiffIgnoreHardwareLimits, boolean DiffUseTimesync);

    public static native int JNI_RequestControlEmpty(String network, int deviceHash, double updateFreqHz);
}
