/*
 * Buffers streamed motion-profile points in a ring and plays them out one step at a time, all in
 * the current device's state. Received bytes wait in a per-stream slot until sequence, pairing and
 * room allow a push; the advance step pops into the active slots and keeps a start copy, and
 * interpolation rewrites the active points from that copy and the ring's next entries. The flag
 * word ties the steps together: while an active flag is set, no further point is popped. The
 * status builders only read this state.
 */
#include "simulators/legacy/legacy_trajectory.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_sensors.hpp"
#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr uint8_t kPointPairs = 0x04;
constexpr uint8_t kPointZeroPosition = 0x08;
constexpr uint32_t kActive = kProfileSingleActive | kProfilePairActive;
constexpr uint16_t kLastSequence = 3;
// A bit of the outgoing record's byte 7, not of a point, although its value equals kPointPairs.
constexpr uint8_t kPointValid = 0x04;

uint8_t Sequence(const uint8_t* point) { return point[0] >> 6; }

// Shifting the 24-bit value to the top of the word and back extends its sign: bytes FF FF FE give
// -2.
int32_t PointPosition(const uint8_t* point) {
  const uint32_t raw = uint32_t{point[5]} << 16 | uint32_t{point[6]} << 8 | point[7];
  return static_cast<int32_t>(raw << 8) >> 8;
}
int32_t PointVelocity(const uint8_t* point) { return static_cast<int16_t>(point[3] << 8 | point[4]); }
void SetPointPosition(uint8_t* point, int32_t v) { Put24(point + 5, v); }
void SetPointVelocity(uint8_t* point, int32_t v) { Put16(point + 3, v); }

uint16_t NextIndex(uint16_t i) { return static_cast<uint16_t>(i + 1 >= kTrajectoryPoints ? 0 : i + 1); }

// The ring operations; their callers check the count. An index out of the
// ring (never written so) is taken as 0.
void Push(LegacyTrajectoryBuffer& t, const uint8_t* point) {
  if (t.writeIndex >= kTrajectoryPoints) t.writeIndex = 0;
  std::memcpy(t.ring[t.writeIndex], point, kPointBytes);
  t.writeIndex = NextIndex(t.writeIndex);
  ++t.count;
}
void Pop(LegacyTrajectoryBuffer& t, uint8_t* point) {
  if (t.readIndex >= kTrajectoryPoints) t.readIndex = 0;
  std::memcpy(point, t.ring[t.readIndex], kPointBytes);
  t.readIndex = NextIndex(t.readIndex);
  --t.count;
}

// A + (B - A) * elapsed / duration with a 64-bit product, truncating toward
// zero: the result lies between A and B, however far apart they are.
int32_t Between(int32_t a, int32_t b, uint16_t elapsed, uint16_t duration) {
  return static_cast<int32_t>(a + (int64_t{b} - a) * elapsed / duration);
}

}  // namespace

void ResetTrajectory() {
  LegacyDeviceState& d = *CurrentDevice();
  std::memset(&d.trajectory, 0, sizeof d.trajectory);
  d.motionProfileFlags = 0;
}

// Every arrival reruns the checks on the stored points, so the two halves of a pair may come in
// either order: the second makes the sequences match. The pair setting follows the primary stream
// alone.
void ReceiveTrajectoryPoint(const uint8_t* point, uint8_t index) {
  if (index > 1) return;
  LegacyDeviceState& d = *CurrentDevice();
  LegacyTrajectoryBuffer& t = d.trajectory;
  uint32_t& flags = d.motionProfileFlags;
  // 1, 2.
  std::memcpy(t.incoming[index], point, kPointBytes);
  flags |= kProfilePointReceived;
  if (index == 0) flags = (point[0] & kPointPairs) != 0 ? flags | kProfilePairs : flags & ~kProfilePairs;
  // 3, 4. Sequence 0 on the primary stream clears the buffer.
  const uint8_t s0 = Sequence(t.incoming[0]);
  const uint8_t s1 = Sequence(t.incoming[1]);
  const bool pairs = (flags & kProfilePairs) != 0;
  if (s0 == 0) {
    if (index == 0) {
      t.writeIndex = t.readIndex = t.count = t.lastSequence = 0;
      flags |= kProfileCleared;
    }
    return;
  }
  // 5 to 7: a pair waits for both its points; an unexpected sequence or a full ring drops it.
  if (pairs && s0 != s1) return;
  // After 3 comes 1, and after a clear (0) also 1. The last sequence moves only once a point is
  // pushed, so one dropped for a full ring is still expected when sent again.
  const uint16_t expected = t.lastSequence < kLastSequence ? static_cast<uint16_t>(t.lastSequence + 1) : 1;
  if (s0 != expected) return;
  // With 99 points held a single one still fits, but a pair would make 101 and is dropped whole,
  // so pairs are never split.
  if (t.count + (pairs ? 2 : 1) > kTrajectoryPoints) return;
  // 8.
  Push(t, t.incoming[0]);
  if (pairs) Push(t, t.incoming[1]);
  t.lastSequence = s0;
}

void AdvanceTrajectoryPoint() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyTrajectoryBuffer& t = d.trajectory;
  uint32_t& flags = d.motionProfileFlags;
  // 1, 2.
  if ((flags & kActive) != 0) return;
  const bool pairs = (flags & kProfilePairs) != 0;
  // Both marks are set here, but a later successful advance clears only the starved one; underrun
  // stays set.
  if (t.count < (pairs ? 2 : 1)) {
    flags |= kProfileStarved | kProfileUnderrun;
    return;
  }
  // 3.
  flags &= ~kProfileStarved;
  // Pops in the order of the pushes, primary first, so each point returns to its own stream's
  // slot.
  Pop(t, t.active[0]);
  if (pairs) Pop(t, t.active[1]);
  // Interpolation overwrites the active points, so it needs this untouched copy; starting from its
  // own results would compound the steps.
  std::memcpy(t.start, t.active, sizeof t.start);
  // 4.
  flags &= ~kActive;
  t.elapsed = 0;
  t.duration = static_cast<uint16_t>((t.active[0][1] & 0x7F) + RecordU8(d.config, kRecordTrajectoryPeriod));
  flags |= pairs ? kProfilePairActive : kProfileSingleActive;
  // 5.
  if ((t.active[0][0] & kPointZeroPosition) != 0) {
    t.active[0][0] &= static_cast<uint8_t>(~kPointZeroPosition);
    SetSelectedSensorPosition(0);
  }
}

void InterpolateTrajectory(uint8_t n) {
  LegacyTrajectoryBuffer& t = CurrentDevice()->trajectory;
  // At elapsed 0 the active point still equals its start; a zero duration would divide by zero.
  if (t.elapsed == 0 || t.duration == 0) return;
  const int points = n == 2 ? 2 : 1;
  for (int k = 0; k < points; ++k) {
    const int i = t.readIndex + k;
    // The second point of a pair may wrap: with the read index at 99 it lies in slot 0.
    const uint8_t* next = t.ring[i >= kTrajectoryPoints ? 0 : i];
    const uint8_t* start = t.start[k];
    SetPointPosition(t.active[k], Between(PointPosition(start), PointPosition(next), t.elapsed, t.duration));
    SetPointVelocity(t.active[k], Between(PointVelocity(start), PointVelocity(next), t.elapsed, t.duration));
  }
}

// Ending the active point leaves the ring alone, so the next advance continues with the following
// buffered point.
void MotionProfileCommand(uint8_t command) {
  LegacyDeviceState& d = *CurrentDevice();
  d.trajectory.profileMode = command;
  if (command == 0) d.motionProfileFlags &= ~kActive;
}

void BuildTrajectoryStatus(uint8_t* payload) {
  const LegacyDeviceState& d = *CurrentDevice();
  const LegacyTrajectoryBuffer& t = d.trajectory;
  const uint32_t flags = d.motionProfileFlags;
  uint32_t w = uint32_t{payload[0]} | uint32_t{payload[1]} << 8 | uint32_t{payload[2]} << 16 |
               uint32_t{payload[3]} << 24;
  // Replaces `width` bits from bit `first` and masks off any excess: put(4, 2, 2) clears bits 4-5
  // and sets bit 5.
  const auto put = [&w](int first, int width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << first;
    w = (w & ~mask) | ((value << first) & mask);
  };
  put(4, 2, t.profileMode & 3u);
  put(6, 1, (flags & kProfileUnderrun) != 0 ? 1 : 0);
  put(7, 1, (flags & kProfileStarved) != 0 ? 1 : 0);
  put(13, 2, t.lastSequence & 3u);
  put(16, 8, t.count & 0xFFu);
  put(15, 1, t.count >= kTrajectoryPoints ? 1 : 0);
  put(10, 1, (flags & kProfilePairs) != 0 ? 1 : 0);
  if ((flags & kActive) != 0) {
    put(3, 1, t.active[0][1] >> 7);
    put(1, 2, (t.active[0][0] >> 4) & 3u);
    put(11, 2, (t.active[1][0] >> 4) & 3u);
    // Capped because the field has 8 bits: 300 ms reports 255, where the mask alone would leave
    // 44.
    put(24, 8, std::min<uint32_t>(t.duration, 255));
    put(0, 1, 1);
  } else {
    put(1, 3, 0);
    put(11, 2, 0);
    put(24, 8, 0);
    put(0, 1, 0);
  }
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(w >> (8 * i));
}

void FillActivePointStatus(uint8_t* record, uint8_t index) {
  const LegacyDeviceState& d = *CurrentDevice();
  // Also guards the copy below against an index beyond the two slots; such a record gets zeros and
  // no valid bit.
  const bool active = (d.motionProfileFlags & kActive) != 0 && index <= 1;
  uint8_t point[kPointBytes] = {};
  if (active) std::memcpy(point, d.trajectory.active[index], kPointBytes);
  record[0] = point[5];
  record[1] = point[6];
  record[2] = point[7];
  record[3] = point[3];
  record[4] = point[4];
  record[5] = point[2];
  // Bits 3-5 of byte 7 keep the caller's values, as does the whole of byte 6.
  record[7] = static_cast<uint8_t>((record[7] & ~(0x03u | kPointValid | 0xC0u)) | (active ? kPointValid : 0));
}

}  // namespace qorv::tarvane::simulators::legacy
