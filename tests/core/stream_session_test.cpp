/*
 * Exercises the ring buffer of a stream session and the table that hands out handles and offers
 * each pushed frame to its sessions. Most tests open a session through the table, push frames and
 * read them back, then compare only the ids or the tags. A full ring drops the new frame and
 * raises an overflow flag, which the next read reports and clears. Everything runs on the test's
 * own thread, so the order of pushes and reads is exact.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream_session.hpp"

namespace {

using qorv::tarvane::platform::canutil::StreamSession;
using qorv::tarvane::platform::canutil::StreamSessionTable;
using qorv::tarvane::platform::can::canframe_t;

constexpr int32_t kOK = 0;
constexpr int32_t kCanOverflowed = -1006;
constexpr int32_t kInvalidHandle = -1601;
constexpr int32_t kInternalError = -10018;

// A frame whose payload and time stamps tell it apart from others of its id.
canframe_t Frame(uint32_t arbId, uint8_t tag = 0) {
  // Zeroing the record first gives any data bytes beyond len a known value, so tests can compare
  // the whole data array. The tag also shifts the time stamps: tag 2 gives 1002 and 2002.
  canframe_t frame{};
  frame.arbId = arbId;
  frame.len = 8;
  std::memset(frame.data, tag, frame.len);
  frame.hwTimestampUs = 1000u + tag;
  frame.swTimestampUs = 2000u + tag;
  frame.flags = 1;
  return frame;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// open the test goes on with handle 0, unless the call changed it.
uint32_t OpenOrFail(StreamSessionTable& table, uint32_t arbId, uint32_t mask, uint32_t depth) {
  uint32_t handle = 0;
  EXPECT_EQ(table.Open(&handle, arbId, mask, depth), kOK);
  return handle;
}

struct ReadResult {
  int32_t status;
  std::vector<canframe_t> frames;
};

ReadResult Read(StreamSessionTable& table, uint32_t handle, uint32_t capacity) {
  // At least one element is allocated, because data() of an empty vector may be null and a
  // capacity of 0 should be tested with a real pointer.
  std::vector<canframe_t> frames(capacity == 0 ? 1 : capacity);
  // The odd start value exposes a read that does not set the count: it would exceed the capacities
  // used here and fail the check below.
  uint32_t count = 12345;
  const int32_t status = table.Read(handle, frames.data(), capacity, &count);
  EXPECT_LE(count, capacity);
  frames.resize(count);
  return {status, frames};
}

std::vector<uint32_t> Ids(const ReadResult& result) {
  std::vector<uint32_t> ids;
  for (const auto& frame : result.frames) ids.push_back(frame.arbId);
  return ids;
}

// The first byte is enough, as Frame fills the payload with the tag.
std::vector<uint8_t> Tags(const ReadResult& result) {
  std::vector<uint8_t> tags;
  for (const auto& frame : result.frames) tags.push_back(frame.data[0]);
  return tags;
}

TEST(StreamSession, FilterTakesTheIdsWhoseMaskedBitsMatch) {
  struct Case {
    uint32_t id, mask;
    std::vector<uint32_t> taken;
  };
  const std::vector<uint32_t> offered = {0x11F, 0x120, 0x125, 0x12F, 0x130, 0x920, 0x1FFFF120};
  // A frame passes when its id and the filter id agree in the masked bits. With mask 0x7F0, 0x920
  // gives 0x120 and is taken, while 0x11F gives 0x110 and 0x130 stays 0x130. With mask 0 both
  // sides are 0, so the id 0x999 does not matter.
  const Case cases[] = {
      {0x120, 0x7F0, {0x120, 0x125, 0x12F, 0x920, 0x1FFFF120}},  // bits 4-10 decide
      {0x120, 0xFFFFFFFF, {0x120}},
      {0x999, 0, offered},  // mask 0 takes every frame
  };
  for (const Case& c : cases) {
    StreamSessionTable table;
    const uint32_t handle = OpenOrFail(table, c.id, c.mask, 64);
    for (uint32_t id : offered) table.Push(Frame(id));
    EXPECT_EQ(Ids(Read(table, handle, 64)), c.taken) << std::hex << c.id << "/" << c.mask;
  }
}

TEST(StreamSession, FullRingKeepsTheOldestAndReportsTheOverflowOnce) {
  StreamSessionTable table;
  const uint32_t handle = OpenOrFail(table, 0x50, 0xFFFFFFFF, 3);
  // Depth 3 holds tags 1 to 3. Tags 4 and 5 are dropped and do not overwrite older frames.
  for (uint8_t tag = 1; tag <= 5; ++tag) table.Push(Frame(0x50, tag));

  const ReadResult first = Read(table, handle, 10);
  EXPECT_EQ(first.status, kCanOverflowed);
  EXPECT_EQ(Tags(first), (std::vector<uint8_t>{1, 2, 3}));
  // Whole records come back: payload, length, both time stamps and the flags.
  ASSERT_EQ(first.frames.size(), 3u);
  const canframe_t expected = Frame(0x50, 2);
  EXPECT_EQ(std::memcmp(first.frames[1].data, expected.data, sizeof expected.data), 0);
  EXPECT_EQ(first.frames[1].len, 8);
  EXPECT_EQ(first.frames[1].hwTimestampUs, 1002u);
  EXPECT_EQ(first.frames[1].swTimestampUs, 2002u);
  EXPECT_EQ(first.frames[1].flags, 1u);

  const ReadResult second = Read(table, handle, 10);
  EXPECT_EQ(second.status, kOK);
  EXPECT_TRUE(second.frames.empty());
}

TEST(StreamSession, ReadsTakeTheOldestFirstAcrossTheRingsEnd) {
  StreamSessionTable table;
  const uint32_t handle = OpenOrFail(table, 0, 0, 5);
  for (uint8_t tag = 1; tag <= 5; ++tag) table.Push(Frame(0x60, tag));
  EXPECT_EQ(Tags(Read(table, handle, 2)), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Tags(Read(table, handle, 2)), (std::vector<uint8_t>{3, 4}));

  // The write index wraps; a read then spans the end of the ring.
  for (uint8_t tag = 6; tag <= 9; ++tag) table.Push(Frame(0x60, tag));
  // Tag 5 was still waiting, and four more frames fill the five slots exactly, so the status must
  // show no overflow.
  const ReadResult rest = Read(table, handle, 10);
  EXPECT_EQ(rest.status, kOK);
  EXPECT_EQ(Tags(rest), (std::vector<uint8_t>{5, 6, 7, 8, 9}));
}

TEST(StreamSession, DepthZeroAndCapacityZeroOnlyReportTheOverflow) {
  StreamSessionTable table;
  // Depth 0 is a valid open, but there is no room for a frame, so each matching one counts as an
  // overflow.
  const uint32_t none = OpenOrFail(table, 0x70, 0xFFFFFFFF, 0);
  EXPECT_EQ(Read(table, none, 4).status, kOK);
  table.Push(Frame(0x71));  // no match: no overflow
  EXPECT_EQ(Read(table, none, 4).status, kOK);
  table.Push(Frame(0x70));
  const ReadResult dropped = Read(table, none, 4);
  EXPECT_EQ(dropped.status, kCanOverflowed);
  EXPECT_TRUE(dropped.frames.empty());
  EXPECT_EQ(Read(table, none, 4).status, kOK);

  const uint32_t one = OpenOrFail(table, 0x70, 0xFFFFFFFF, 1);
  table.Push(Frame(0x70, 1));
  table.Push(Frame(0x70, 2));
  EXPECT_EQ(Read(table, one, 0).status, kCanOverflowed);  // removes nothing, clears the flag
  EXPECT_EQ(Read(table, one, 0).status, kOK);
  // The reads with capacity 0 left the stored frame in place. Tag 2 is the one that was lost, as
  // the ring was full when it came.
  const ReadResult kept = Read(table, one, 4);
  EXPECT_EQ(kept.status, kOK);
  EXPECT_EQ(Tags(kept), (std::vector<uint8_t>{1}));
}

TEST(StreamSession, RingOperations) {
  auto session = StreamSession::Create(2, 0x80, 0xFFFFFFFF);
  ASSERT_TRUE(session);
  canframe_t front{};
  EXPECT_FALSE(session->Front(front));
  session->Pop();  // empty: nothing
  session->Push(Frame(0x80, 1));
  // The session applies its filter itself: 0x81 is dropped without using a slot. Tags 1 and 2 then
  // fill the ring, and tag 3 sets the overflow flag.
  session->Push(Frame(0x81, 9));
  session->Push(Frame(0x80, 2));
  session->Push(Frame(0x80, 3));
  EXPECT_EQ(session->GetCount(), 2u);
  ASSERT_TRUE(session->Front(front));
  EXPECT_EQ(front.data[0], 1);
  session->Pop();
  ASSERT_TRUE(session->Front(front));
  EXPECT_EQ(front.data[0], 2);
  // The flag survives the pops in between and is cleared only by being taken, so the second call
  // returns false.
  EXPECT_TRUE(session->TakeOverflow());
  EXPECT_FALSE(session->TakeOverflow());
}

TEST(StreamSessionTable, HandlesCountUpWrapPastZeroAndReplace) {
  StreamSessionTable table;
  EXPECT_EQ(OpenOrFail(table, 0, 0, 1), 900u);
  EXPECT_EQ(OpenOrFail(table, 0, 0, 1), 901u);

  // Starting near the top of the range reaches the wrap after two opens. Plain unsigned counting
  // would make the third handle 0.
  table.SetNextHandle(0xFFFFFFFE);
  EXPECT_EQ(OpenOrFail(table, 0, 0, 1), 0xFFFFFFFEu);
  EXPECT_EQ(OpenOrFail(table, 0, 0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(OpenOrFail(table, 0, 0, 1), 1u);  // never 0
  EXPECT_EQ(OpenOrFail(table, 0, 0, 1), 2u);

  // The counter comes round to a handle still open: the old session goes.
  table.Push(Frame(0x90, 7));
  // Six sessions are open here, each of depth 1 and holding the frame 0x90. Reopening handle 1
  // must replace one of them, so the size stays the same.
  const size_t open = table.Size();
  table.SetNextHandle(1);
  EXPECT_EQ(OpenOrFail(table, 0x91, 0xFFFFFFFF, 4), 1u);
  EXPECT_EQ(table.Size(), open);
  // An empty result with no error shows that neither the old session's frame nor its state passed
  // to the new one. Handle 2 still has its frame.
  const ReadResult replaced = Read(table, 1, 4);
  EXPECT_EQ(replaced.status, kOK);
  EXPECT_TRUE(replaced.frames.empty());
  EXPECT_EQ(Ids(Read(table, 2, 4)), (std::vector<uint32_t>{0x90}));
}

TEST(StreamSessionTable, ClosedAndUnknownHandles) {
  StreamSessionTable table;
  const uint32_t handle = OpenOrFail(table, 0, 0, 4);
  table.Push(Frame(0xA0));
  table.Close(handle);
  table.Close(handle);  // second close does nothing
  table.Close(4242);

  canframe_t frames[4];
  // The count starts at 99 to show that a failed read still sets it to 0, so a caller that ignores
  // the status finds no frames.
  uint32_t count = 99;
  EXPECT_EQ(table.Read(handle, frames, 4, &count), kInvalidHandle);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(table.Read(4242, frames, 4, &count), kInvalidHandle);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(table.Size(), 0u);

  // A session sees only frames that arrive after its open.
  const uint32_t later = OpenOrFail(table, 0, 0, 4);
  EXPECT_TRUE(Read(table, later, 4).frames.empty());
  // Closing all sessions makes their handles invalid, just as closing them one by one does.
  table.CloseAll();
  EXPECT_EQ(Read(table, later, 4).status, kInvalidHandle);
}

TEST(StreamSessionTable, EverySessionGetsItsOwnCopy) {
  StreamSessionTable table;
  const uint32_t all = OpenOrFail(table, 0, 0, 8);
  const uint32_t some = OpenOrFail(table, 0xB0, 0xFF0, 8);
  table.Push(Frame(0xB1, 1));
  table.Push(Frame(0xC1, 2));
  // Reading one session takes nothing from the other: both return tag 1. The second filter rejects
  // 0xC1, since 0xC1 masked with 0xFF0 is 0xC0 and not 0xB0.
  EXPECT_EQ(Tags(Read(table, all, 8)), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Tags(Read(table, some, 8)), (std::vector<uint8_t>{1}));
}

// Registered as a test of its own, under ASan's allocation limit
// (ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024).
TEST(StreamSessionAllocation, RingTooLargeFailsAndLeavesTheTableAsItWas) {
#ifndef __SANITIZE_ADDRESS__
  // GTEST_SKIP returns from the test, so the huge open below is not tried in a build without the
  // sanitizer.
  GTEST_SKIP() << "needs ASan's allocation limit";
#endif
  const char* options = std::getenv("ASAN_OPTIONS");
  // Only the option's name is looked for, not its value. The limit has to be below the ring's
  // size, about 384 GiB, for the open to fail.
  if (options == nullptr || std::string(options).find("max_allocation_size_mb") == std::string::npos) {
    GTEST_SKIP() << "runs under ASAN_OPTIONS with max_allocation_size_mb";
  }
  StreamSessionTable table;
  uint32_t handle = 4242;
  EXPECT_EQ(table.Open(&handle, 0, 0, 0xFFFFFFFF), kInternalError);  // 0xFFFFFFFF frames of 96 bytes
  // The caller's handle is written only on success, so it keeps its start value here.
  EXPECT_EQ(handle, 4242u);
  EXPECT_EQ(table.Size(), 0u);

  // The failed open took no handle; the next open works as usual.
  EXPECT_EQ(OpenOrFail(table, 0, 0, 2048), StreamSessionTable::kFirstHandle);
  EXPECT_EQ(table.Size(), 1u);
}

}  // namespace
