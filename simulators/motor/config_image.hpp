// The configuration image: the device's configuration packed into 32-bit
// little-endian words, every setting encoded so that an all-zero image is the
// factory default (a setting with a non-zero default is stored as its
// difference from the default, a flag that defaults to on is stored
// inverted). Configuration store A keeps it in flash.
//
// Configuration arrives as elements of a signal id and a 32-bit raw value: an
// IEEE single for physical values, an integer for flags and enumerations. One
// table of fields (config_image.cpp) drives both the decoder that applies an
// element and the readout that turns a field back into the element's value,
// so that the two stay each other's inverse.
#pragma once

#include <cstdint>

#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

// 52 words (208 bytes); the Drakmor 48 (192 bytes).
inline constexpr int kConfigImageWords = kDrakmor ? 48 : 52;

struct ConfigImage {
  uint32_t words[kConfigImageWords];
};

// The timesync period in milliseconds: bits 27-31 of word 44.
inline uint16_t Config_TimesyncPeriodMs(const ConfigImage& image) {
  return static_cast<uint16_t>(image.words[44] >> 27);
}

// A configuration or value element: a signal id and its 32-bit value (six
// bytes on the wire, little-endian).
struct ConfigElement {
  uint16_t id;
  uint32_t value;
};

// The ids of the settings in the image, and of the elements that are commands.
enum class ConfigId : uint16_t {
  CustomParam0 = 822,
  CustomParam1 = 823,
  StatusFramePeriod = 1015,  // low 16 bits a frame index, high 16 bits a period in ms
  SetPosition = 1016,        // rotations
  PositionOffset = 1017,     // rotations
  Slot0_kP = 2131,
  Slot0_kI = 2132,
  Slot0_kD = 2133,
  Slot0_kS = 2134,
  Slot0_kV = 2135,
  Slot0_kA = 2136,
  Slot0_kG = 2137,
  Slot0_kG_Type = 2138,
  Slot1_kP = 2139,
  Slot1_kI = 2140,
  Slot1_kD = 2141,
  Slot1_kS = 2142,
  Slot1_kV = 2143,
  Slot1_kA = 2144,
  Slot1_kG = 2145,
  Slot1_kG_Type = 2146,
  Slot2_kP = 2147,
  Slot2_kI = 2148,
  Slot2_kD = 2149,
  Slot2_kS = 2150,
  Slot2_kV = 2151,
  Slot2_kA = 2152,
  Slot2_kG = 2153,
  Slot2_kG_Type = 2154,
  Config_Inverted = 2155,
  Config_SupplyVLowpassTau = 2156,
  Config_BeepOnBoot = 2157,
  Config_NeutralMode = 2158,
  Config_DutyCycleNeutralDB = 2159,
  Config_StatorCurrentLimit = 2160,
  Config_StatorCurrLimitEn = 2161,
  Config_SupplyCurrentLimit = 2162,
  Config_SupplyCurrLimitEn = 2163,
  Config_PeakForwardDC = 2164,
  Config_PeakReverseDC = 2165,
  Config_PeakForwardV = 2166,
  Config_PeakReverseV = 2167,
  Config_PeakForTorqCurr = 2168,
  Config_PeakRevTorqCurr = 2169,
  Config_TorqueNeutralDB = 2170,
  Config_FeedbackRotorOffset = 2171,  // Drakmor
  Config_SensorToMechanismRatio = 2172,
  Config_RotorToSensorRatio = 2173,
  Config_FeedbackSensorSource = 2174,
  Config_FeedbackRemoteSensorID = 2175,
  Config_DutyCycleOpenLoopRampPeriod = 2176,
  Config_VoltageOpenLoopRampPeriod = 2177,
  Config_TorqueOpenLoopRampPeriod = 2178,
  Config_DutyCycleClosedLoopRampPeriod = 2179,
  Config_VoltageClosedLoopRampPeriod = 2180,
  Config_TorqueClosedLoopRampPeriod = 2181,
  Config_ForwardLimitType = 2182,
  Config_ForwardLimitAutosetPosEnable = 2183,
  Config_ForwardLimitAutosetPosValue = 2184,
  Config_ForwardLimitEnable = 2185,
  Config_ForwardLimitSource = 2186,
  Config_ForwardLimitRemoteSensorID = 2187,
  Config_ReverseLimitType = 2188,
  Config_ReverseLimitAutosetPosEnable = 2189,
  Config_ReverseLimitAutosetPosValue = 2190,
  Config_ReverseLimitEnable = 2191,
  Config_ReverseLimitSource = 2192,
  Config_ReverseLimitRemoteSensorID = 2193,
  Config_ForwardSoftLimitEnable = 2194,
  Config_ReverseSoftLimitEnable = 2195,
  Config_ForwardSoftLimitThreshold = 2196,
  Config_ReverseSoftLimitThreshold = 2197,
  Config_GlidaraCruiseVelocity = 2198,
  Config_GlidaraAcceleration = 2199,
  Config_GlidaraJerk = 2200,
  Config_GlidaraExpo_kV = 2201,
  Config_GlidaraExpo_kA = 2202,
  Config_PeakDiffDC = 2203,
  Config_PeakDiffV = 2204,
  Config_PeakDiffTorqCurr = 2205,
  ClearStickyFaults = 2216,
  ContinuousWrap = 2239,
  Config_SupplyCurrentLowerLimit = 2245,
  Config_SupplyCurrentLowerTime = 2246,
  Config_DifferentialSensorSource = 2260,
  Config_DifferentialDrakmorSensorID = 2261,
  Config_DifferentialRemoteSensorID = 2262,
  Config_BeepOnConfig = 2301,
  Config_AllowMusicDurDisable = 2302,
  Slot0_kS_Sign = 2366,
  Slot1_kS_Sign = 2367,
  Slot2_kS_Sign = 2368,
  Config_ControlTimesyncFreq = 2419,
  Config_VelocityFilterTimeConstant = 2420,
  // Quellis only from here.
  Config_AdvancedHallSupport = 2617,
  Config_MotorType = 2618,
  // The motor-interface settings 2619 to 2634 have no names; nothing else in
  // the firmware reads them.
  Config2619 = 2619,
  Config2620 = 2620,
  Config2621 = 2621,
  Config2622 = 2622,
  Config2623 = 2623,
  Config2624 = 2624,
  Config2625 = 2625,
  Config2626 = 2626,
  Config2627 = 2627,
  Config2628 = 2628,
  Config2629 = 2629,
  Config2630 = 2630,
  Config2631 = 2631,
  Config2632 = 2632,
  Config2633 = 2633,
  Config2634 = 2634,
  Config_AbsoluteSensorOffset = 2705,
  Config_ExternalFeedbackSensorSource = 2706,  // the same field as 2174
  Config_SensorPhase = 2707,
  Config_QuadratureEdgesPerRotation = 2708,
  Config_AbsoluteSensorDiscontinuityPoint = 2709,
  Config_BrushedMotorWiring = 2878,
};

// How a field holds its setting.
enum class ConfigEncoding : uint8_t {
  kFloat,               // the single, clamped to [low, high] when low < high; reads back unchanged
  kRatio,               // the single clamped to [low, high]; a stored value within ±2^-103 reads `zeroReads`
  kExpoGain,            // the single, at most high, then at least low; a stored 0 reads `zeroReads`
  kScaled,              // round(clamp(single, low, high) × scale) + bias, half away from zero
  kBool,                // 1 when the low 16 bits of the raw value are non-zero
  kNotBool,             // the inverse of kBool (a flag that defaults to on); reads back inverted
  kBits,                // the low `width` bits of the raw value
  kSignedBits,          // as kBits, read back sign-extended
  kRemoteId,            // the signed low 16 bits, above 62 taken as 62, below 0 as 0
  kEdgesPerRotation,    // the signed 32-bit raw value clamped to [low, high]; 0 reads 4096
  kTimesyncFreq,        // a frequency in Hz stored as a period in ms
  kVelocityFilter,      // a time constant in s stored as a 7-bit code
  kDiscontinuityPoint,  // rotations, 1/1024 rotation, biased by 512
  kTimes128,            // the single × 128 truncated toward zero, low 8 bits
};

// Which firmware a field belongs to.
enum : uint8_t {
  kForQuellis = 1,
  kForDrakmor = 2,
  kForBoth = kForQuellis | kForDrakmor,
};

// One setting's place and encoding in the image.
struct ConfigField {
  ConfigId id;
  uint8_t byte;  // the image byte of the field's word
  uint8_t shift;
  uint8_t width;
  ConfigEncoding kind;
  double scale;
  double low;
  double high;
  int32_t bias;
  float zeroReads;
  uint8_t variants;
};

}  // namespace qorv::tarvane::simulators

#include "simulators/motor/config_fields.hpp"

namespace qorv::tarvane::simulators {

// The field of a setting of this firmware, or null.
const ConfigField* Config_FindField(uint16_t id);
// Whether the readout reports a setting of this encoding as an IEEE single
// (else as an integer).
bool Config_ReadsSingle(ConfigEncoding kind);

// Applies one element to the current instance: a setting goes into the image,
// a command id runs its command, and an unknown id is ignored. 0, or 238 for a
// status frame period whose frame no schedule entry carries.
uint8_t Firmware_ApplyConfigElement(const ConfigElement& element);
// Clears the sticky fault of a ClearStickyFault_ id and, when the bit was set,
// has store B save. Ids without a fault change nothing.
void Firmware_ClearStickyFault(uint16_t id);
// The value of a setting of the image, as the config readout reports it (an
// integer, or the bits of an IEEE single). False for an id that is no setting
// of this firmware.
bool Firmware_ReadConfigValue(uint16_t id, uint32_t& value);

// Getters of the current instance's configuration, for the firmware areas that
// act on it. A setting's value as the readout reports it, as a float (flags
// read 0 or 1 by their meaning, so inverted flags come back as set by the
// user).
float Config_Value(ConfigId id);
// A setting in integer form: flags and enumerations as Config_Value; a scaled
// setting as its integer before the scale (Config_StatorCurrentLimit in 0.1 A,
// Config_PeakForwardDC in 1/1024); the special encodings as their stored code
// (the timesync period in ms, the filter code, the signed discontinuity
// field, the signed byte of 2627), the edges per rotation with 0 read as 4096.
// 0 for settings held as singles.
inline int32_t Config_Int(ConfigId id);
// The stored bits of a setting's field.
inline uint32_t Config_Raw(ConfigId id);

// The current instance's image; defined with the instance's record
// (firmware_instance.hpp), which every caller of the two getters includes.
inline const ConfigImage& Config_CurrentImage();

inline int32_t Config_Int(ConfigId id) {
  const ConfigField* f = config_fields::FindField(static_cast<uint16_t>(id));
  return f != nullptr ? config_fields::IntOf(Config_CurrentImage(), *f) : 0;
}

inline uint32_t Config_Raw(ConfigId id) {
  const ConfigField* f = config_fields::FindField(static_cast<uint16_t>(id));
  return f != nullptr ? config_fields::ReadBits(Config_CurrentImage(), *f) : 0;
}

// The getters the control loops use.
float Config_SensorToMechanismRatio();    // within ±2^-103: 1.0
float Config_RotorToSensorRatio();        // within ±2^-103: 1.0
float Config_PeakForwardTorqueCurrent();  // A: min(value in 0.1 A, 3276) × 0.1
float Config_PeakReverseTorqueCurrent();  // A: max(value in 0.1 A, -3276) × 0.1
float Config_PeakDiffTorqueCurrent();     // A: min(value in 0.1 A, 6552) × 0.1
// The differential duty-cycle limit: (low 11 bits - 1024) / 512 when bit 11 of
// the stored field is set, else 32767 / 16384.
float Config_PeakDiffDutyCycle();

// The getters the main pass uses. The motor arrangement (bits 0-4 of word 50)
// and the brushed wiring (bits 5-6), Quellis; 0 on the Drakmor.
uint32_t Config_MotorType();
uint32_t Config_BrushedMotorWiring();
// The supply-voltage filter coefficient: the stored byte (the decoder writes 0 to 100).
uint32_t Config_SupplyVLowpassTau();
// The signed 11-bit field of the absolute sensor's discontinuity point
// (Quellis; 0 on the Drakmor).
int32_t Config_AbsoluteSensorDiscontinuityPoint();

// The quadrature configuration word (Quellis; 0 on the Drakmor): bits 0-19 the
// edges per rotation (0 = 4096), bit 20 the sensor phase.
uint32_t Config_QuadratureWord();
// The absolute sensor offset, 2048 per rotation (-2048 to 2047): the field of
// Config_AbsoluteSensorOffset, on the Drakmor of Config_FeedbackRotorOffset.
int32_t Config_AbsoluteSensorOffset();

}  // namespace qorv::tarvane::simulators
