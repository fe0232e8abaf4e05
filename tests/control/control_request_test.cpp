// The control-request exports on loopback buses: ids, bytes, lengths and periods
// of the frames on the wire, the exclusive-group switch and RequestControlEmpty.
// Each case runs on a bus of its own; cases that read periods step a test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/control_state.hpp"
#include "control/encoders.h"
#include "core/bus_mgr.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/control.h"
#include "tarvane/status_code.hpp"
#include "tests/support/control_payload_cases.h"
#include "tests/support/loopback.hpp"
#include "tests/support/test_clock.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace controls = qorv::tarvane6::controls;
namespace cases = qorv::tarvane6::controls::cases;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::platform::canutil::BusMgr;
using qorv::tarvane::testing::TestClock;

// An upper limit for a wait, not a pause: a wait ends as soon as its frames are there, so the full
// time passes when the test is about to fail.
constexpr int kWaitMs = 10000;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Above every control id, so in a scheduler pass it goes out last.
constexpr uint32_t kWitness = 0x1FFFFFF0;

// Device 3 of a Drakmor (model 2), of a Quellis (model 1026), of an Encorix (model 261).
constexpr int kDrakmor3 = 0x83;
// 1026 << 6 | 3. The low byte of 1026 is 2, so this device's control ids are the same as those of
// kDrakmor3, although its group differs.
constexpr int kQuellis3 = 0x10083;
// The low byte of 261 is 5, so the ids of this device start with 0x05.
constexpr int kEncorix3 = (261 << 6) | 3;

// Disposes of the network state manager once the last test is done, before static objects are
// destroyed.
class StopNetworkStateManager : public ::testing::Environment {
 public:
  void TearDown() override { can::NetworkStateManager::DisposeInstance(); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kStopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopNetworkStateManager);

// The control frame id, by the rule of the wire.
uint32_t ControlId(uint32_t hash, uint32_t index) {
  // Bit 22 of the hash is the addressing flag. It moves the base from 0x40000 to 0x48000, so
  // 0x400083 with index 5 gives 0x0204B543 where 0x83 gives 0x02043543.
  const uint32_t flag = (hash >> 22) & 1;
  const uint32_t model = (hash >> 6) & 0xFFFF;
  // The highest index, 57, gives 265 << 6 = 0x4240, which stays below the flag's 0x8000, so index
  // and flag don't overlap. Only the low 8 bits of the model fit, so models 2 and 1026 give equal
  // ids.
  return (flag ? 0x48000u : 0x40000u) | ((208 + index) << 6) | ((model & 0xFF) << 24) | (hash & 0x3F);
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

int DutyCycle(const char* bus, int hash, double hz, double output = 0.5) {
  return c_qorv_tarvane6_RequestControlDutyCycleOut(bus, hash, hz, output, true, false, false, false, false, false);
}
// Index 12. In the cases below this is the second control, the one that takes over from DutyCycle
// on a model whose group holds both.
int VelocityVoltage(const char* bus, int hash, double hz, double velocity = 2.0) {
  return c_qorv_tarvane6_RequestControlVelocityVoltage(bus, hash, hz, velocity, 0, false, 0, 0, false, false, false,
                                                       false, false);
}
// Index 7, which belongs to the Drakmor group but not to the Quellis one.
int TorqueCurrent(const char* bus, int hash, double hz) {
  return c_qorv_tarvane6_RequestControlTorqueCurrentFOC(bus, hash, hz, 10.0, 1.0, 0, false, false, false, false,
                                                        false);
}

// --- Every export, by name, from the control table ---

// The payload cases' parameters under the names the exports give them.
#define TARVANE_FIELD_Output Output
#define TARVANE_FIELD_MaxAbsDutyCycle MaxAbsDutyCycle
#define TARVANE_FIELD_Deadband Deadband
#define TARVANE_FIELD_Position Position
#define TARVANE_FIELD_Velocity Velocity
#define TARVANE_FIELD_Acceleration Acceleration
#define TARVANE_FIELD_Jerk Jerk
#define TARVANE_FIELD_FeedForward FeedForward
// Three export parameters share the one field Target, so a payload case can't give two of them
// different values.
#define TARVANE_FIELD_TargetOutput Target
#define TARVANE_FIELD_TargetPosition Target
#define TARVANE_FIELD_TargetVelocity Target
#define TARVANE_FIELD_DifferentialPosition DifferentialPosition
#define TARVANE_FIELD_AudioFrequency AudioFrequency
#define TARVANE_FIELD_Slot Slot
#define TARVANE_FIELD_TargetSlot TargetSlot
#define TARVANE_FIELD_DifferentialSlot DifferentialSlot
#define TARVANE_FIELD_MasterID MasterID
#define TARVANE_FIELD_EnableFOC EnableFOC
// The brake and coast overrides share one field as well: the wanted one follows from the control,
// not from the case.
#define TARVANE_FIELD_OverrideBrakeDurNeutral NeutralOverride
#define TARVANE_FIELD_OverrideCoastDurNeutral NeutralOverride
#define TARVANE_FIELD_LimitForwardMotion LimitForwardMotion
#define TARVANE_FIELD_LimitReverseMotion LimitReverseMotion
#define TARVANE_FIELD_IgnoreHardwareLimits IgnoreHardwareLimits
#define TARVANE_FIELD_UseTimesync UseTimesync
#define TARVANE_FIELD_OpposeMasterDirection OpposeMasterDirection
// The comma comes first so that a parameter list can follow hz directly, and an empty list leaves
// hz as the last argument. The type is dropped, since the field already has one.
#define TARVANE_ARG(type, name) , p.TARVANE_FIELD_##name
// The same for the second half of a two-part control, read from p2, so that both halves can hold a
// parameter of the same name with different values.
#define TARVANE_ARG2(type, name) , p2.TARVANE_FIELD_##name

// Calls one export: the primary request's parameters from p, a two-part
// control's differential request from p2.
using Export = std::function<int(const char* bus, int hash, double hz, const cases::Params& p,
                                 const cases::Params& p2)>;

const std::map<std::string, Export>& Exports() {
  // Built once, at the first call, by expanding the control table inside the initializer. A single
  // control adds one entry and a two-part row adds two, one for position and one for velocity, so
  // a row added to the table shows up here without further work.
  static const std::map<std::string, Export> exports = {
#define TARVANE_CONTROL(Name, index, Encoder, List)                                             \
  {#Name, [](const char* bus, int hash, double hz, const cases::Params& p, const cases::Params&) { \
     return c_qorv_tarvane6_RequestControl##Name(bus, hash, hz List(TARVANE_ARG));               \
   }},
#define TARVANE_TWO_PART(k, Primary, PE, PrimaryParams, PosE, PositionParams, VelE, VelocityParams)               \
  {"Diff_" #Primary "_Position",                                                                               \
   [](const char* bus, int hash, double hz, const cases::Params& p, const cases::Params& p2) {                   \
     return c_qorv_tarvane6_RequestControlDiff_##Primary##_Position(bus, hash,                                  \
                                                                    hz PrimaryParams(TARVANE_ARG)               \
                                                                        PositionParams(TARVANE_ARG2));          \
   }},                                                                                                         \
      {"Diff_" #Primary "_Velocity",                                                                           \
       [](const char* bus, int hash, double hz, const cases::Params& p, const cases::Params& p2) {               \
         return c_qorv_tarvane6_RequestControlDiff_##Primary##_Velocity(bus, hash,                              \
                                                                        hz PrimaryParams(TARVANE_ARG)           \
                                                                            VelocityParams(TARVANE_ARG2));      \
       }},
#include "control/data/control_requests.def"
  };
  return exports;
}

// A bus of the test's own, its wire, and a witness frame whose sends show
// scheduler passes.
class ControlRequests : public ::testing::Test {
 protected:
  // A bus of its own keeps one test's periodic frames and group state out of the next. bus_ points
  // into this string, so the order of these two members matters.
  const std::string name_ = std::string("ctl-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const char* const bus_ = name_.c_str();
  std::shared_ptr<LoopbackBus> wire_ = LoopbackTransport::Get().Bus(name_);

  // The manager of the same bus that wire_ observes. It holds the table of periodic frames, while
  // wire_ holds what was sent.
  std::shared_ptr<BusMgr> Manager() const { return LoopbackTransport::Get().Engine().GetBus(name_, false); }
  // Tells whether the frame is registered for repetition, not whether it has gone out. A frame can
  // be in the table before its first send, so cases that need a send wait for the count.
  bool Periodic(uint32_t arbId) const { return Manager()->GetPeriodicFrames().count(arbId) != 0; }

  // Sends every millisecond, the shortest period, so a step of 1 ms or more makes it due again.
  // Waiting for its first send ensures that the scheduler is running before a case begins to
  // count. Call it after creating a test clock, as the cases here do.
  void StartWitness() {
    const uint8_t w = 0xEE;
    ASSERT_EQ(Manager()->SendPeriodicMessage(kWitness, &w, 1, 1), 0);
    ASSERT_TRUE(WaitForCount(kWitness, 1));
  }
  size_t Count(uint32_t arbId) const { return wire_->SentWithId(arbId).size(); }
  // Counts the frames since the last ClearSent, not since this call, so n is a total. The result
  // is false when the time runs out, and the callers assert on it.
  bool WaitForCount(uint32_t arbId, size_t n) const {
    return wire_->WaitUntil(
        [&](const std::vector<SentFrame>& sent) {
          return static_cast<size_t>(std::count_if(sent.begin(), sent.end(),
                                                   [&](const SentFrame& f) { return f.arbId == arbId; })) >= n;
        },
        kWaitMs);
  }
  // Waits for the next scheduler pass that begins after this call.
  bool WaitForPass() const { return WaitForCount(kWitness, Count(kWitness) + 1); }
  // With a test clock: advance, then wait for the pass that sees the new time.
  // The witness is counted before the clock moves: the pass may send it before
  // this thread counts again.
  bool Step(TestClock& clock, int64_t ms) const {
    const size_t before = Count(kWitness);
    clock.AdvanceMs(ms);
    return WaitForCount(kWitness, before + 1);
  }

  // The frames that carry control frames of the device: its number, indices 3 to 57.
  std::vector<SentFrame> DeviceFrames(uint32_t hash) const {
    std::vector<SentFrame> frames;
    for (SentFrame& f : wire_->Sent()) {
      // The nine bits from bit 6 hold 208 + index, so indices 3 to 57 appear as 211 to 265. The
      // witness has 511 there and is left out. The model is not compared, so devices of other
      // models with the same number would be included.
      const uint32_t place = (f.arbId >> 6) & 0x1FF;
      if ((f.arbId & 0x3F) == (hash & 0x3F) && place >= 211 && place <= 265) frames.push_back(std::move(f));
    }
    return frames;
  }
};

// --- Ids and payloads ---

TEST_F(ControlRequests, DutyCycleOutOnceOnTheDefaultBus) {
  // The empty name stands for the bus "*", which the whole process shares. It may hold frames of
  // other tests, hence the clearing.
  const std::shared_ptr<LoopbackBus> any = LoopbackTransport::Get().Bus("*");
  any->ClearSent();
  ASSERT_EQ(c_qorv_tarvane6_RequestControlDutyCycleOut("", kDrakmor3, 0, 0.5, true, false, false, false, false, false),
            0);
  const std::vector<SentFrame> sent = any->SentWithId(0x02043543);
  ASSERT_EQ(sent.size(), 1u);
  // The last two bytes carry 0.5 as 512 = 0x200, low byte first.
  EXPECT_EQ(sent[0].data, Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}));
  // Leaves no control behind on the shared bus.
  EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty("", kDrakmor3, 0), 0);
}

TEST_F(ControlRequests, AddressingFlagAndModelBitsOfTheId) {
  // With the addressing flag: base 0x48000, for the send and for the stop.
  constexpr int kFlagged = 0x400083;
  // 0x400083 is device 0x83 with bit 22 set.
  ASSERT_EQ(DutyCycle(bus_, kFlagged, 100), 0);
  ASSERT_TRUE(WaitForCount(0x0204B543, 1));
  EXPECT_TRUE(Periodic(0x0204B543));
  // The switch has to build the id to stop with the flag as well. With the plain base it would
  // look for 0x02043543, and the flagged DutyCycleOut would go on beside the new control.
  ASSERT_EQ(VelocityVoltage(bus_, kFlagged, 100), 0);
  EXPECT_FALSE(Periodic(0x0204B543));
  EXPECT_TRUE(Periodic(0x0204B703));
  // Nothing has gone out on the unflagged id so far, which also makes the count of 1 below the
  // Quellis frame alone.
  EXPECT_EQ(Count(0x02043543), 0u);

  // The Quellis model code keeps only its low 8 bits: 2, as the Drakmor's.
  ASSERT_EQ(DutyCycle(bus_, kQuellis3, 0), 0);
  EXPECT_EQ(Count(0x02043543), 1u);
}

// Every payload case through the export of its control: the row's id and bytes.
TEST_F(ControlRequests, PayloadCasesAtTheWire) {
  const auto& exports = Exports();
  for (const cases::PayloadCase& c : cases::kPayloadCases) {
    if (c.capacity != 64) continue;  // the exports always give room for the payload
    SCOPED_TRACE(std::string(c.control) + " " + c.wire);
    // Uses find and not at(), so a case whose control has no export fails with its name in the
    // trace instead of throwing.
    const auto call = exports.find(c.control);
    ASSERT_NE(call, exports.end());
    wire_->ClearSent();
    // Both parameter sets are passed each time; a single request ignores the second. Frequency 0
    // sends once, so the frame can be read without waiting for the scheduler.
    EXPECT_EQ(call->second(bus_, kDrakmor3, 0, c.params, c.secondParams), c.status);
    const std::vector<SentFrame> sent = DeviceFrames(kDrakmor3);
    if (c.status != 0) {
      // A refused request must leave the wire empty, not just return the status.
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arbId, ControlId(kDrakmor3, c.controlIndex));
    EXPECT_EQ(sent[0].data, cases::WireBytes(c.wire));
  }
}

// A two-part control's frame is its primary request's frame, then that of the
// position or velocity request of the same output kind, on index 32 + k or 44 + k.
TEST_F(ControlRequests, TwoPartFramesJoinTheirTwoRequests) {
  // The order is the order of the indices: entry k is sent on 32 + k with a position part and on
  // 44 + k with a velocity part. PositionDutyCycle, k = 3, uses 35 and 47. Reordering the list
  // breaks the id check.
  const char* const primaries[] = {
      "DutyCycleOut",      "VoltageOut",      "TorqueCurrentFOC",         "PositionDutyCycle",
      "PositionVoltage",   "PositionTorqueCurrentFOC", "VelocityDutyCycle", "VelocityVoltage",
      "VelocityTorqueCurrentFOC", "GlidaraDutyCycle", "GlidaraVoltage",   "GlidaraTorqueCurrentFOC",
  };
  // The two sets differ in each value they share, down to the slot, and set different limit flags,
  // so that halves swapped or read from the wrong set would change the bytes.
  const cases::Params p{.Output = 0.3, .MaxAbsDutyCycle = 0.8, .Deadband = 2, .Position = 1.5, .Velocity = -2.25,
                        .Acceleration = 3, .FeedForward = 0.1, .Slot = 1, .EnableFOC = true,
                        .NeutralOverride = true, .LimitForwardMotion = true, .UseTimesync = true};
  const cases::Params p2{.Position = -0.75, .Velocity = 4.5, .Acceleration = -1.5, .FeedForward = -0.05, .Slot = 2,
                         .LimitReverseMotion = true, .IgnoreHardwareLimits = true};
  const auto& exports = Exports();
  // Sends one request on a cleared wire and returns its frame. If none went out it returns an
  // empty one, so the comparisons below fail without indexing an empty list.
  const auto frameOf = [&](const std::string& control, const cases::Params& first, const cases::Params& second) {
    wire_->ClearSent();
    EXPECT_EQ(exports.at(control)(bus_, kDrakmor3, 0, first, second), 0) << control;
    const std::vector<SentFrame> sent = DeviceFrames(kDrakmor3);
    EXPECT_EQ(sent.size(), 1u) << control;
    return sent.empty() ? SentFrame{} : sent[0];
  };
  for (uint32_t k = 0; k < 12; ++k) {
    const std::string primary = primaries[k];
    // Finds the output kind from the primary's name, falling back to duty cycle. GlidaraVoltage
    // gives Voltage, so its position part is compared with PositionVoltage.
    const std::string kind = primary.find("TorqueCurrentFOC") != std::string::npos ? "TorqueCurrentFOC"
                             : primary.find("Voltage") != std::string::npos        ? "Voltage"
                                                                                   : "DutyCycle";
    for (const std::string suffix : {"Position", "Velocity"}) {
      const std::string name = "Diff_" + primary + "_" + suffix;
      SCOPED_TRACE(name);
      const SentFrame joined = frameOf(name, p, p2);
      const SentFrame first = frameOf(primary, p, {});
      // Here p2 goes in as the first set, because the second half of the joined control is a
      // single request in its own right.
      const SentFrame second = frameOf(suffix + kind, p2, {});
      EXPECT_EQ(joined.arbId, ControlId(kDrakmor3, (suffix == "Position" ? 32 : 44) + k));
      std::vector<uint8_t> expected = first.data;
      // Two payloads of 8 bytes, joined without anything between them, make the 16.
      expected.insert(expected.end(), second.data.begin(), second.data.end());
      EXPECT_EQ(joined.data.size(), 16u);
      EXPECT_EQ(joined.data, expected);
    }
  }
  // 37 single requests and 12 times 2 two-part ones.
  EXPECT_EQ(exports.size(), 61u);
}

TEST_F(ControlRequests, LongFrames) {
  ASSERT_EQ(c_qorv_tarvane6_RequestControlDiff_DutyCycleOut_Position(bus_, kDrakmor3, 0, 0.5, true, false, false,
                                                                      false, false, false, 1.0, 0, false, 0, 0,
                                                                      false, false, false, false, false),
            0);
  // Index 32: (208 + 32) << 6 = 0x3C00. The position part starts at byte 8 of the payload.
  std::vector<SentFrame> sent = wire_->SentWithId(0x02043C03);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                                 0x00, 0x00}));

  // The dynamic Glidara request shares the id of its Glidara request.
  ASSERT_EQ(c_qorv_tarvane6_RequestControlDynamicGlidaraVoltage(bus_, kDrakmor3, 0, 1.0, -20, 40, 400, true, 0, 0,
                                                                 false, false, false, false, false),
            0);
  // Sent second, on the same id, so the two frames are told apart by their order in the list
  // below.
  ASSERT_EQ(c_qorv_tarvane6_RequestControlGlidaraVoltage(bus_, kDrakmor3, 0, 1.0, true, 0, 0, false, false, false,
                                                          false, false),
            0);
  sent = wire_->SentWithId(0x020437C3);
  ASSERT_EQ(sent.size(), 2u);
  // After the first 8 bytes come three 32-bit floats, low byte first: 00 00 a0 41 is 20, 00 00 20
  // 42 is 40 and 00 00 c8 43 is 400. The -20 passed in goes out as 20, without its sign.
  EXPECT_EQ(sent[0].data, cases::WireBytes("00 01 10 00 00 05 00 00 00 00 a0 41 00 00 20 42 00 00 c8 43"));
  // Without the three floats the payload is 8 bytes, and byte 5 is 00 where the dynamic request
  // has 05.
  EXPECT_EQ(sent[1].data, cases::WireBytes("00 01 10 00 00 00 00 00"));

  // GlidaraExpoVoltage: the same payload on index 21.
  ASSERT_EQ(c_qorv_tarvane6_RequestControlGlidaraExpoVoltage(bus_, kDrakmor3, 0, 1.0, true, 0, 0, false, false, false,
                                                              false, false),
            0);
  const std::vector<SentFrame> expo = wire_->SentWithId(ControlId(kDrakmor3, 21));
  ASSERT_EQ(expo.size(), 1u);
  EXPECT_EQ(expo[0].data, sent[1].data);
}

TEST_F(ControlRequests, LongFramesOnAClassicBusAreRefused) {
  // Classic CAN carries at most 8 data bytes, so the 16 and 20 byte payloads no longer fit in a
  // frame.
  wire_->SetFD(false);
  // 0 takes the path of the single send and 100 that of the periodic frame. Both have to refuse.
  for (const double hz : {0.0, 100.0}) {
    SCOPED_TRACE(hz);
    EXPECT_EQ(c_qorv_tarvane6_RequestControlDiff_DutyCycleOut_Position(bus_, kDrakmor3, hz, 0.5, true, false, false,
                                                                        false, false, false, 1.0, 0, false, 0, 0,
                                                                        false, false, false, false, false),
              StatusCode::TxFailed);
    EXPECT_EQ(c_qorv_tarvane6_RequestControlDynamicGlidaraDutyCycle(bus_, kDrakmor3, hz, 1, 2, 3, 4, true, 0, 0,
                                                                     false, false, false, false, false),
              StatusCode::TxFailed);
    // A refused periodic request must not stay in the table, where the scheduler would try it
    // again each period.
    EXPECT_FALSE(Periodic(ControlId(kDrakmor3, 32)));
    EXPECT_FALSE(Periodic(ControlId(kDrakmor3, 14)));
  }
  // An 8-byte request still goes out.
  EXPECT_EQ(DutyCycle(bus_, kDrakmor3, 0), 0);
  // Gives the scheduler a whole pass before the frames are read. A long frame still registered
  // would have been due in it.
  StartWitness();
  ASSERT_TRUE(WaitForPass());
  const std::vector<SentFrame> sent = DeviceFrames(kDrakmor3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].arbId, 0x02043543u);
}

// --- Periods ---

TEST_F(ControlRequests, PeriodFollowsTheFrequency) {
  // Time stands still from here on except where Step moves it, so the spacing of the frames is
  // exact and does not depend on the load of the machine.
  TestClock clock;
  StartWitness();
  // The period is 1000 / hz without its fraction, held between 1 and 50 ms: 333 gives 3, 5 would
  // give 200 and becomes 50, 2000 would give less than 1 and becomes 1. Negative frequencies get
  // the longest period. Zero is missing because it means a single send.
  const struct {
    double hz;
    int64_t periodMs;
  } periods[] = {{100, 10}, {250, 4}, {333, 3}, {20, 50}, {5, 50}, {-3, 50}, {-kInf, 50},
                 {1000, 1}, {2000, 1}, {kInf, 1}, {0.5, 50}, {999, 1}};
  int device = 1;
  for (const auto& c : periods) {
    SCOPED_TRACE(c.hz);
    // A device number per row gives each row an id of its own, so its count starts at zero without
    // clearing the wire and the witness with it.
    const int hash = 0x80 | device++;
    const uint32_t id = ControlId(hash, 5);
    ASSERT_EQ(DutyCycle(bus_, hash, c.hz), 0);
    ASSERT_TRUE(WaitForCount(id, 1));  // at once
    // One millisecond short of the period nothing more may go out. With a period of 1 ms there is
    // no such moment, so the step is left out.
    if (c.periodMs > 1) {
      ASSERT_TRUE(Step(clock, c.periodMs - 1));
      EXPECT_EQ(Count(id), 1u);
    }
    // Completes the period exactly, so the second frame must go out in this pass.
    ASSERT_TRUE(Step(clock, 1));
    const std::vector<SentFrame> sent = wire_->SentWithId(id);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].timeNs - sent[0].timeNs, c.periodMs * 1'000'000);
    EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty(bus_, hash, 0), 0);
  }
}

TEST_F(ControlRequests, FrequencyZeroSendsOnceAndEndsThePeriodicFrame) {
  TestClock clock;
  StartWitness();
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 100, 0.5), 0);
  ASSERT_TRUE(WaitForCount(0x02043543, 1));
  // The same control with frequency 0: it takes the running frame out of the table and sends the
  // new value once.
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 0, 0.25), 0);
  EXPECT_FALSE(Periodic(0x02043543));
  // Two steps of a whole period each, in which a frame left in the table would go out twice more.
  ASSERT_TRUE(Step(clock, 10));
  ASSERT_TRUE(Step(clock, 10));
  const std::vector<SentFrame> sent = wire_->SentWithId(0x02043543);
  // The first periodic send and the single one. 0.25 is 256 = 0x100, hence 00 01 at the end.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].data, Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST_F(ControlRequests, RequestingTheRunningControlUpdatesItInPlace) {
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 100, 0.5), 0);
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 250, 0.25), 0);
  // Reads the table and not the wire, so no clock is needed. The one entry must hold both the new
  // period, 1000 / 250 = 4, and the new payload.
  const auto table = Manager()->GetPeriodicFrames();
  ASSERT_EQ(table.count(0x02043543), 1u);
  EXPECT_EQ(table.at(0x02043543).periodMs, 4);
  EXPECT_EQ(table.at(0x02043543).frame.data[7], 0x01);
}

// --- The exclusive group ---

TEST_F(ControlRequests, AnotherControlOfTheGroupStopsTheRunningOne) {
  TestClock clock;
  StartWitness();
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 100), 0);
  // Waits for the first send, so that the count taken after the switch is of a control that was
  // really running.
  ASSERT_TRUE(WaitForCount(0x02043543, 1));
  ASSERT_EQ(VelocityVoltage(bus_, kDrakmor3, 100), 0);
  // Taken after the switch has returned. From here on the old control must add nothing, over three
  // of its periods.
  const size_t dutyCycles = Count(0x02043543);
  ASSERT_TRUE(WaitForCount(0x02043703, 1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Step(clock, 10));

  EXPECT_EQ(Count(0x02043543), dutyCycles);
  const std::vector<SentFrame> velocity = wire_->SentWithId(0x02043703);
  // One send at once and one for each of the three steps of 10 ms.
  ASSERT_EQ(velocity.size(), 4u);
  for (size_t i = 1; i < velocity.size(); ++i) EXPECT_EQ(velocity[i].timeNs - velocity[i - 1].timeNs, 10'000'000);
  EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty(bus_, kDrakmor3, 0), 0);
}

TEST_F(ControlRequests, TheActiveControlAgainStopsNothing) {
  // The clock stands still: a frame registered anew would go out in the next
  // pass, a frame updated in place only a whole period after its last send.
  TestClock clock;
  StartWitness();
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 100), 0);
  ASSERT_TRUE(WaitForCount(0x02043543, 1));
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 100, 0.75), 0);
  // Two passes, 2 ms in all. A frame registered anew would already be sent in the first of them,
  // which makes the count 2 instead of 1.
  ASSERT_TRUE(Step(clock, 1));
  ASSERT_TRUE(Step(clock, 1));
  EXPECT_EQ(Count(0x02043543), 1u);
  // 2 + 8 = 10 ms since the first send, so the old rhythm goes on, now with the new value.
  ASSERT_TRUE(Step(clock, 8));
  const std::vector<SentFrame> sent = wire_->SentWithId(0x02043543);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].timeNs - sent[0].timeNs, 10'000'000);
  EXPECT_EQ(sent[1].data[7], 0x03);  // 0.75
}

// The group is switched before the request's own values are checked, so a refused request still
// stops the running control and leaves the device with none. Compare the null bus name below,
// which is refused before the switch.
TEST_F(ControlRequests, RefusedRequestsStillSwitchTheGroup) {
  struct Refusal {
    const char* what;
    std::function<int()> request;
    int status;
    uint32_t index;
  };
  // Each row names the status expected and the index whose frame must not appear. Follower and
  // DifferentialFollower share index 23.
  const Refusal refusals[] = {
      {"NaN frequency", [&] { return DutyCycle(bus_, kDrakmor3, kNaN); }, StatusCode::InvalidParamValue, 5},
      {"Follower 63", [&] { return c_qorv_tarvane6_RequestControlFollower(bus_, kDrakmor3, 100, 63, false); },
       StatusCode::InvalidIDToFollow, 23},
      {"DifferentialFollower -1",
       [&] { return c_qorv_tarvane6_RequestControlDifferentialFollower(bus_, kDrakmor3, 0, -1, true); },
       StatusCode::InvalidIDToFollow, 23},
  };
  TestClock clock;
  StartWitness();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // Started again in each row, because the refusal of the row before has stopped it.
    ASSERT_EQ(VelocityVoltage(bus_, kDrakmor3, 100), 0);  // the running control of the group
    ASSERT_TRUE(WaitForCount(0x02043703, 1));
    EXPECT_EQ(r.request(), r.status);
    // Counted after the refusal, so that later sends of the stopped control would show as a
    // difference.
    const size_t velocity = Count(0x02043703);
    EXPECT_FALSE(Periodic(0x02043703));  // the running control has stopped
    EXPECT_FALSE(Periodic(ControlId(kDrakmor3, r.index)));
    ASSERT_TRUE(Step(clock, 10));
    ASSERT_TRUE(Step(clock, 10));
    EXPECT_EQ(Count(0x02043703), velocity);
    EXPECT_EQ(Count(ControlId(kDrakmor3, r.index)), 0u);
    // Resets the counts, so that the wait for one velocity frame in the next row can't be met by a
    // frame of this one.
    wire_->ClearSent();
  }
}

TEST_F(ControlRequests, AControlOutsideTheGroupKeepsGoing) {
  // Quellis: TorqueCurrentFOC (7) is in no group.
  TestClock clock;
  StartWitness();
  ASSERT_EQ(TorqueCurrent(bus_, kQuellis3, 100), 0);
  ASSERT_TRUE(WaitForCount(0x020435C3, 1));
  // Replaced by the next call, perhaps before it was sent at all, so the case checks only that it
  // has left the table and counts no frames of it.
  ASSERT_EQ(DutyCycle(bus_, kQuellis3, 100), 0);
  ASSERT_EQ(VelocityVoltage(bus_, kQuellis3, 100), 0);
  ASSERT_TRUE(WaitForCount(0x02043703, 1));
  // Both running controls are due in this step: one send at the start and one now makes two each.
  // Had the switch stopped the torque control, its count would have stayed at 1.
  ASSERT_TRUE(Step(clock, 10));
  EXPECT_EQ(Count(0x020435C3), 2u);
  EXPECT_EQ(Count(0x02043703), 2u);
  EXPECT_FALSE(Periodic(0x02043543));

  // Empty goes further than a switch: it also stops the control that is in no group.
  EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty(bus_, kQuellis3, 0), 0);
  ASSERT_TRUE(Step(clock, 10));
  ASSERT_TRUE(Step(clock, 10));
  EXPECT_EQ(Count(0x020435C3), 2u);
  EXPECT_EQ(Count(0x02043703), 2u);
}

TEST_F(ControlRequests, EmptyStopsTheControlsOfAModelWithoutGroups) {
  const uint32_t duty = ControlId(kEncorix3, 5);
  const uint32_t velocity = ControlId(kEncorix3, 12);
  ASSERT_EQ(DutyCycle(bus_, kEncorix3, 100), 0);
  // Groups(261) is empty, so this request has nothing to switch and both controls run side by side
  // until Empty.
  ASSERT_EQ(VelocityVoltage(bus_, kEncorix3, 100), 0);
  EXPECT_TRUE(Periodic(duty));  // no group: nothing is switched off
  EXPECT_TRUE(Periodic(velocity));
  EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty(bus_, kEncorix3, 0), 0);
  EXPECT_FALSE(Periodic(duty));
  EXPECT_FALSE(Periodic(velocity));
}

TEST_F(ControlRequests, EmptyOnADeviceWithoutControlsStopsNothing) {
  // A frame on a control id that the control layer did not start.
  can::canframe_t frame{};
  frame.arbId = ControlId(kDrakmor3, 5);
  frame.len = 8;
  // Goes to the network state manager directly, past the control exports, so the control layer has
  // no record of this frame.
  ASSERT_EQ(can::NetworkStateManager::GetInstance().SendPeriodicTxFrame(name_, frame, 10), StatusCode::OK);
  // Empty works from the controls recorded for the device. None is recorded, so the frame stays
  // although its id is a control id.
  EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty(bus_, kDrakmor3, 123), 0);
  EXPECT_TRUE(Periodic(frame.arbId));
  // The first control of the group stops every member's frame, that one included.
  ASSERT_EQ(c_qorv_tarvane6_RequestControlNeutralOut(bus_, kDrakmor3, 0, false), 0);
  EXPECT_FALSE(Periodic(frame.arbId));
}

TEST_F(ControlRequests, TheDefaultBusIsOneDeviceUnderBothNames) {
  const std::shared_ptr<BusMgr> any = LoopbackTransport::Get().Engine().GetBus("*", false);
  // Another device number than the other case on the shared bus uses, so the two cases don't meet
  // on the same ids.
  constexpr int kDevice = 0x80 | 44;
  ASSERT_EQ(DutyCycle("", kDevice, 100), 0);
  ASSERT_EQ(any->GetPeriodicFrames().count(ControlId(kDevice, 5)), 1u);
  // Started under the empty name and replaced under "*". If the names kept separate states,
  // DutyCycleOut would remain in the table.
  ASSERT_EQ(VelocityVoltage("*", kDevice, 100), 0);
  EXPECT_EQ(any->GetPeriodicFrames().count(ControlId(kDevice, 5)), 0u);
  EXPECT_EQ(any->GetPeriodicFrames().count(ControlId(kDevice, 12)), 1u);
  EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty("", kDevice, 0), 0);
  EXPECT_EQ(any->GetPeriodicFrames().count(ControlId(kDevice, 12)), 0u);
}

// The state belongs to the bus name and the device hash with its flag. If any of the three
// requests shared a state with another, the later one would have stopped the earlier one's frame,
// and one of the checks would fail.
TEST_F(ControlRequests, BusNamesAndAddressingFlagKeepSeparateStates) {
  const std::string other = name_ + "-b";
  const std::shared_ptr<BusMgr> otherMgr = LoopbackTransport::Get().Engine().GetBus(other, false);
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 100), 0);
  ASSERT_EQ(VelocityVoltage(other.c_str(), kDrakmor3, 100), 0);
  ASSERT_EQ(VelocityVoltage(bus_, kDrakmor3 | 0x400000, 100), 0);
  EXPECT_TRUE(Periodic(0x02043543));
  EXPECT_EQ(otherMgr->GetPeriodicFrames().count(0x02043703), 1u);
  EXPECT_TRUE(Periodic(0x0204B703));
}

// A null name is refused before anything is looked up, so the running control goes on, unlike with
// the refusals that come after the switch.
TEST_F(ControlRequests, NullBusNameIsRefusedBeforeTheSwitch) {
  ASSERT_EQ(DutyCycle(bus_, kDrakmor3, 100), 0);
  EXPECT_EQ(VelocityVoltage(nullptr, kDrakmor3, 100), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_RequestControlEmpty(nullptr, kDrakmor3, 0), StatusCode::InvalidParamValue);
  EXPECT_TRUE(Periodic(0x02043543));
}

// Requests of one device from several threads: the group switch and the send
// of each request are one step, so exactly one member of the group is left.
TEST_F(ControlRequests, ConcurrentRequestsLeaveOneControlOfTheGroup) {
  // Four members of the Drakmor group, with indices 5, 12, 7 and 6, so each request must stop
  // whichever of the others is running.
  const std::vector<std::function<int()>> requests = {
      [&] { return DutyCycle(bus_, kDrakmor3, 100); },
      [&] { return VelocityVoltage(bus_, kDrakmor3, 100); },
      [&] { return TorqueCurrent(bus_, kDrakmor3, 100); },
      [&] { return c_qorv_tarvane6_RequestControlVoltageOut(bus_, kDrakmor3, 100, 1, false, false, false, false,
                                                            false, false); },
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < requests.size(); ++t) {
    threads.emplace_back([&, t] {
      // Thread t starts at request t and moves on by one each round, so the threads tend to ask
      // for different controls at the same time. Each of the 800 calls must succeed.
      for (int i = 0; i < 200; ++i) failures += requests[(t + i) % requests.size()]() != 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Counts the members still in the table. Two would mean that one request registered its frame
  // between the stop and the send of another; none would mean that a stop hit the frame of the
  // last request.
  int running = 0;
  for (const uint32_t index : {5u, 6u, 7u, 12u}) running += Periodic(ControlId(kDrakmor3, index));
  EXPECT_EQ(running, 1);
}

// --- The group table ---

TEST(ControlGroupTable, MembersOfTheTwoModels) {
  const auto drakmor = controls::ControlGroupTable::Groups(2);
  const auto quellis = controls::ControlGroupTable::Groups(1026);
  // The sizes are asserted first because the checks below index the first group of each model.
  ASSERT_EQ(drakmor.size(), 1u);
  ASSERT_EQ(quellis.size(), 1u);
  EXPECT_TRUE(controls::ControlGroupTable::Groups(261).empty());
  EXPECT_TRUE(controls::ControlGroupTable::Groups(0).empty());

  // Drakmor: every control index but 56; Quellis: without the torque-current
  // controls and the music tone. No member twice.
  const std::set<uint32_t> torque = {7, 10, 13, 16, 19, 22, 34, 37, 40, 43, 46, 49, 52, 55};
  // Indices 3 to 57 are 55 numbers, and without 56 they are 54. Taking away the 14 torque-current
  // ones and 57 leaves the 39 of the Quellis group.
  std::set<uint32_t> everyControl;
  for (uint32_t i = 3; i <= 57; ++i) {
    if (i != 56) everyControl.insert(i);
  }
  std::set<uint32_t> withoutTorque;
  for (const uint32_t i : everyControl) {
    if (!torque.contains(i) && i != 57) withoutTorque.insert(i);
  }
  // The sizes together with the set comparisons show that no member is listed twice: a duplicate
  // would vanish in the set but still count here.
  EXPECT_EQ(drakmor[0].size(), 54u);
  EXPECT_EQ(quellis[0].size(), 39u);
  EXPECT_EQ(std::set<uint32_t>(drakmor[0].begin(), drakmor[0].end()), everyControl);
  EXPECT_EQ(std::set<uint32_t>(quellis[0].begin(), quellis[0].end()), withoutTorque);
  // Stop order: the Quellis group is the Drakmor's in the same order, less the others.
  std::vector<uint32_t> filtered;
  // Walks the Drakmor group in its own order and keeps the Quellis members, as the sets above say
  // nothing about order.
  for (const uint32_t i : drakmor[0]) {
    if (withoutTorque.contains(i)) filtered.push_back(i);
  }
  EXPECT_EQ(filtered, std::vector<uint32_t>(quellis[0].begin(), quellis[0].end()));
  // The group starts 5, 7, 6, 8, so the table is not in ascending order, and sorting it would
  // change the order in which frames are stopped.
  EXPECT_EQ(std::vector<uint32_t>(drakmor[0].begin(), drakmor[0].begin() + 4), (std::vector<uint32_t>{5, 7, 6, 8}));
}

}  // namespace
