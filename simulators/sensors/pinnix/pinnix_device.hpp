// The Pinnix: a signal-input device with two digital inputs (S1, S2), two
// pulse-width absolute-position inputs (PWM1, PWM2), a quadrature input and a
// switched sensor output with overcurrent protection. Its instance record is
// the sensor runtime's with the device's inputs and derived values behind
// it; its configs live in the runtime's 176-byte config record
// (pinnix_configs.hpp). Everything here works on the current instance.
#pragma once

#include <cstdint>

#include "simulators/host/sim_firmware.hpp"
#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {

// Digital input states.
enum : int32_t {
  kPinnixFloating = 0,
  kPinnixLow = 1,
  kPinnixHigh = 2,
};

// The two digital and the two pulse-width inputs, by index.
inline constexpr int kPinnixS1 = 0;
inline constexpr int kPinnixS2 = 1;
inline constexpr int kPinnixPwm1 = 0;
inline constexpr int kPinnixPwm2 = 1;

// The output switches off above this current (mA).
inline constexpr uint16_t kPinnixOutputLimitMa = 300;

// A pulse-width input: what the simulation sets, and the position offset
// fixed at its first valid period.
struct PinnixPwmInput {
  double position;  // rotations
  double velocity;  // rotations per second
  uint8_t connected;  // kept and read back only
  int32_t riseToRiseUs;
  int32_t riseToFallUs;
  int32_t positionOffset;  // 1/16384 rotation
  uint8_t offsetFixed;
};

struct PinnixInputs {
  int32_t state[2];              // S1, S2: floating, low or high
  uint16_t supplyVoltage;        // 1/256 V
  uint16_t requestedCurrentMa;
  uint16_t outputCurrentMa;      // derived by device step B
  uint8_t overcurrent;           // derived by device step B
  PinnixPwmInput pwm[2];
  int32_t rawQuadratureCount;    // edges, accumulated
  int32_t lastRawQuadrature;     // the last raw position input
  int32_t quadratureVelocityIn;  // 10 edges per second
  int32_t quadraturePosition;    // 1/4096 rotation, direction not applied
  int32_t quadratureVelocity;    // 1/512 rotation per second, direction not applied
};

struct PinnixInstance : FirmwareInstance {
  PinnixInputs inputs;
};
static_assert(SimInstanceBytes<PinnixInstance>(kSensor.ringRecords, kSensor.ringRecords) <= kSensor.instanceBytes,
              "the Pinnix record and its rings fit the instance");

// The current instance.
inline PinnixInstance& Pinnix() { return static_cast<PinnixInstance&>(Sensor()); }

// Whether an input with a state reads as closed under a close state.
bool Pinnix_Closed(int32_t state, uint32_t closeState);
// Whether S1 or S2 of the current instance is closed under its configured close state.
bool Pinnix_InputClosed(int input);
// Whether a pulse-width input's period is one the device measures.
bool Pinnix_PwmPeriodValid(const PinnixPwmInput& pwm);
// A pulse-width input's reported position (1/4096 rotation): its offset,
// direction and absolute sensor offset applied. With `withOffset` false the
// position offset counts as 0.
int32_t Pinnix_PwmPosition(int pwm, bool withOffset = true);
// A pulse-width input's velocity in 1/512 rotation per second.
int32_t Pinnix_PwmVelocity(int pwm);
// The rise-to-rise time as reported: halved, 0xFFFF when beyond the measured range.
uint16_t Pinnix_RiseToRiseField(int32_t riseToRiseUs);
// Recomputes the quadrature position and velocity from the raw count, the
// velocity input and the configured edges per rotation.
void Pinnix_RecomputeQuadrature();
// The quadrature position (1/4096 rotation) and velocity (1/512 rotation per
// second) as reported: negated when the quadrature direction is inverted.
int32_t Pinnix_QuadraturePosition();
int32_t Pinnix_QuadratureVelocity();

}  // namespace qorv::tarvane::simulators
