/*
 * Turns rotor, quadrature, pulse-width and remote samples into signed position, velocity and
 * acceleration readouts. The rotor, local and remote readouts first fetch the feedback source
 * kind, which also updates the sticky faults, and then pick the sensor that goes with it. The
 * differential readouts go by the configured differential source instead. Remote values are cut
 * out of 64-bit samples and read as 0 once their slot is no longer fresh.
 * Firmware_DiffFeedbackSnapshot gathers the differential values, raw and scaled, with flags that
 * tell whether they count.
 */
#include "simulators/motor/feedback_readouts.hpp"

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/feedback_sources.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/remote_frames.hpp"
#include "simulators/motor/sensor_inputs.hpp"

namespace qorv::tarvane::simulators {
namespace {

// The folded feedback source kind, with the sticky fault word brought up to date.
uint32_t ReadoutKind() {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  Firmware_UpdateStickyFaults();
  return kind;
}

// Works in 64 bits so that negating the lowest 32-bit value cannot overflow: -2147483648 becomes
// 2147483648, which ToInt32 then limits to 2147483647.
int64_t Signed(int64_t value, bool inverted) { return inverted ? -value : value; }
int32_t ToInt32(int64_t value) { return SaturateInt<int32_t>(value); }

// Twice the rotor count in 1/2048 rotation (Quellis: × 8 / 7 first).
int64_t RotorCount2() {
  // Doubling comes after the division, so the result is even in both cases. A count of 7 gives 14
  // with kDrakmor, and otherwise 7 * 8 / 7 = 8, doubled to 16.
  const int64_t r = Fw().sensorInputs.rotor.position;
  if constexpr (kDrakmor) return 2 * r;
  return 2 * (r * 8 / 7);
}

// Differential sensor sources.
constexpr uint32_t kDiffRemoteDrakmor = 1;
// Sources 2 to 4 must stay consecutive: DiffSlot tests them as a range, and the distance from this
// value is the axis given to AuklinAngle, so source 3 is pitch.
constexpr uint32_t kDiffRemoteAuklinYaw = 2;
constexpr uint32_t kDiffRemoteAuklinRoll = 4;
constexpr uint32_t kDiffRemoteEncorix = 5;

// The Encorix sample's position is valid.
constexpr uint64_t kEncorixPositionValid = uint64_t{1} << 61;

bool Fresh(const RemoteSample& slot) { return slot.freshness > 0; }
// A fresh sample can still carry an invalid position, so both conditions have to hold.
bool EncorixValid(const RemoteSample& slot) { return Fresh(slot) && (slot.sample & kEncorixPositionValid) != 0; }

// The fields of the remote samples.
int32_t EncorixPosition(uint64_t sample) { return WordSigned(sample, 19, 45); }
int32_t EncorixVelocity(uint64_t sample) { return WordSigned(sample, 0, 18); }
// The Auklin2 angle of a source: yaw, pitch or roll.
int32_t AuklinAngle(uint64_t sample, uint32_t axis) {
  switch (axis) {
    case 0:
      return WordSigned(sample, 5, 27);
    case 1:
      return WordSigned(sample, 29, 39);
    default:
      return WordSigned(sample, 41, 52);
  }
}

uint32_t DiffSource() { return Config_Raw(ConfigId::Config_DifferentialSensorSource); }

// The differential slot of a source; null for a source without one.
const RemoteSample* DiffSlot(uint32_t source) {
  const RemoteFrameState& remote = Fw().remoteFrames;
  if (source == kDiffRemoteDrakmor) return &remote.diffController;
  if (source >= kDiffRemoteAuklinYaw && source <= kDiffRemoteAuklinRoll) return &remote.diffAuklin;
  if (source == kDiffRemoteEncorix) return &remote.diffEncorix;
  return nullptr;
}

// The motor-controller slot's averages count for every differential source.
bool DiffAveragesUsed() {
  // The averages depend on the motor-controller slot even when the difference comes from another
  // sensor. With source 5, a stale diffController zeroes the averages while the difference may
  // still be read from diffEncorix.
  const uint32_t source = DiffSource();
  return source >= kDiffRemoteDrakmor && source <= kDiffRemoteEncorix && Fresh(Fw().remoteFrames.diffController);
}

// With kDrakmor this is false for every kind, so the local readouts then use the rotor.
bool HasOwnSensor(uint32_t kind) { return !kDrakmor && (kind == kSourceQuadrature || kind == kSourcePulseWidth); }

}  // namespace

int32_t Firmware_RotorPosition() {
  const uint32_t kind = ReadoutKind();
  const bool inverted = Firmware_EffectiveInversion();
  const int64_t rotor = Signed(RotorCount2(), inverted);
  const int64_t offset = Signed(Fw().feedbackSources.positionOffset, inverted);
  if constexpr (kDrakmor) {
    if (kind == kSourceSyncEncorix) return ToInt32(rotor);
    // The inversion turns the rotor count and the position offset, but not the absolute sensor
    // offset. With a count of 100, offsets of 10 and 5 give 10 + 10 + 200 = 220, or -10 + 10 - 200
    // = -200 when inverted.
    return ToInt32(offset + 2 * int64_t{Config_AbsoluteSensorOffset()} + rotor);
  }
  // For these kinds the position offset is left out and the rotor count stands alone.
  if (kind == kSourceSyncEncorix || HasOwnSensor(kind)) return ToInt32(rotor);
  return ToInt32(offset + rotor);
}

int32_t Firmware_RotorVelocity() {
  // Called only for the sticky fault update; the kind does not matter here.
  ReadoutKind();
  const int32_t v = Fw().sensorInputs.rotor.velocity;
  return ToInt32(Signed(kDrakmor ? Firmware_RotorSpeedTerm(v) : v, Firmware_EffectiveInversion()));
}

int32_t Firmware_LocalFeedbackPosition() {
  const uint32_t kind = ReadoutKind();
  if (HasOwnSensor(kind)) {
    if (kind == kSourceQuadrature) {
      // The result is not used; each quadrature branch makes this call before it reads the sensor.
      Firmware_QuadratureScale();
      // Clearing the lowest bit makes the position even, as the doubled rotor count is: 7 becomes
      // 6 and -3 becomes -4.
      return Firmware_QuadraturePosition() & ~1;
    }
    return Firmware_PulseWidthPosition() & ~1;
  }
  return ToInt32(Signed(RotorCount2(), Firmware_EffectiveInversion()));
}

int32_t Firmware_LocalFeedbackVelocity() {
  const uint32_t kind = ReadoutKind();
  if (HasOwnSensor(kind)) {
    if (kind == kSourcePulseWidth) return Firmware_PulseWidthVelocity();  // in the direction of the phase rule
    Firmware_QuadratureScale();
    // The sensor's own phase decides the sign here, whereas the rotor values follow the motor
    // inversion.
    return ToInt32(Signed(Fw().sensorInputs.quadrature.velocity, Firmware_SensorPhaseFlips()));
  }
  return ToInt32(Signed(Firmware_RotorSpeedTerm(Fw().sensorInputs.rotor.velocity), Firmware_EffectiveInversion()));
}

int32_t Firmware_LocalFeedbackAcceleration() {
  const uint32_t kind = ReadoutKind();
  if (HasOwnSensor(kind)) {
    // No acceleration is derived for the pulse-width sensor.
    if (kind == kSourcePulseWidth) return 0;
    Firmware_QuadratureScale();
    return ToInt32(Signed(Fw().sensorInputs.quadrature.acceleration, Firmware_SensorPhaseFlips()));
  }
  const int64_t a = Fw().sensorInputs.rotor.acceleration;
  // Scales by 5/256, so 512 gives 10. The shift rounds down, so -1 gives -1 and not 0.
  const int64_t acceleration = kDrakmor ? static_cast<int32_t>(a * 5) >> 8 : a;
  return ToInt32(Signed(acceleration, Firmware_EffectiveInversion()));
}

int32_t Firmware_RemoteFeedbackPosition() {
  const uint32_t kind = ReadoutKind();
  const RemoteFrameState& remote = Fw().remoteFrames;
  switch (kind) {
    case kSourceRemoteEncorix:
    case kSourceSyncEncorix:
      // The synchronised kind shares the remote one's slot. A caller cannot tell the 0 of a stale
      // or invalid sample from a true position of 0.
      return EncorixValid(remote.feedbackEncorix) ? EncorixPosition(remote.feedbackEncorix.sample) : 0;
    case kSourceRemoteAuklinYaw:
    case kSourceRemoteAuklinPitch:
    case kSourceRemoteAuklinRoll:
      return Fresh(remote.feedbackAuklin) ? AuklinAngle(remote.feedbackAuklin.sample, kind - kSourceRemoteAuklinYaw)
                                          : 0;
    case kSourceRemotePinnixPwm1:
    case kSourceRemotePinnixPwm2:
    case kSourceRemotePinnixQuadrature:
      return Fresh(remote.feedbackPinnix) ? WordSigned(remote.feedbackPinnix.sample, 0, 26) : 0;
    default:
      return 0;
  }
}

int32_t Firmware_RemoteFeedbackVelocity() {
  const uint32_t kind = ReadoutKind();
  const RemoteFrameState& remote = Fw().remoteFrames;
  switch (kind) {
    case kSourceRemoteEncorix:
    case kSourceSyncEncorix:
      return EncorixValid(remote.feedbackEncorix) ? EncorixVelocity(remote.feedbackEncorix.sample) : 0;
    case kSourceRemotePinnixPwm1:
    case kSourceRemotePinnixPwm2:
    case kSourceRemotePinnixQuadrature:
      return Fresh(remote.feedbackPinnix) ? WordSigned(remote.feedbackPinnix.sample, 27, 45) : 0;
    // The Auklin kinds end here too: only their angle is read, so their velocity is 0.
    default:
      return 0;
  }
}

int32_t Firmware_DiffAveragePosition() { return DiffAveragesUsed() ? Fw().remoteFrames.diffAveragePosition : 0; }

int32_t Firmware_DiffAverageVelocity() { return DiffAveragesUsed() ? Fw().remoteFrames.diffAverageVelocity : 0; }

int32_t Firmware_DiffDifferencePosition() {
  const uint32_t source = DiffSource();
  const RemoteFrameState& remote = Fw().remoteFrames;
  const RemoteSample* slot = DiffSlot(source);
  if (slot == nullptr || !Fresh(*slot)) return 0;
  // This difference is already held decoded in the remote frame state; the slot serves only to
  // show that it is fresh.
  if (source == kDiffRemoteDrakmor) return remote.diffDifferencePosition;
  if (source == kDiffRemoteEncorix) return EncorixPosition(slot->sample);
  return AuklinAngle(slot->sample, source - kDiffRemoteAuklinYaw);
}

int32_t Firmware_DiffDifferenceVelocity() {
  const uint32_t source = DiffSource();
  const RemoteFrameState& remote = Fw().remoteFrames;
  if (source == kDiffRemoteDrakmor && Fresh(remote.diffController)) return remote.diffDifferenceVelocity;
  if (source == kDiffRemoteEncorix && Fresh(remote.diffEncorix)) return EncorixVelocity(remote.diffEncorix.sample);
  return 0;
}

void Firmware_DiffFeedbackSnapshot(FeedbackSnapshot& snapshot) {
  const uint32_t source = DiffSource();
  const RemoteFrameState& remote = Fw().remoteFrames;
  const RemoteSample* slot = DiffSlot(source);
  constexpr uint32_t kFreshFlags = kFeedbackPositionValid | kFeedbackVelocityValid;
  // Cleared before the early return, so a source without a slot leaves the old values in place but
  // marks position and velocity as not valid.
  snapshot.flags &= ~kFreshFlags;
  if (slot == nullptr) return;
  const bool fresh = Fresh(*slot);
  if (fresh) snapshot.flags |= kFreshFlags;

  const int32_t p = Firmware_DiffDifferencePosition();
  int32_t v = 0;
  int32_t a = 0;
  if (fresh && source == kDiffRemoteDrakmor) {
    v = remote.diffDifferenceVelocity;
    a = remote.diffDifferenceThird;
  } else if (fresh && source == kDiffRemoteEncorix) {
    v = EncorixVelocity(slot->sample);
  }
  // Written for a stale slot as well: the time is that of its last sample and the values are 0, so
  // readers must go by the flags.
  snapshot.sampleTime = slot->stamp;
  snapshot.position = p;
  snapshot.velocity = v;
  snapshot.acceleration = a;
  // Position counts 4096 to the rotation, velocity 512 to one rotation per second and acceleration
  // 4 to one per second squared, so a velocity of 256 becomes 0.5.
  snapshot.positionRotations = static_cast<float>(p * 0x1p-12);
  snapshot.velocityRps = static_cast<float>(v * 0x1p-9);
  snapshot.accelerationRps2 = static_cast<float>(a * 0.25);
  // This flag follows the source alone: it stays set for a stale motor-controller slot, whose
  // acceleration is then 0.
  snapshot.flags = (snapshot.flags & ~kFeedbackAccelerationValid) |
                   (source == kDiffRemoteDrakmor ? kFeedbackAccelerationValid : 0u);
}

}  // namespace qorv::tarvane::simulators
