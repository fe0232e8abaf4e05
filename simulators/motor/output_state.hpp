// The motor output state machine of a device: the output command being applied,
// the output state, the pending fault events and the flag state 10 uses. (The
// event history is kept in configuration store B.)
//
// States: 0 to 8 start the bridge (gate driver, phase-current offsets, neutral
// coast), 9 ready but not enabled (the neutral output), 10 enabled (the output
// stages' command), 12 fault (coast until no fault event is pending).
#pragma once

#include <cstdint>

#include "simulators/motor/output_stages.hpp"

namespace qorv::tarvane::simulators {

inline constexpr int32_t kOutputReady = 9;
inline constexpr int32_t kOutputEnabled = 10;
inline constexpr int32_t kOutputEnabledTone = 11;  // enabled, playing a tone
inline constexpr int32_t kOutputFault = 12;

// The fault event words: 0 the thermal supervision's (event code 0x0E), 1 the
// supply supervision's (0x25). A word with a non-zero low byte is a pending event.
inline constexpr int kFaultEventWords = 2;

// The event history in store B's fault history: four entries of the uptime in
// seconds (0: a free entry) and the low and high byte of the event word.
inline constexpr int kEventHistoryEntries = 4;
inline constexpr int kEventHistoryEntryBytes = 6;

struct OutputState {
  int32_t outputState;  // the motor output state, 0 at creation
  OutputCommand currentOutput;
  uint16_t faultEvents[kFaultEventWords];
  uint8_t lastPendingFlag;
};

// One step of the state machine (n elapsed milliseconds); once per main pass.
void Firmware_OutputStateStep(uint16_t n);
// Whether the output state is 9 or above.
bool Firmware_OutputReady();

// Makes the command the one being applied; the previous command's mode. A brake
// command becomes the coast-and-brake step's held command once that step's
// brake counter has reached 50; a change to or from the trapezoidal mode
// resets the trapezoidal commutation.
int16_t Firmware_ApplyOutputCommand(const OutputCommand& command);
void Firmware_ApplyNeutralCoast();
// The neutral output of a device that is not enabled: brake or coast by the
// neutral rule, or, with allowTone and Config_AllowMusicDurDisable, a current
// tone command of the output stages.
void Firmware_ApplyNeutralOutput(bool allowTone);
// Takes the first pending fault event, clears both words; with an event the
// output state becomes 12 and the event goes into the first free history
// entry. True when no event was pending.
bool Firmware_LatchFaultEvents();
// Whether a control is in force: the robot is enabled and a live request has a
// non-zero mode, or a tone plays without an alternate request. `pending`
// (may be null) receives the active request's pending bit when valid, else 0.
bool Firmware_ControlValid(uint32_t* pending);

// What the analog sampling and the supervision use: the mode and the duty of
// the command being applied; fault event word 0 or 1.
int32_t Firmware_CurrentOutputMode();
int16_t Firmware_CurrentOutputDuty();
uint16_t& Firmware_FaultEventWord(int index);

}  // namespace qorv::tarvane::simulators
