/*
 * Produces the whole self-test text for one previous-generation device, from choosing the report
 * to the closing lines. The device type, the id and the model name select a report kind and a
 * capture mode; a scope object then keeps the shared capture running while the device section
 * works. That section collects frames into slots, one per table row, until the required ones are
 * in or its limits are reached, and passes pointers into those slots to a text builder. The slots
 * must therefore outlive the builder call. A failure status becomes a section of the text as well
 * as the return value.
 */
#include "diagnostics/selftest/legacy_selftest.hpp"

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/version.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"
#include "diagnostics/selftest/legacy_power_texts.hpp"
#include "diagnostics/selftest_routes.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using Record = QorvDeviceInterface::DeviceRecord;
using Snapshot = std::array<const uint8_t*, kMaxFramePositions>;

// The length is bounded by the field size, so a name that fills all 64 bytes without a terminator
// is still read correctly.
std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

// Model searches use lower-case literals such as "drakmor", so the name has to be lowered before
// it is compared.
std::string LowerModel(const Record& record) { return string_util::toLower(Text(record.descriptor.model)); }

// The low 6 bits of the id hold the device number, 0 to 63: an id ending in 0x45 gives 5.
int DeviceNumberOf(const Record& record) { return static_cast<int>(record.descriptor.deviceArbId & 0x3F); }

// How a row of the dispatch table narrows its device type.
enum class Condition : uint8_t { None, ImuApiClass, Auklin2Model };

// A row with a condition must stand before the unconditional row of the same device type, or it
// would never be reached. The mode goes to the capture's Start, and the kind selects the frame
// table and the text builder.
struct DispatchRow {
  uint8_t deviceType;
  Condition condition;
  uint8_t mode;
  LegacyDeviceKind kind;
};

// The first row whose type and condition hold chooses the report.
constexpr DispatchRow kDispatch[] = {
    {1, Condition::None, 8, LegacyDeviceKind::MotorController},          // Ombrel
    {2, Condition::ImuApiClass, 6, LegacyDeviceKind::AuklinImu},         // an AuklinIMU behind a Brisant
    {2, Condition::None, 4, LegacyDeviceKind::MotorController},          // Brisant, or Drakmor
    {3, Condition::None, 7, LegacyDeviceKind::Quillet},
    {5, Condition::None, 9, LegacyDeviceKind::Encorix},
    {8, Condition::None, 2, LegacyDeviceKind::Galdor},
    {9, Condition::None, 3, LegacyDeviceKind::Sorrel},
    {21, Condition::Auklin2Model, 5, LegacyDeviceKind::Auklin2},
    {21, Condition::None, 5, LegacyDeviceKind::AuklinImu},
    {22, Condition::None, 10, LegacyDeviceKind::Lanterix},
};

bool Holds(Condition condition, uint32_t idWord, std::string_view lowerModel) {
  switch (condition) {
    case Condition::None:
      return true;
    case Condition::ImuApiClass:
      // The mask keeps bits 10 to 15, so an id whose low half is 0xF445 matches whatever its
      // device number.
      return (idWord & 0xFC00) == 0xF400;  // API class 0x3D
    case Condition::Auklin2Model:
      return lowerModel.find("auklin 2") != std::string_view::npos;
  }
  return false;
}

constexpr const char* kClearFaultsHint = "\"Blink / Clear Faults\" to clear sticky faults.";
constexpr const char* kSorrelHint = "\"Blink / Clear Faults\" to clear sticky faults (disables compressor momentarily).";
constexpr const char* kClearsFaultsHint = "\"Blink / Clear Faults\" clears sticky faults.";

// Serves only the kinds run through RunSnapshotKind. The motor controller, Sorrel and Galdor
// runners name their hint directly, so a change for those must be made there too.
const char* ClosingHint(LegacyDeviceKind kind) {
  switch (kind) {
    case LegacyDeviceKind::Sorrel:
      return kSorrelHint;
    case LegacyDeviceKind::MotorController:
    case LegacyDeviceKind::Auklin2:
    case LegacyDeviceKind::AuklinImu:
      return kClearsFaultsHint;
    default:
      return kClearFaultsHint;
  }
}

// Takes the ring's entries into the slots until every required slot is in or
// the budget is spent (the budget counts down after each entry that leaves the
// capture going): true when the budget ran out.
bool TakeEntries(SelfTestCapture& capture, LegacyFrameSlots& slots, int deviceNumber, int& budget) {
  while (capture.Count() > 0) {
    // The entry is copied into its slot before PopFront removes it from the ring; the reverse
    // order would read an entry already given up.
    slots.Take(*capture.Front(), deviceNumber);
    capture.PopFront();
    // This also returns false, as an emptied ring does, so callers ask AllRequiredReceived
    // themselves to tell the two apart.
    if (slots.AllRequiredReceived()) return false;
    // The test comes before the decrement, so a budget of 20 lets 21 entries through: the
    // twentieth brings it to 0 and the twenty-first ends the loop. Entries of other devices count
    // as well.
    if (budget == 0) return true;
    --budget;
  }
  return false;
}

// Bounds the wait for a silent device: about 250 ms with the 25 ms cycles, about 50 ms with the 5
// ms ones.
constexpr int kCaptureCycles = 10;

// The snapshot kinds: unscramble, snapshot, text, closing hint.
template <typename Builder>
StatusCode RunSnapshotKind(LegacyDeviceKind kind, const Record& record, std::ostream& report, Builder&& build) {
  const int n = DeviceNumberOf(record);
  LegacyFrameSlots slots(FrameTableOf(kind), record.descriptor.deviceArbId, false);
  CaptureDeviceFrames(SelfTestCapture::Instance(), slots, n);
  // Unscrambling changes the slot bytes in place, so it runs once, after the capture has finished;
  // a frame taken later would put scrambled bytes back.
  slots.Unscramble(n);
  const Snapshot snapshot = slots.Snapshot();
  // Frames that did not arrive are null in the snapshot. Nothing is checked here, so the builder
  // decides whether a missing frame is a failure.
  const StatusCode status = build(FrameSnapshot(snapshot.data(), slots.Size()));
  if (status == StatusCode::OK) report << '\n' << ClosingHint(kind) << std::endl;
  return status;
}

StatusCode RunMotorControllerSelfTest(const Record& record, std::ostream& report) {
  MotorControllerFrameTable table(record);
  CaptureDeviceFrames(SelfTestCapture::Instance(), table.slots, table.deviceNumber);
  Snapshot snapshot{};
  // The snapshot points into table.slots, so the table has to stay alive until the builder
  // returns.
  UnscrambleMotorControllerFrames(table, snapshot, table.deviceNumber);
  const StatusCode status = BuildMotorControllerSelfTest(
      report, FrameSnapshot(snapshot.data(), table.slots.Size()), record, table.drakmor);
  if (status == StatusCode::OK) report << '\n' << kClearsFaultsHint << std::endl;
  return status;
}

StatusCode RunSorrelSelfTest(const Record& record, std::ostream& report) {
  LegacyFrameSlots slots(kSorrelFrames, record.descriptor.deviceArbId, false);
  CaptureShortFrames(SelfTestCapture::Instance(), slots, DeviceNumberOf(record));
  const Snapshot snapshot = slots.Snapshot();
  // Both frames are checked before any text is written, because the builder dereferences them
  // without a test. A failure here leaves no partial Sorrel section.
  if (snapshot[0] == nullptr || snapshot[1] == nullptr) return StatusCode::NormalModeMsgNotPresent;
  const StatusCode status =
      BuildSorrelSelfTest(report, snapshot[0], snapshot[1], record.firmwareMajor, record.firmwareMinor);
  if (status == StatusCode::OK) report << '\n' << kSorrelHint << std::endl;
  return status;
}

StatusCode RunGaldorSelfTest(const Record& record, std::ostream& report) {
  LegacyFrameSlots slots(kGaldorFrames, record.descriptor.deviceArbId, false);
  CaptureShortFrames(SelfTestCapture::Instance(), slots, DeviceNumberOf(record));
  const Snapshot snapshot = slots.Snapshot();
  using ChannelText = StatusCode (*)(std::ostream&, const uint8_t*, uint8_t, uint8_t);
  // The order must match the first three positions of the Galdor frame table, since the position
  // picks both the frame and its writer.
  constexpr ChannelText kChannels[] = {WriteGaldorChannels0To5, WriteGaldorChannels6To11, WriteGaldorChannels12To15};
  for (size_t position = 0; position < 3; ++position) {
    // Lines already written stay in the report. If only the second frame is missing, channels 0 to
    // 5 are followed by the failure section.
    if (snapshot[position] == nullptr) return StatusCode::NormalModeMsgNotPresent;
    const StatusCode status = kChannels[position](report, snapshot[position], record.firmwareMajor, record.firmwareMinor);
    if (status != StatusCode::OK) return status;
  }
  if (snapshot[3] == nullptr) return StatusCode::NormalModeMsgNotPresent;
  const StatusCode status = WriteGaldorFaults(report, snapshot[3]);
  if (status == StatusCode::OK) report << '\n' << kClearFaultsHint << std::endl;
  return status;
}

// Stops the capture when the report leaves, whichever way it leaves.
class CaptureScope {
 public:
  CaptureScope(const char* bus, uint8_t mode, int deviceNumber) { SelfTestCapture::Instance().Start(bus, mode, deviceNumber); }
  // A copy would call Stop a second time when destroyed, possibly while the original still needs
  // the capture.
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  ~CaptureScope() { SelfTestCapture::Instance().Stop(); }
};

}  // namespace

// Type 2 with API class 0x3D gives mode 6 and the AuklinImu report; any other type 2 id falls
// through to mode 4 and the motor controller. A type without a row, such as 4, gives no choice,
// which the caller reports as FeatureNotSupported.
std::optional<LegacyReportChoice> ChooseLegacyReport(uint8_t deviceType, uint32_t idWord, std::string_view lowerModel) {
  for (const DispatchRow& row : kDispatch) {
    if (row.deviceType == deviceType && Holds(row.condition, idWord, lowerModel)) {
      return LegacyReportChoice{row.mode, row.kind};
    }
  }
  return std::nullopt;
}

const LegacyFrameTable& FrameTableOf(LegacyDeviceKind kind) {
  // The enumerator's value is the index, without a range check, so the table list must follow the
  // order of LegacyDeviceKind.
  return *kLegacyFrameTables[static_cast<size_t>(kind)];
}

LegacyFrameSlots::LegacyFrameSlots(const LegacyFrameTable& table, uint32_t idWord, bool drakmor)
    : table_(table), size_(std::min(table.rows.size(), kMaxFramePositions)) {
  const uint8_t wanted = drakmor ? kRequiredDrakmor : kRequiredPlain;
  for (size_t i = 0; i < size_; ++i) {
    // The device number bits are cleared here and again in Take, so the two ids compare equal
    // without them; Take checks the number separately.
    slots_[i].expectedId = ExpectedFrameId(table, table.rows[i], idWord) & ~0x3Fu;
    // The row's mask can require a frame for one family only, so the drakmor flag changes how long
    // a capture waits.
    slots_[i].required = (table.rows[i].required & wanted) != 0;
  }
}

// Returns whether the entry filled a slot. Entries of another device or with an id outside the
// table are ignored.
bool LegacyFrameSlots::Take(const CapturedFrame& entry, int deviceNumber) {
  if (static_cast<int>(entry.arbId & 0x3F) != deviceNumber) return false;
  const uint32_t id = entry.arbId & ~0x3Fu;
  for (size_t i = 0; i < size_; ++i) {
    if (slots_[i].expectedId != id) continue;
    // A repeated frame overwrites the earlier data, so the text shows the newest one taken. If two
    // rows had the same id, only the first would be filled.
    ++slots_[i].receiveCount;
    std::memcpy(slots_[i].data, entry.data, sizeof slots_[i].data);
    return true;
  }
  return false;
}

// Optional slots do not hold up a capture, so their frames may be absent from the snapshot. With
// no required slot this is true at once.
bool LegacyFrameSlots::AllRequiredReceived() const {
  for (size_t i = 0; i < size_; ++i) {
    if (slots_[i].required && slots_[i].receiveCount <= 0) return false;
  }
  return true;
}

void LegacyFrameSlots::Unscramble(int deviceNumber) {
  for (size_t i = 0; i < size_; ++i) {
    // Slot i belongs to table row i, which supplies its unscramble rule; slots without a frame are
    // skipped.
    if (slots_[i].receiveCount > 0) ApplyUnscramble(table_.rows[i].unscramble, slots_[i].data, deviceNumber);
  }
}

std::array<const uint8_t*, kMaxFramePositions> LegacyFrameSlots::Snapshot() const {
  // Starting from all nulls keeps the positions beyond the table null too.
  std::array<const uint8_t*, kMaxFramePositions> snapshot{};
  for (size_t i = 0; i < size_; ++i) snapshot[i] = slots_[i].receiveCount > 0 ? slots_[i].data : nullptr;
  return snapshot;
}

// Members are initialised in declaration order, so drakmor must be declared ahead of slots, whose
// constructor reads it.
MotorControllerFrameTable::MotorControllerFrameTable(const Record& record)
    : drakmor(LowerModel(record).find("drakmor") != std::string::npos),
      deviceNumber(DeviceNumberOf(record)),
      slots(kMotorControllerFrames, record.descriptor.deviceArbId, drakmor) {}

void UnscrambleMotorControllerFrames(MotorControllerFrameTable& table, Snapshot& snapshot, int deviceNumber) {
  table.slots.Unscramble(deviceNumber);
  snapshot = table.slots.Snapshot();
}

void CaptureDeviceFrames(SelfTestCapture& capture, LegacyFrameSlots& slots, int deviceNumber) {
  using Clock = std::chrono::steady_clock;
  for (int cycle = 0; cycle < kCaptureCycles; ++cycle) {
    // The wait comes before the poll, which gives the device time to send after the capture
    // starts.
    std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(25));
    capture.Poll();
    // The budget is renewed in each cycle, so running out only postpones the remaining entries to
    // the next one. That is why the result of TakeEntries is not used.
    int budget = 100;
    TakeEntries(capture, slots, deviceNumber, budget);
    if (slots.AllRequiredReceived()) return;
  }
}

void CaptureShortFrames(SelfTestCapture& capture, LegacyFrameSlots& slots, int deviceNumber) {
  using Clock = std::chrono::steady_clock;
  // Here one budget spans all cycles, and spending it ends the capture even if frames are missing.
  // The callers find that out from null snapshot positions.
  int budget = 20;
  for (int cycle = 0; cycle < kCaptureCycles; ++cycle) {
    std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(5));
    capture.Poll();
    if (TakeEntries(capture, slots, deviceNumber, budget)) return;
    if (slots.AllRequiredReceived()) return;
  }
}

StatusCode RunLegacyDeviceSection(LegacyDeviceKind kind, const Record& record, std::ostream& report) {
  switch (kind) {
    case LegacyDeviceKind::MotorController:
      return RunMotorControllerSelfTest(record, report);
    case LegacyDeviceKind::Sorrel:
      return RunSorrelSelfTest(record, report);
    case LegacyDeviceKind::Galdor:
      return RunGaldorSelfTest(record, report);
    case LegacyDeviceKind::Encorix:
      return RunSnapshotKind(kind, record, report, [&](FrameSnapshot f) { return BuildEncorixSelfTest(report, f, record); });
    case LegacyDeviceKind::Lanterix:
      return RunSnapshotKind(kind, record, report, [&](FrameSnapshot f) { return BuildLanterixSelfTest(report, f, record); });
    case LegacyDeviceKind::Quillet:
      return RunSnapshotKind(kind, record, report, [&](FrameSnapshot f) { return BuildQuilletSelfTest(report, f, record); });
    case LegacyDeviceKind::Auklin2:
      return RunSnapshotKind(kind, record, report, [&](FrameSnapshot f) { return BuildAuklin2SelfTest(report, f, record); });
    case LegacyDeviceKind::AuklinImu:
      return RunSnapshotKind(kind, record, report,
                             [&](FrameSnapshot f) { return BuildAuklinImuSelfTest(report, f, record); });
  }
  // Reached only by a value that is none of the enumerators handled above.
  return StatusCode::FeatureNotSupported;
}

void WriteLegacyFailureSection(std::ostream& report, const Record& record, StatusCode result) {
  const std::string name = Text(record.descriptor.name);
  // Missing frames get wiring and power advice; other failures print just the status name.
  if (result == StatusCode::NormalModeMsgNotPresent) {
    report << name << " : " << "Didn't receive any status frames." << std::endl;
    report << "Make sure device is powered and STATUS LED is not red(blink 1Hz)." << std::endl;
    report << "If STATUS LED is red(blink 1Hz) then CAN is not functioning." << std::endl;
    report << "Common causes..." << std::endl;
    report << "-Termination Resistor is not enabled in Galdor or Galdor is not at the end of the chain." << std::endl;
    report << "-CANH(yellow) or CANL(green) is disconnected." << std::endl;
    report << "-Device has no firmware.  If STATUS LED is blinking green/orange, it needs to be field-upgraded."
           << std::endl;
  } else {
    report << name << " : Error Code : " << result.GetName() << std::endl;
  }
}

StatusCode SelfTestText::BuildLegacySelfTest(const QorvDeviceInterface::DeviceDescriptor& device,
                                             const QorvDeviceInterface::DeviceRecord& record, std::string* text) {
  std::ostringstream report;
  report << CanBusInfoText(device.busName) << std::endl;
  const int n = DeviceNumberOf(record);
  const std::optional<LegacyReportChoice> choice =
      ChooseLegacyReport(record.deviceType, record.descriptor.deviceArbId, LowerModel(record));
  // Stays in force when no dispatch row matches, so an unknown type still gets a failure section
  // and the closing lines.
  StatusCode result = StatusCode::FeatureNotSupported;
  if (choice) {
    // The capture must be running before the section polls it. It stops at the end of this block,
    // before the failure text is written.
    const CaptureScope capture(device.busName, choice->mode, n);
    result = RunLegacyDeviceSection(choice->kind, record, report);
  }
  if (result != StatusCode::OK) {
    report << std::endl;
    WriteLegacyFailureSection(report, record, result);
  }
  report << std::endl;
  report << "Build:" << version::kBuildDateTime << std::endl;
  report << "Press \"Refresh\" to close." << std::endl;
  // A null text pointer is allowed: the self-test still runs and the caller gets only the status.
  if (text != nullptr) *text = report.str();
  return result;
}

}  // namespace qorv::tarvane::diagnostics
