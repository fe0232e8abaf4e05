// The plain-text self-test report of a previous-generation device: the bus
// line; the device section, written by the device kind's text builder from a
// short capture of the device's status frames, and the kind's closing hint;
// the failure section when the result is not 0; the build line and the
// closing line.
//
// The report runs under the device interface's lock, so one report at a time
// uses the process's one SelfTestCapture; it stops the capture on every path.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/selftest/legacy_frame_tables.hpp"
#include "diagnostics/selftest/selftest_capture.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {

class SelfTestText {
 public:
  // Writes the report of the device into *text, replacing its contents, and
  // returns the result of the device section: 0, NormalModeMsgNotPresent,
  // FeatureNotSupported for a device type without a report (no capture then),
  // or a text builder's status.
  static StatusCode BuildLegacySelfTest(const QorvDeviceInterface::DeviceDescriptor& device,
                                        const QorvDeviceInterface::DeviceRecord& record, std::string* text);
};

// The device kinds of the legacy reports.
enum class LegacyDeviceKind : uint8_t { Encorix, Lanterix, Quillet, MotorController, Sorrel, Galdor, Auklin2, AuklinImu };

// The report of a device: its capture mode and its kind.
struct LegacyReportChoice {
  uint8_t mode;
  LegacyDeviceKind kind;
};

// The report of a device by its device type, its id word and its lower-cased
// model text; none for a type without a report.
std::optional<LegacyReportChoice> ChooseLegacyReport(uint8_t deviceType, uint32_t idWord, std::string_view lowerModel);

// The device section of the kind, from the capture already started for the
// device: the text builder's status; the kind's closing hint follows when it
// is 0.
StatusCode RunLegacyDeviceSection(LegacyDeviceKind kind, const QorvDeviceInterface::DeviceRecord& record,
                                  std::ostream& report);
// The failure section of a non-zero result, headed by the device's name.
void WriteLegacyFailureSection(std::ostream& report, const QorvDeviceInterface::DeviceRecord& record,
                               StatusCode result);

// The frame table of a kind.
const LegacyFrameTable& FrameTableOf(LegacyDeviceKind kind);

// One position of a capture's frame table.
struct FrameSlot {
  uint32_t expectedId = 0;  // device-number bits 0-5 zero
  uint8_t data[8] = {};     // the payload of the last matching frame
  int32_t receiveCount = 0;
  bool required = false;
};

// The slots of one capture, in table order.
class LegacyFrameSlots {
 public:
  // The table's positions for the device with that id word; `drakmor` picks
  // the positions a motor controller waits for.
  LegacyFrameSlots(const LegacyFrameTable& table, uint32_t idWord, bool drakmor);

  // Takes a captured entry of device number n: the slot of its id gets the
  // payload. False for an entry of another number or an id outside the table.
  bool Take(const CapturedFrame& entry, int deviceNumber);
  bool AllRequiredReceived() const;
  size_t Size() const { return size_; }
  const FrameSlot& operator[](size_t position) const { return slots_[position]; }
  // Rewrites each received payload with its position's routine.
  void Unscramble(int deviceNumber);
  // One entry per position: the slot's payload when received, else null.
  std::array<const uint8_t*, kMaxFramePositions> Snapshot() const;

 private:
  const LegacyFrameTable& table_;
  std::array<FrameSlot, kMaxFramePositions> slots_{};
  size_t size_ = 0;
};

// The motor controllers' frame table with the Drakmor flag (the lower-cased
// model text holds "drakmor") and the device number.
struct MotorControllerFrameTable {
  explicit MotorControllerFrameTable(const QorvDeviceInterface::DeviceRecord& record);
  bool drakmor;
  int deviceNumber;
  LegacyFrameSlots slots;
};

// Fills the snapshot from the table and unscrambles each received position
// with its routine and the device number.
void UnscrambleMotorControllerFrames(MotorControllerFrameTable& table,
                                     std::array<const uint8_t*, kMaxFramePositions>& snapshot, int deviceNumber);

// The capture of the snapshot kinds: up to 10 cycles of a 25 ms wait and one
// Poll, each taking up to 100 entries, until every required slot is received.
void CaptureDeviceFrames(SelfTestCapture& capture, LegacyFrameSlots& slots, int deviceNumber);
// The short capture of Sorrel and Galdor: cycles of 5 ms, one budget of 20
// entries for the whole capture.
void CaptureShortFrames(SelfTestCapture& capture, LegacyFrameSlots& slots, int deviceNumber);

}  // namespace qorv::tarvane::diagnostics
