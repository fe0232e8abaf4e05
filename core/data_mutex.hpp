// A value paired with the mutex that guards it. The value is reached only
// through Lock(), which holds the mutex for as long as the returned handle lives.
//
//   qorv::DataMutex<std::set<int>> ids;
//   {
//     auto locked = ids.Lock();
//     locked->insert(3);
//   }  // unlocked here
#pragma once

#include <mutex>
#include <utility>

namespace qorv {

template <class T>
class DataMutex {
 public:
  // The value, locked. Movable, not copyable.
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class DataMutex;
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  DataMutex() = default;
  explicit DataMutex(T value) : value_(std::move(value)) {}
  DataMutex(const DataMutex&) = delete;
  DataMutex& operator=(const DataMutex&) = delete;

  // Blocks until the mutex is free.
  Locked Lock() { return Locked(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace qorv
