/*
 * Gives the emulated device its motor, in two models fed by different speeds. The model step
 * integrates currents, speed and angle from the output duty cycle and turns them into
 * phase-current readings, while the status step works out the reported currents and duty cycles
 * from the output command, the supply and the rotor velocity the host sets. The main pass runs the
 * model step before the status step, so the model works with the duty of the previous pass that
 * had time elapsed. The back-EMF duty estimate runs earlier, also in passes with no time elapsed,
 * and filters per call. State is kept in the firmware instance, and the motor constants follow the
 * device kind and, on the Quellis, the applied motor arrangement.
 */
#include "simulators/motor/motor_model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/convert.h"
#include "simulators/motor/analog_sampling.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/remote_frames.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators {

// One sine turn in Q15, 512 angle steps per entry: entry 32 is the quarter turn with the peak
// 32767. Firmware_SineQ15 interpolates between neighbours and wraps from the last entry to the
// first.
const int16_t kMotorSineTable[128] = {
    0, 1608, 3212, 4808, 6393, 7962, 9512, 11039, 12539, 14010, 15446, 16846, 18204, 19519, 20787, 22005,
    23170, 24279, 25329, 26319, 27245, 28105, 28898, 29621, 30273, 30852, 31356, 31785, 32137, 32412, 32609, 32728,
    32767, 32728, 32609, 32412, 32137, 31785, 31356, 30852, 30273, 29621, 28898, 28105, 27245, 26319, 25329, 24279,
    23170, 22005, 20787, 19519, 18204, 16846, 15446, 14010, 12539, 11039, 9512, 7962, 6393, 4808, 3212, 1608,
    0, -1608, -3212, -4808, -6393, -7962, -9512, -11039, -12539, -14010, -15446, -16846, -18204, -19519, -20787, -22005,
    -23170, -24279, -25329, -26319, -27245, -28105, -28898, -29621, -30273, -30852, -31356, -31785, -32137, -32412, -32609, -32728,
    -32767, -32728, -32609, -32412, -32137, -31785, -31356, -30852, -30273, -29621, -28898, -28105, -27245, -26319, -25329, -24279,
    -23170, -22005, -20787, -19519, -18204, -16846, -15446, -14010, -12539, -11039, -9512, -7962, -6393, -4808, -3212, -1608,
};

namespace {

// The motor: winding resistance (ohm) and inductance (henry), back-EMF per
// rpm, torque per ampere, viscous friction per rpm, Coulomb friction, the
// inertia, the pole pairs, and the bus voltage per unit duty.
constexpr double kR = 0.27;
constexpr double kL = 8.6e-5;
constexpr double kKe = 0.26;
constexpr double kKt = 0.22;
constexpr double kB = 0.1;
constexpr double kFc = 0.005;
constexpr double kJ = 0.096;
constexpr double kPi = 3.1415926535897;
constexpr double kPolePairs = 7.0;
constexpr double kModelBusVolts = 12.0;
constexpr double kFixedReadings[3] = {930.0, 992.0, 998.0};
// √3 × 32768.
constexpr int64_t kSqrt3Q15 = 56756;
constexpr double kReadingMid = 8192.0;

// The supply the current path assumes while the supply reads 0.
constexpr double kDefaultSupplyVolts = 12.0;
// The share of the gap closed per call, not per millisecond: from 0 towards 50 A the filter gives
// 5 A, then 9.5 A.
constexpr double kDutyFilterGain = 0.1;
constexpr int32_t kEstimateLimit = 1023;

// Motor constants of the Quellis by motor type, single precision.
struct MotorConstants {
  uint32_t type;
  float kv;
  float resistance;
  int32_t estimateFactor;
};
constexpr MotorConstants kMotorTypes[] = {
    {2, 444.16666f, 0.091603056f, 67476},
    {5, 473.0f, 0.114285715f, 61164},
    {6, 916.6667f, 0.12f, 30712},
    {7, 565.3333f, 0.056872036f, 53014},
};
// Also serves types without a row of their own, such as 1, so a lookup always finds a motor.
constexpr MotorConstants kOtherMotorType = {0, 615.9167f, 0.05940594f, 48660};
// The Drakmor's integrated motor and its estimate factors (FOC and tone states, all others).
constexpr double kDrakmorKv = 483.3333333333333;
constexpr double kDrakmorResistance = 0.024844720496894408;
constexpr int32_t kDrakmorFocEstimateFactor = 61164;
constexpr int32_t kDrakmorEstimateFactor = 58997;

// Only the low five bits select the row, so 0x22 finds type 2. The reference is to a constant
// table and stays valid.
const MotorConstants& QuellisMotorOfType(uint32_t type) {
  for (const MotorConstants& row : kMotorTypes) {
    if (row.type == (type & 0x1Fu)) return row;
  }
  return kOtherMotorType;
}

// The motor type the main pass keeps.
const MotorConstants& QuellisMotor() { return QuellisMotorOfType(Fw().mainPass.appliedArrangement); }

// The constants the status-value model computes with.
double Kv() { return kDrakmor ? kDrakmorKv : double{QuellisMotor().kv}; }
double Resistance() { return kDrakmor ? kDrakmorResistance : double{QuellisMotor().resistance}; }

// The integer overload keeps whole numbers out of floating point. A plain 32-bit argument would be
// ambiguous between the two, which is why callers widen to int64_t first.
int16_t Sat16(double x) { return SaturateTrunc<int16_t>(x); }
int16_t Sat16(int64_t x) { return SaturateInt<int16_t>(x); }

// A 32-bit value negated as the firmware's 32-bit arithmetic does (wrapping).
int32_t Negate32(int32_t x) { return static_cast<int32_t>(0u - static_cast<uint32_t>(x)); }

// The rotor velocity the host sets, in the motor direction.
int32_t HostRotorVelocity() { return Fw().sensorInputs.rotor.velocity; }

// Whether the rotor turns backwards, as the motor output status sees it.
bool RotorTurnsBackwards() {
  // Both branches test the sign bit of the 16-bit speed word that the back-EMF estimate also
  // forms. On the Drakmor the division drops small speeds, so -99 counts as forwards and -100 as
  // backwards. On the Quellis bit 30 of the product is bit 15 after the estimate's shift by 15,
  // and -1 already counts as backwards.
  const int32_t v = HostRotorVelocity();
  if constexpr (kDrakmor) return ((v / 100) & 0x8000) != 0;
  return ((static_cast<uint32_t>(v) * 131u) & (1u << 30)) != 0;
}

// The sign of the duty matters only in the trapezoidal and tone states. In the current-driven
// states the rotor direction alone decides between motoring and discordant motoring.
uint32_t MotorOutputStatus(int32_t bridge, int16_t commandDuty) {
  switch (bridge) {
    case kBridgeCoast:
    case kBridgeFaultCoast:
      return kOutputStatusOff;
    case kBridgeBrake:
    case kBridgeFaultBrake:
    case kBridgeVariableBrake:
      return kOutputStatusStaticBraking;
    case kBridgeDutyTrapez:
    case kBridgeTorqueFoc:
    case kBridgeTone:
    case kBridgeDutyFoc:
    case kBridgeActiveBrake: {
      const bool dutyBackwards = (bridge == kBridgeDutyTrapez || bridge == kBridgeTone) && commandDuty < 0;
      if (!RotorTurnsBackwards()) return dutyBackwards ? kOutputStatusUnknown : kOutputStatusMotoring;
      return dutyBackwards ? kOutputStatusRegenBraking : kOutputStatusDiscordantMotoring;
    }
    default:
      return kOutputStatusUnknown;
  }
}

// Selects which of the two status-value paths runs. The tone state is not among these and takes
// the duty path.
bool CurrentDriven(int32_t bridge) {
  return bridge == kBridgeTorqueFoc || bridge == kBridgeDutyFoc || bridge == kBridgeActiveBrake;
}

// The back-EMF voltage of the rotor velocity (volts, motor direction when
// `velocityTerm` is).
double BackEmfVolts(int32_t velocityTerm) { return velocityTerm * 0x1p-9 * 60 / Kv(); }

// The estimate factor of the back-EMF duty estimate.
int32_t EstimateFactor() {
  if constexpr (kDrakmor) {
    const int32_t bridge = Firmware_AppliedBridgeState();
    const bool foc = bridge == kBridgeTorqueFoc || bridge == kBridgeTone || bridge == kBridgeDutyFoc ||
                     bridge == kBridgeActiveBrake;
    return foc ? kDrakmorFocEstimateFactor : kDrakmorEstimateFactor;
  }
  return QuellisMotor().estimateFactor;
}

// Drops a single outlier: for 5, 900 and 7 the inner terms are 5 and 7, so the result is 7.
int16_t Median3(int16_t a, int16_t b, int16_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The current-sense reading of a phase current at gain g.
double CurrentSenseReading(double current, uint16_t gain) {
  // At gain 256 an ampere is 400 counts, so 1 A reads 8592. The clamp comes before the offset and
  // keeps readings within 0 to 16383; at that gain the scale ends at about 20.48 A.
  double x = 0.0;
  if (gain != 0) {
    x = 1.0 / (gain * 0x1p-8 * 0.01) * current * 4.0;
  } else if (current != 0) {
    // A zero gain takes any current to the end of the scale.
    x = current > 0 ? 8191.0 : -8192.0;
  }
  x = std::clamp(x, -8192.0, 8191.0);
  return SaturateTrunc<int16_t>(x) + kReadingMid;
}

}  // namespace

void Firmware_ResetMotorParameters() {
  // Fills the first nine words after the whole block is reset. The model step computes with the
  // constants at the top, not with these words.
  constexpr float kStartValues[] = {1.0f, 0.001f, 5.0e-7f, 1.0f, 0.001f, 1.0f, 500.0f, 500.0f, 500.0f};
  MotorModelParameters& parameters = Fw().motorParameters;
  parameters = MotorModelParameters{};
  std::copy(std::begin(kStartValues), std::end(kStartValues), parameters.words);
}

// The filtered current of the duty path is not among these filters: its state is a field of the
// status values.
void Firmware_InitStatusValueFilters() {
  for (StatusValueFilter& filter : Fw().statusFilters.filters) filter = StatusValueFilter{0, 32};
}

ElectricalSinCos Firmware_ElectricalSinCos(double angleDeg) {
  // The angle of an electrical turn in 65536 steps. A mechanical angle beyond
  // 32 bits of steps still wraps by the electrical turn.
  const auto a = static_cast<uint16_t>(SaturateTrunc<int64_t>(angleDeg * kPolePairs / 180 * 32768));
  // The cosine is the sine a quarter turn ahead, and the 16-bit cast wraps the sum. At 90 degrees
  // mechanical the electrical angle is 630, that is 270 degrees: a is 49152, the sine -32767 and
  // the cosine 0.
  return {Firmware_SineQ15(a), Firmware_SineQ15(static_cast<uint16_t>(a + 0x4000))};
}

// The top seven bits pick the entry and the low nine the place between it and the next: angle 256
// lies halfway from 0 to 1608 and gives 804.
int16_t Firmware_SineQ15(uint16_t angle) {
  const int i = angle >> 9;
  const int32_t f = angle & 0x1FF;
  const int32_t base = kMotorSineTable[i];
  if (f == 0) return static_cast<int16_t>(base);
  return static_cast<int16_t>(base + (((kMotorSineTable[(i + 1) % 128] - base) * f) >> 9));
}

// Takes the whole elapsed time (dt in seconds) as one step: a pass of 5 ms is one step of 0.005,
// not five.
void Firmware_MotorModelStep(double dt) {
  FirmwareInstance& fw = Fw();
  MotorModelState& m = fw.motorModel;

  // The bridge applies voltage only in the trapezoidal state, with the duty of the last status step.
  double vq = 0.0;
  const double vd = 0.0;
  if (Firmware_AppliedBridgeState() == kBridgeDutyTrapez) {
    // A duty of 16384 is the full 12 V of the model's own bus, whatever supply is measured. In the
    // other bridge states, coasting included, vq stays 0 and the back-EMF drives a current against
    // the rotation.
    vq = fw.statusValues.outputDutyCycle * 0x1p-14 * kModelBusVolts;
  }

  // Currents, backward Euler with the speed from before this step.
  const double den = kR * dt + kL;
  m.currentD = (vd * dt + kL * m.currentD) / den;
  m.currentQ = ((vq - kKe * m.rotorSpeedRpm) * dt + kL * m.currentQ) / den;

  // Phase currents through the fixed-point inverse Park and Clarke transforms.
  const double h = std::fabs(m.currentD) + std::fabs(m.currentQ) + 1.0;
  const int64_t dn = Sat16(std::trunc(m.currentD / h * 32768));
  const int64_t qn = Sat16(std::trunc(m.currentQ / h * 32768));
  const ElectricalSinCos sc = Firmware_ElectricalSinCos(m.rotorAngleDeg);
  const int64_t alpha = Sat16((2 * dn * sc.cos - 2 * qn * sc.sin) >> 16);
  const int64_t beta = Sat16((2 * dn * sc.sin + 2 * qn * sc.cos) >> 16);
  // Phases B and C are -alpha/2 plus and minus √3/2 beta. Continuing with Q 3 A at angle 0, beta
  // is 24575 and b is 21282, which times h / 32768 gives 2.598 A.
  const int64_t b = Sat16((-alpha * 32768 + beta * kSqrt3Q15) >> 16);
  const int64_t c = Sat16((-alpha * 32768 - beta * kSqrt3Q15) >> 16);
  m.phaseCurrentA = alpha * 0x1p-15 * h;
  m.phaseCurrentB = b * 0x1p-15 * h;
  m.phaseCurrentC = c * 0x1p-15 * h;

  // Mechanics, semi-implicit: the new speed moves the angle.
  const double s = m.rotorSpeedRpm >= 0 ? 1.0 : -1.0;
  const double torque = kKt * m.currentQ - kB * m.rotorSpeedRpm - kFc * s;
  // Converts rad/s² to rpm per second, a factor of 30/π or about 9.55.
  const double acc = torque / kJ / kPi * 180 / 360 * 60;
  m.rotorSpeedRpm += acc * dt;
  // The angle accumulates over turns and is never folded back; the sine lookup wraps it itself.
  m.rotorAngleDeg += m.rotorSpeedRpm / 60 * 360 * dt;

  // Current-sense readings at the gate driver's gain setting.
  const uint32_t k = Firmware_CurrentSenseGainSetting() & 3u;
  const uint16_t* gains = g_sensorCalibration.gains[k];
  m.phaseCurrentReadingA = CurrentSenseReading(m.phaseCurrentA, gains[0]);
  m.phaseCurrentReadingB = CurrentSenseReading(m.phaseCurrentB, gains[1]);
  m.phaseCurrentReadingC = CurrentSenseReading(m.phaseCurrentC, gains[2]);

  // Unit conversions of the angle and speed just computed, with no state of their own: 90 degrees
  // are 0.25 rotations and 4096 counts.
  m.rotorAngleRotations = m.rotorAngleDeg / 360;
  m.rotorAngleCounts = m.rotorAngleDeg * 16384 / 360;
  m.rotorSpeedRps = m.rotorSpeedRpm / 60;
  std::copy(std::begin(kFixedReadings), std::end(kFixedReadings), m.fixedReadings);
}

int32_t Firmware_RotorSpeedTerm(int32_t velocity) {
  // 32-bit arithmetic: every product keeps its low 32 bits.
  const auto wrap = [](int64_t x) { return static_cast<int32_t>(x); };
  // The result is in 1/512 rotation per second, which BackEmfVolts relies on. The Drakmor scales
  // by 2.5 (100 gives 250), the Quellis by just under 1 (2048 gives 2047). The shifts round down,
  // so -1 gives -3 on both.
  if constexpr (kDrakmor) return wrap(int64_t{velocity} * 10) >> 2;
  return wrap(int64_t{wrap(int64_t{velocity} * 819) >> 11} * 10) >> 2;
}

void Firmware_StatusValuesStep() {
  FirmwareInstance& fw = Fw();
  const int32_t bridge = Firmware_AppliedBridgeState();
  const OutputCommand& command = fw.output.currentOutput;
  // The output status takes the command's duty as it stands, before the inversion applied for the
  // two paths below.
  fw.statusValues.motorOutputStatus = MotorOutputStatus(bridge, command.duty);
  const bool inverted = Firmware_EffectiveInversion();
  if (CurrentDriven(bridge)) {
    // Widened before negating, since -32768 has no 16-bit opposite.
    Firmware_StatusValuesFromCurrent(inverted ? -int32_t{command.current} : command.current);
  } else {
    Firmware_StatusValuesFromDuty(bridge, inverted ? -int32_t{command.duty} : command.duty);
  }
}

int16_t Firmware_StatusValuesFromDuty(int32_t bridgeState, int32_t duty) {
  FirmwareInstance& fw = Fw();
  StatusValues& values = fw.statusValues;
  const bool inverted = Firmware_EffectiveInversion();
  const bool held = bridgeState == kBridgeBrake || bridgeState == kBridgeDutyTrapez || bridgeState == kBridgeTone ||
                    bridgeState == kBridgeDutyFoc || bridgeState == kBridgeFaultBrake ||
                    bridgeState == kBridgeVariableBrake;

  // The host velocity is in the motor direction, so it is negated under inversion to match the
  // duty, which the caller has already inverted.
  int32_t sv = Firmware_RotorSpeedTerm(HostRotorVelocity());
  if (inverted) sv = Negate32(sv);
  const double d = duty * 0x1p-14;
  const double vnet = Firmware_SupplyVoltageMv() * 0.001 * d - BackEmfVolts(sv);

  double& filtered = values.motorCurrentFiltered;
  // With zero duty in a state outside the held ones the current drops to 0 at once instead of
  // decaying. In a held state the filter goes on following the current the back-EMF drives.
  if (held || duty != 0) {
    filtered += (vnet / Resistance() - filtered) * kDutyFilterGain;
  } else {
    filtered = 0.0;
  }
  // The stator current is positive when it flows along the duty and negative against it. At zero
  // duty in a held state it counts as braking, hence negative whatever its direction.
  double s = 0.0;
  if (duty > 0) {
    s = filtered;
  } else if (duty < 0) {
    s = -filtered;
  } else if (held) {
    s = -std::fabs(filtered);
  }

  // Currents are reported in 0.01 A, truncated towards 0 and saturated at 16 bits. The supply
  // current is the stator current times the duty's magnitude: 20 A at duty 8192 gives 1000, that
  // is 10 A.
  values.torqueCurrent = Sat16(std::trunc(filtered / 0.01));
  values.statorCurrent = Sat16(std::trunc(s / 0.01));
  values.supplyCurrent = Sat16(std::trunc(s * std::fabs(d) / 0.01));
  values.outputDutyCycle = Sat16(int64_t{duty});
  // Undoes the inversion: an inverted command of -4000 arrives as 4000, is reported as output duty
  // 4000 and as applied duty -4000.
  values.appliedDutyCycle = Sat16(inverted ? -int64_t{duty} : int64_t{duty});
  return values.appliedDutyCycle;
}

int16_t Firmware_StatusValuesFromCurrent(int32_t current) {
  FirmwareInstance& fw = Fw();
  StatusValues& values = fw.statusValues;
  const bool inverted = Firmware_EffectiveInversion();

  // Unlike the duty path, this one computes in the motor direction, so the current is turned here,
  // the velocity is taken as it is, and the results are turned back at the end. It leaves the duty
  // path's filtered current untouched.
  double im = current * 0.01;
  if (inverted) im = -im;
  const double vemf = BackEmfVolts(Firmware_RotorSpeedTerm(HostRotorVelocity()));
  const int16_t supplyMv = Firmware_SupplyVoltageMv();
  // The bus voltage is a divisor below, so a reading of 0 needs a replacement. The duty path only
  // multiplies by the supply.
  const double vbus = supplyMv == 0 ? kDefaultSupplyVolts : supplyMv * 0.001;
  const double dmax = fw.output.currentOutput.dutyCeiling / double{kFullDutyCeiling};
  const double rm = Resistance();

  // The steady-state duty that would drive the requested current. Beyond the ceiling the current
  // is recomputed as what the limited duty can drive: 100 A through 0.1 ohm against 6 V on a 12 V
  // bus needs 1.33, and at a ceiling of 1 leaves 60 A.
  double duty = (rm * im + vemf) / vbus;
  if (duty > dmax) {
    duty = dmax;
    im = (vbus * dmax - vemf) / rm;
  } else if (duty < -dmax) {
    duty = -dmax;
    im = (-dmax * vbus - vemf) / rm;
  }
  double s = 0.0;
  if (duty > 0) {
    s = im;
  } else if (duty < 0) {
    s = -im;
  }

  const double io = inverted ? -im : im;
  const double dutyOut = inverted ? -duty : duty;
  values.torqueCurrent = Sat16(std::trunc(io / 0.01));
  values.statorCurrent = Sat16(std::trunc(s / 0.01));
  values.supplyCurrent = Sat16(std::trunc(s * std::fabs(duty) / 0.01));
  values.outputDutyCycle = Sat16(std::trunc(dutyOut * 16384));
  values.appliedDutyCycle = Sat16(std::trunc(duty * 16384));
  return values.appliedDutyCycle;
}

int32_t Firmware_BackEmfDutyEstimate() {
  BackEmfDutyEstimate& est = Fw().backEmf;
  const int32_t v = HostRotorVelocity();
  // Scales the velocity to a 16-bit speed word, about 1/250 on the Quellis and 1/100 on the
  // Drakmor: 25000 gives 99 and 250.
  int32_t w = kDrakmor ? static_cast<int16_t>(v / 100) : static_cast<int16_t>((int64_t{v} * 131) >> 15);
  if (Firmware_EffectiveInversion()) w = static_cast<int16_t>(-w);
  const int16_t supplyMv = Firmware_SupplyVoltageMv();

  int32_t estimate = 0;
  bool valid = false;
  // With no supply reading the division is skipped: the estimate is 0 and marked invalid, while
  // the samples and the integrator keep their values for the next valid pass. With factor 61164,
  // speed word 100 and 12000 mV the quotient is 509.
  if (supplyMv != 0) {
    // The quotient taken as its low 16 bits, then clamped.
    const auto quotient = static_cast<int16_t>(int64_t{EstimateFactor()} * w / supplyMv);
    const auto e = static_cast<int16_t>(std::clamp<int32_t>(quotient, -kEstimateLimit, kEstimateLimit));
    est.samples[est.index % 3] = e;
    est.index = est.index >= 2 ? 0 : static_cast<uint16_t>(est.index + 1);
    const int32_t median = Median3(est.samples[0], est.samples[1], est.samples[2]);
    // The integrator holds the estimate times 1024 and closes a quarter of the gap per call: a
    // constant median of 400 gives 100, then 175.
    est.integrator += ((median * 1024) - est.integrator) >> 2;
    estimate = std::clamp<int32_t>(est.integrator >> 10, -kEstimateLimit, kEstimateLimit);
    valid = true;
  }
  // Replaces only the estimate and its valid bit; the word's other bits survive. A negative
  // estimate is stored as the low bits of its two's complement, so a reader has to extend the
  // sign.
  est.word = (est.word & ~(kBackEmfEstimateMask | kBackEmfEstimateValid)) |
             (static_cast<uint32_t>(estimate) & kBackEmfEstimateMask) | (valid ? kBackEmfEstimateValid : 0u);
  est.speedSample = static_cast<int16_t>(w);
  est.supplyMv = supplyMv;
  est.extra = 0;
  return estimate;
}

// Returns the word as the last estimate left it, without computing anew; the valid bit tells
// whether that pass had a supply reading.
uint32_t Firmware_BackEmfDutyWord() { return Fw().backEmf.word; }

float Firmware_MotorKv() { return kDrakmor ? static_cast<float>(kDrakmorKv) : QuellisMotor().kv; }

// Looks up the type the caller gives, independent of the applied arrangement that Firmware_MotorKv
// follows.
float Firmware_QuellisMotorKv(uint32_t motorType) { return QuellisMotorOfType(motorType).kv; }

float Firmware_MotorResistance() {
  return kDrakmor ? static_cast<float>(kDrakmorResistance) : QuellisMotor().resistance;
}

}  // namespace qorv::tarvane::simulators
