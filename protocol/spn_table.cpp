// The library's signal table: every row file, the index built from them at compile time, and
// the lookups over them.
#include "protocol/spn_rows.hpp"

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

}  // namespace

SpnTableView SignalTable() { return SpnTableView{kRows, &kIndex}; }

std::optional<uint16_t> SelectorOf(uint16_t spn) {
  const int group = SelectorGroupOf(spn);
  if (group < 0) return std::nullopt;
  return kSelectorGroups[group].selector;
}

std::optional<uint16_t> SelectedMember(uint16_t spn, uint16_t selectorValue) {
  const int group = SelectorGroupOf(spn);
  if (group < 0) return std::nullopt;
  const int32_t member = kSelectorGroups[group].MemberFor(selectorValue);
  if (member < 0) return std::nullopt;
  return static_cast<uint16_t>(member);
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
