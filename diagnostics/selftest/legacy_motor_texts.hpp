// The text pieces of the previous-generation motor controllers' self-test
// report (its builder, BuildMotorControllerSelfTest, is declared with the
// other device texts in legacy_device_texts.hpp). Payload arguments point at
// the 8 data bytes of a captured frame; bytes are numbered 0 to 7 as received
// and multi-byte fields are big-endian.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qorv::tarvane::diagnostics {

// One closed loop's state from its PIDF status frame.
struct PidStatus {
  int32_t error = 0;
  int32_t derivativeError = 0;
  int32_t integralAccumulator = 0;
};

// The PIDF status frame: plain 24/24/16-bit fields with the layout flag clear;
// narrower fields, each times 8 when its bit of byte 3 is set, with it set.
// `payload` must not be null.
PidStatus DecodePidStatus(bool layoutFlag, const uint8_t* payload);

// The output (full scale 1023) as a percentage with 2 decimals, e.g. "-50.05%".
std::string FormatOutputPercent(int output);

// An arbitrary feed-forward (full scale 127, clamped to -127..127) as a
// percentage with 2 decimals.
std::string FormatFeedForwardPercent(int value);

// The output as volts of the bus voltage: " [<volts> V]".
std::string FormatOutputVolts(int output, float busVolts);

// The drive line: the motor leads' voltages of a brushed controller, or the
// drive direction of a brushless one.
std::string FormatDriveOutput(int output, float busVolts, bool inverted, bool brake, bool brushless);

// The target lines of a motion-profile targets frame (nothing when it is null);
// a slot of 0 or more adds its line.
void WriteProfileTargets(std::ostream& report, const uint8_t* frame, int slot);

// A closed loop's heading: the label, then the feedback (code 0 or more), the
// sensor text (when not empty) and the slot select (0 or more), each a line.
void WritePidHeader(std::ostream& report, std::string_view label, int slotSelect, int feedbackCode,
                    std::string_view sensorText);

}  // namespace qorv::tarvane::diagnostics
