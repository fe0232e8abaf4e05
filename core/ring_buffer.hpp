// A first-in first-out ring that grows: its capacity is a power of two, at
// least 8, and doubles when a push finds it full, keeping the order of what it
// holds. Slots that are popped or cleared are zeroed (value-initialised).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qorv {

template <class T>
class RingBuffer {
 public:
  static constexpr size_t kMinCapacity = 8;

  RingBuffer() : slots_(kMinCapacity) {}

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  size_t Capacity() const { return slots_.size(); }

  void PushBack(const T& value) {
    if (size_ == slots_.size()) Grow();
    slots_[(head_ + size_) & (slots_.size() - 1)] = value;
    ++size_;
  }

  // Moves the oldest value to `out` and zeroes its slot; false when empty.
  bool PopFront(T& out) {
    if (size_ == 0) return false;
    out = std::exchange(slots_[head_], T{});
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return true;
  }

  // Zeroes every held value and empties the ring; the capacity stays.
  void Clear() {
    for (size_t i = 0; i < size_; ++i) slots_[(head_ + i) & (slots_.size() - 1)] = T{};
    head_ = 0;
    size_ = 0;
  }

 private:
  void Grow() {
    std::vector<T> bigger(slots_.size() * 2);
    for (size_t i = 0; i < size_; ++i) bigger[i] = slots_[(head_ + i) & (slots_.size() - 1)];
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace qorv
