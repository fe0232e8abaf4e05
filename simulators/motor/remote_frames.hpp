// What a device keeps of the frames of other devices: the remote sample slots
// of its feedback and differential sources, the remote limit states, and the
// leader and tone block of the follower and music controls (the follower
// request sets the leader id and follower flags).
//
// Every received value comes with a freshness countdown that the main pass runs
// down; the consumers treat a source whose countdown is not positive as missing.
// The remote frames carry no sender identity: a frame is taken from whoever
// sends it with the configured device type, api and number.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareRxFrame;

// Countdowns loaded on reception: the remote samples and limits (passes), the
// leader frame and the tone (milliseconds).
inline constexpr int16_t kRemoteFreshPasses = 100;
inline constexpr int16_t kLeaderFreshMs = 100;
inline constexpr int16_t kToneFreshMs = 200;

// Bits of `followerFlags`.
inline constexpr uint32_t kFollowerDirectionMode = 0x03;  // 0 as the leader, 1 opposed, 2 configured, 3 kept
inline constexpr uint32_t kFollowerOn = 0x04;
inline constexpr uint32_t kFollowerSecondPair = 0x08;  // follow the leader's frames 70 and 74
inline constexpr uint32_t kFollowerDirection = 0x10;   // the received direction
inline constexpr uint32_t kFollowerLeaderSeen = 0x20;

// One remote sample slot.
struct RemoteSample {
  uint64_t sample;    // the remote frame's data word
  uint16_t stamp;     // local time of reception, 5.12 µs units (160 ns ticks >> 5)
  int16_t freshness;  // passes
};

// The remote limit sources that have a receiver, and one direction's state.
enum RemoteLimitSlot : uint8_t {
  kRemoteLimitDrakmor,
  kRemoteLimitQuillet,
  kRemoteLimitEncorix,
  kRemoteLimitLumetra,
  kRemoteLimitPinnix,
  kRemoteLimitSlots,
};
struct RemoteLimit {
  uint8_t state;      // bit 0 the received level
  int16_t freshness;  // passes
};
struct RemoteLimitPair {
  RemoteLimit forward;
  RemoteLimit reverse;
};

struct RemoteFrameState {
  // The feedback source's slots.
  RemoteSample feedbackEncorix;
  RemoteSample feedbackPinnix;
  RemoteSample feedbackAuklin;
  // The differential source's slots; the motor-controller slot also keeps the
  // averages and differences of its position, velocity and third value with
  // the device's own (positions 1/4096 rotation, velocities 1/512 per second).
  RemoteSample diffController;
  RemoteSample diffAuklin;
  RemoteSample diffEncorix;
  int32_t diffAveragePosition;
  int32_t diffAverageVelocity;
  int32_t diffAverageThird;
  int32_t diffDifferencePosition;
  int32_t diffDifferenceVelocity;
  int32_t diffDifferenceThird;

  RemoteLimitPair limits[kRemoteLimitSlots];

  // Leader and tone block.
  uint16_t leaderId;
  uint32_t followerFlags;
  uint8_t leaderFrame[8];  // the last leader frame's data bytes
  int16_t leaderCountdownMs;
  uint16_t toneHz;  // 14 significant bits
  int16_t toneCountdownMs;

  // Feedback Encorix frames received in a row without their position-valid
  // bit (bit 61), saturating; a frame with the bit set restarts the count.
  uint16_t syncErrorCount;
};

// The receivers of accepted frames: control requests, the tone frame and the
// leader frames; the remote sensors of the feedback and differential sources,
// the remote limits of motor controllers and Pinnix devices, and the remote
// sensor reset detector.
void Firmware_RxControlToneFollower(const FirmwareRxFrame& frame);
void Firmware_RxRemoteSensors(const FirmwareRxFrame& frame);
// The receivers Firmware_RxRemoteSensors runs.
void Firmware_RxRemoteEncorix(const FirmwareRxFrame& frame);
void Firmware_RxRemotePinnix(const FirmwareRxFrame& frame);
void Firmware_RxDifferentialController(const FirmwareRxFrame& frame);
void Firmware_RxRemoteLimitsController(const FirmwareRxFrame& frame);
void Firmware_RxRemoteLimitsPinnix(const FirmwareRxFrame& frame);
// The remote limit receivers that see every frame: Encorix, Quillet, Lumetra.
void Firmware_RxRemoteLimits(const FirmwareRxFrame& frame);

// The main pass's countdowns: the tone and leader countdowns for n
// milliseconds; the remote-sensor and the remote-limit countdowns, one pass each.
void Firmware_CountToneAndLeader(uint16_t n);
void Firmware_CountRemoteSensors();
void Firmware_CountRemoteLimits();

// The effective inversion: while following is on and a leader frame was seen
// (follower bits 2 and 5), the direction taken from the leader (bit 4);
// otherwise the configured inversion.
bool Firmware_EffectiveInversion();

// The synchronised Encorix source (kind 6): synchronised while the feedback
// Encorix sample is fresh and has its position-valid bit; the count of its
// frames without that bit since the last with it.
bool Firmware_SyncAchieved();
uint32_t Firmware_SyncErrorCount();

// The folded feedback source kind: the configured feedback source with 5 taken
// as 1, 12 and 15 as 9, 13 and 16 as 10, 14 as 11.
uint32_t Firmware_FeedbackSourceKind();

// The 3-bit state of the configured remote limit source of a direction (0
// forward, 1 reverse): bit 0 the source is fresh, bit 2 the received level
// (inverted for RemoteDrakmor and RemoteQuillet), bit 1 bit 2 or, with
// `polarity`, its inverse. 0 for a source without a remote receiver.
uint32_t Firmware_RemoteLimitState(bool polarity, int direction);

}  // namespace qorv::tarvane::simulators
