/*
 * Builds the table of accepted ids and its quick filter while compiling, so that at run time the
 * filter is merely copied into the current instance. A received id first meets that instance's
 * filter and, if it passes, a linear scan of the table. The filter is derived from the ids
 * themselves, so a change of the table can change it and the values asserted below.
 */
#include "simulators/motor/accepted_ids.hpp"

#include <array>
#include <span>

#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Device-type words of the table. Those of the sensors carry a second byte
// above the device type, which the shift into bits 24-31 discards.
constexpr uint16_t kMotorController = 0x002;
constexpr uint16_t kEncorix = 0x105;
constexpr uint16_t kAuklin2 = 0x315;
constexpr uint16_t kLumetra = 0x50A;
constexpr uint16_t kPinnix = 0x60B;

struct AcceptedFrame {
  uint16_t frameIndex;
  uint16_t deviceType;
};

// Scanned in this order.
constexpr std::array<AcceptedFrame, kAcceptedIdCount> kAcceptedFrames = {{
    {67, kMotorController},  {111, kMotorController},
    // The control frames 3 to 57, among them the tone frame 56.
    {3, kMotorController},   {4, kMotorController},   {5, kMotorController},   {6, kMotorController},
    {7, kMotorController},   {8, kMotorController},   {9, kMotorController},   {10, kMotorController},
    {11, kMotorController},  {12, kMotorController},  {13, kMotorController},  {14, kMotorController},
    {15, kMotorController},  {16, kMotorController},  {17, kMotorController},  {19, kMotorController},
    {18, kMotorController},  {20, kMotorController},  {22, kMotorController},  {21, kMotorController},
    {24, kMotorController},  {25, kMotorController},  {26, kMotorController},  {27, kMotorController},
    {28, kMotorController},  {29, kMotorController},  {30, kMotorController},  {31, kMotorController},
    {32, kMotorController},  {33, kMotorController},  {34, kMotorController},  {35, kMotorController},
    {36, kMotorController},  {37, kMotorController},  {38, kMotorController},  {39, kMotorController},
    {40, kMotorController},  {41, kMotorController},  {42, kMotorController},  {43, kMotorController},
    {44, kMotorController},  {45, kMotorController},  {46, kMotorController},  {47, kMotorController},
    {48, kMotorController},  {49, kMotorController},  {50, kMotorController},  {51, kMotorController},
    {52, kMotorController},  {53, kMotorController},  {54, kMotorController},  {55, kMotorController},
    {56, kMotorController},  {57, kMotorController},
    // Further frames of motor controllers.
    {66, kMotorController},  {23, kMotorController},  {73, kMotorController},  {79, kMotorController},
    {69, kMotorController},  {74, kMotorController},  {70, kMotorController},
    // Sensor frames.
    {75, kEncorix},          {71, kEncorix},          {76, kAuklin2},          {72, kAuklin2},
    {224, kLumetra},         {227, kLumetra},         {233, kPinnix},          {259, kPinnix},
    {235, kPinnix},          {236, kPinnix},          {260, kPinnix},
    // The reset reports of the sensors.
    {2, kEncorix},           {2, kAuklin2},           {2, kPinnix},
}};

constexpr std::array<uint32_t, kAcceptedIdCount> kAcceptedIds = [] {
  std::array<uint32_t, kAcceptedIdCount> ids{};
  for (size_t i = 0; i < ids.size(); ++i) {
    // Frame 3 of a motor controller gives (208 + 3) << 6 = 0x34C0, and with device type 2 and
    // manufacturer 4 the id 0x020434C0.
    ids[i] = Firmware_ArbId(kAcceptedFrames[i].frameIndex, kAcceptedFrames[i].deviceType);
  }
  return ids;
}();

// Every bit in which the ids are not all equal is cleared, and the device
// number and bit 15 too.
constexpr AcceptedIdFilter kQuickFilter = [] {
  uint32_t same = ~0u;
  // Comparing with the first id is enough: where two ids differ in a bit, one of them also differs
  // from the first. The device types leave only bits 29 to 31 equal in the top byte, and the frame
  // numbers leave none equal in bits 6 to 14.
  for (const uint32_t id : kAcceptedIds) same &= ~(id ^ kAcceptedIds[0]);
  const uint32_t mask = same & kAcceptedIdBits;
  return AcceptedIdFilter{kAcceptedIds[0] & mask, mask};
}();

// Frame 2 stands in the table three times and still passes, since the device types 5, 0x15 and
// 0x0B make three different ids.
constexpr bool AllDistinct() {
  for (size_t i = 0; i < kAcceptedIds.size(); ++i) {
    for (size_t j = i + 1; j < kAcceptedIds.size(); ++j) {
      if (kAcceptedIds[i] == kAcceptedIds[j]) return false;
    }
  }
  return true;
}
static_assert(AllDistinct());
static_assert(kQuickFilter.mask == 0xE0FF0000u && kQuickFilter.value == 0x00040000u);
// Ties two places of the table to their ids: index 55 is frame 57, because frame 23 comes later,
// and (208 + 57) << 6 is 0x4240.
static_assert(kAcceptedIds[2] == 0x020434C0u && kAcceptedIds[55] == 0x02044240u);

}  // namespace

void Firmware_BuildAcceptedIds() { Fw().acceptedIdFilter = kQuickFilter; }

bool Firmware_IsAcceptedId(uint32_t arbId) {
  const AcceptedIdFilter& filter = Fw().acceptedIdFilter;
  if ((arbId & filter.mask) != filter.value) return false;
  // Drops the device number in bits 0 to 5 and bit 15, so 0x020434C5 is found as 0x020434C0.
  const uint32_t bits = arbId & kAcceptedIdBits;
  for (const uint32_t id : kAcceptedIds) {
    if (id == bits) return true;
  }
  return false;
}

// The span views the constant table itself, so it stays valid for the whole run and needs no
// current instance.
std::span<const uint32_t> Firmware_AcceptedIds() { return kAcceptedIds; }

}  // namespace qorv::tarvane::simulators
