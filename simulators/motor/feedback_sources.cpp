/*
 * Reads the selected feedback source as counts, scales it into the snapshot, and works the other
 * way when a position is set. The getters ask for the source kind on each call, answer 0 for kinds
 * the device lacks, and pass the rest to the local or remote readouts; the snapshot builds on them
 * and adds validity flags, acceleration and sample time. Setting a position solves the readout's
 * sum for the stored offset or count, so both directions must agree on offsets and signs. The main
 * pass's inverse ratios must be current before a snapshot is taken.
 */
#include "simulators/motor/feedback_sources.hpp"

#include <cmath>

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/remote_frames.hpp"
#include "simulators/motor/sensor_inputs.hpp"

namespace qorv::tarvane::simulators {

namespace {

// Kinds after the folding of the configured source.
enum : uint32_t {
  kKindOwn = 0,
  kKindEncorix = 1,
  kKindAuklinYaw = 2,
  kKindAuklinRoll = 4,
  kKindSync = 6,
  kKindQuadrature = 7,
  kKindPulseWidth = 8,
  kKindPinnixPwm1 = 9,
  kKindPinnixQuadrature = 11,
  kKindLast = 16,  // above: invalid
};

// The Encorix sample bit that says its position is valid.
constexpr uint64_t kEncorixValid = uint64_t{1} << 61;
// A synchronised sensor counts its velocity as valid below this many errors.
constexpr uint32_t kSyncErrorLimit = 500;

bool IsRemote(uint32_t kind) {
  return (kind >= kKindEncorix && kind <= kKindAuklinRoll) || (kind >= kKindPinnixPwm1 && kind <= kKindPinnixQuadrature);
}
bool IsOwn(uint32_t kind) {
  // Kinds with an acceleration readout. Pulse width is a local sensor without one, so callers test
  // for it separately.
  if (kind == kKindOwn || kind == kKindSync) return true;
  return !kDrakmor && kind == kKindQuadrature;
}
bool Exists(uint32_t kind) {
  if (kind > kKindLast) return false;
  return !kDrakmor || (kind != kKindQuadrature && kind != kKindPulseWidth);
}

// In 64 bits: the lowest count negated does not fit 32.
int64_t SignedByInversion(int32_t value) { return Firmware_EffectiveInversion() ? -int64_t{value} : value; }

// The remote slot of a remote kind.
const RemoteSample& RemoteSlot(uint32_t kind) {
  // Pass a remote kind only: 6 to 8 would fall through to the Auklin slot. Yaw, pitch and roll
  // share that slot, and so its freshness and stamp.
  const RemoteFrameState& remote = Fw().remoteFrames;
  if (kind == kKindEncorix) return remote.feedbackEncorix;
  if (kind >= kKindPinnixPwm1) return remote.feedbackPinnix;
  return remote.feedbackAuklin;
}

// The position offset the own sensor's position (kind 0) carries: the stored
// offset in the output direction; the Drakmor adds its rotor offset setting.
int32_t OwnPositionOffset() {
  int64_t offset = SignedByInversion(Fw().feedbackSources.positionOffset);
  if constexpr (kDrakmor) offset += 2 * int64_t{Config_AbsoluteSensorOffset()};
  return SaturateInt<int32_t>(offset);
}

int32_t ScaleQ16(int32_t value) {
  // The product needs 64 bits. The shift rounds down, not toward zero: with an inverse ratio of
  // 0.5 (32768), 4097 gives 2048 but -4097 gives -2049.
  return SaturateInt<int32_t>((int64_t{value} * Fw().mainPass.inverseRatioQ16) >> 16);
}

// x' × scale truncated, saturating.
int32_t Trunc(double rotations, double scale) { return SaturateTrunc<int32_t>(rotations * scale); }

}  // namespace

int32_t Firmware_FeedbackPosition() {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (!Exists(kind)) return 0;
  if (IsRemote(kind)) return Firmware_RemoteFeedbackPosition();
  if (kind == kKindOwn) return SaturateInt<int32_t>(int64_t{Firmware_LocalFeedbackPosition()} + OwnPositionOffset());
  if (IsOwn(kind) || kind == kKindPulseWidth) return Firmware_LocalFeedbackPosition();
  return 0;
}

int32_t Firmware_FeedbackVelocity() {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (!Exists(kind)) return 0;
  if (IsRemote(kind)) return Firmware_RemoteFeedbackVelocity();
  if (IsOwn(kind) || kind == kKindPulseWidth) return Firmware_LocalFeedbackVelocity();
  return 0;
}

int32_t Firmware_FeedbackAcceleration() {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (!Exists(kind) || !IsOwn(kind)) return 0;
  // Already scaled to the mechanism, unlike the position and velocity getters. The snapshot
  // therefore starts from the local readout, so that the ratio is applied once.
  return ScaleQ16(Firmware_LocalFeedbackAcceleration());
}

uint32_t Firmware_TakeFeedbackSnapshot(FeedbackSnapshot& snapshot) {
  constexpr uint32_t kValid = kFeedbackPositionValid | kFeedbackVelocityValid;
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (!Exists(kind)) {
    // The values and the acceleration flag keep what the previous snapshot left, so a reader has
    // to check the flags first.
    snapshot.flags &= ~kValid;
    return kind;
  }

  uint32_t flags = snapshot.flags & ~kValid;
  if (IsRemote(kind)) {
    const RemoteSample& slot = RemoteSlot(kind);
    bool fresh = slot.freshness > 0;
    // A fresh Encorix frame can still carry an invalid position; that clears the velocity flag as
    // well.
    if (kind == kKindEncorix) fresh = fresh && (slot.sample & kEncorixValid) != 0;
    if (fresh) flags |= kValid;
  } else if (kind == kKindSync) {
    // A stale or unsynchronised sensor leaves both invalid (its error count
    // is then of no help: it stands still while no frame comes).
    if (Firmware_SyncAchieved()) {
      flags |= kFeedbackPositionValid;
      // At 499 errors the velocity still counts as valid, at 500 it does not; the position stays
      // valid either way.
      if (Firmware_SyncErrorCount() < kSyncErrorLimit) flags |= kFeedbackVelocityValid;
    }
  } else if (kind == kKindOwn || kind == kKindQuadrature || kind == kKindPulseWidth) {
    flags |= kValid;
  }

  const MainPassState& pass = Fw().mainPass;
  // The 16-bit time wraps after 65536 units, about 336 ms, so differences between sample times
  // must be taken modulo 65536.
  const auto ownTime = static_cast<uint16_t>(Fw().sensorInputs.inputTicks >> 5);
  const int32_t g = Firmware_FeedbackPosition();
  const int32_t h = Firmware_FeedbackVelocity();
  // The floats come from the unscaled counts and so keep the fraction that ScaleQ16 drops.
  snapshot.positionRotations = static_cast<float>(g) * pass.inverseRatioQ12;
  snapshot.velocityRps = static_cast<float>(h) * pass.inverseRatioQ9;
  snapshot.position = ScaleQ16(g);
  snapshot.velocity = ScaleQ16(h);
  if (IsOwn(kind)) {
    const int32_t a = Firmware_LocalFeedbackAcceleration();
    snapshot.sampleTime = ownTime;
    snapshot.accelerationRps2 = static_cast<float>(a) * pass.inverseRatioQuarter;
    snapshot.acceleration = ScaleQ16(a);
    flags |= kFeedbackAccelerationValid;
  } else {
    // A remote sample carries its slot's stamp, because it can be older than this pass.
    snapshot.sampleTime = IsRemote(kind) ? RemoteSlot(kind).stamp : ownTime;
    snapshot.accelerationRps2 = 0.0f;
    snapshot.acceleration = 0;
    flags &= ~kFeedbackAccelerationValid;
  }
  snapshot.flags = flags;
  return kind;
}

int Firmware_SetPosition(float rotations, uint32_t event) {
  const uint32_t kind = Firmware_FeedbackSourceKind();
  const double x = static_cast<double>(rotations) * static_cast<double>(Config_SensorToMechanismRatio());
  const bool inverted = Firmware_EffectiveInversion();
  FeedbackSources& sources = Fw().feedbackSources;
  if constexpr (kDrakmor) {
    if (kind != kKindOwn) return 0;
    // The own position is twice the rotor accumulator, in the output direction.
    const int64_t rotor = Firmware_LocalFeedbackPosition();
    // Solves position = rotor + signed offset + 2 × setting for the offset. With target 6144,
    // setting 100 and rotor 1000, d is 4944, and reading back gives 1000 + 4944 + 200 = 6144.
    const int64_t d = int64_t{Trunc(x, 4096.0)} - 2 * int64_t{Config_AbsoluteSensorOffset()} - rotor;
    sources.positionOffset = SaturateInt<int32_t>(inverted ? -d : d);
    sources.positionSetEvent = event;
    return 0;
  }

  SensorInputBlock& inputs = Fw().sensorInputs;
  const uint32_t quadrature = Config_QuadratureWord();
  const bool phase = (quadrature & (1u << 20)) != 0;
  switch (kind) {
    case kKindOwn: {
      const int64_t own = Firmware_LocalFeedbackPosition();
      const int64_t target = Trunc(x, 4096.0);
      // Stored negated while inverted, since OwnPositionOffset negates it again on reading. Own
      // 1000 and target 4096 store 3096, or -3096 when inverted; both read back as 4096.
      sources.positionOffset = SaturateInt<int32_t>(inverted ? own - target : target - own);
      break;
    }
    case kKindQuadrature: {
      uint32_t cpr = quadrature & 0xFFFFF;
      if (cpr == 0) cpr = 4096;
      const int32_t raw = Trunc(x, static_cast<double>(cpr));
      // Sensor phase and inversion cancel when both are set. A quarter rotation at 2048 counts per
      // rotation writes 512, or -512 when just one is set.
      inputs.quadrature.rawPosition = phase != inverted ? SaturateInt<int32_t>(-int64_t{raw}) : raw;
      Firmware_QuadratureScale();
      break;
    }
    case kKindPulseWidth: {
      const int64_t o = int64_t{Config_AbsoluteSensorOffset()} * 8;
      const int64_t target = Trunc(x, 16384.0);
      // Taking off the raw count makes raw + offset equal the signed target less the setting.
      // Target 8192, setting 100 (o = 800) and raw 3000 give 4392, and 3000 + 4392 = 7392.
      const int64_t offset = (phase != inverted ? o - target : target - o) - inputs.pulseWidth.rawPosition;
      inputs.pulseWidth.offset = SaturateInt<int32_t>(offset);
      break;
    }
    default:
      return 0;  // the synchronised and the remote sources are not set here
  }
  // Reached only after a position was set, so an ignored request leaves the earlier event in
  // place.
  sources.positionSetEvent = event;
  return 0;
}

}  // namespace qorv::tarvane::simulators
