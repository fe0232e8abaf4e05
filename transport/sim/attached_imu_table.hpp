// The device numbers of the IMUs attached to a previous-generation controller
// (device kind 3). Their frames of api classes 3, 7, 8, 10 and 11 are known to
// the robot program under the upper 16 bits 0x0204 and to the plug-in under
// 0x1504; the table translates between the two. Numbers are never removed.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace qorv::tarvane::platform::can {

class AttachedImuTable {
 public:
  static constexpr uint32_t kRobotUpper = 0x0204;
  static constexpr uint32_t kDeviceUpper = 0x1504;

  void Add(int number);
  // Whether the id's device number is entered and its api class is one that
  // is translated. `upper` receives the id's upper 16 bits.
  bool Match(uint32_t arbId, uint32_t& upper) const;
  // Robot form to plug-in form (0x0204 -> 0x1504); other ids unchanged.
  void ToDeviceId(uint32_t& arbId) const;
  // Plug-in form to robot form (0x1504 -> 0x0204); other ids unchanged.
  void ToRobotId(uint32_t& arbId) const;

 private:
  mutable std::mutex lock_;
  std::set<int> numbers_;
};

}  // namespace qorv::tarvane::platform::can
