// The growable ring buffer: capacity rules, order across wrap and growth,
// insertion at either end, dropping from the front, Clear and Swap.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/ring_buffer.hpp"

namespace {

using qorv::RingBuffer;
using Ring = RingBuffer<int>;
using End = Ring::End;

std::vector<int> Elements(const Ring& ring) { return std::vector<int>(ring.begin(), ring.end()); }

// A buffer of capacity 8 holding `values` with its head at slot `head`.
Ring RingAt(size_t head, const std::vector<int>& values) {
  Ring ring;
  for (size_t i = 0; i < head; ++i) ring.PushBack(-1);
  ring.PopFront(head);
  for (const int value : values) ring.PushBack(value);
  return ring;
}

TEST(RingBuffer, CapacityIsZeroUntilTheFirstReservationThenAPowerOfTwoOfAtLeastEight) {
  Ring fresh;
  EXPECT_EQ(fresh.Capacity(), 0u);
  EXPECT_TRUE(fresh.Empty());
  fresh.PushBack(1);
  EXPECT_EQ(fresh.Capacity(), 8u);

  const struct {
    size_t reserve;
    size_t capacity;
  } cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {1000, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reserve);
    Ring ring;
    ring.Reserve(c.reserve);
    EXPECT_EQ(ring.Capacity(), c.capacity);
    EXPECT_EQ(ring.Size(), 0u);
  }
}

TEST(RingBuffer, ReserveMovesTheElementsInOrderToSlotZeroAndNeverShrinks) {
  Ring ring = RingAt(5, {10, 11, 12, 13, 14, 15, 16, 17});  // wrapped: head 5, full
  ASSERT_EQ(ring.Capacity(), 8u);
  ring.Reserve(9);
  EXPECT_EQ(ring.Capacity(), 16u);
  EXPECT_EQ(ring.Head(), 0u);
  EXPECT_EQ(ring.Tail(), 8u);
  EXPECT_EQ(Elements(ring), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}));

  ring.Reserve(16);
  ring.Reserve(3);
  EXPECT_EQ(ring.Capacity(), 16u);
  EXPECT_EQ(ring.Head(), 0u);
  EXPECT_EQ(Elements(ring), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(RingBuffer, AFullBufferGrowsOnPushBackAndKeepsItsOrder) {
  Ring ring = RingAt(3, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(ring.Size(), ring.Capacity());
  ASSERT_EQ(ring.Head(), 3u);
  ASSERT_EQ(ring.Tail(), ring.Head());
  ring.PushBack(9);
  EXPECT_EQ(ring.Capacity(), 16u);
  EXPECT_EQ(Elements(ring), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  int oldest = 0;
  ASSERT_TRUE(ring.PopFront(oldest));
  EXPECT_EQ(oldest, 1);
}

TEST(RingBuffer, InsertRangeAtEitherEndKeepsTheRangesOrder) {
  const std::vector<int> range = {100, 101};
  {
    Ring ring = RingAt(0, {1, 2, 3});
    ring.InsertRange(End::kFront, range.begin(), range.end());
    EXPECT_EQ(ring.Head(), 6u);  // wrapped back to the end of the storage
    EXPECT_EQ(ring.Tail(), 3u);
    EXPECT_EQ(Elements(ring), (std::vector<int>{100, 101, 1, 2, 3}));
  }
  {
    Ring ring = RingAt(6, {1, 2, 3});  // tail wraps to slot 1
    ring.InsertRange(End::kBack, range.begin(), range.end());
    EXPECT_EQ(ring.Tail(), 3u);
    EXPECT_EQ(Elements(ring), (std::vector<int>{1, 2, 3, 100, 101}));
  }
  {
    // A range that does not fit grows the buffer first; another buffer's elements copy in order.
    Ring ring = RingAt(5, {1, 2, 3, 4, 5, 6});
    const Ring other = RingAt(7, {20, 21, 22, 23});
    ring.InsertRange(End::kFront, other.begin(), other.end());
    EXPECT_EQ(ring.Capacity(), 16u);
    EXPECT_EQ(Elements(ring), (std::vector<int>{20, 21, 22, 23, 1, 2, 3, 4, 5, 6}));
    ring.InsertRange(End::kBack, range.begin(), range.begin());  // empty range: nothing
    EXPECT_EQ(ring.Size(), 10u);
  }
}

TEST(RingBuffer, DroppedAndClearedElementsAreReleasedAndClearKeepsTheStorage) {
  // Shared owners show whether a slot still holds its element.
  RingBuffer<std::shared_ptr<int>> ring;
  std::vector<std::shared_ptr<int>> owners;
  for (int i = 0; i < 10; ++i) {
    owners.push_back(std::make_shared<int>(i));
    ring.PushBack(owners.back());
  }
  ring.PopFront(size_t{3});
  ring.EraseFront(1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(owners[i].use_count(), i < 4 ? 1 : 2) << i;
  EXPECT_EQ(*ring[0], 4);

  ring.PopFront(size_t{100});  // more than it holds: all of them
  EXPECT_TRUE(ring.Empty());
  for (int i = 0; i < 10; ++i) ring.PushBack(owners[i]);
  ring.Clear();
  EXPECT_EQ(ring.Capacity(), 16u);
  EXPECT_EQ(ring.Head(), 0u);
  EXPECT_EQ(ring.Tail(), 0u);
  for (const auto& owner : owners) EXPECT_EQ(owner.use_count(), 1);
}

TEST(RingBuffer, SwapExchangesStorageCapacityHeadTailAndCount) {
  Ring a = RingAt(6, {1, 2, 3});
  Ring b;
  for (int i = 0; i < 9; ++i) b.PushBack(10 + i);
  b.PopFront(size_t{2});
  a.Swap(b);
  EXPECT_EQ(a.Capacity(), 16u);
  EXPECT_EQ(a.Head(), 2u);
  EXPECT_EQ(a.Tail(), 9u);
  EXPECT_EQ(Elements(a), (std::vector<int>{12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(b.Capacity(), 8u);
  EXPECT_EQ(b.Head(), 6u);
  EXPECT_EQ(b.Tail(), 1u);
  EXPECT_EQ(Elements(b), (std::vector<int>{1, 2, 3}));

  Ring empty;
  empty.Swap(a);
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(empty.Size(), 7u);
}

}  // namespace
