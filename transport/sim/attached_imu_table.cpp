/*
 * Swaps the upper 16 bits of a CAN id in place between robot and plug-in form, both directions
 * sharing one helper that asks Match under the table's lock.
 */
#include "transport/sim/attached_imu_table.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr uint32_t kDeviceNumberMask = 0x3F;
constexpr uint32_t kLow16 = 0xFFFF;

bool IsTranslatedClass(uint32_t apiClass) {
  return apiClass == 3 || apiClass == 7 || apiClass == 8 || apiClass == 10 || apiClass == 11;
}

// Replaces the upper 16 bits `from` by `to` when the id matches.
void Translate(const AttachedImuTable& table, uint32_t& arbId, uint32_t from, uint32_t to) {
  uint32_t upper = 0;
  // With device 5 added, ToDeviceId turns 0x02040C05 (api class 3) into 0x15040C05; an id already
  // in the target form fails the comparison and stays as it is.
  if (table.Match(arbId, upper) && upper == from) arbId = (to << 16) | (arbId & kLow16);
}

}  // namespace

void AttachedImuTable::Add(int number) {
  std::lock_guard guard(lock_);
  numbers_.insert(number);
}

bool AttachedImuTable::Match(uint32_t arbId, uint32_t& upper) const {
  upper = arbId >> 16;
  // Tested before locking, so ids of other classes never wait for the mutex.
  if (!IsTranslatedClass((arbId >> 10) & 0x3F)) return false;
  std::lock_guard guard(lock_);
  // The mask leaves 0 to 63, so a number added outside that range never matches.
  return numbers_.count(static_cast<int>(arbId & kDeviceNumberMask)) != 0;
}

void AttachedImuTable::ToDeviceId(uint32_t& arbId) const { Translate(*this, arbId, kRobotUpper, kDeviceUpper); }

void AttachedImuTable::ToRobotId(uint32_t& arbId) const { Translate(*this, arbId, kDeviceUpper, kRobotUpper); }

}  // namespace qorv::tarvane::platform::can
