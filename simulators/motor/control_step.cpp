/*
 * Turns the active control request into an output command, one pass at a time.
 * Firmware_ControlStep settles the effective kind, takes the feedback snapshot, stores the
 * generator seeds and restarts whatever a change of kind or sensor has made stale, and only then
 * calls Firmware_ControlDispatch. The dispatch steps the differential loop first, since its result
 * goes into the output stage, then runs a profile, a plain loop, an open-loop stage, a tone or a
 * neutral command. Limit checks follow, and the kind they leave decides which last outputs are
 * remembered for the next pass. All of it works on the shared firmware instance, so the order of
 * the steps matters.
 */
#include "simulators/motor/control_step.hpp"

#include <algorithm>
#include <bit>

#include "core/convert.h"
#include "simulators/motor/closed_loop.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_limits.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/expo_profile.hpp"
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/glidara_profile.hpp"
#include "simulators/motor/main_pass.hpp"
#include "simulators/motor/output_stages.hpp"
#include "simulators/motor/output_state.hpp"
#include "simulators/motor/remote_frames.hpp"
#include "simulators/motor/trapezoid_profile.hpp"
#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {

// Classifies by exclusion: the kinds without a loop go first, then the velocity kinds, and what is
// left counts as position. Kind 12 passes both tests and is position, 13 is velocity, 15 has no
// loop, and a number above 37 also ends as no loop. A new kind therefore has to be placed here
// deliberately, or it falls into the position class or is ignored.
uint32_t Firmware_ControlLoopClass(uint32_t kind) {
  if (kind <= 3 || kind == 7 || kind == 11 || kind == 15 || kind == 19 || (kind >= 23 && kind <= 27) || kind > 37) {
    return kLoopClassNone;
  }
  if (kind == 5 || kind == 9 || kind == 13 || kind == 17 || kind == 21 || (kind >= 28 && kind <= 32)) {
    return kLoopClassVelocity;
  }
  return kLoopClassPosition;
}

// Each kind that Firmware_ControlLoopClass puts in a loop class has an output type here, which
// OutputTypeOf relies on. The reverse does not hold: kind 24 is a duty kind without a loop, and
// the dispatch sends it to the neutral rule.
uint32_t Firmware_ControlOutputType(uint32_t kind) {
  if ((kind >= 3 && kind <= 10) || kind == 24 || kind == 28 || kind == 29 || kind == 33 || kind == 34) {
    return kOutputTypeDuty;
  }
  if ((kind >= 11 && kind <= 18) || kind == 30 || kind == 31 || kind == 35 || kind == 36) return kOutputTypeVoltage;
  if ((kind >= 19 && kind <= 22) || kind == 32 || kind == 37) return kOutputTypeTorque;
  return kOutputTypeNone;
}

namespace {

// Request positions and velocities count 2048 per rotation.
constexpr float kRequestScale = 1.0f / 2048.0f;
// Profile limits: cruise velocity and acceleration, jerk.
constexpr float kProfileRateCap = 9999.0f;
constexpr float kProfileJerkCap = 19999.0f;
// These two stand in for a configured gain of exactly zero, so the exponential profile does not
// run with a zero kV or kA.
constexpr float kExpoDefaultKV = 0.12f;
constexpr float kExpoDefaultKA = 0.1f;
// The ramp keeps its values × 32.
constexpr int kRampShift = 5;
// Tones: a frequency of 0 plays the highest; the range while enabled and otherwise.
constexpr int16_t kToneHighestHz = 20000;
constexpr int16_t kToneLowestHz = 55;
// While enabled a request for 30 Hz plays at 30 Hz; otherwise it is raised to 55 Hz.
constexpr int16_t kToneLowestEnabledHz = 10;
constexpr uint16_t kToneAlternationSilent = 3;
// A tone needs the rotor within this speed (rpm).
constexpr int32_t kToneMaxRpm = 100;
// Follower leader-word states.
constexpr uint32_t kLeaderTrapez = 6;
constexpr uint32_t kLeaderFocTorque = 7;
constexpr uint32_t kLeaderFocEasy = 9;
// The last voltage of a duty kind is kept within ±320 V (in mV).
constexpr int32_t kLastVoltageCapMv = 32000;

// How a loop of an output type is fed and scaled.
struct LoopOutputType {
  float feedForwardFactor;  // raw feed-forward × factor = the loop's unit
  float outputScale;        // the loop's total × scale = the stage's unit
};
// Duty: a raw feed-forward of 512 is 0.5, and a loop total of 0.5 becomes 8192. Voltage: raw 100
// is 1 V, and 1 V becomes 100. Torque current: raw 50 is 10 A, and 10 A becomes 1000. The order of
// the rows must follow the order of the output type constants.
constexpr LoopOutputType kLoopOutputTypes[] = {
    {1.0f / 1024.0f, 16384.0f},  // duty
    {0.01f, 100.0f},             // voltage
    {0.2f, 100.0f},              // torque current
};
// The type must be duty, voltage or torque; kOutputTypeNone has no row and would index outside the
// table. Callers keep to this by coming here only with loop kinds or with differential modes they
// have checked.
const LoopOutputType& OutputTypeOf(uint32_t type) { return kLoopOutputTypes[type - kOutputTypeDuty]; }

// A reference into the active request, so what the loops and the follower write to it stays until
// the next pending request is copied over it.
PrimaryRequest& Request() { return Fw().requests.active.primary; }
ControlStepState& Control() { return Fw().control; }

// The three profile groups do not overlap. A loop kind in none of them is a plain loop that takes
// its target straight from the request.
bool IsTrapezoidKind(uint32_t kind) { return kind == 6 || kind == 10 || kind == 14 || kind == 18 || kind == 22; }
bool IsVelocityProfileKind(uint32_t kind) { return kind >= 28 && kind <= 32; }
bool IsExpoKind(uint32_t kind) { return kind >= 33 && kind <= 37; }

// The Drakmor's non-FOC kinds drive the trapezoidal duty command.
bool Trapezoidal(uint32_t kind) {
  switch (kind) {
    case 3: case 4: case 5: case 6: case 11: case 12: case 13: case 14: case 28: case 30: case 33: case 35:
      return true;
    default:
      return false;
  }
}

// The output limits of the main loop of an output type, in the loop's unit.
void MainLimits(uint32_t type, float& maximum, float& minimum) {
  using Id = ConfigId;
  switch (type) {
    case kOutputTypeDuty:
      maximum = Config_Value(Id::Config_PeakForwardDC);
      minimum = Config_Value(Id::Config_PeakReverseDC);
      return;
    case kOutputTypeVoltage:
      maximum = Config_Value(Id::Config_PeakForwardV);
      minimum = Config_Value(Id::Config_PeakReverseV);
      return;
    default:
      maximum = Config_PeakForwardTorqueCurrent();
      minimum = Config_PeakReverseTorqueCurrent();
      return;
  }
}

// One magnitude serves both directions; the caller negates it for the lower limit, unlike the main
// loop with its separate forward and reverse peaks.
float DiffLimit(uint32_t type) {
  if (type == kOutputTypeDuty) return Config_PeakDiffDutyCycle();
  if (type == kOutputTypeVoltage) return Config_Value(ConfigId::Config_PeakDiffV);
  return Config_PeakDiffTorqueCurrent();
}

// The stage of an output type with the differential result r.
void RunStage(uint32_t type, int32_t r, uint32_t kind) {
  // Types other than duty and voltage fall through to the torque stage, so a kind without an
  // output type must not be passed. The torque stage takes no trapezoidal choice, as no torque
  // kind is in that list.
  if (type == kOutputTypeDuty) return Firmware_DutyStage(r, Trapezoidal(kind));
  if (type == kOutputTypeVoltage) return Firmware_VoltageStage(r, Trapezoidal(kind));
  Firmware_TorqueStage(r);
}

// A disabled or idle current limiter: nothing limiting, no time over the limit.
void ResetCurrentLimiter() {
  CurrentLimiterPair& pair = Fw().currentLimiters.pairs[0];
  for (SubLimiter* sub : {&pair.stator, &pair.supply}) {
    sub->flags &= ~kLimiting;
    sub->overLimitCount = 0;
  }
}

// The main loop's step toward a target with its rate and acceleration; the
// total in the stage's unit into the request's output.
void RunMainLoop(uint32_t kind, float target, float targetRate, float targetAccel) {
  // The gains and feedback are loaded first, then the feed-forward, targets and limits of this
  // request are filled in before the step runs. The targets are also kept in mainTargets, where
  // Firmware_LoopSignals reads them. The result overwrites the output field of the active request,
  // the same field that holds the demand of an open-loop kind.
  FirmwareInstance& fw = Fw();
  PrimaryRequest& request = Request();
  const uint32_t type = Firmware_ControlOutputType(kind);
  const bool positionLoop = Firmware_ControlLoopClass(kind) == kLoopClassPosition;
  ClosedLoopInput in;
  Firmware_LoadClosedLoopInput(in, request.slot, fw.feedbackSources.snapshot, positionLoop);
  in.feedForwardTerm = static_cast<float>(request.feedForward) * OutputTypeOf(type).feedForwardFactor;
  in.target = target;
  in.targetRate = targetRate;
  in.targetAccel = targetAccel;
  MainLimits(type, in.maxOutput, in.minOutput);
  fw.control.mainTargets = {in.target, in.targetRate};
  Firmware_ClosedLoopStep(in, fw.closedLoops.mainState, fw.closedLoops.mainOutput);
  const double total = static_cast<double>(fw.closedLoops.mainOutput.total);
  // Saturation keeps a large total from wrapping into the opposite sign: a voltage total of 400 V
  // would be 40000 and is held at 32767.
  request.output = SaturateTrunc<int16_t>(total * static_cast<double>(OutputTypeOf(type).outputScale));
}

// A profile limit: the dynamic value of the request when it has them, else the configured one; capped.
float ProfileLimit(uint32_t dynamicBits, ConfigId id, float cap) {
  // The dynamic values travel as the bit patterns of floats, so they are reinterpreted and not
  // converted; one valid bit covers all three limits.
  const float value = (Request().dynamicValid & 1) != 0 ? std::bit_cast<float>(dynamicBits) : Config_Value(id);
  return std::min(value, cap);
}

// Requests count 2048 per rotation and the feedback positions that seed the generators 4096, hence
// the doubling: 2048 becomes 4096. It is done in 64 bits, so a target of 1500000000 saturates at
// the int32 maximum and does not wrap to a negative position.
int32_t ProfileTarget(int32_t positionTarget) { return SaturateInt<int32_t>(int64_t{positionTarget} * 2); }

// The generator moves n steps toward the target, and the loop then follows its position, with its
// velocity and acceleration as feeds, not the final target itself.
void TrapezoidLoop(uint32_t kind, uint16_t n) {
  const PrimaryRequest& request = Request();
  ProfileRequest profile{};
  profile.target = ProfileTarget(request.positionTarget);
  profile.cruiseVelocity =
      ProfileLimit(request.dynamicCruiseVelocity, ConfigId::Config_GlidaraCruiseVelocity, kProfileRateCap);
  profile.acceleration =
      ProfileLimit(request.dynamicAcceleration, ConfigId::Config_GlidaraAcceleration, kProfileRateCap);
  profile.jerk = ProfileLimit(request.dynamicJerk, ConfigId::Config_GlidaraJerk, kProfileJerkCap);
  profile.steps = n;
  Profile_Run(profile);
  RunMainLoop(kind, profile.profilePosition, profile.profileVelocity, profile.profileAcceleration);
}

// Everything moves up one derivative against the position profiles: the loop's target is the
// reference velocity, its rate the acceleration and its acceleration input the jerk.
void VelocityProfileLoop(uint32_t kind, uint16_t n) {
  const PrimaryRequest& request = Request();
  VelocityProfileRequest profile{};
  Firmware_VelocityProfileInput(profile, request.velocity, request.acceleration, n);
  Firmware_GlidaraVelocityProfile(profile);
  RunMainLoop(kind, profile.referenceVelocity, profile.referenceAcceleration, profile.referenceJerk);
}

// Only the cruise velocity is limited here, and it comes from the configuration even if the
// request carries dynamic values. The filtered supply voltage goes in too, so the profile can
// depend on the voltage at hand.
void ExpoLoop(uint32_t kind, uint16_t n) {
  const PrimaryRequest& request = Request();
  ExpoProfileRequest profile{};
  profile.target = ProfileTarget(request.positionTarget);
  profile.supplyMv = Fw().mainPass.filteredSupplyMv;
  profile.cruiseVelocity = std::min(Config_Value(ConfigId::Config_GlidaraCruiseVelocity), kProfileRateCap);
  profile.kV = Config_Value(ConfigId::Config_GlidaraExpo_kV);
  if (profile.kV == 0.0f) profile.kV = kExpoDefaultKV;
  profile.kA = Config_Value(ConfigId::Config_GlidaraExpo_kA);
  if (profile.kA == 0.0f) profile.kA = kExpoDefaultKA;
  profile.steps = n;
  ExpoProfile_Run(profile);
  RunMainLoop(kind, profile.profilePosition, profile.profileVelocity, profile.profileAcceleration);
}

// The rotor speed in rpm, from the rotor sensor's velocity.
int32_t RotorRpm() {
  // Both branches approximate 60 seconds over the sensor's unit in integers, in 64 bits so the
  // products cannot overflow. A Drakmor velocity of 20480 is 100 rotations per second and gives
  // 5976 rpm instead of 6000; in the other branch 5120 is 10 rotations per second and gives 585
  // instead of 600. That is close enough for the tone's speed check.
  const int64_t v = Fw().sensorInputs.rotor.velocity;
  if constexpr (kDrakmor) return static_cast<int32_t>(((v / 100) * 1875) >> 6);  // 1/204.8 rotation per second
  return static_cast<int32_t>((((v * 131) >> 15) * 1875) >> 6);                   // 1/512 rotation per second
}

void PlayTone() {
  FirmwareInstance& fw = Fw();
  ControlStepState& control = fw.control;
  int32_t frequency = Request().output;
  if (frequency == 0) {
    frequency = kToneHighestHz;
    control.toneAlternation = kToneAlternationSilent;
  }
  // A change of frequency switches the alternation between 1 and 2, so two successive different
  // tones can be told apart by this value alone. It is updated before the speed check, so it also
  // moves when the rotor is too fast for the tone to play.
  if (frequency != control.lastToneHz) control.toneAlternation = control.toneAlternation == 1 ? 2 : 1;
  control.lastToneHz = static_cast<uint16_t>(std::clamp<int32_t>(frequency, 0, UINT16_MAX));
  const int32_t rpm = RotorRpm();
  // With the rotor turning faster than the tone limit in either direction, the pass commands
  // neutral with false, as for coast, instead of a tone.
  if (rpm < -kToneMaxRpm || rpm > kToneMaxRpm) {
    Firmware_SetNeutralCommand(false);
    return;
  }
  const int32_t state = fw.output.outputState;
  const bool enabled = state == kOutputEnabled || state == kOutputEnabledTone;
  const int32_t lowest = enabled ? kToneLowestEnabledHz : kToneLowestHz;
  Firmware_SetToneCommand(static_cast<int16_t>(std::clamp<int32_t>(frequency, lowest, kToneHighestHz)), enabled);
}

// The full re-seed of a generator from the seed values stored last.
void ReseedTrapezoid() { Profile_Reseed(); }
void ReseedVelocityProfile() { Firmware_GlidaraVelocityReseed(); }
void ReseedExpo() { ExpoProfile_Reseed(); }

// Moves the generators to the seed position: the trapezoid with its own
// present smoothed velocity and acceleration, the velocity profile's reference,
// the exponential generator's position only.
void MoveGenerators() {
  // The seed position must already be stored for this pass. Keeping the velocity and acceleration
  // lets a profile in motion go on at its present speed after its position has been shifted.
  const TrapezoidProfileState& trapezoid = Fw().trapezoid;
  Profile_Reset(Profile_SeedPosition(trapezoid.seedPosition), trapezoid.smoothVelocity, trapezoid.smoothAcceleration);
  Firmware_GlidaraVelocityMoveReference();
  ExpoProfile_ReseedPosition();
}

void ResetLoop(ClosedLoopState& state, ClosedLoopOutput& output) { Firmware_ResetClosedLoop(state, output); }

// The last output of an output type, × 32 for the ramp.
int32_t RampSeed(uint32_t kind) {
  // A last duty of 8192 gives 262144. A kind without an output type starts the ramp from zero, and
  // so does a change between torque and duty, because StoreLastOutputs clears the outputs that do
  // not belong to its type.
  const ControlStepState& control = Control();
  switch (Firmware_ControlOutputType(kind)) {
    case kOutputTypeDuty:
      return int32_t{control.lastDuty} << kRampShift;
    case kOutputTypeVoltage:
      return int32_t{control.lastVoltage} << kRampShift;
    case kOutputTypeTorque:
      return int32_t{control.lastTorque} << kRampShift;
    default:
      return 0;
  }
}

// Replaces the main snapshot by the differential mechanism's average (a
// remote differential sensor, source 1 to 5), or invalidates it (any other
// source but none).
void SubstituteDifferential(FeedbackSnapshot& snapshot, uint32_t source) {
  if (source < 1 || source > 5) {
    snapshot.flags &= ~(kFeedbackPositionValid | kFeedbackVelocityValid);
    return;
  }
  const RemoteFrameState& remote = Fw().remoteFrames;
  // Without a fresh frame the position and velocity become zero and lose their valid flags, so the
  // zeros are not taken for a measurement.
  const bool fresh = remote.diffController.freshness > 0;
  snapshot.position = fresh ? Firmware_DiffAveragePosition() : 0;
  snapshot.velocity = fresh ? Firmware_DiffAverageVelocity() : 0;
  snapshot.acceleration = fresh ? remote.diffAverageThird : 0;
  // The float fields are derived again from the substituted integers, so both forms describe the
  // same mechanism: 8192 is 2 rotations and a velocity of 1024 is 2 rotations per second.
  snapshot.positionRotations = static_cast<float>(snapshot.position) / 4096.0f;
  snapshot.velocityRps = static_cast<float>(snapshot.velocity) / 512.0f;
  snapshot.accelerationRps2 = static_cast<float>(snapshot.acceleration) * 0.25f;
  snapshot.sampleTime = remote.diffController.stamp;
  snapshot.flags = kFeedbackAccelerationValid | (fresh ? kFeedbackPositionValid | kFeedbackVelocityValid : 0u);
}

// The last outputs per output type after the stages ran.
void StoreLastOutputs(uint32_t kind) {
  FirmwareInstance& fw = Fw();
  ControlStepState& control = fw.control;
  const OutputStages& stages = fw.outputStages;
  // Clearing all three first means an output type that did not run cannot later seed the ramp with
  // an old value.
  control.lastDuty = control.lastVoltage = control.lastTorque = 0;
  switch (Firmware_ControlOutputType(kind)) {
    case kOutputTypeDuty: {
      control.lastDuty = stages.dutyResult;
      // A duty of 8192 at a supply of 12000 mV gives 6000 mV, stored as 600 in units of 0.01 V.
      // This lets a later change from a duty kind to a voltage kind start from the voltage that
      // was being applied.
      const int32_t mv = (int32_t{stages.dutyResult} * fw.mainPass.filteredSupplyMv) >> 14;
      control.lastVoltage = static_cast<int16_t>(std::clamp(mv, -kLastVoltageCapMv, kLastVoltageCapMv) / 10);
      return;
    }
    case kOutputTypeVoltage:
      control.lastVoltage = stages.voltageResult;
      control.lastDuty = stages.dutyResult;
      return;
    case kOutputTypeTorque:
      control.lastTorque = stages.torqueResult;
      return;
    default:
      return;
  }
}

}  // namespace

// Translates the leader's last frame into an open-loop request of this device, writing the value
// into the request and returning the kind to run. The request's mode stays at follower, so the
// next pass resolves again and picks up a newer frame. An expired leader countdown, following
// switched off or a leader state other than the three handled gives neutral.
uint32_t Firmware_ResolveFollower(PrimaryRequest& request) {
  const RemoteFrameState& remote = Fw().remoteFrames;
  if (remote.leaderCountdownMs <= 0 || (remote.followerFlags & kFollowerOn) == 0) return kModeNeutralOut;
  const uint64_t word = ReadLe64(remote.leaderFrame);
  uint32_t state;
  int32_t value;
  // The frame holds two state and value pairs. In the second the value has 16 bits whatever the
  // state; in the first its place and width depend on the state, so the state must be read first.
  if ((remote.followerFlags & kFollowerSecondPair) != 0) {
    state = WordBits(word, 18, 21);
    value = WordSigned(word, 2, 17);
  } else {
    state = WordBits(word, 44, 47);
    value = state == kLeaderFocTorque ? WordSigned(word, 48, 63) : WordSigned(word, 32, 43);
  }
  switch (state) {
    case kLeaderTrapez:
    case kLeaderFocEasy:
      // The leader's duty counts 1024 for full output, so 512 becomes 8192, half duty. A full
      // 12-bit value stays in range after the multiplication, while the 16-bit value of the second
      // pair can exceed it and is saturated.
      request.output = SaturateInt<int16_t>(value * 16);
      return state == kLeaderTrapez ? kModeDutyCycleOut : kModeDutyCycleFOC;
    case kLeaderFocTorque:
      request.output = SaturateInt<int16_t>(value);
      // The leader's frame supplies only the current here, so the duty ceiling is opened fully and
      // the deadband removed; values left in the request would otherwise still shape the output.
      request.maxAbsDutyCycle = kFullDuty;
      request.torqueDeadband = 0;
      return kModeTorqueCurrentFOC;
    default:
      return kModeNeutralOut;
  }
}

// Steps the differential loop and returns its output type, which the main stage takes along with
// its own demand. With differential control off, or a mode that is not a plain position or
// velocity loop, it returns kSplitNone and leaves differentialOutput at its last value, so the
// return value tells whether that output belongs to this pass.
int32_t Firmware_DifferentialLoopStep() {
  FirmwareInstance& fw = Fw();
  ControlStepState& control = fw.control;
  if ((control.profileFlags & kProfileDifferential) == 0) return kSplitNone;
  const DifferentialRequest& diff = fw.requests.active.differential;
  uint32_t type;
  bool positionLoop;
  switch (diff.diffMode) {
    case 4: case 8: case 12: case 16: case 20:
      positionLoop = true;
      break;
    case 5: case 9: case 13: case 17: case 21:
      positionLoop = false;
      break;
    default:
      return kSplitNone;
  }
  type = Firmware_ControlOutputType(diff.diffMode);
  ClosedLoopInput in;
  Firmware_LoadDiffClosedLoopInput(in, diff.diffSlot, control.diffSnapshot, positionLoop);
  in.feedForwardTerm = static_cast<float>(diff.diffFeedForward) * OutputTypeOf(type).feedForwardFactor;
  // A position mode uses the velocity as its feed and a velocity mode the acceleration. A
  // diffPosition of 4096 is a target of 2 rotations.
  if (positionLoop) {
    in.target = static_cast<float>(diff.diffPosition) * kRequestScale;
    in.targetRate = static_cast<float>(diff.diffVelocity) * kRequestScale;
  } else {
    in.target = static_cast<float>(diff.diffVelocity) * kRequestScale;
    in.targetRate = static_cast<float>(diff.diffAcceleration) * kRequestScale;
  }
  in.maxOutput = DiffLimit(type);
  in.minOutput = -in.maxOutput;
  control.diffTargets = {in.target, in.targetRate};
  Firmware_ClosedLoopStep(in, fw.closedLoops.diffState, fw.closedLoops.diffOutput);
  const double total = static_cast<double>(fw.closedLoops.diffOutput.total);
  control.differentialOutput = SaturateTrunc<int32_t>(total * static_cast<double>(OutputTypeOf(type).outputScale));
  return static_cast<int32_t>(type);
}

// Expects effectiveKind, the snapshots and the profile flags to be set for this pass, as
// Firmware_ControlStep does before the call. The parameter n is the number of steps the profile
// generators advance.
void Firmware_ControlDispatch(uint16_t n) {
  FirmwareInstance& fw = Fw();
  // Cleared first so that a demand from the previous pass cannot reach the limit checks through a
  // kind that runs no stage.
  fw.outputStages.outputDemand = 0;
  const int32_t r = Firmware_DifferentialLoopStep();
  const uint32_t kind = fw.control.effectiveKind;
  const PrimaryRequest& request = Request();
  const uint32_t type = Firmware_ControlOutputType(kind);
  const uint32_t loopClass = Firmware_ControlLoopClass(kind);

  if (loopClass != kLoopClassNone) {
    if (IsTrapezoidKind(kind)) {
      TrapezoidLoop(kind, n);
    } else if (IsVelocityProfileKind(kind)) {
      VelocityProfileLoop(kind, n);
    } else if (IsExpoKind(kind)) {
      ExpoLoop(kind, n);
    } else {
      const bool position = loopClass == kLoopClassPosition;
      const int32_t target = position ? request.positionTarget : request.velocity;
      const int32_t rate = position ? request.velocity : request.acceleration;
      // Without a profile the target may jump by any amount between passes, and no acceleration is
      // passed on.
      RunMainLoop(kind, static_cast<float>(target) * kRequestScale, static_cast<float>(rate) * kRequestScale, 0.0f);
    }
    RunStage(type, r, kind);
    return;
  }
  // Only kinds without a loop arrive here. The five open-loop ones go straight to their stage with
  // the output already in the request; a disabled, neutral or unknown kind ends in the default.
  switch (kind) {
    case kModeDutyCycleOut:
    case kModeDutyCycleFOC:
    case kModeVoltageOut:
    case kModeVoltageFOC:
    case kModeTorqueCurrentFOC:
      RunStage(type, r, kind);
      return;
    case kModeStaticBrake:
      Firmware_SetNeutralCommand(true);
      break;
    case kModeCoastOut:
      Firmware_SetNeutralCommand(false);
      break;
    case kModeMusicTone:
      PlayTone();
      break;
    default:
      Firmware_SetNeutralByRule();
      break;
  }
  // Reached only when no output stage ran, so time counted over a current limit does not carry
  // over into the next driven output.
  ResetCurrentLimiter();
}

void Firmware_ControlStep(uint16_t n) {
  FirmwareInstance& fw = Fw();
  ControlStepState& control = fw.control;
  ControlRequests& requests = fw.requests;
  PrimaryRequest& request = requests.active.primary;
  ClosedLoops& loops = fw.closedLoops;
  FeedbackSnapshot& snapshot = fw.feedbackSources.snapshot;

  // Enabled or disabled: a fresh start of the output, the loop and the generators.
  const bool live = Firmware_RequestLive();
  const bool enabled = live && Firmware_RobotEnabled();
  // Acts only on the edge, as the flag remembers the state of the previous pass. The generators
  // are re-seeded here from the seeds the previous pass stored, because this pass has not taken
  // its feedback yet.
  if (enabled != ((control.profileFlags & kProfileControlEnabled) != 0)) {
    control.profileFlags ^= kProfileControlEnabled;
    fw.outputStages.ramp.current = 0;
    control.lastDuty = control.lastTorque = 0;
    ResetLoop(loops.mainState, loops.mainOutput);
    ReseedTrapezoid();
    ReseedVelocityProfile();
    ReseedExpo();
    control.profileFlags &= ~kProfileReseeded;
  }

  // The effective kind: a tone without an alternate request, the live request, or nothing.
  uint32_t kind = kModeDisabledOutput;
  // A tone comes before the request and needs no live one. It is written into the active request,
  // since PlayTone reads its frequency from there; the mask limits it to 16383, which fits the
  // signed 16-bit field.
  if (Firmware_TonePlaying()) {
    request.mode = kModeMusicTone;
    request.output = static_cast<int16_t>(fw.remoteFrames.toneHz & 0x3FFF);
    kind = kModeMusicTone;
  } else if (live) {
    kind = request.mode == kModeFollower ? Firmware_ResolveFollower(request) : request.mode;
  }
  control.effectiveKind = kind;

  // The feedback, and the differential mechanism's when differential control is asked for.
  const uint32_t feedbackKind = Firmware_TakeFeedbackSnapshot(snapshot);
  // Must be read before SubstituteDifferential replaces the flags, because the limit checks want
  // the validity of the device's own velocity.
  const bool velocityValidBefore = (snapshot.flags & kFeedbackVelocityValid) != 0;
  uint32_t diffSource = 0;
  if ((request.requestFlags & kRequestDifferential) != 0) {
    Firmware_DiffFeedbackSnapshot(control.diffSnapshot);
    diffSource = static_cast<uint32_t>(Config_Int(ConfigId::Config_DifferentialSensorSource));
    if (diffSource == 0) {
      // With no differential sensor configured the request is treated as an ordinary one. The bit
      // is cleared in the active request itself, so the change detection and the limit checks
      // below agree on it.
      request.requestFlags &= ~kRequestDifferential;
    } else {
      SubstituteDifferential(snapshot, diffSource);
    }
  }

  // The seeds of the generators.
  fw.trapezoid.seedPosition = fw.expoProfile.seedPosition = snapshot.position;
  fw.trapezoid.seedVelocity = fw.expoProfile.seedVelocity = snapshot.velocity;
  // The velocity profile counts 4096 per rotation per second and the snapshot 512, so 512 becomes
  // 4096. The product is formed in 64 bits and saturated.
  fw.glidaraProfile.seedVelocity = SaturateInt<int32_t>(int64_t{snapshot.velocity} * 8);
  fw.glidaraProfile.seedAcceleration = 0;

  Firmware_ConfigureRampForKind(kind);

  // Change detection.
  const bool differential = (request.requestFlags & kRequestDifferential) != 0;
  // previousKind holds the kind left by the limit checks, not the requested one. If they replaced
  // it, the same request counts as a change in the next pass, and the ramp and the loop start
  // afresh.
  bool kindChange = kind != control.previousKind;
  bool diffChange = false;
  bool diffFeedbackChange = false;
  if (differential != ((control.profileFlags & kProfileDifferential) != 0)) {
    control.profileFlags ^= kProfileDifferential;
    // Switching differential control on or off also swaps the main loop's feedback, so both loops
    // have to restart even when the kind is the same.
    kindChange = diffChange = true;
  }
  const uint32_t positionSet = fw.feedbackSources.positionSetEvent;
  // The event is consumed as it is read, so one position set is handled in one pass only.
  fw.feedbackSources.positionSetEvent = 0;
  const bool feedbackChange = feedbackKind != control.lastFeedbackKind;
  control.lastFeedbackKind = feedbackKind;
  if ((control.profileFlags & kProfileDifferential) != 0) {
    const DifferentialRequest& diff = requests.active.differential;
    const uint8_t ids[2] = {static_cast<uint8_t>(Config_Int(ConfigId::Config_DifferentialDrakmorSensorID)),
                            static_cast<uint8_t>(Config_Int(ConfigId::Config_DifferentialRemoteSensorID))};
    diffChange |= diff.diffMode != control.lastDiffMode;
    // Source and ids are compared as well as the mode, because another sensor can make the
    // measured position jump while the request stays the same.
    diffFeedbackChange = diffSource != control.lastDiffSource || ids[0] != control.lastDiffIds[0] ||
                         ids[1] != control.lastDiffIds[1];
    control.lastDiffMode = diff.diffMode;
    control.lastDiffSource = diffSource;
    control.lastDiffIds[0] = ids[0];
    control.lastDiffIds[1] = ids[1];
  }

  // A change of kind continues the output from the last output of its type.
  if (kindChange) {
    // The ramp picks up at the last output of the new kind's type, so the output does not step to
    // zero on the way. The loop's state belongs to the old kind and is dropped.
    fw.outputStages.ramp.current = RampSeed(kind);
    ResetLoop(loops.mainState, loops.mainOutput);
  }
  if (diffChange) ResetLoop(loops.diffState, loops.diffOutput);

  if (positionSet != 0) {
    // The measured position has just jumped without any movement, and a derivative taken across
    // the jump would give a false kick.
    loops.mainState.stateFlags |= kLoopSkipDerivative;
    // These flags are rebuilt further down, so this test sees what the previous pass left.
    const bool profileInUse = (control.profileFlags & kProfileRunning) != 0;
    // While a profile runs, the first event of value 1 moves the generators and sets the re-seeded
    // flag, and further ones leave the profile alone. Another event value, or no running profile,
    // clears the flag and moves them again.
    const bool settled = positionSet == 1 && profileInUse && (control.profileFlags & kProfileReseeded) != 0;
    if (!settled) {
      if (positionSet == 1 && profileInUse) {
        control.profileFlags |= kProfileReseeded;
      } else {
        control.profileFlags &= ~kProfileReseeded;
      }
      MoveGenerators();
    }
  }
  if (feedbackChange) {
    loops.mainState.stateFlags |= kLoopSkipDerivative;
    // Only the output terms are cleared; the loop's state, with its integral, carries over to the
    // new sensor.
    loops.mainOutput = ClosedLoopOutput{};
    MoveGenerators();
    control.profileFlags &= ~kProfileReseeded;
  }
  // A position set affects the differential loop only with source 1. Its output terms are cleared
  // only when the sensor itself changed.
  if (diffFeedbackChange || (positionSet != 0 && diffSource == 1)) {
    loops.diffState.stateFlags |= kLoopSkipDerivative;
    if (diffFeedbackChange) loops.diffOutput = ClosedLoopOutput{};
  }

  // The profile flags of this kind; the generators not in use follow the feedback.
  control.profileFlags &= ~(kProfileClosedLoop | kProfileRunning);
  if (Firmware_ControlLoopClass(kind) != kLoopClassNone) control.profileFlags |= kProfileClosedLoop;
  if (IsTrapezoidKind(kind)) {
    control.profileFlags |= kProfileTrapezoid;
  } else {
    // Re-seeding an idle generator in each pass keeps it at the present position and velocity, so
    // a later switch to its kind starts from where the mechanism is and not from an old profile.
    ReseedTrapezoid();
  }
  if (IsVelocityProfileKind(kind)) {
    control.profileFlags |= kProfileVelocity;
  } else {
    ReseedVelocityProfile();
  }
  if (IsExpoKind(kind)) {
    control.profileFlags |= kProfileExponential;
  } else {
    ReseedExpo();
  }

  Firmware_ControlDispatch(n);

  // Filled after the dispatch, because the checks need the demand this pass has just produced. The
  // position is the one the main loop used, including a differential substitution.
  ControlLimitInputs limits{};
  limits.effectiveKind = kind;
  limits.outputDemand = fw.outputStages.outputDemand;
  limits.requestFlags = request.requestFlags;
  limits.position = snapshot.position;
  limits.positionValid = (snapshot.flags & kFeedbackPositionValid) != 0;
  limits.velocityValidBeforeDifferential = velocityValidBefore;
  limits.differentialSnapshotValid = (control.diffSnapshot.flags & kFeedbackPositionValid) != 0;
  Firmware_LimitChecks(limits);
  // The kind is read back because the checks can replace it. What follows must use the replaced
  // kind, so that an output that was cut off is not remembered as the last one applied.
  control.effectiveKind = limits.effectiveKind;

  StoreLastOutputs(control.effectiveKind);
  control.previousKind = control.effectiveKind;
  Firmware_CurrentLimitThresholds(fw.currentLimiters.pairs[0]);
}

// Hands out a reference, so a caller can change the flags that the next control step compares
// against.
uint32_t& Firmware_ProfileFlags() { return Fw().control.profileFlags; }

int32_t Firmware_DifferentialOutput() { return Fw().control.differentialOutput; }

uint16_t Firmware_ToneAlternation() { return Fw().control.toneAlternation; }

// Gives a pointer into the firmware instance, not a copy, or null when neither a tone plays nor a
// live follower request is on. It tests the requested mode, so a follower whose leader has gone
// silent still gets the block although it resolves to neutral.
const OutputCommand* Firmware_ToneOrFollowerBlock() {
  FirmwareInstance& fw = Fw();
  const bool following = Firmware_RequestLive() && Request().mode == kModeFollower &&
                         (fw.remoteFrames.followerFlags & kFollowerOn) != 0;
  return Firmware_TonePlaying() || following ? &fw.outputStages.command : nullptr;
}

// Collects one loop's figures from its state, its last output and its stored targets into a copy.
// For the primary loop the kind is the effective one after the limit checks; for the differential
// loop it is the requested mode, whether or not that loop ran.
LoopSignals Firmware_LoopSignals(ControlLoop loop) {
  const FirmwareInstance& fw = Fw();
  const ControlStepState& control = fw.control;
  const bool primary = loop == ControlLoop::kPrimary;
  const ClosedLoopState& state = primary ? fw.closedLoops.mainState : fw.closedLoops.diffState;
  const ClosedLoopOutput& output = primary ? fw.closedLoops.mainOutput : fw.closedLoops.diffOutput;
  const LoopTargets& targets = primary ? control.mainTargets : control.diffTargets;
  const ControlRequest& request = fw.requests.active;
  LoopSignals s{};
  s.kind = primary ? control.effectiveKind : request.differential.diffMode;
  s.slot = primary ? request.primary.slot : request.differential.diffSlot;
  s.integral = state.integral;
  s.feedForward = state.feedForwardTotal;
  s.proportional = output.proportional;
  s.derivative = output.derivative;
  s.output = output.total;
  s.reference = targets.reference;
  s.error = state.lastError;
  s.referenceSlope = targets.referenceSlope;
  return s;
}

}  // namespace qorv::tarvane::simulators
