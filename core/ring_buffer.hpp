// A first-in first-out queue that grows. Its elements live in one block of
// storage whose slot count, the capacity, is 0 until the first reservation and
// then a power of two of at least 8. Element i (0 is the oldest) lives in slot
// (head + i) mod capacity; a full buffer has count == capacity and head == tail.
//
// Appending, dropping the oldest elements and handing a whole queue over by
// Swap move none of the other elements. Storage is allocated only when a
// reservation exceeds the capacity; Clear keeps it. Slots without an element
// hold the default value: dropped and cleared elements are reset to it.
//
// Header-only, so that the libraries and the simulator plug-ins each compile
// their own copy. Not thread-safe: its owner locks.
#pragma once

#include <bit>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace qorv {

template <class T>
class RingBuffer {
  template <class Buffer, class Value>
  class Iterator;

 public:
  static constexpr size_t kMinCapacity = 8;

  // Where InsertRange puts its elements.
  enum class End { kFront, kBack };

  using value_type = T;
  using iterator = Iterator<RingBuffer, T>;
  using const_iterator = Iterator<const RingBuffer, const T>;

  RingBuffer() = default;
  RingBuffer(const RingBuffer& other)
      : data_(other.capacity_ != 0 ? std::make_unique<T[]>(other.capacity_) : nullptr),
        capacity_(other.capacity_),
        head_(other.head_),
        tail_(other.tail_),
        count_(other.count_) {
    for (size_t slot = 0; slot < capacity_; ++slot) data_[slot] = other.data_[slot];
  }
  RingBuffer(RingBuffer&& other) noexcept { Swap(other); }
  RingBuffer& operator=(RingBuffer other) noexcept {
    Swap(other);
    return *this;
  }

  size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  size_t Capacity() const { return capacity_; }
  // Slot of the oldest element, and slot after the newest (mod capacity).
  size_t Head() const { return head_; }
  size_t Tail() const { return tail_; }

  // Element i, 0 being the oldest; i must be below Size().
  T& operator[](size_t i) { return data_[Slot(i)]; }
  const T& operator[](size_t i) const { return data_[Slot(i)]; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, count_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count_); }

  // Makes room for n elements. Nothing when n fits the capacity; otherwise the
  // capacity becomes 8 for n below 8, else the smallest power of two not below
  // n, and the elements move in order to slots 0 to count - 1.
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    if (n > kLargestCapacity) throw std::length_error("RingBuffer::Reserve");
    const size_t capacity = n < kMinCapacity ? kMinCapacity : std::bit_ceil(n);
    std::unique_ptr<T[]> data = std::make_unique<T[]>(capacity);
    for (size_t i = 0; i < count_; ++i) data[i] = std::move(data_[Slot(i)]);
    data_ = std::move(data);
    capacity_ = capacity;
    head_ = 0;
    tail_ = count_;
  }

  void PushBack(const T& value) {
    Reserve(count_ + 1);
    data_[tail_] = value;
    tail_ = (tail_ + 1) & (capacity_ - 1);
    ++count_;
  }
  void PushBack(T&& value) {
    Reserve(count_ + 1);
    data_[tail_] = std::move(value);
    tail_ = (tail_ + 1) & (capacity_ - 1);
    ++count_;
  }

  // Moves the oldest element to `out` and resets its slot; false when empty.
  bool PopFront(T& out) {
    if (count_ == 0) return false;
    out = std::exchange(data_[head_], T{});
    DropFront(1);
    return true;
  }

  // Resets the n oldest elements (all of them when fewer are held) and drops them.
  void PopFront(size_t n) {
    if (n > count_) n = count_;
    for (size_t i = 0; i < n; ++i) data_[Slot(i)] = T{};
    DropFront(n);
  }
  void EraseFront(size_t n) { PopFront(n); }

  // Copies [first, last) in its order to the front (the copied elements become
  // the oldest) or to the back. The range must not lie in this buffer, whose
  // storage the reservation may replace.
  template <class It>
  void InsertRange(End at, It first, It last) {
    const auto distance = std::distance(first, last);
    if (distance <= 0) return;
    const size_t k = static_cast<size_t>(distance);
    if (k > kLargestCapacity - count_) throw std::length_error("RingBuffer::InsertRange");
    Reserve(count_ + k);
    const size_t mask = capacity_ - 1;
    size_t slot = at == End::kFront ? (head_ - k) & mask : tail_;
    if (at == End::kFront) {
      head_ = slot;
    } else {
      tail_ = (tail_ + k) & mask;
    }
    for (; first != last; ++first, slot = (slot + 1) & mask) data_[slot] = *first;
    count_ += k;
  }

  // Resets every element and empties the buffer; the storage and the capacity stay.
  void Clear() {
    for (size_t i = 0; i < count_; ++i) data_[Slot(i)] = T{};
    head_ = 0;
    tail_ = 0;
    count_ = 0;
  }

  // Exchanges the storage, capacity, head, tail and count of two buffers.
  void Swap(RingBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(count_, other.count_);
  }

 private:
  static constexpr size_t kLargestCapacity = size_t{1} << (std::numeric_limits<size_t>::digits - 1);

  size_t Slot(size_t i) const { return (head_ + i) & (capacity_ - 1); }

  void DropFront(size_t n) {
    if (n == 0) return;
    head_ = (head_ + n) & (capacity_ - 1);
    count_ -= n;
  }

  // A forward iterator over the elements, oldest first.
  template <class Buffer, class Value>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Iterator() = default;
    Iterator(Buffer* buffer, size_t index) : buffer_(buffer), index_(index) {}

    reference operator*() const { return (*buffer_)[index_]; }
    pointer operator->() const { return &(*buffer_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return buffer_ == other.buffer_ && index_ == other.index_; }

   private:
    Buffer* buffer_ = nullptr;
    size_t index_ = 0;
  };

  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t tail_ = 0;
  size_t count_ = 0;
};

}  // namespace qorv
