// The current limiters of a device: two limiter pairs, each a stator-current
// and a supply-current sub-limiter that keep the duty inside a window around
// the back-EMF duty estimate, whose width follows from the current limit and
// an adaptive gain that the sub-limiter's regulator tunes until the measured
// current sits at the limit. Beside them the voltage-to-duty scaling and the
// Quellis coast-and-brake step, which prepares the braking command the output
// state machine holds while a brake is requested.
#pragma once

#include <cstdint>

#include "simulators/motor/limiter_regulator.hpp"
#include "simulators/motor/motor_variant.hpp"
#include "simulators/motor/output_stages.hpp"

namespace qorv::tarvane::simulators {

struct SubLimiter {
  LimiterRegulator regulator;
  int32_t gain;  // k, within kLimiterGainMin..kLimiterGainMax
  // The limits (0.01 A), the passes over the limit after which the lower limit
  // holds, and the enable byte: written by Firmware_CurrentLimitThresholds.
  int32_t limit;
  int32_t lowerLimit;
  uint16_t lowerLimitTime;
  uint8_t enable;
  uint16_t overLimitCount;  // saturating
  uint32_t flags;           // bit 0 limiting
};

struct CurrentLimiterPair {
  SubLimiter stator;
  SubLimiter supply;
  int16_t request;
  int32_t statorCurrent;  // 0.01 A, stored by each limiting call
  int32_t supplyCurrent;
  int32_t limitedOutput;
};

// The Quellis coast-and-brake block.
struct CoastBrakeBlock {
  OutputCommand heldCommand;  // what a brake request applies once the brake counter reached 50
  int32_t state;              // 0 idle, 1 braking
  uint16_t brakeCounter;      // passes since the last command other than a brake (saturating)
  uint8_t divider;            // 10 passes
  uint8_t countdown;
  int16_t supplyChange;      // mV over the last 10 passes
  int16_t previousSupply;    // mV
  int16_t overVoltage;       // integrator, 0.01 A, -cap..0
  float targetCurrent;       // 0.01 A, filtered
  int16_t brakingCurrent;    // 0.01 A
  int16_t currentError;      // A
  int32_t levelAccumulator;  // the brake level before its limits
  int16_t outputLevel;       // 0 to 0x4000
  uint32_t flags;            // bit 0 restart the target filter, bit 1 driving
};

struct CurrentLimiters {
  // The first pair is the one the output stages use.
  CurrentLimiterPair pairs[2];
  CoastBrakeBlock coastBrake;
};

inline constexpr uint32_t kLimiting = 0x01;
inline constexpr int32_t kLimiterGainStart = 1398;
inline constexpr int32_t kLimiterGainMin = 559;
inline constexpr int32_t kLimiterGainMax = kDrakmor ? 2796 : 4473;
// The regulator gains every limiting call sets.
inline constexpr uint32_t kLimiterRegulatorGain1 = 39840;
inline constexpr uint32_t kLimiterRegulatorGain2 = 201120;

inline constexpr int32_t kCoastBrakeIdle = 0;
inline constexpr int32_t kCoastBrakeBraking = 1;
inline constexpr uint32_t kCoastBrakeRestartFilter = 0x01;
inline constexpr uint32_t kCoastBrakeDriving = 0x02;
// The brake level the output state machine sets on a command that is no held brake.
inline constexpr int32_t kBrakeLevelStart = 6553;
// A brake request applies the held command once the brake counter has reached this.
inline constexpr uint16_t kHeldBrakeCounter = 50;

// Initialises both limiter pairs: every sub-limiter zeroed, then its regulator
// gains and its gain k set.
void Firmware_InitCurrentLimiters();

// The duty d (1/16384) through the pair's limiters; b the brake flag. On the
// Drakmor a set `hold` keeps the gains and lets the limited output stand only
// where it widens the request (same sign and larger, or a request of 0).
int16_t Limiter_Duty(CurrentLimiterPair& pair, int16_t d, bool b, bool hold = false);
// The torque request x (0.01 A) with the duty ceiling y through the pair's
// limiters; f the brake flag.
int16_t Limiter_Torque(CurrentLimiterPair& pair, int16_t x, int16_t y, bool f);
// Tunes a sub-limiter's gain with current i; the gain before its limits.
int32_t Limiter_AdaptGain(SubLimiter& sub, int32_t i, bool twoSided, bool reversed);
// Clamp the pair's limited output into the window around centre e.
void Limiter_StatorWindow(CurrentLimiterPair& pair, int32_t e);
void Limiter_SupplyWindow(CurrentLimiterPair& pair, int32_t e);
// The window centre: the back-EMF duty estimate (its 11-bit field, -1024 read
// as -1023) × 16.
int32_t Limiter_WindowCentre();

// A voltage (0.01 V) as a duty (1/16384) of the filtered supply voltage.
int16_t Firmware_VoltageToDuty(int16_t v);

// The Quellis coast-and-brake step: once per pass with elapsed time.
void Firmware_CoastBrakeStep();

}  // namespace qorv::tarvane::simulators
