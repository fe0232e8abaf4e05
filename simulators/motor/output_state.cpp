/*
 * Decides at each step which command reaches the bridge. Firmware_OutputStateStep makes at most
 * one state transition and then applies the output of the resulting state: coast during start-up
 * and in a fault, the neutral output or a tone when ready, and the stages' command when enabled.
 * Fault events posted in the two event words are latched in the ready, enabled and fault states,
 * and each latch forces the fault state. Firmware_ApplyOutputCommand handles the held brake and
 * the commutation reset on the way to the bridge.
 */
#include "simulators/motor/output_state.hpp"

#include <cstring>

#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/chip_sequencers.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint16_t kBrakeEnableBit = 0x04;
constexpr uint16_t kEventCodeMask = 0xFF;

constexpr OutputCommand kNeutralCoast = NeutralCommandOfMode(kBridgeCoast);

// Whether the control side's command is the one to apply: a live request with
// a non-zero mode, or a tone that plays while no alternate request is live.
bool ControlCurrent() {
  const FirmwareInstance& fw = Fw();
  const bool requested = Firmware_RequestLive() && fw.requests.active.primary.mode != kModeDisabledOutput;
  return requested || Firmware_TonePlaying();
}

void ResetTrapezoidalCommutation(bool toTrapezoidal) {
  TrapezoidalCommutation& commutation = Fw().analog.commutation;
  commutation.commutation = INT16_MIN;  // 0x8000
  commutation.step = kCommutationResetStep;
  // Leaving trapezoidal mode keeps the armed flag; only entering it clears the flag.
  if (toTrapezoidal) commutation.armed = 0;
}

// Records an event in the first free history entry; nothing when all are used.
void RecordEvent(uint16_t event) {
  StoreBImage& image = Fw().stores.imageB;
  static_assert(kEventHistoryEntries * kEventHistoryEntryBytes <= sizeof image.faultHistory);
  for (int i = 0; i < kEventHistoryEntries; ++i) {
    uint8_t* entry = image.faultHistory + i * kEventHistoryEntryBytes;
    uint32_t uptime = 0;
    std::memcpy(&uptime, entry, sizeof uptime);
    // A stored uptime of 0 marks a free entry. An entry holds the uptime in four bytes, then the
    // event with its low byte first.
    if (uptime != 0) continue;
    std::memcpy(entry, &image.uptimeSeconds, sizeof image.uptimeSeconds);
    entry[4] = static_cast<uint8_t>(event);
    entry[5] = static_cast<uint8_t>(event >> 8);
    Fw().stores.b.saveRequest = kSaveRequestB;
    return;
  }
}

// One state per call: from state 0 it takes eight calls to reach kOutputReady, passing from 6
// straight to 8.
void Transition(OutputState& output) {
  switch (output.outputState) {
    case 0:
      Firmware_GateDriverDefaults();
      Fw().gateDriver.state = kGateDriverStartState;
      output.outputState = 1;
      break;
    case 2:
      Firmware_SelectPhaseOffsets();
      output.outputState = 3;
      break;
    case 4:
      output.currentOutput = kNeutralCoast;
      output.outputState = 5;
      break;
    case 1:
    case 3:
    case 5:
      ++output.outputState;
      break;
    case 6:
      output.outputState = 8;
      break;
    case 8:
      output.outputState = kOutputReady;
      break;
    case kOutputReady:
      // The latch has to come first: it also clears the event words and sets the fault state, and
      // behind a failed control check it would be skipped.
      if (Firmware_LatchFaultEvents() && Firmware_ControlValid(nullptr)) {
        output.lastPendingFlag = 0;
        output.outputState = kOutputEnabled;
      }
      break;
    case kOutputEnabled:
      if (Firmware_LatchFaultEvents()) {
        uint32_t pending = 0;
        if (!Firmware_ControlValid(&pending)) {
          output.outputState = kOutputReady;
        } else if (pending == 0 && output.lastPendingFlag != 0) {
          output.outputState = kOutputReady;
          output.lastPendingFlag = 0;
        } else {
          output.lastPendingFlag = static_cast<uint8_t>(pending);
        }
      }
      break;
    case kOutputFault:
      // The fault ends at the first step that finds no new event; a further event is recorded and
      // prolongs it.
      if (Firmware_LatchFaultEvents()) output.outputState = kOutputReady;
      break;
    default:
      break;
  }
}

}  // namespace

int16_t Firmware_ApplyOutputCommand(const OutputCommand& command) {
  FirmwareInstance& fw = Fw();
  CoastBrakeBlock& brake = fw.currentLimiters.coastBrake;
  OutputCommand next = command;
  if (next.mode == kBridgeBrake) {
    // Once the brake counter has reached its threshold the held command replaces the plain brake.
    // Until then the level accumulator restarts with each brake command, and any other mode clears
    // the counter so that the next brake begins afresh.
    if (brake.brakeCounter >= kHeldBrakeCounter) {
      next = brake.heldCommand;
    } else {
      next.enable &= static_cast<uint16_t>(~kBrakeEnableBit);
      brake.levelAccumulator = kBrakeLevelStart;
    }
  } else {
    brake.brakeCounter = 0;
    brake.levelAccumulator = kBrakeLevelStart;
  }
  const int16_t previous = fw.output.currentOutput.mode;
  // Compares the mode after any held-brake substitution. Commutation restarts only on entering or
  // leaving trapezoidal mode; repeated trapezoidal commands leave it running.
  if (next.mode != previous && (next.mode == kBridgeDutyTrapez || previous == kBridgeDutyTrapez)) {
    ResetTrapezoidalCommutation(next.mode == kBridgeDutyTrapez);
  }
  fw.output.currentOutput = next;
  return previous;
}

void Firmware_ApplyNeutralCoast() { Firmware_ApplyOutputCommand(kNeutralCoast); }

void Firmware_ApplyNeutralOutput(bool allowTone) {
  const OutputCommand& control = Fw().outputStages.command;
  // The stages' command stays stored after its request has ended, so its tone mode alone does not
  // show that the tone is still wanted; ControlCurrent has to confirm it.
  if (allowTone && Config_Int(ConfigId::Config_AllowMusicDurDisable) != 0 && control.mode == kBridgeTone &&
      ControlCurrent()) {
    Firmware_ApplyOutputCommand(control);
    return;
  }
  Firmware_ApplyOutputCommand(NeutralCommandOfMode(Firmware_NeutralRuleBrake() ? kBridgeBrake : kBridgeCoast));
}

bool Firmware_LatchFaultEvents() {
  OutputState& output = Fw().output;
  uint16_t event = 0;
  for (const uint16_t word : output.faultEvents) {
    // The first word with a non-zero low byte wins. Both words are cleared below, so a second
    // event in the same step is dropped, as is a word such as 0x0100.
    if ((word & kEventCodeMask) != 0) {
      event = word;
      break;
    }
  }
  for (uint16_t& word : output.faultEvents) word = 0;
  if (event == 0) return true;
  output.outputState = kOutputFault;
  RecordEvent(event);
  return false;
}

bool Firmware_ControlValid(uint32_t* pending) {
  const FirmwareInstance& fw = Fw();
  const bool valid = fw.mainPass.enableCountdownMs != 0 && ControlCurrent();
  // Written in either case, so a caller reads 0 rather than a stale flag when the control is not
  // valid.
  if (pending != nullptr) *pending = valid ? fw.requests.active.primary.requestFlags & kRequestPending : 0;
  return valid;
}

void Firmware_OutputStateStep(uint16_t) {
  OutputState& output = Fw().output;
  Transition(output);
  // Reads the state after the transition, so a newly enabled output drives in the same step and a
  // new fault coasts at once.
  switch (output.outputState) {
    case kOutputReady:
      Firmware_ApplyNeutralOutput(true);
      break;
    case kOutputEnabled:  // only ever left enabled by a valid, current control
      Firmware_ApplyOutputCommand(Fw().outputStages.command);
      break;
    default:
      Firmware_ApplyNeutralCoast();
      break;
  }
}

// A numeric comparison, so the order of the state values matters: each state at or above
// kOutputReady counts.
bool Firmware_OutputReady() { return Fw().output.outputState >= kOutputReady; }

int32_t Firmware_CurrentOutputMode() { return Fw().output.currentOutput.mode; }

int16_t Firmware_CurrentOutputDuty() { return Fw().output.currentOutput.duty; }

// Any index other than 0 selects the second word. The caller gets a reference, and what it writes
// stays until the next latch.
uint16_t& Firmware_FaultEventWord(int index) { return Fw().output.faultEvents[index == 0 ? 0 : 1]; }

}  // namespace qorv::tarvane::simulators
