#include "simulators/motor/status_frames.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/convert.h"
#include "simulators/host/sim_clock.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_step.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/main_pass.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/remote_frames.hpp"
#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr int kBlockBytes = 8;
constexpr int kMainFrameBytes = 64;
constexpr int kDifferentialFrameBytes = 48;

// The Drakmor's fixed connected-motor value.
constexpr uint32_t kDrakmorConnectedMotor = 2;

// Places the low `bits` bits of `value` at bit `start` of a block.
void Put(uint64_t& block, unsigned start, unsigned bits, int64_t value) {
  const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  block |= (static_cast<uint64_t>(value) & mask) << start;
}

bool FitsSigned(int64_t value, unsigned bits) {
  const int64_t limit = int64_t{1} << (bits - 1);
  return value >= -limit && value < limit;
}

int64_t ClampSigned(int64_t value, unsigned bits) {
  const int64_t limit = int64_t{1} << (bits - 1);
  return std::clamp(value, -limit, limit - 1);
}

// A signed field clamped to its two's-complement range.
void PutSigned(uint64_t& block, unsigned start, unsigned bits, int64_t value) {
  Put(block, start, bits, ClampSigned(value, bits));
}

// A velocity in bits 2-20 and a position in the low 27 bits of 21-47, with
// bit 62 set when the position does not fit them.
void PutVelocityPosition(uint64_t& block, int64_t velocity, int64_t position) {
  PutSigned(block, 2, 19, velocity);
  Put(block, 21, 27, position);
  if (!FitsSigned(position, 27)) Put(block, 62, 1, 1);
}

// The readout ids of one loop's signals; the ids of the output kinds follow
// the duty id (voltage + 1, torque current + 2), those of the velocity loop
// follow the position loop's.
struct LoopIds {
  uint16_t integral;
  uint16_t feedForward;
  uint16_t proportional;
  uint16_t derivative;
  uint16_t output;
  uint16_t slot;
  uint16_t reference;
  uint16_t error;
  uint16_t slope;
};
constexpr LoopIds kLoopIds[] = {
    {2049, 2052, 2072, 2075, 2078, 2081, 2065, 2067, 2082},
    {2093, 2096, 2114, 2117, 2120, 2123, 2107, 2109, 2124},
};

int32_t LoopValue(uint16_t id, ControlLoop loop) {
  ConfigElement element{id, 0};
  Firmware_ReadLoopSignal(element, loop);
  return static_cast<int32_t>(element.value);
}

const LoopIds& IdsOf(ControlLoop loop) { return kLoopIds[static_cast<int>(loop)]; }

// The output type (1 duty, 2 voltage, 3 torque current, 0 none) and the loop
// class (1 position, 2 velocity, 0 none) of a loop's control kind.
uint32_t OutputType(ControlLoop loop) { return Firmware_ControlOutputType(Firmware_LoopSignals(loop).kind); }
uint32_t LoopClass(ControlLoop loop) { return Firmware_ControlLoopClass(Firmware_LoopSignals(loop).kind); }

// The integrated accumulator (18 bits) and the feed-forward (12 bits) of a loop from bit `start`.
void PutLoopState(uint64_t& block, unsigned start, ControlLoop loop) {
  const uint32_t type = OutputType(loop);
  if (type == 0) return;
  const LoopIds& ids = IdsOf(loop);
  Put(block, start, 18, LoopValue(static_cast<uint16_t>(ids.integral + type - 1), loop));
  Put(block, start + 18, 12, LoopValue(static_cast<uint16_t>(ids.feedForward + type - 1), loop));
}

// Blocks 81 and 86: the reference, the error without its lowest bit, and
// bit 63 for a loop that is no position loop (the loop input of a position
// kind is that of a position loop).
uint64_t ReferenceBlock(ControlLoop loop) {
  const LoopIds& ids = IdsOf(loop);
  const uint32_t loopClass = LoopClass(loop);
  uint64_t block = 0;
  if (loopClass != 0) {
    Put(block, 0, 32, LoopValue(static_cast<uint16_t>(ids.reference + loopClass - 1), loop));
    Put(block, 32, 31, LoopValue(static_cast<uint16_t>(ids.error + loopClass - 1), loop));
  }
  if (loopClass != kLoopClassPosition) Put(block, 63, 1, 1);
  return block;
}

// Blocks 82 and 87: the connected motor, the output type, the three outputs and the slot.
uint64_t OutputsBlock(ControlLoop loop) {
  const LoopIds& ids = IdsOf(loop);
  uint64_t block = 0;
  Put(block, 2, 4, kDrakmor ? kDrakmorConnectedMotor : Firmware_ConnectedMotor());
  if (const uint32_t type = OutputType(loop); type != 0) {
    Put(block, 6, 2, type - 1);
    Put(block, 8, 18, LoopValue(static_cast<uint16_t>(ids.proportional + type - 1), loop));
    Put(block, 26, 18, LoopValue(static_cast<uint16_t>(ids.derivative + type - 1), loop));
    Put(block, 44, 18, LoopValue(static_cast<uint16_t>(ids.output + type - 1), loop));
  }
  Put(block, 62, 2, LoopValue(ids.slot, loop));
  return block;
}

// Blocks 83 and 88: the reference slope, the velocity-mode bit, the motor
// output status and the device time in 256 µs units.
uint64_t SlopeTimeBlock(ControlLoop loop) {
  const uint32_t loopClass = LoopClass(loop);
  uint64_t block = 0;
  if (loopClass != 0) Put(block, 0, 16, LoopValue(static_cast<uint16_t>(IdsOf(loop).slope + loopClass - 1), loop));
  if (loopClass == 2) Put(block, 16, 1, 1);
  Put(block, 17, 3, Fw().statusValues.motorOutputStatus);
  const uint64_t time = static_cast<uint64_t>(SimHost_ClockUs()) >> 8;
  Put(block, 24, 40, static_cast<int64_t>(time == 0 ? 1 : time));
  return block;
}

// Block 73: the motor output.
uint64_t MotorOutputBlock() {
  FirmwareInstance& fw = Fw();
  const int64_t duty = fw.statusValues.appliedDutyCycle;
  const int64_t millivolts = (int64_t{fw.analog.supplyVoltage} * duty) >> 14;
  const int64_t centivolts = millivolts >= 0 ? (millivolts + 5) / 10 : (millivolts - 5) / 10;
  uint64_t block = 0;
  PutSigned(block, 2, 13, centivolts);
  Put(block, 25, 4, Firmware_CurrentOutputMode());
  Put(block, 29, 1, (fw.limitSwitches.forwardState & 0x4) == 0 ? 1 : 0);
  Put(block, 30, 1, (fw.limitSwitches.reverseState & 0x4) == 0 ? 1 : 0);
  Put(block, 31, 1, Firmware_EffectiveInversion() ? 1 : 0);
  PutSigned(block, 32, 12, duty >> 4);
  Put(block, 44, 4, fw.analog.appliedBridgeState);
  PutSigned(block, 48, 16, fw.statusValues.torqueCurrent);
  return block;
}

// Block 77: currents, supply and temperatures.
uint64_t SupplyBlock() {
  FirmwareInstance& fw = Fw();
  const int32_t supplyMv = fw.analog.supplyVoltage;
  const uint32_t supplyCode = supplyMv <= 4000 ? 0 : std::min<uint32_t>((supplyMv - 3988) / 25, 1023);
  uint64_t block = 0;
  Put(block, 0, 15, fw.statusValues.statorCurrent >> 1);
  Put(block, 15, 15, fw.statusValues.supplyCurrent >> 1);
  Put(block, 30, 10, supplyCode);
  Put(block, 40, 8, std::clamp(Firmware_DeviceTemperature(), 0, 255));
  Put(block, 48, 8, std::clamp(fw.analog.processorTemperature / 100, 0, 255));
  Put(block, 56, 8, std::clamp(fw.analog.ancillaryTemperature / 100, 0, 255));
  return block;
}

// Block 78: the rotor sensor.
uint64_t RotorBlock() {
  uint64_t block = 0;
  PutSigned(block, 2, 19, Firmware_RotorVelocity());
  Put(block, 21, 27, Firmware_RotorPosition());
  return block;
}

// Block 79: the mechanism feedback, scaled by the sensor-to-mechanism ratio.
uint64_t MechanismBlock() {
  const int64_t scale = Firmware_MechanismScaleQ16();
  uint64_t block = 0;
  PutVelocityPosition(block, (Firmware_FeedbackVelocity() * scale) >> 16, (Firmware_FeedbackPosition() * scale) >> 16);
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (kind == 0 || kind == 6 || kind == 7) {
    PutSigned(block, 48, 14, (Firmware_LocalFeedbackAcceleration() * scale) >> 16);
  }
  return block;
}

// Block 80: the primary loop's state, the control mode, the thermal rise and the enables.
uint64_t LoopStateBlock() {
  FirmwareInstance& fw = Fw();
  uint64_t block = 0;
  PutLoopState(block, 0, ControlLoop::kPrimary);
  const uint32_t mode = Firmware_LoopSignals(ControlLoop::kPrimary).kind;
  if constexpr (kDrakmor) {
    Put(block, 30, 18, mode);
  } else {
    Put(block, 30, 6, mode);
    Put(block, 36, 4, 3);   // ExternalMotorTempStatus
    Put(block, 40, 8, 20);  // ExternalMotorTemp
  }
  Put(block, 48, 8, g_thermalModel.riseRate);
  Put(block, 56, 1, (g_thermalModel.flags & kThermalLowered) != 0 ? 1 : 0);
  const uint32_t profile = Firmware_ProfileFlags();
  Put(block, 59, 1, profile & kProfileControlEnabled);
  Put(block, 60, 1, (profile & kProfileRunning) != 0 ? 1 : 0);
  Put(block, 61, 1, Firmware_RobotEnabled() ? 1 : 0);
  Put(block, 62, 1, fw.output.outputState == kOutputEnabled ? 1 : 0);
  return block;
}

// Block 74: the differential output and the differential loop's state.
uint64_t DifferentialOutputBlock() {
  FirmwareInstance& fw = Fw();
  const int32_t bridge = fw.analog.appliedBridgeState;
  const int32_t word = fw.outputStages.partnerOutput;
  int32_t torque = 0;
  if (bridge == kBridgeDutyTrapez || bridge == kBridgeDutyFoc) torque = word >> 4;
  if (bridge == kBridgeTorqueFoc) torque = word;
  uint64_t block = 0;
  Put(block, 2, 16, torque);
  Put(block, 18, 4, bridge);
  Put(block, 22, 1, Firmware_EffectiveInversion() ? 1 : 0);
  Put(block, 26, 6, Firmware_LoopSignals(ControlLoop::kDifferential).kind);
  PutLoopState(block, 32, ControlLoop::kDifferential);
  return block;
}

// Block 84: the remote differential sensor's average.
uint64_t DifferentialAverageBlock() {
  const uint32_t source = Config_Raw(ConfigId::Config_DifferentialSensorSource);
  uint64_t block = 0;
  if (source >= 1 && source <= 5) {
    PutVelocityPosition(block, Firmware_DiffAverageVelocity(), Firmware_DiffAveragePosition());
  }
  return block;
}

// Block 85: the difference of the device and the differential sensor.
uint64_t DifferentialDifferenceBlock() {
  uint64_t block = 0;
  PutVelocityPosition(block, Firmware_DiffDifferenceVelocity(), Firmware_DiffDifferencePosition());
  return block;
}

// The blocks of frames 69 and 70 in their order.
constexpr uint32_t kMainBlocks[] = {73, 77, 78, 79, 80, 81, 82, 83};
constexpr uint32_t kDifferentialBlocks[] = {74, 84, 85, 86, 87, 88};

template <size_t N>
void PutBlocks(uint8_t* data, const uint32_t (&blocks)[N]) {
  for (size_t k = 0; k < N; ++k) WriteLe64(data + kBlockBytes * k, Firmware_StatusBlock(blocks[k]));
}

bool Fits(const uint8_t* data, const StatusScheduleEntry* entry, int bytes) {
  return data != nullptr && entry != nullptr && entry->maxLength >= bytes;
}

// Frame 2, the reset report: nothing of the emulated firmware asks for one,
// so the handler switches its own frame off.
uint16_t ResetReportFrame(FirmwareInstance*, uint8_t*, StatusScheduleEntry* entry) {
  if (entry != nullptr) entry->periodMs = 0;
  return 0;
}

// Frame 69: blocks 73 and 77 to 83.
uint16_t MainStatusFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(data, entry, kMainFrameBytes)) return 0;
  PutBlocks(data, kMainBlocks);
  return kMainFrameBytes;
}

// Frame 70: blocks 74 and 84 to 88, only while the differential control is active.
uint16_t DifferentialStatusFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(data, entry, kDifferentialFrameBytes)) return 0;
  if ((Firmware_ProfileFlags() & kProfileDifferential) == 0) return 0;
  PutBlocks(data, kDifferentialBlocks);
  return kDifferentialFrameBytes;
}

// One block as a classic frame of its own.
template <uint32_t kBlock>
uint16_t BlockFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(data, entry, kBlockBytes)) return 0;
  WriteLe64(data, Firmware_StatusBlock(kBlock));
  return kBlockBytes;
}

// Frame 89: the motor constants. The Quellis reports the Kv of its configured
// motor type; the Drakmor the constants of its own motor for the commutation
// it used last.
uint16_t MotorConstantsFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  if (instance == nullptr || !Fits(data, entry, kBlockBytes)) return 0;
  uint64_t block = 0;
  if constexpr (kDrakmor) {
    const bool trapezoidal = instance->mainPass.lastDriveMode == kBridgeDutyTrapez;
    Put(block, 2, 8, trapezoidal ? 192 : 198);
    Put(block, 10, 11, trapezoidal ? 508 : 490);
    Put(block, 21, 10, trapezoidal ? 374 : 476);
  } else {
    Put(block, 10, 11, SaturateTrunc<int32_t>(Firmware_QuellisMotorKv(Config_MotorType())));
  }
  WriteLe64(data, block);
  return kBlockBytes;
}

// Frame 257: the 5 V rail at 5.00 V.
uint16_t SupplyRailFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(data, entry, kBlockBytes)) return 0;
  uint64_t block = 0;
  Put(block, 4, 12, 500);
  WriteLe64(data, block);
  return kBlockBytes;
}

// Frames 261 and 262: the raw quadrature and pulse-width inputs.
uint16_t RawInputFrame(uint8_t* data, int64_t position, int64_t velocity) {
  uint64_t block = 0;
  PutSigned(block, 2, 27, position);
  PutSigned(block, 29, 19, velocity);
  WriteLe64(data, block);
  return kBlockBytes;
}

uint16_t RawQuadratureFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  if (instance == nullptr || !Fits(data, entry, kBlockBytes)) return 0;
  const QuadratureInput& quadrature = instance->sensorInputs.quadrature;
  return RawInputFrame(data, quadrature.position, quadrature.velocity);
}

uint16_t RawPulseWidthFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  if (instance == nullptr || !Fits(data, entry, kBlockBytes)) return 0;
  const PulseWidthInput& pulseWidth = instance->sensorInputs.pulseWidth;
  return RawInputFrame(data, pulseWidth.rawPosition >> 2, (int64_t{pulseWidth.rawVelocity} * 10) >> 5);
}

// Frame 198: the default physics block, the sixteen words of the motor
// model's parameter and trace area.
uint16_t PhysicsBlockFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  if (instance == nullptr || !Fits(data, entry, kMainFrameBytes)) return 0;
  static_assert(sizeof(MotorModelParameters) == kMainFrameBytes);
  for (int i = 0; i < kMainFrameBytes / 4; ++i) {
    uint32_t word = 0;
    std::memcpy(&word, &instance->motorParameters.words[i], sizeof word);
    WriteLe32(data + 4 * i, word);
  }
  return kMainFrameBytes;
}

// Frame 118: the device time, with room for its 8 bytes.
uint16_t DeviceTimeFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(data, entry, kBlockBytes)) return 0;
  return Firmware_Timestamp48(instance, data, entry);
}

// The frames only the Quellis has.
constexpr bool QuellisOnly(uint32_t frameIndex) { return frameIndex == 257 || frameIndex == 261 || frameIndex == 262; }

// The status frame table, in the firmware's order.
constexpr uint32_t kBoth = kStatusClassic | kStatusCanFd;
constexpr StatusFrameRow kStatusFrameTable[] = {
    {1, 2, ResetReportFrame, 8, kBoth},
    {250, 223, Firmware_VersionFrame, 8, kBoth},
    {250, 182, Firmware_FaultWordsFrame, 8, kBoth},
    {250, 89, MotorConstantsFrame, 8, kBoth},
    {250, 257, SupplyRailFrame, 8, kBoth},
    {10, 69, MainStatusFrame, 64, kStatusCanFd},
    {10, 70, DifferentialStatusFrame, 64, kStatusCanFd},
    {10, 73, BlockFrame<73>, 8, kStatusClassic},
    {250, 77, BlockFrame<77>, 8, kStatusClassic},
    {250, 78, BlockFrame<78>, 8, kStatusClassic},
    {20, 79, BlockFrame<79>, 8, kStatusClassic},
    {250, 80, BlockFrame<80>, 8, kStatusClassic},
    {250, 81, BlockFrame<81>, 8, kStatusClassic},
    {250, 82, BlockFrame<82>, 8, kStatusClassic},
    {250, 83, BlockFrame<83>, 8, kStatusClassic},
    {10, 74, BlockFrame<74>, 8, kStatusClassic},
    {250, 84, BlockFrame<84>, 8, kStatusClassic},
    {250, 85, BlockFrame<85>, 8, kStatusClassic},
    {250, 86, BlockFrame<86>, 8, kStatusClassic},
    {250, 87, BlockFrame<87>, 8, kStatusClassic},
    {250, 88, BlockFrame<88>, 8, kStatusClassic},
    {0, 261, RawQuadratureFrame, 8, kBoth},
    {0, 262, RawPulseWidthFrame, 8, kBoth},
    {0, 194, Firmware_FollowerFrame, 8, kBoth},
    {0, 198, PhysicsBlockFrame, 64, kBoth},
    {0, 118, DeviceTimeFrame, 8, kBoth},
    {0, 215, Firmware_BackEmfFrame, 8, kBoth},
    {0, 216, Firmware_StatorLimiterFrame, 8, kBoth},
    {0, 217, Firmware_SupplyLimiterFrame, 8, kBoth},
};

// The variant's rows.
bool InVariant(const StatusFrameRow& row) { return !(kDrakmor && QuellisOnly(row.frameIndex)); }

// The first current-limiter pair, the one the output stages use.
const CurrentLimiterPair& FirstLimiterPair(const FirmwareInstance& instance) {
  return instance.currentLimiters.pairs[0];
}

// The limiter pair's limited output / 16 in 11 bits.
uint64_t LimitedOutputField(const CurrentLimiterPair& pair) {
  return static_cast<uint64_t>(std::clamp(pair.limitedOutput / 16, -1024, 1023)) & 0x7FF;
}

}  // namespace

uint64_t Firmware_StatusBlock(uint32_t frameIndex) {
  switch (frameIndex) {
    case 73:
      return MotorOutputBlock();
    case 77:
      return SupplyBlock();
    case 78:
      return RotorBlock();
    case 79:
      return MechanismBlock();
    case 80:
      return LoopStateBlock();
    case 81:
      return ReferenceBlock(ControlLoop::kPrimary);
    case 82:
      return OutputsBlock(ControlLoop::kPrimary);
    case 83:
      return SlopeTimeBlock(ControlLoop::kPrimary);
    case 74:
      return DifferentialOutputBlock();
    case 84:
      return DifferentialAverageBlock();
    case 85:
      return DifferentialDifferenceBlock();
    case 86:
      return ReferenceBlock(ControlLoop::kDifferential);
    case 87:
      return OutputsBlock(ControlLoop::kDifferential);
    case 88:
      return SlopeTimeBlock(ControlLoop::kDifferential);
    default:
      return 0;
  }
}

void Firmware_BuildStatusSchedule() {
  Firmware_BuildStatusSchedule(Fw().statusSchedule, kStatusFrameTable, &InVariant);
}

void Firmware_SendDueStatusFrames() {
  FirmwareInstance& fw = Fw();
  Firmware_SendDueStatusFrames(fw.statusSchedule, &fw, fw, kStatusDeviceType);
}

int Firmware_SetStatusFramePeriod(uint32_t frameIndex, uint16_t periodMs) {
  return Firmware_SetStatusFramePeriod(Fw().statusSchedule, frameIndex, periodMs, kVersionFrameIndex);
}

uint16_t Firmware_VersionFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  constexpr uint8_t kVersion[6] = {0, 0, 1, 25, 13, 0};  // build, bugfix, minor, major, compliancy
  if (entry == nullptr) return 0;
  return Firmware_Build6ByteFrame(data, entry->maxLength, kVersion, entry->periodMs, VersionPeriodRule::kSettleAt250);
}

uint16_t Firmware_FollowerFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  constexpr int kBytes = 5;
  if (instance == nullptr || !Fits(data, entry, kBytes)) return 0;
  const RemoteFrameState& remote = instance->remoteFrames;
  WriteLe16(data, static_cast<uint16_t>(remote.leaderCountdownMs));
  WriteLe16(data + 2, remote.leaderId);
  data[4] = static_cast<uint8_t>(remote.followerFlags & 0x7);
  return kBytes;
}

uint16_t Firmware_BackEmfFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(data, entry, kBlockBytes)) return 0;
  const BackEmfDutyEstimate& estimate = Fw().backEmf;
  WriteLe16(data, static_cast<uint16_t>(estimate.speedSample));
  WriteLe16(data + 2, static_cast<uint16_t>(estimate.supplyMv));
  WriteLe16(data + 4, estimate.extra);
  WriteLe16(data + 6, estimate.word & 0xFFF);
  return kBlockBytes;
}

uint16_t Firmware_StatorLimiterFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  if (instance == nullptr || !Fits(data, entry, kBlockBytes)) return 0;
  const CurrentLimiterPair& pair = FirstLimiterPair(*instance);
  const SubLimiter& stator = pair.stator;
  uint64_t block = LimitedOutputField(pair);
  Put(block, 11, 1, (stator.flags & kLimiting) != 0 ? 1 : 0);
  PutSigned(block, 12, 12, stator.regulator.state.output);
  Put(block, 32, 12, stator.limit / 10);
  Put(block, 44, 9, (int64_t{stator.gain} * 18750) >> 20);
  Put(block, 53, 11, (int64_t{stator.gain} * stator.limit) >> 16);
  WriteLe64(data, block);
  return kBlockBytes;
}

uint16_t Firmware_SupplyLimiterFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  constexpr int kBytes = 4;
  if (instance == nullptr || !Fits(data, entry, kBytes)) return 0;
  const CurrentLimiterPair& pair = FirstLimiterPair(*instance);
  uint64_t block = LimitedOutputField(pair);
  Put(block, 11, 1, (pair.supply.flags & kLimiting) != 0 ? 1 : 0);
  Put(block, 12, 12, (int64_t{pair.supply.gain} * 18750) >> 20);
  WriteLe32(data, static_cast<uint32_t>(block));
  return kBytes;
}

}  // namespace qorv::tarvane::simulators
