// The frames of other devices: the orchestra tone frame, the leader frames of a
// follower, the remote sensors of the feedback and differential sources, the
// remote limits, the remote sensor reset, and the countdowns of all of them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "firmware_harness.hpp"
#include "rx_records.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/frame_classification.hpp"
#include "simulators/motor/sensor_inputs.hpp"
#include "tests/support/payload_bits.h"

namespace qorv::tarvane::simulators::testing {
namespace {

using qorv::tarvane6::testing::PlaceBits;

constexpr uint32_t kOwnNumber = 3;
constexpr uint32_t kToneFrameId = 0x0204423F;
constexpr uint64_t kOverflowFault = uint64_t{1} << 20;
constexpr uint64_t kSensorResetFault = uint64_t{1} << kFaultRemoteSensorReset;

// The id of a frame of a device type, api and number.
constexpr uint32_t FrameId(uint32_t type, uint32_t api, uint32_t number) {
  return (type << 24) | 0x40000u | (api << 6) | number;
}

std::vector<uint8_t> Word(uint64_t word, size_t length = 8) {
  std::vector<uint8_t> bytes(length, 0);
  for (size_t i = 0; i < std::min<size_t>(length, 8); ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  return bytes;
}

class RemoteFrames : public FirmwareTest, protected RxRecords {
 protected:
  FirmwareInstance& Device() {
    FirmwareInstance& fw = Boot(kOwnNumber);
    MakeCurrent(fw);
    return fw;
  }
  static void Configure(ConfigId id, uint32_t raw) { Firmware_ApplyConfigElement({static_cast<uint16_t>(id), raw}); }
};

struct Tone {
  uint32_t number;
  uint32_t hz;
};

std::vector<uint8_t> ToneFrame(uint32_t count, std::initializer_list<Tone> tones) {
  std::vector<uint8_t> bytes(8, 0);
  PlaceBits(bytes, 2, 2, uint64_t{count});
  unsigned at = 4;
  for (const Tone& tone : tones) {
    PlaceBits(bytes, at, 6, uint64_t{tone.number});
    PlaceBits(bytes, at + 6, 14, uint64_t{tone.hz});
    at += 20;
  }
  return bytes;
}

TEST_F(RemoteFrames, TheToneFrameGivesTheDeviceTheToneOfTheFirstSlotWithItsNumber) {
  FirmwareInstance& fw = Device();
  const struct {
    const char* what;
    uint32_t arbId;
    std::vector<uint8_t> bytes;
    uint32_t hz;  // 0: no tone for this device
  } cases[] = {
      {"one tone", kToneFrameId, {0x34, 0xe0, 0x06, 0, 0, 0, 0, 0}, 440},
      {"count 0", kToneFrameId, {0x30, 0xe0, 0x06, 0, 0, 0, 0, 0}, 0},
      {"third slot", kToneFrameId, ToneFrame(3, {{1, 100}, {2, 200}, {3, 300}}), 300},
      {"second slot", kToneFrameId, ToneFrame(2, {{1, 100}, {3, 250}}), 250},
      {"beyond the count", kToneFrameId, ToneFrame(2, {{1, 100}, {2, 200}, {3, 300}}), 0},
      {"second slot, count 1", kToneFrameId, ToneFrame(1, {{4, 100}, {3, 200}}), 0},
      {"first match", kToneFrameId, ToneFrame(3, {{0, 100}, {3, 111}, {3, 222}}), 111},
      {"14 bits", kToneFrameId, ToneFrame(1, {{3, 16383}}), 16383},
      {"any number", (kToneFrameId & ~0x3Fu) | 9, ToneFrame(1, {{3, 523}}), 523},
      {"another device", kToneFrameId, ToneFrame(3, {{4, 100}, {5, 200}, {6, 300}}), 0},
      {"7 bytes", kToneFrameId, {0x34, 0xe0, 0x06, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    fw.remoteFrames.toneHz = 0;
    fw.remoteFrames.toneCountdownMs = 0;
    Receive(c.arbId, c.bytes);
    EXPECT_EQ(fw.remoteFrames.toneHz, c.hz) << c.what;
    EXPECT_EQ(fw.remoteFrames.toneCountdownMs, c.hz != 0 ? 200 : 0) << c.what;
  }
}

TEST_F(RemoteFrames, TheToneAndTheLeaderCountDownInMilliseconds) {
  FirmwareInstance& fw = Boot(kOwnNumber);
  Deliver(kOwnNumber, kToneFrameId, {0x34, 0xe0, 0x06, 0, 0, 0, 0, 0});
  Step(fw);
  EXPECT_EQ(fw.remoteFrames.toneHz, 440);
  EXPECT_EQ(fw.remoteFrames.toneCountdownMs, 199);
  for (int i = 0; i < 198; ++i) Step(fw);
  EXPECT_EQ(fw.remoteFrames.toneCountdownMs, 1);
  Step(fw);
  EXPECT_EQ(fw.remoteFrames.toneCountdownMs, 0);

  // A long pass ends a countdown at 0.
  fw.remoteFrames.toneCountdownMs = 3;
  fw.remoteFrames.leaderCountdownMs = 30;
  Step(fw, 5);
  EXPECT_EQ(fw.remoteFrames.toneCountdownMs, 0);
  EXPECT_EQ(fw.remoteFrames.leaderCountdownMs, 25);
  Step(fw, 60000);
  EXPECT_EQ(fw.remoteFrames.leaderCountdownMs, 0);
}

// The follower request for leader 5 with a direction mode and frame pair.
std::vector<uint8_t> Follow(uint32_t directionMode, bool secondPair) {
  std::vector<uint8_t> bytes(8, 0);
  PlaceBits(bytes, 9, 2, uint64_t{directionMode});
  PlaceBits(bytes, 11, 29, uint64_t{5});
  PlaceBits(bytes, 40, 1, uint64_t{secondPair});
  return bytes;
}
constexpr uint32_t kFollowId = FrameId(2, 208 + 23, kOwnNumber);  // the follower request

TEST_F(RemoteFrames, LeaderFramesGiveTheFollowerItsDirection) {
  FirmwareInstance& fw = Device();
  const uint64_t kBit31 = uint64_t{1} << 31;
  const uint64_t kBit22 = uint64_t{1} << 22;
  const struct {
    const char* what;
    uint32_t mode;
    bool secondPair;
    uint32_t arbId;
    uint64_t data;
    size_t length;
    bool taken;
    bool direction;
  } cases[] = {
      {"as the leader", 0, false, FrameId(2, 277, 5), kBit31, 8, true, true},
      {"as the leader, clear", 0, false, FrameId(2, 277, 5), kBit22, 8, true, false},
      {"opposed", 1, false, FrameId(2, 277, 5), kBit31, 8, true, false},
      {"opposed, clear", 1, false, FrameId(2, 281, 5), 0, 8, true, true},
      {"configured inversion", 2, false, FrameId(2, 277, 5), 0, 8, true, true},
      {"kept", 3, false, FrameId(2, 277, 5), 0, 8, true, true},
      {"second pair", 0, true, FrameId(2, 278, 5), kBit22, 8, true, true},
      {"second pair, clear", 0, true, FrameId(2, 282, 5), kBit31, 8, true, false},
      {"second pair wants 278", 0, true, FrameId(2, 277, 5), kBit22, 8, false, true},
      {"first pair wants 277", 0, false, FrameId(2, 282, 5), kBit31, 8, false, true},
      {"another leader", 0, false, FrameId(2, 277, 6), 0, 8, false, true},
      {"7 bytes", 0, false, FrameId(2, 277, 5), 0, 7, false, true},
      {"a status frame of FD length", 1, false, FrameId(2, 277, 5), 0, 48, true, true},
  };
  Configure(ConfigId::Config_Inverted, 1);
  for (const auto& c : cases) {
    Receive(kFollowId, Follow(c.mode, c.secondPair));
    RemoteFrameState& remote = fw.remoteFrames;
    remote.leaderCountdownMs = 0;
    remote.followerFlags |= kFollowerDirection;  // from an earlier leader frame
    remote.followerFlags &= ~kFollowerLeaderSeen;
    std::fill(std::begin(remote.leaderFrame), std::end(remote.leaderFrame), 0);
    const std::vector<uint8_t> bytes = Word(c.data | 0xA5, c.length);
    Receive(c.arbId, bytes);
    EXPECT_EQ(remote.leaderCountdownMs, c.taken ? 100 : 0) << c.what;
    EXPECT_EQ((remote.followerFlags & kFollowerLeaderSeen) != 0, c.taken) << c.what;
    EXPECT_EQ((remote.followerFlags & kFollowerDirection) != 0, c.direction) << c.what;
    EXPECT_EQ(remote.leaderFrame[0], c.taken ? 0xA5 : 0) << c.what;
  }

  // Nothing is followed once another control ended the following.
  Receive(0x020434C0 | kOwnNumber, std::vector<uint8_t>(8, 0));  // NeutralOut
  Receive(FrameId(2, 277, 5), Word(0));
  EXPECT_EQ(fw.remoteFrames.leaderCountdownMs, 0);
}

TEST_F(RemoteFrames, TheLeaderIsMissing100MsAfterItsLastFrame) {
  FirmwareInstance& fw = Boot(kOwnNumber);
  Deliver(kOwnNumber, kFollowId, Follow(1, false));
  Deliver(kOwnNumber, FrameId(2, 277, 5), Word(0));
  Step(fw);
  EXPECT_EQ(fw.requests.active.primary.mode, kModeFollower);
  EXPECT_EQ(fw.remoteFrames.followerFlags & kFollowerDirection, kFollowerDirection);  // bit 31 clear, opposed
  EXPECT_EQ(fw.remoteFrames.leaderCountdownMs, 99);
  for (int i = 0; i < 98; ++i) Step(fw);
  EXPECT_EQ(fw.remoteFrames.leaderCountdownMs, 1);
  Step(fw);
  EXPECT_EQ(fw.remoteFrames.leaderCountdownMs, 0);
}

TEST_F(RemoteFrames, ARemoteEncorixFeedbackFrameIsFresh100Passes) {
  FirmwareInstance& fw = Boot(kOwnNumber);
  MakeCurrent(fw);
  Configure(ConfigId::Config_FeedbackSensorSource, 1);  // RemoteEncorix
  Configure(ConfigId::Config_FeedbackRemoteSensorID, 7);
  ManualHostClock clock;
  const uint64_t sample = (uint64_t{1} << 62) | (uint64_t{1} << 61) | 0x123456;
  Deliver(kOwnNumber, 0x050446C7, Word(sample));
  Step(fw);
  const RemoteSample& slot = fw.remoteFrames.feedbackEncorix;
  EXPECT_EQ(slot.sample, sample);
  EXPECT_EQ(slot.freshness, 99);
  EXPECT_EQ(slot.stamp, static_cast<uint16_t>((clock.NowNs() / 160) >> 5));
  EXPECT_NE(fw.faults.live & kOverflowFault, 0u);
  for (int i = 0; i < 98; ++i) Step(fw);
  EXPECT_EQ(slot.freshness, 1);
  Step(fw);
  EXPECT_EQ(slot.freshness, 0);
  Step(fw);
  EXPECT_EQ(slot.freshness, 0);

  // Number 8 is another sensor; the payload frame counts as well; bit 62 clear ends the fault.
  Deliver(kOwnNumber, 0x050446C8, Word(1));
  Step(fw);
  EXPECT_EQ(slot.sample, sample);
  EXPECT_EQ(slot.freshness, 0);
  Deliver(kOwnNumber, 0x050445C7, Word(5, 16));
  Step(fw);
  EXPECT_EQ(slot.sample, 5u);
  EXPECT_EQ(slot.freshness, 99);
  EXPECT_EQ(fw.faults.live & kOverflowFault, 0u);
  EXPECT_NE(fw.stores.imageB.stickyFaults & kOverflowFault, 0u);
}

// The synchronised Encorix source counts the frames without the position-valid
// bit (61) since the last with it, and is synchronised while a fresh frame has it.
TEST_F(RemoteFrames, TheSynchronisedEncorixCountsFramesWithoutAValidPosition) {
  FirmwareInstance& fw = Boot(kOwnNumber);
  MakeCurrent(fw);
  Configure(ConfigId::Config_FeedbackSensorSource, 6);  // SyncEncorix
  Configure(ConfigId::Config_FeedbackRemoteSensorID, 7);
  const uint32_t id = FrameId(5, 283, 7);
  const uint64_t valid = uint64_t{1} << 61;
  const struct {
    const char* what;
    uint32_t arbId;
    uint64_t sample;
    bool achieved;
    uint32_t errors;
  } steps[] = {
      {"nothing received", 0, 0, false, 0},
      {"valid", id, valid, true, 0},
      {"not valid", id, 0, false, 1},
      {"not valid again", id, 0x1234, false, 2},
      {"another sensor", FrameId(5, 283, 8), 0, false, 2},
      {"valid again", id, valid | 0x1234, true, 0},
  };
  for (const auto& s : steps) {
    if (s.arbId != 0) Deliver(kOwnNumber, s.arbId, Word(s.sample));
    Step(fw);
    EXPECT_EQ(Firmware_SyncAchieved(), s.achieved) << s.what;
    EXPECT_EQ(Firmware_SyncErrorCount(), s.errors) << s.what;
  }
  // A stale sample is not synchronised; the count saturates.
  for (int i = 0; i < 100; ++i) Step(fw);
  EXPECT_FALSE(Firmware_SyncAchieved());
  fw.remoteFrames.syncErrorCount = UINT16_MAX - 1;
  for (int i = 0; i < 2; ++i) {
    Deliver(kOwnNumber, id, Word(0));
    Step(fw);
  }
  EXPECT_EQ(Firmware_SyncErrorCount(), UINT16_MAX);
}

TEST_F(RemoteFrames, TheFeedbackSlotsTakeOnlyTheirSourcesFrames) {
  FirmwareInstance& fw = Device();
  RemoteFrameState& remote = fw.remoteFrames;
  const struct {
    uint32_t source;
    uint32_t arbId;
    RemoteSample RemoteFrameState::*slot;
    bool taken;
  } cases[] = {
      {1, FrameId(5, 279, 7), &RemoteFrameState::feedbackEncorix, true},
      {5, FrameId(5, 283, 7), &RemoteFrameState::feedbackEncorix, true},   // FusedEncorix
      {6, FrameId(5, 283, 7), &RemoteFrameState::feedbackEncorix, true},   // SyncEncorix
      {0, FrameId(5, 283, 7), &RemoteFrameState::feedbackEncorix, false},  // the own sensor
      {2, FrameId(0x15, 280, 7), &RemoteFrameState::feedbackAuklin, true},
      {4, FrameId(0x15, 284, 7), &RemoteFrameState::feedbackAuklin, true},
      {1, FrameId(0x15, 284, 7), &RemoteFrameState::feedbackAuklin, false},
      {3, FrameId(0x15, 283, 7), &RemoteFrameState::feedbackAuklin, false},  // the Encorix api
      {9, FrameId(0x0B, 443, 7), &RemoteFrameState::feedbackPinnix, true},
      {13, FrameId(0x0B, 444, 7), &RemoteFrameState::feedbackPinnix, true},  // FusedPinnixPWM2
      {11, FrameId(0x0B, 467, 7), &RemoteFrameState::feedbackPinnix, true},
      {9, FrameId(0x0B, 444, 7), &RemoteFrameState::feedbackPinnix, false},  // the PWM2 frame
  };
  Configure(ConfigId::Config_FeedbackRemoteSensorID, 7);
  for (const auto& c : cases) {
    Configure(ConfigId::Config_FeedbackSensorSource, c.source);
    RemoteSample& slot = remote.*c.slot;
    slot = RemoteSample{};
    Receive(c.arbId, Word(0x42));
    EXPECT_EQ(slot.freshness, c.taken ? 100 : 0) << c.source << " " << std::hex << c.arbId;
    EXPECT_EQ(slot.sample, c.taken ? 0x42u : 0u) << c.source << " " << std::hex << c.arbId;
  }
}

TEST_F(RemoteFrames, PinnixFramesReplaceThePositionBitsOfTheSample) {
  FirmwareInstance& fw = Device();
  Configure(ConfigId::Config_FeedbackRemoteSensorID, 4);
  RemoteSample& slot = fw.remoteFrames.feedbackPinnix;
  const uint64_t kKept = uint64_t{0x1FFFF} << 47;
  // The payload frame carries the three channels at bytes 8, 16 and 24.
  std::vector<uint8_t> payload(64, 0);
  for (int channel = 0; channel < 3; ++channel) PlaceBits(payload, 64 * (channel + 1), 64, ~uint64_t{0} - channel);
  const uint64_t kPositionBits = (uint64_t{1} << 47) - 1;
  for (const uint32_t source : {9u, 10u, 11u}) {
    Configure(ConfigId::Config_FeedbackSensorSource, source);
    slot = RemoteSample{};
    slot.sample = kKept & ~(uint64_t{1} << 47);
    Receive(FrameId(0x0B, 468, 4), payload);
    EXPECT_EQ(slot.sample, (kKept & ~(uint64_t{1} << 47)) | ((~uint64_t{0} - (source - 9)) & kPositionBits)) << source;
    EXPECT_EQ(slot.freshness, 100) << source;
    EXPECT_EQ(fw.faults.live & kOverflowFault, 0u) << source;  // from sample bit 47
  }
  // Without its pool buffer, or too short for the channel's word, the payload frame is dropped.
  slot = RemoteSample{};
  Receive(FrameId(0x0B, 468, 4), payload, false);
  EXPECT_EQ(slot.freshness, 0);
  Receive(FrameId(0x0B, 468, 4), std::vector<uint8_t>(payload.begin(), payload.begin() + 31));
  EXPECT_EQ(slot.freshness, 0);
  Receive(FrameId(0x0B, 468, 4), std::vector<uint8_t>(payload.begin(), payload.begin() + 32));
  EXPECT_EQ(slot.freshness, 100);
  // The direct frame keeps bit 47 and above.
  slot.sample = uint64_t{1} << 47;
  Receive(FrameId(0x0B, 467, 4), Word(~uint64_t{0}));
  EXPECT_EQ(slot.sample, (uint64_t{1} << 48) - 1);
  EXPECT_NE(fw.faults.live & kOverflowFault, 0u);
}

// A sample of the differential word of a motor controller's status.
uint64_t DiffSample(int64_t position, int64_t velocity, int64_t third, bool overflow) {
  std::vector<uint8_t> bytes(8, 0);
  PlaceBits(bytes, 21, 27, position);
  PlaceBits(bytes, 2, 19, velocity);
  PlaceBits(bytes, 48, 14, third);
  PlaceBits(bytes, 62, 1, uint64_t{overflow});
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= uint64_t{bytes[i]} << (8 * i);
  return word;
}

TEST_F(RemoteFrames, TheDifferentialControllerFrameGivesAveragesAndDifferences) {
  FirmwareInstance& fw = Device();
  Configure(ConfigId::Config_DifferentialSensorSource, 1);  // RemoteDrakmor_Diff
  Configure(ConfigId::Config_DifferentialDrakmorSensorID, 6);
  // The own rotor sensor at 1000, -200 (through the speed term) and 15 (30 at the mechanism).
  Firmware_SetRotorPosition(500);
  fw.sensorInputs.rotor.velocity = kDrakmor ? -80 : -200;
  fw.sensorInputs.rotor.acceleration = kDrakmor ? 768 : 15;
  fw.mainPass.inverseRatioQ16 = 2 * 65536;  // sensor-to-mechanism ratio 0.5
  const uint64_t sample = DiffSample(3000, -101, -20, true);
  RemoteFrameState& remote = fw.remoteFrames;
  Receive(FrameId(2, 287, 6), Word(sample));
  EXPECT_EQ(remote.diffController.sample, sample);
  EXPECT_EQ(remote.diffController.freshness, 100);
  EXPECT_EQ(remote.diffAveragePosition, 2500);
  EXPECT_EQ(remote.diffAverageVelocity, -250);  // (-101 - 400) / 2, toward zero
  EXPECT_EQ(remote.diffAverageThird, 5);
  EXPECT_EQ(remote.diffDifferencePosition, -1000);
  EXPECT_EQ(remote.diffDifferenceVelocity, -299);
  EXPECT_EQ(remote.diffDifferenceThird, 50);
  EXPECT_NE(fw.faults.live & kOverflowFault, 0u);

  // The status payload's word at byte 24; without its pool buffer the frame is dropped.
  std::vector<uint8_t> status(48, 0);
  PlaceBits(status, 24 * 8, 64, DiffSample(-4, 2, 1, false));
  remote.diffController = RemoteSample{};
  Receive(FrameId(2, 277, 6), status, false);
  EXPECT_EQ(remote.diffController.freshness, 0);
  Receive(FrameId(2, 277, 6), status);
  EXPECT_EQ(remote.diffController.freshness, 100);
  EXPECT_EQ(remote.diffDifferencePosition, 2004);
  EXPECT_EQ(fw.faults.live & kOverflowFault, 0u);

  // Another number, or no differential source.
  remote.diffController = RemoteSample{};
  Receive(FrameId(2, 287, 7), Word(sample));
  Configure(ConfigId::Config_DifferentialSensorSource, 0);
  Receive(FrameId(2, 287, 6), Word(sample));
  EXPECT_EQ(remote.diffController.freshness, 0);
}

TEST_F(RemoteFrames, TheDifferentialSensorSlotsFollowTheDifferentialSource) {
  FirmwareInstance& fw = Device();
  RemoteFrameState& remote = fw.remoteFrames;
  Configure(ConfigId::Config_DifferentialRemoteSensorID, 9);
  Configure(ConfigId::Config_DifferentialSensorSource, 3);  // RemoteAuklin2_Pitch
  Receive(FrameId(0x15, 284, 9), Word(11));
  Receive(FrameId(5, 283, 9), Word(12));
  EXPECT_EQ(remote.diffAuklin.sample, 11u);
  EXPECT_EQ(remote.diffEncorix.freshness, 0);
  EXPECT_EQ(remote.diffController.freshness, 0);  // no controller of number 0 spoke
  Configure(ConfigId::Config_DifferentialSensorSource, 5);  // RemoteEncorix
  Receive(FrameId(5, 279, 9), Word(uint64_t{1} << 62));
  Receive(FrameId(0x15, 280, 9), Word(13));
  EXPECT_EQ(remote.diffEncorix.sample, uint64_t{1} << 62);
  EXPECT_EQ(remote.diffAuklin.sample, 11u);
  EXPECT_NE(fw.faults.live & kOverflowFault, 0u);

  // The six countdowns run once per pass.
  for (RemoteSample* slot : {&remote.feedbackEncorix, &remote.feedbackPinnix, &remote.feedbackAuklin,
                             &remote.diffController, &remote.diffAuklin, &remote.diffEncorix}) {
    slot->freshness = 2;
  }
  Firmware_CountRemoteSensors();
  Firmware_CountRemoteSensors();
  Firmware_CountRemoteSensors();
  for (const RemoteSample* slot : {&remote.feedbackEncorix, &remote.feedbackPinnix, &remote.feedbackAuklin,
                                   &remote.diffController, &remote.diffAuklin, &remote.diffEncorix}) {
    EXPECT_EQ(slot->freshness, 0);
  }
}

TEST_F(RemoteFrames, RemoteLimitFramesSetTheStateOfTheirDirection) {
  FirmwareInstance& fw = Device();
  const struct {
    const char* what;
    uint32_t forwardSource, forwardId, reverseSource, reverseId;
    uint32_t arbId;
    uint64_t data;
    RemoteLimitSlot slot;
    int16_t forwardFresh, reverseFresh;
    uint8_t forward, reverse;
  } cases[] = {
      {"Quillet forward", 2, 5, 3, 0, 0x03041445, uint64_t{0x10} << 48, kRemoteLimitQuillet, 100, 0, 1, 0},
      {"Quillet reverse", 3, 0, 2, 5, 0x03041445, uint64_t{0x08} << 48, kRemoteLimitQuillet, 0, 100, 0, 1},
      {"Quillet both, open", 2, 5, 2, 5, 0x03041445, uint64_t{0xE7} << 48, kRemoteLimitQuillet, 100, 100, 0, 0},
      {"Quillet, another number", 2, 5, 3, 0, 0x03041446, uint64_t{0x10} << 48, kRemoteLimitQuillet, 0, 0, 0, 0},
      {"Drakmor", 1, 6, 1, 6, FrameId(2, 277, 6), uint64_t{1} << 29, kRemoteLimitDrakmor, 100, 100, 1, 0},
      {"Drakmor 281", 1, 6, 1, 6, FrameId(2, 281, 6), uint64_t{1} << 30, kRemoteLimitDrakmor, 100, 100, 0, 1},
      {"Drakmor, other ids", 1, 7, 1, 8, FrameId(2, 277, 6), uint64_t{1} << 29, kRemoteLimitDrakmor, 0, 0, 0, 0},
      {"Encorix", 4, 7, 4, 7, FrameId(5, 283, 7), uint64_t{1} << 61, kRemoteLimitEncorix, 100, 100, 1, 1},
      {"Encorix 279", 4, 7, 0, 7, FrameId(5, 279, 7), uint64_t{1} << 61, kRemoteLimitEncorix, 100, 0, 1, 0},
      {"Lumetra", 6, 2, 6, 2, FrameId(0x0A, 432, 2), uint64_t{1} << 56, kRemoteLimitLumetra, 100, 100, 1, 1},
      {"Lumetra 435", 6, 2, 0, 0, FrameId(0x0A, 435, 2), 0, kRemoteLimitLumetra, 100, 0, 0, 0},
      {"Pinnix S1 and S2", 7, 4, 8, 4, FrameId(0x0B, 441, 4), 0x20, kRemoteLimitPinnix, 100, 100, 1, 0},
      {"Pinnix S2 and S1", 8, 4, 7, 4, FrameId(0x0B, 441, 4), 0x20, kRemoteLimitPinnix, 100, 100, 0, 1},
      {"Pinnix 468", 8, 4, 8, 4, FrameId(0x0B, 468, 4), 0x40, kRemoteLimitPinnix, 100, 100, 1, 1},
      {"Pinnix, the pin source", 0, 4, 0, 4, FrameId(0x0B, 441, 4), 0x60, kRemoteLimitPinnix, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Configure(ConfigId::Config_ForwardLimitSource, c.forwardSource);
    Configure(ConfigId::Config_ForwardLimitRemoteSensorID, c.forwardId);
    Configure(ConfigId::Config_ReverseLimitSource, c.reverseSource);
    Configure(ConfigId::Config_ReverseLimitRemoteSensorID, c.reverseId);
    for (RemoteLimitPair& pair : fw.remoteFrames.limits) pair = RemoteLimitPair{};
    Receive(c.arbId, Word(c.data));
    const RemoteLimitPair& pair = fw.remoteFrames.limits[c.slot];
    EXPECT_EQ(pair.forward.freshness, c.forwardFresh) << c.what;
    EXPECT_EQ(pair.reverse.freshness, c.reverseFresh) << c.what;
    EXPECT_EQ(pair.forward.state, c.forward) << c.what;
    EXPECT_EQ(pair.reverse.state, c.reverse) << c.what;
  }
}

TEST_F(RemoteFrames, TheRemoteLimitStateOfADirection) {
  FirmwareInstance& fw = Device();
  RemoteLimitPair* limits = fw.remoteFrames.limits;
  limits[kRemoteLimitQuillet].forward = {1, 100};
  limits[kRemoteLimitEncorix].reverse = {1, 100};
  limits[kRemoteLimitPinnix].forward = {0, 0};
  const struct {
    uint32_t source;
    int direction;
    bool polarity;
    uint32_t state;
  } cases[] = {
      {2, 0, false, 1},  // Quillet: the received level reads inverted
      {2, 0, true, 3},
      {4, 1, false, 7},
      {4, 1, true, 5},
      {7, 0, false, 0},  // stale
      {8, 0, true, 2},
      {0, 0, false, 0},  // the limit switch pin has no remote state
      {3, 1, true, 0},
  };
  for (const auto& c : cases) {
    Configure(c.direction == 0 ? ConfigId::Config_ForwardLimitSource : ConfigId::Config_ReverseLimitSource, c.source);
    EXPECT_EQ(Firmware_RemoteLimitState(c.polarity, c.direction), c.state) << c.source << " " << c.polarity;
  }

  // The ten countdowns run once per pass.
  for (RemoteLimitPair& pair : fw.remoteFrames.limits) pair = {{1, 2}, {1, 1}};
  Firmware_CountRemoteLimits();
  Firmware_CountRemoteLimits();
  Firmware_CountRemoteLimits();
  for (const RemoteLimitPair& pair : fw.remoteFrames.limits) {
    EXPECT_EQ(pair.forward.freshness, 0);
    EXPECT_EQ(pair.reverse.freshness, 0);
    EXPECT_EQ(pair.forward.state, 1);
  }
}

TEST_F(RemoteFrames, ARemoteLimitIsFresh100Passes) {
  FirmwareInstance& fw = Boot(kOwnNumber);
  MakeCurrent(fw);
  Configure(ConfigId::Config_ForwardLimitSource, 2);
  Configure(ConfigId::Config_ForwardLimitRemoteSensorID, 5);
  Deliver(kOwnNumber, 0x03041445, Word(uint64_t{0x10} << 48));
  Step(fw);
  EXPECT_EQ(fw.remoteFrames.limits[kRemoteLimitQuillet].forward.freshness, 99);
  for (int i = 0; i < 99; ++i) Step(fw);
  EXPECT_EQ(fw.remoteFrames.limits[kRemoteLimitQuillet].forward.freshness, 0);
}

TEST_F(RemoteFrames, ARemoteSensorResetRaisesOnlyTheStickyFault) {
  FirmwareInstance& fw = Device();
  const struct {
    uint32_t source;
    uint32_t arbId;
    int16_t uptimeMs;
    bool reset;
  } cases[] = {
      {1, FrameId(5, 210, 7), 301, true},
      {1, FrameId(5, 210, 7), 300, false},
      {1, FrameId(5, 210, 8), 301, false},
      {1, FrameId(0x15, 210, 7), 301, false},
      {6, FrameId(5, 210, 7), 301, true},
      {3, FrameId(0x15, 210, 7), 301, true},
      {16, FrameId(0x0B, 210, 7), 301, true},
      {9, FrameId(5, 210, 7), 301, false},
      {0, FrameId(5, 210, 7), 301, false},
      {7, FrameId(0x0B, 210, 7), 301, false},
      {8, FrameId(0x0B, 210, 7), 301, false},
      {20, FrameId(0x15, 210, 7), 301, true},  // any type
  };
  Configure(ConfigId::Config_FeedbackRemoteSensorID, 7);
  for (const auto& c : cases) {
    Configure(ConfigId::Config_FeedbackSensorSource, c.source);
    fw.mainPass.uptimeMs = c.uptimeMs;
    fw.stores.imageB.stickyFaults = 0;
    fw.stores.b.saveRequest = 0;
    Receive(c.arbId, Word(0));
    EXPECT_EQ(fw.stores.imageB.stickyFaults, c.reset ? kSensorResetFault : 0) << c.source << std::hex << c.arbId;
    EXPECT_EQ(fw.stores.b.saveRequest, c.reset ? kSaveRequestB : 0) << c.source << std::hex << c.arbId;
    EXPECT_EQ(fw.faults.live & kSensorResetFault, 0u);
  }
  // Already set: nothing to save.
  Configure(ConfigId::Config_FeedbackSensorSource, 1);
  fw.stores.imageB.stickyFaults = kSensorResetFault;
  fw.stores.b.saveRequest = 0;
  Receive(FrameId(5, 210, 7), Word(0));
  EXPECT_EQ(fw.stores.b.saveRequest, 0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
