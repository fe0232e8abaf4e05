// The library's signal table: every row file, the index built from them at compile time, and
// the lookups over them.
#include "protocol/spn_rows.hpp"

#include <algorithm>
#include <array>

namespace qorv::tarvane6::signals::table {
namespace {

// The row list: one #include per row file.
constexpr SpnRow kRows[] = {
    // Entries that no frame carries.
#include "protocol/signal_rows/unframed.def"

    // The reset report and the control frames (frames 2 to 56).
#include "protocol/signal_rows/control_frames.def"
#include "protocol/signal_rows/combined_control_frames.def"

    // Status frames of the current devices, common device frames and shared status frames
    // (frames 57 to 123 and 181 to 318).
#include "protocol/signal_rows/current_device_status.def"
#include "protocol/signal_rows/common_device_frames.def"
#include "protocol/signal_rows/shared_device_status.def"
#include "protocol/signal_rows/status_231_to_318.def"

    // Battery-management frames and the status frames 158 to 255.
#include "protocol/signal_rows/battery_frames_124_137.def"
#include "protocol/signal_rows/battery_frames_144_155.def"
#include "protocol/signal_rows/status_frames_158_167.def"
#include "protocol/signal_rows/status_frames_168_195.def"
#include "protocol/signal_rows/status_frames_199_230.def"
#include "protocol/signal_rows/status_frames_238_242.def"
#include "protocol/signal_rows/status_frames_244_255.def"

};

constexpr SpnIndex kIndex = BuildSpnIndex(kRows);
static_assert(kIndex.conflictSpn == kNoConflict, "two rows of one signal id do not form an entry: see kIndex.conflict");

// Selector-dependent groups: consecutive member ids sharing one placement, and the selector
// value that chooses each member. Without a member map the value is the member's position.
struct SelectorGroup {
  uint16_t firstMember;
  uint16_t members;
  uint16_t selector;
  std::span<const int8_t> memberOf;  // position chosen by each selector value, -1 for none
};

// By ControlMode: duty-cycle, voltage and torque-current modes choose members 0, 1 and 2.
constexpr int8_t kByControlMode[] = {
    -1, -1, -1, -1, 0,  0,  0,  -1, 0,  0,  0, -1, 1, 1, 1, -1, 1, 1, 1,  // 0 to 18
    -1, 2,  2,  2,  -1, -1, -1, -1, -1, 0,  0, 1,  1, 2, 0, 0,  1, 1, 2,  // 19 to 37
};
// By DifferentialControlMode, for groups of two: duty-cycle and voltage modes choose 0,
// torque-current modes 1.
constexpr int8_t kByDifferentialModeOfTwo[] = {
    -1, -1, -1, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 1, 1,
};
// By DifferentialControlMode, for groups of three.
constexpr int8_t kByDifferentialModeOfThree[] = {
    -1, -1, -1, -1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 1, 1, -1, 1, 1, 1, -1, 2, 2, 2,
};

constexpr SelectorGroup kSelectorGroups[] = {
    {2049, 3, 2055, kByControlMode},
    {2052, 3, 2055, kByControlMode},
    {2065, 2, 2069, {}},
    {2067, 2, 2069, {}},
    {2072, 3, 2071, {}},
    {2075, 3, 2071, {}},
    {2078, 3, 2071, {}},
    {2082, 2, 2084, {}},
    {2088, 2, 2092, kByDifferentialModeOfTwo},
    {2093, 3, 2092, kByDifferentialModeOfThree},
    {2096, 3, 2092, kByDifferentialModeOfThree},
    {2107, 2, 2111, {}},
    {2109, 2, 2111, {}},
    {2114, 3, 2113, {}},
    {2117, 3, 2113, {}},
    {2120, 3, 2113, {}},
    {2124, 2, 2126, {}},
};

// The members' ids run from kFirstMember to below kEndOfMembers; kGroupOfMember holds, for
// each id in that range, the index of its group in kSelectorGroups, or -1. The status read
// asks for every signal it reads, so the answer is one range test and one read.
constexpr uint16_t kFirstMember = [] {
  uint16_t first = UINT16_MAX;
  for (const SelectorGroup& group : kSelectorGroups) first = std::min(first, group.firstMember);
  return first;
}();
constexpr uint16_t kEndOfMembers = [] {
  uint16_t end = 0;
  for (const SelectorGroup& group : kSelectorGroups) {
    end = std::max(end, static_cast<uint16_t>(group.firstMember + group.members));
  }
  return end;
}();
constexpr auto kGroupOfMember = [] {
  std::array<int8_t, kEndOfMembers - kFirstMember> groupOf{};
  groupOf.fill(-1);
  for (size_t g = 0; g < std::size(kSelectorGroups); ++g) {
    const SelectorGroup& group = kSelectorGroups[g];
    for (uint16_t m = 0; m < group.members; ++m) groupOf[group.firstMember + m - kFirstMember] = static_cast<int8_t>(g);
  }
  return groupOf;
}();
static_assert(std::size(kSelectorGroups) <= INT8_MAX);

const SelectorGroup* GroupOf(uint16_t spn) {
  const unsigned at = static_cast<unsigned>(spn) - kFirstMember;
  if (at >= kGroupOfMember.size()) return nullptr;
  const int8_t group = kGroupOfMember[at];
  return group < 0 ? nullptr : &kSelectorGroups[group];
}

}  // namespace

SpnTableView SignalTable() { return SpnTableView{kRows, &kIndex}; }

int32_t SelectorIdOf(uint16_t spn) {
  const SelectorGroup* group = GroupOf(spn);
  return group == nullptr ? -1 : group->selector;
}

std::optional<uint16_t> SelectorOf(uint16_t spn) {
  const int32_t selector = SelectorIdOf(spn);
  if (selector < 0) return std::nullopt;
  return static_cast<uint16_t>(selector);
}

std::optional<uint16_t> SelectedMember(uint16_t spn, uint16_t selectorValue) {
  const SelectorGroup* group = GroupOf(spn);
  if (group == nullptr) return std::nullopt;
  int position = -1;
  if (group->memberOf.empty()) {
    if (selectorValue < group->members) position = selectorValue;
  } else if (selectorValue < group->memberOf.size()) {
    position = group->memberOf[selectorValue];
  }
  if (position < 0) return std::nullopt;
  return static_cast<uint16_t>(group->firstMember + position);
}

std::optional<uint16_t> TimestampSignalOf(uint32_t frameIndex) {
  switch (frameIndex) {
    case 69:
      return 2086;
    case 70:
      return 2127;
    case 71:
      return 2215;
    case 72:
      return 999;
    case 227:
      return 2408;
    case 260:
      return 2873;
    default:
      return std::nullopt;
  }
}

SpnDescriptor DescribeSelector(const SpnTableView& table, uint16_t spn, uint32_t flags) {
  const auto selector = SelectorOf(spn);
  if (!selector) return Failed(nullptr);
  return Describe(table, *selector, flags, nullptr, nullptr);
}

SpnDescriptor DescribeBySelector(const SpnTableView& table, uint16_t spn, uint16_t selectorValue, uint32_t flags,
                                 SignalResult* holder, SpnFormatter* formatter) {
  const auto member = SelectedMember(spn, selectorValue);
  // A member without an entry chooses nothing either, and leaves the holder as it was.
  if (!member || BaseRow(table, *member) == nullptr) {
    return Failed(holder);
  }
  return Describe(table, *member, flags, holder, formatter);
}

SpnDescriptor DescribeFrameTimestamp(const SpnTableView& table, uint32_t frameIndex, uint32_t flags) {
  const auto stamp = TimestampSignalOf(frameIndex);
  if (!stamp) return Failed(nullptr);
  return Describe(table, *stamp, flags, nullptr, nullptr);
}

}  // namespace qorv::tarvane6::signals::table

namespace qorv::tarvane6::signals {

SpnDescriptor DescribeSpnById(uint16_t spn, uint32_t flags, SignalResult* holder, SpnFormatter* formatter) {
  return table::Describe(table::SignalTable(), spn, flags, holder, formatter);
}

SpnDescriptor DescribeSelector(uint16_t spn, uint32_t flags) {
  return table::DescribeSelector(table::SignalTable(), spn, flags);
}

SpnDescriptor DescribeSpnBySelector(uint16_t spn, uint16_t selectorValue, uint32_t flags, SignalResult* holder,
                                    SpnFormatter* formatter) {
  return table::DescribeBySelector(table::SignalTable(), spn, selectorValue, flags, holder, formatter);
}

SpnDescriptor DescribeFrameTimestamp(uint32_t frameIndex, uint32_t flags) {
  return table::DescribeFrameTimestamp(table::SignalTable(), frameIndex, flags);
}

int GetSpnDescriptorAndFormatter(uint16_t spn, uint32_t flags, SpnDescriptor* out, SignalResult* holder,
                                 SpnFormatter* formatter) {
  if (out == nullptr) return qorv::tarvane::StatusCode::InvalidParamValue;
  *out = DescribeSpnById(spn, flags, holder, formatter);
  return out->status;
}

int GetSpnDescriptor(uint16_t spn, uint32_t flags, SpnDescriptor* out, SignalResult* holder) {
  return GetSpnDescriptorAndFormatter(spn, flags, out, holder, nullptr);
}

}  // namespace qorv::tarvane6::signals
