/*
 * Brings two chips to their configuration with state machines that take one step per call. A step
 * queues a serial transaction and moves on only if the link accepts it; the completion leaves a
 * positive or negative result, which a later step reads to go on or to queue again. The sensor
 * machine settles into a loop that reads status and configuration and rewrites the registers when
 * they differ. The gate-driver machine rests in state 0 until started, then writes, verifies and
 * keeps polling the status registers.
 */
#include "simulators/motor/chip_sequencers.hpp"

#include <algorithm>
#include <iterator>

#include "core/convert.h"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/sensor_inputs.hpp"
#include "simulators/motor/serial_link.hpp"

namespace qorv::tarvane::simulators {

RotorSensorSequencer g_rotorSensor{};
uint8_t g_currentSenseGainSetting = 0;

namespace {

// Rotor-sensor chip registers.
constexpr uint16_t kSensorConfigRegister = 0x16;
constexpr uint16_t kSensorStatusRegister = 0x3FFC;
constexpr uint16_t kSensorWordCount = 4;
// What the configuration registers hold once the chip has taken them.
constexpr uint16_t kSensorConfigMask = 0xFC;
constexpr uint16_t kSensorConfigValue = 0x28;
constexpr uint16_t kSensorModeValue = 7;
constexpr uint16_t kSensorWordClearedBit = 0x80;
// The quadrature position the first answer seeds (Quellis): the rotor angle
// in 1/65536 rotation plus this offset, at 2048 counts per rotation.
constexpr int32_t kQuadratureSeedOffset = 780;

// Gate-driver registers and the words it holds once configured.
constexpr uint16_t kGateFirstWriteRegister = 2;
constexpr uint16_t kGateModeRegister = 6;
constexpr uint16_t kGateWriteDefaults[kGateDriverWriteWords] = {0x0301, 0x0374, 0x0774, 0x03B5, 0x073F};
// These differ from the defaults in two places: bit 0 of the first word is left out of the
// comparison, and the last word has bits 2-4 cleared, 0x073F becoming 0x0723.
constexpr uint16_t kGateConfiguredWords[kGateDriverWriteWords] = {0x0300, 0x0374, 0x0774, 0x03B5, 0x0723};
constexpr uint16_t kGateModeClearedBits = 0x1C;  // bits 2-4 of register 6
constexpr int16_t kGateStartCountdown = 5;
constexpr uint8_t kGateRetries = 5;
constexpr uint16_t kGateAgeStart = 0xFFFF;
// Register 0 and 1 bits that restart the status ages.
constexpr uint16_t kGateStatusBit10 = 0x400;
constexpr uint16_t kGateStatusBits6And8 = 0x140;

// The completions: each stores the result in its sequencer's result byte. The
// gate driver's is the current device's, whichever device queued it.
void RotorSensorDone(uint8_t result) { g_rotorSensor.result = static_cast<int8_t>(result); }
void GateDriverDone(uint8_t result) {
  // A completion that arrives while no device is current is dropped, since there is no instance to
  // hold the result.
  if (SimHost_Current() != nullptr) Fw().gateDriver.result = static_cast<int8_t>(result);
}

// Returns false when the link does not take the transaction; the callers then leave the state as
// it is, so the next step tries again.
bool QueueSensor(uint32_t flags, uint16_t address, uint16_t* words) {
  const SerialTransaction transaction =
      SerialLink_Transaction(&RotorSensorDone, kSerialParityWords, flags, address, kSensorWordCount, words);
  return SerialLink_Queue(transaction) == 0;
}

bool QueueGate(uint32_t flags, uint16_t address, uint16_t count, uint16_t* words) {
  const SerialTransaction transaction =
      SerialLink_Transaction(&GateDriverDone, kSerialElevenBitWords, flags, address, count, words);
  return SerialLink_Queue(transaction) == 0;
}

// A wait on the result: on to `done` when it succeeded, back to `failed` when it failed.
void Await(uint16_t& state, int8_t result, uint16_t done, uint16_t failed) {
  // A result of 0 means still waiting and leaves the state unchanged.
  if (result > 0) {
    state = done;
  } else if (result < 0) {
    state = failed;
  }
}

// Quellis: the quadrature position seeded from the motor model's rotor angle.
void SeedQuadrature(FirmwareInstance& fw) {
  // The multiplication by 4 turns 1/16384 rotation into 1/65536, and the cut to 16 bits drops
  // whole turns. The signed reading makes the second half turn negative. For 4096 counts the angle
  // is 16384, plus 780 is 17164, and times 2048 >> 16 gives position 536.
  const auto counts = static_cast<uint64_t>(SaturateTrunc<int64_t>(fw.motorModel.rotorAngleCounts));
  const auto angle = static_cast<int16_t>(static_cast<uint16_t>(counts * 4));
  fw.sensorInputs.quadrature.rawPosition = ((angle + kQuadratureSeedOffset) * 2048) >> 16;
  Firmware_QuadratureScale();
}

// Whether the configuration registers read back as written.
bool SensorConfigured(const RotorSensorSequencer& sensor) {
  const uint16_t* words = sensor.sensorWords;
  // The mask leaves out the two lowest bits of the third register, so 0x28 to 0x2B all match.
  return words[1] == (sensor.reference & 0xFF) && (words[2] & kSensorConfigMask) == kSensorConfigValue &&
         words[3] == kSensorModeValue && words[0] == (sensor.referenceShifted & 0xFF);
}

bool GateConfigured(const GateDriverSequencer& gate) {
  const uint16_t* registers = gate.readBack + kGateFirstWriteRegister;
  // Bit 0 of register 2 is ignored: it is written as 1 (0x0301), and the chip may read back either
  // value.
  return (registers[0] & ~1u) == kGateConfiguredWords[0] &&
         std::equal(registers + 1, registers + kGateDriverWriteWords, kGateConfiguredWords + 1);
}

// Each age restarts when its condition is seen: the first while bit 10 is set, the second while it
// is clear, the third while bit 6 or 8 of register 0 or any bit of register 1 is set.
void GateStatusAnswer(GateDriverSequencer& gate) {
  if ((gate.readBack[0] & kGateStatusBit10) != 0) {
    gate.statusAges[0] = 0;
  } else {
    gate.statusAges[1] = 0;
  }
  if ((gate.readBack[0] & kGateStatusBits6And8) != 0 || gate.readBack[1] != 0) gate.statusAges[2] = 0;
}

}  // namespace

void Firmware_SetRotorSensorReference(uint16_t reference, uint16_t referenceShifted) {
  g_rotorSensor.reference = reference;
  g_rotorSensor.referenceShifted = referenceShifted;
}

void Firmware_RotorSensorStep() {
  RotorSensorSequencer& sensor = g_rotorSensor;
  uint16_t& state = sensor.state;
  switch (state) {
    case 0:
    case 5:
      ++state;
      return;
    case 1:
    case 11:
      // Cleared before the write is queued, so the wait that follows does not take the result of
      // an earlier transaction for this one.
      sensor.result = 0;
      if (QueueSensor(0, kSensorConfigRegister, sensor.sensorWords)) ++state;
      return;
    case 2:
    case 4:
    case 9:
    case 12:
      // The state before each of these waits is the one that queues the transaction, so a failure
      // steps back by one and repeats it.
      Await(state, sensor.result, static_cast<uint16_t>(state + 1), static_cast<uint16_t>(state - 1));
      return;
    case 3:
    case 6:
      if (QueueSensor(kSerialRead, kSensorStatusRegister, sensor.statusWords)) ++state;
      return;
    case 7:
      if (sensor.result > 0) {
        if constexpr (!kDrakmor) {
          // Only the first good status answer seeds the position. The count saturates instead of
          // wrapping to 0, so the seed is not repeated until the sequencer is reset.
          if (sensor.successes == 0) SeedQuadrature(Fw());
        }
        SaturatingIncrement(sensor.successes);
        // Only a first status word from 1 to 254 clears the error count. A word of 0, as read
        // while no chip answers, lets it keep growing.
        if (sensor.statusWords[0] >= 1 && sensor.statusWords[0] <= 254) sensor.errors = 0;
        state = 8;
      } else if (sensor.result < 0) {
        state = 6;
      }
      return;
    case 8:
    case 13:
      if (QueueSensor(kSerialRead, kSensorConfigRegister, sensor.sensorWords)) ++state;
      return;
    case 10:
      // A match returns to the status loop at 5; a mismatch goes through 11 to 14, which write the
      // registers again and read them back.
      state = SensorConfigured(sensor) ? 5 : 11;
      return;
    case 14:
      Await(state, sensor.result, 5, 13);
      return;
    default:  // 15: set up
      return;
  }
}

void Firmware_RotorSensorPass(uint16_t n) {
  RotorSensorSequencer& sensor = g_rotorSensor;
  sensor.sensorWords[0] = static_cast<uint16_t>(sensor.reference >> 6);
  sensor.sensorWords[2] &= static_cast<uint16_t>(~kSensorWordClearedBit);
  // Counts passes in which time went by, not milliseconds, until a plausible status answer clears
  // it.
  if (n > 0) SaturatingIncrement(sensor.errors);
  Firmware_RotorSensorStep();
}

void Firmware_SelectCurrentSenseGain() {
  // Takes bits 6-7 of the last register 6 read: the configured word 0x0723 gives setting 0.
  g_currentSenseGainSetting = static_cast<uint8_t>((Fw().gateDriver.readBack[kGateModeRegister] >> 6) & 0x3);
}

uint32_t Firmware_CurrentSenseGainSetting() { return g_currentSenseGainSetting; }

void Firmware_GateDriverStep() {
  GateDriverSequencer& gate = Fw().gateDriver;
  uint16_t& state = gate.state;
  switch (state) {
    case 0:
      return;
    case 1:
      gate.countdown = kGateStartCountdown;
      state = 2;
      return;
    case 2:
      // The countdown falls in the pass function, so stepping alone does not leave this state.
      if (gate.countdown == 0) state = 3;
      return;
    case 3:
      gate.result = 0;
      if (QueueGate(0, kGateFirstWriteRegister, kGateDriverWriteWords, gate.writeWords)) state = 4;
      return;
    case 4:
      Await(state, gate.result, 5, 3);
      return;
    case 5:
    case 9:
    case 11:
      if (!QueueGate(kSerialRead, 0, kGateDriverRegisters, gate.readBack)) return;
      // Only the repeated read of state 11 counts a mismatch as an error; after the read of state
      // 9, state 10 handles it with retries.
      if (state == 11 && !GateConfigured(gate)) SaturatingIncrement(gate.errors);
      ++state;
      return;
    case 6:
      Await(state, gate.result, 7, 5);
      return;
    case 7: {
      // The reference changes the stored write word itself, so a later full write from state 3
      // already sends it with bits 2-4 cleared. Without this write the read-back could not match
      // the configured words.
      uint16_t& mode = gate.writeWords[kGateModeRegister - kGateFirstWriteRegister];
      mode &= static_cast<uint16_t>(~kGateModeClearedBits);
      if (QueueGate(0, kGateModeRegister, 1, &mode)) state = 8;
      return;
    }
    case 8:
      if (gate.result > 0) {
        // Every completed mode write starts a fresh set of read-back attempts.
        gate.retries = 0;
        state = 9;
      } else if (gate.result < 0) {
        state = 7;
      }
      return;
    case 10:
      if (gate.result < 0) {
        state = 9;
      } else if (gate.result > 0) {
        if (GateConfigured(gate)) {
          gate.configured |= kGateDriverConfigured;
          // The test comes before the increment, so six mismatches each lead to another read, and
          // the seventh returns to state 3 to write all registers again.
          state = 11;
        } else if (gate.retries > kGateRetries) {
          state = 3;
        } else {
          ++gate.retries;
          state = 9;
        }
      }
      return;
    case 12:
      if (gate.result > 0) {
        GateStatusAnswer(gate);
        state = 11;
      } else if (gate.result < 0) {
        state = 11;
      }
      return;
    default:  // 13 and above
      gate.configured &= ~kGateDriverConfigured;
      SaturatingIncrement(gate.errors);
      return;
  }
}

void Firmware_GateDriverPass(uint16_t n) {
  Firmware_SelectCurrentSenseGain();
  GateDriverSequencer& gate = Fw().gateDriver;
  // Falls by one per pass with elapsed time, however large n is.
  if (n > 0 && gate.countdown > 0) --gate.countdown;
  Firmware_GateDriverStep();
  if (n > 0) {
    // Ages grow after the step, so one that the step has just restarted leaves this pass at 1.
    for (uint16_t& age : gate.statusAges) SaturatingIncrement(age);
  }
}

void Firmware_GateDriverDefaults() {
  GateDriverSequencer& gate = Fw().gateDriver;
  gate = GateDriverSequencer{};
  std::copy(std::begin(kGateWriteDefaults), std::end(kGateWriteDefaults), gate.writeWords);
  // The first and third ages start at the maximum, as if their conditions had never been seen,
  // while the second starts at 0. The state is 0 here, so nothing is sent until the sequencer is
  // started.
  gate.statusAges[0] = kGateAgeStart;
  gate.statusAges[2] = kGateAgeStart;
}

void Firmware_ResetRotorSensor() { g_rotorSensor = RotorSensorSequencer{}; }

}  // namespace qorv::tarvane::simulators
