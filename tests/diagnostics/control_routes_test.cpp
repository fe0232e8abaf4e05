// Direct control: the typed request parameters, the packed control frame of
// previous-generation controllers, the control description tables, and the
// two workers at the loopback wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_by_name.hpp"
#include "core/network_state_manager.hpp"
#include "diagnostics/control_descriptions.hpp"
#include "diagnostics/control_routes.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;
namespace controls = qorv::tarvane6::controls;
using controls::ControlParam;
using controls::ControlParamType;
using diagnostics::ParamMap;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::testing::PollUntil;
using Descriptor = qorv::tarvane::diagnostics::CANDeviceInterface::DeviceDescriptor;

// The three readers copy the first bytes of the value into a plain variable with memcpy, which
// needs no alignment of the byte storage. They don't look at the type, so a caller must have
// checked it first.
int32_t IntOf(const ControlParam& p) {
  int32_t v;
  std::memcpy(&v, p.value.data(), sizeof v);
  return v;
}
uint32_t UIntOf(const ControlParam& p) {
  uint32_t v;
  std::memcpy(&v, p.value.data(), sizeof v);
  return v;
}
double DoubleOf(const ControlParam& p) {
  double v;
  std::memcpy(&v, p.value.data(), sizeof v);
  return v;
}

// One table covers all four prefixes. Text after the leading number is dropped ("i_12x" gives 12),
// and a prefix with no number after it gives zero. An integer outside its type's range gives 0,
// not the nearest limit.
TEST(ControlParams, TypedTextsGiveTheirValues) {
  struct Case {
    const char* text;
    ControlParamType type;
    // A double holds every 32-bit integer exactly, signed or unsigned, so one column serves all
    // the types and the casts below lose nothing.
    double value;
  };
  const Case cases[] = {
      {"i_-3", ControlParamType::SignedInteger, -3},
      {"i_12x", ControlParamType::SignedInteger, 12},
      {"i_", ControlParamType::SignedInteger, 0},
      {"i_2147483648", ControlParamType::SignedInteger, 0},
      {"i_-2147483648", ControlParamType::SignedInteger, -2147483648.0},
      {"u_5", ControlParamType::UnsignedInteger, 5},
      {"u_4294967295", ControlParamType::UnsignedInteger, 4294967295.0},
      {"u_4294967296", ControlParamType::UnsignedInteger, 0},
      {"u_-5", ControlParamType::UnsignedInteger, 0},
      {"f_1e-3", ControlParamType::Double, 0.001},
      {"f_-2.5", ControlParamType::Double, -2.5},
      {"f_0.25abc", ControlParamType::Double, 0.25},
      {"f_abc", ControlParamType::Double, 0.0},
      {"f_", ControlParamType::Double, 0.0},
      {"f_1e-999", ControlParamType::Double, 0.0},
      {"f_1.7e308", ControlParamType::Double, 1.7e308},
      {"f_123456789e300", ControlParamType::Double, 123456789e300},
      {"f_0.001e-321", ControlParamType::Double, 0.0},
      {"b_True", ControlParamType::Boolean, 1},
      {"b_False", ControlParamType::Boolean, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ControlParam> p = diagnostics::ParseControlParam("Field", c.text);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(p.has_value()) << c.text;
    EXPECT_EQ(p->name, "Field");
    EXPECT_EQ(p->type, c.type) << c.text;
    switch (c.type) {
      case ControlParamType::SignedInteger:
        EXPECT_EQ(IntOf(*p), static_cast<int32_t>(c.value)) << c.text;
        break;
      case ControlParamType::UnsignedInteger:
        EXPECT_EQ(UIntOf(*p), static_cast<uint32_t>(c.value)) << c.text;
        break;
      case ControlParamType::Double:
        // Exact comparison is meant: the text must give the same double as the literal in the
        // table. The exponent alone decides nothing: 123456789e300 is about 1.23e308 and still
        // fits, while 0.001e-321 is 1e-324, less than half the smallest subnormal, and rounds to
        // 0.
        EXPECT_EQ(DoubleOf(*p), c.value) << c.text;
        break;
      case ControlParamType::Boolean:
        // A Boolean is read from the first byte of the value.
        EXPECT_EQ(p->value[0], static_cast<uint8_t>(c.value)) << c.text;
        break;
    }
  }
}

// Unlike integers out of range, which become 0, a double that overflows or isn't finite yields no
// parameter at all. 123456789e301 is about 1.23e309 and 0.0001e313 is 1e309, both past the largest
// double. Booleans must be exactly "True" or "False", and the prefix is lower case with its
// underscore.
TEST(ControlParams, TextsThatMakeNoFieldAreLeftOut) {
  for (const char* text : {"b_true", "b_TRUE", "b_1", "b_", "b_True ", "f_nan", "f_-nan", "f_inf", "f_-inf",
                           "f_infinity", "f_1e999", "f_-1e999", "f_123456789e301", "f_0.0001e313", "x_1", "I_1", "i", "", "i-1",
                           "True", "0.25"}) {
    EXPECT_FALSE(diagnostics::ParseControlParam("Field", text).has_value()) << text;
  }
}

TEST(ControlParams, ControlEnableOfTheCurrentRoute) {
  // A first letter t or T is enough, whatever follows, but the digit must stand alone: "1" enables
  // and "11" does not. A leading blank also counts as off.
  for (const char* on : {"1", "t", "T", "true", "True", "tomato"}) {
    EXPECT_TRUE(diagnostics::ControlV2Enabled({{"controlen", on}})) << on;
  }
  for (const char* off : {"", "0", "11", "yes", "false", " true", "FALSE"}) {
    EXPECT_FALSE(diagnostics::ControlV2Enabled({{"controlen", off}})) << off;
  }
  EXPECT_FALSE(diagnostics::ControlV2Enabled({}));
  // Keys are case-sensitive, so this map is the same as one without the key.
  EXPECT_FALSE(diagnostics::ControlV2Enabled({{"Controlen", "true"}}));
}

// Byte i of a payload.
uint8_t Byte(uint64_t payload, int i) { return static_cast<uint8_t>(payload >> (8 * i)); }

TEST(LegacyControlFrame, EveryParameterHasItsBits) {
  // The top byte and the low six bits of the device's id stay, and the bits between are replaced
  // by 0x040200: 0x0204FC05 keeps 0x02 and 5 and becomes 0x02040205.
  EXPECT_EQ(diagnostics::LegacyControlFrameId(0x0204FC05), 0x02040205u);
  EXPECT_EQ(diagnostics::LegacyControlFrameId(0x01FFFFFF), 0x0104023Fu);
  // Nothing given: only the fixed bit 3 of byte 6.
  EXPECT_EQ(diagnostics::PackLegacyControl({}), uint64_t{0x08} << 48);
  struct Case {
    const char* key;
    const char* value;
    uint64_t bytes;  // byte 0 in bits 0-7, the fixed bit left out
  };
  // demand0 is 24 bits with the high byte first: 1193046 is 0x123456, so byte 0 is 0x12 and the
  // integer reads 0x563412. demand1 is 18 bits in three pieces: its low two bits are bits 6-7 of
  // byte 5, the next eight are byte 4, and the top eight are byte 3. So 1024, which is bit 10,
  // lands in bit 0 of byte 3. Narrow fields keep only their low bits: a one-bit field given 2
  // stays 0, and text that isn't a number counts as 0.
  const Case cases[] = {
      {"demand0", "1193046", 0x563412},
      {"demand0", "-1", 0xFFFFFF},
      {"demand0", "16777217", 0x010000},  // bits above 23 dropped
      {"demand1", "1", uint64_t{0x40} << 40},
      {"demand1", "4", uint64_t{0x01} << 32},
      {"demand1", "1024", uint64_t{0x01} << 24},
      {"demand1", "131071", (uint64_t{0xC0} << 40) | (uint64_t{0xFF} << 32) | (uint64_t{0x7F} << 24)},
      {"demand1", "-1", (uint64_t{0xC0} << 40) | (uint64_t{0xFF} << 32) | (uint64_t{0xFF} << 24)},
      {"controlmode", "31", uint64_t{0x0F} << 40},
      {"enablevoltagecompen", "3", uint64_t{0x10} << 40},
      {"OverrideSensorPhase", "1", uint64_t{0x01} << 48},
      {"overrideinvert", "1", uint64_t{0x02} << 48},
      {"invertstrategy", "1", uint64_t{0x04} << 48},
      {"enableauxpid1", "1", uint64_t{0x20} << 48},
      {"enablearbfeedfwddem1", "1", uint64_t{0x40} << 48},
      {"profileslotselect0", "7", uint64_t{0x03} << 56},
      {"profileslotselect1", "3", uint64_t{0x0C} << 56},
      {"encurrentlimit", "1", uint64_t{0x10} << 56},
      {"invertdirection", "1", uint64_t{0x40} << 56},
      {"sensorphase0", "1", uint64_t{0x80} << 56},
      {"sensorphase0", "2", 0},
      {"sensorphase0", "abc", 0},
      {"overrideinvert", "true", 0},
  };
  for (const Case& c : cases) {
    // With a single key in the map, comparing the whole payload also proves that the parameter
    // touches no bits of its neighbours.
    const uint64_t payload = diagnostics::PackLegacyControl({{c.key, c.value}});
    EXPECT_EQ(payload, c.bytes | (uint64_t{0x08} << 48)) << c.key << "=" << c.value;
    EXPECT_EQ(Byte(payload, 6) & 0x10, 0) << "the check bit is the worker's";
  }
}

TEST(ControlDescriptions, TheTablesFollowTheControlsByName) {
  // The description table is checked against the controls that can be built by name, so a mode or
  // parameter changed in one and not in the other fails here.
  const auto modes = diagnostics::ControlModeTexts();
  ASSERT_EQ(modes.size(), 37u);
  const auto named = controls::NamedControls();
  int onQuellis = 0;
  for (const auto& mode : modes) {
    const std::string_view name = mode.name;
    // Modes are matched by name, so the two tables may be ordered differently. Parameters are
    // compared by index below, so their order must agree.
    const auto control = std::find_if(named.begin(), named.end(), [&](const auto& c) { return name == c.name; });
    ASSERT_NE(control, named.end()) << name;
    // Fatal, because the loop indexes both lists with one counter.
    ASSERT_EQ(mode.params.size(), control->params.size()) << name;
    for (size_t i = 0; i < mode.params.size(); ++i) {
      EXPECT_STREQ(mode.params[i].name, control->params[i].name) << name;
    }
    const bool torque = name.ends_with("TorqueCurrentFOC");
    EXPECT_EQ(mode.onQuellis, !torque && name != "MusicTone") << name;
    EXPECT_EQ(mode.requiresNexivo, name.starts_with("DynamicGlidara")) << name;
    onQuellis += mode.onQuellis;
    // The feedforward's units follow the output kind at the end of the name.
    for (const auto& param : mode.params) {
      if (std::string_view(param.name) != "FeedForward") continue;
      // A name with neither ending falls through to amperes, as the TorqueCurrentFOC modes do.
      const char* units = name.ends_with("DutyCycle") ? "fractional" : name.ends_with("Voltage") ? "Volts" : "A";
      EXPECT_STREQ(param.units, units) << name;
    }
  }
  // The eight modes out of 37 that are left over are MusicTone and those ending in
  // TorqueCurrentFOC.
  EXPECT_EQ(onQuellis, 29);
}

TEST(ControlDescriptions, DocumentsByModelCode) {
  // The document is const, and operator[] on a const json object must not be given an absent key,
  // so each name looked up below has to exist.
  const nlohmann::json drakmor = diagnostics::ControlsDocument(2);
  ASSERT_EQ(drakmor.size(), 37u);
  EXPECT_EQ(diagnostics::ControlsDocument(1026).size(), 29u);
  // Three outcomes are told apart: a filled document, an empty object for these codes, and null
  // for a code that isn't known.
  for (const int code : {261, 527, 789, 1290, 1547}) EXPECT_EQ(diagnostics::ControlsDocument(code), nlohmann::json::object());
  for (const int code : {0, 1, 3, 1025}) EXPECT_TRUE(diagnostics::ControlsDocument(code).is_null()) << code;

  // Parameters are an array in constructor order, so the index is part of what is checked. Limits
  // and defaults are strings, not numbers. Comparing the whole object also shows that a parameter
  // without a default has no "Default" key.
  const nlohmann::json& jerk = drakmor["DynamicGlidaraTorqueCurrentFOC"]["ConstructorParams"][3];
  EXPECT_EQ(jerk, (nlohmann::json{{"Name", "Jerk"}, {"Description", "Jerk"}, {"Units", "rotations per second\u00b3"},
                                  {"Type", "double"}, {"Min", "0"}, {"Max", "19999"}}));
  const nlohmann::json& slot = drakmor["DifferentialPositionVoltage"]["ConstructorParams"][4];
  EXPECT_EQ(slot, (nlohmann::json{{"Name", "DifferentialSlot"}, {"Description", "DifferentialSlot"}, {"Units", ""},
                                  {"Type", "int"}, {"Min", "0"}, {"Max", "2"}, {"Default", "1"}}));
  EXPECT_EQ(drakmor["GlidaraVelocityVoltage"]["ConstructorParams"][1]["Default"], "0.0");
  EXPECT_EQ(drakmor["GlidaraVelocityVoltage"]["ConstructorParams"][1]["Max"], "9999");
  EXPECT_FALSE(drakmor["VelocityVoltage"]["ConstructorParams"][1].contains("Max"));

  nlohmann::json reply = nlohmann::json::object();
  // An unknown model returns an error and still sets "Controls" to null. The same reply is used
  // again below, so a successful call must replace that null.
  EXPECT_EQ(diagnostics::GetControlsDescription("Skarn EV", reply), -135);
  EXPECT_TRUE(reply["Controls"].is_null());
  EXPECT_EQ(diagnostics::GetControlsDescription("Drakmor vers. C", reply), 0);
  EXPECT_EQ(reply["Controls"], drakmor);
}

// The control requests of the workers start the network state manager; it stops
// before the loopback transport goes at exit.
class StopNetworkStateManager : public ::testing::Environment {
 public:
  void TearDown() override { qorv::tarvane::platform::can::NetworkStateManager::DisposeInstance(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const kStopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopNetworkStateManager);

// The workers at the loopback wire.
class ControlWorkers : public ::testing::Test {
 protected:
  // Drops what an earlier test left on the wire, since the tests count frames exactly.
  void SetUp() override { LoopbackTransport::Get().Reset(); }

  // snprintf cuts a name that is too long and still terminates it. Configs are marked as supported
  // because the worker refuses a device without them.
  static Descriptor Device(uint32_t arbId, const char* model, const char* bus) {
    Descriptor device;
    device.deviceArbId = arbId;
    std::snprintf(device.model, sizeof device.model, "%s", model);
    std::snprintf(device.busName, sizeof device.busName, "%s", bus);
    device.supportsConfigs = true;
    return device;
  }

  static size_t Count(const std::vector<SentFrame>& frames, uint32_t arbId) {
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const SentFrame& f) { return f.arbId == arbId; }));
  }
};

constexpr int kWaitMs = 20000;

// Both requests carry the same device id and differ only in the bus, so the second takes over the
// first one's entry and moves it to ctlB.
TEST_F(ControlWorkers, ADeviceOnTwoBusesHasOneEntryThatTheLatestRequestDrives) {
  diagnostics::ControlV2Worker worker;
  const auto busA = LoopbackTransport::Get().Bus("ctlA");
  const auto busB = LoopbackTransport::Get().Bus("ctlB");
  const ParamMap request = {{"controlmode", "NeutralOut"}, {"controlen", "1"}, {"UseTimesync", "b_False"}};
  ASSERT_EQ(worker.HandleControlRequest(Device(0x401344, "Quellis", "ctlA"), request), 0);
  ASSERT_EQ(worker.HandleControlRequest(Device(0x401344, "Quellis", "ctlB"), request), 0);
  EXPECT_EQ(worker.EntryCount(), 1u);
  // The entry goes after its nine passes.
  ASSERT_TRUE(PollUntil([&] { return worker.EntryCount() == 0; }, kWaitMs));
  // NeutralOut of a Quellis 4 in the diagnostics frame base: (13 * 16 + 3) << 6 | 0x48000 | 0x02000000 | 4.
  const uint32_t neutral = 0x0204B4C4;
  EXPECT_LE(Count(busA->Sent(), neutral), 1u);  // at most a pass between the two requests
  // The second request starts the nine passes afresh: a pass already sent on ctlA takes none away
  // from ctlB. Each pass sends one enable frame along with the control frame.
  EXPECT_EQ(Count(busB->Sent(), neutral), 9u);
  EXPECT_EQ(Count(busB->Sent(), diagnostics::kDiagEnableFrameId), 9u);
  // Refused: nothing stored.
  Descriptor bare = Device(0x401344, "Quellis", "ctlA");
  bare.supportsConfigs = false;
  EXPECT_EQ(worker.HandleControlRequest(bare, request), -125);
  // A request without a control mode gets the same code as a device without configs; an unknown
  // model has its own.
  EXPECT_EQ(worker.HandleControlRequest(Device(0x401344, "Quellis", "ctlA"), {{"controlen", "1"}}), -125);
  EXPECT_EQ(worker.HandleControlRequest(Device(0x401344, "Skarn EV", "ctlA"), request), -135);
  EXPECT_EQ(worker.EntryCount(), 0u);
}

TEST_F(ControlWorkers, TheLegacyCheckBitComesFromTheCheckFunctionOncePerPayload) {
  // Atomic because the check function may run on the worker's thread. Both are declared ahead of
  // the worker, which holds references to them through the lambda, so they are destroyed after it.
  std::atomic<int> calls{0};
  std::atomic<uint64_t> seen{0};
  diagnostics::LegacyControlWorker worker([&](uint64_t payload) {
    ++calls;
    seen = payload;
    return true;
  });
  const auto bus = LoopbackTransport::Get().Bus("ctlOld");
  const Descriptor device = Device(0x0204FC05, "Brisant", "ctlOld");
  const ParamMap request = {{"controlen", "true"}, {"demand0", "1193046"}};
  ASSERT_EQ(worker.HandleControlRequest(device, request), 0);
  // One request is enough for several frames, as the worker repeats the payload by itself.
  ASSERT_TRUE(bus->WaitUntil([](const auto& frames) { return frames.size() >= 3; }, kWaitMs));
  ASSERT_EQ(worker.HandleControlRequest(device, request), 0);  // the same payload: no new check
  ASSERT_TRUE(bus->WaitUntil([](const auto& frames) { return frames.size() >= 6; }, kWaitMs));
  const int before = calls.load();
  EXPECT_LE(before, 2);  // the payload of construction, perhaps, and the request's
  // The check function gets the payload with the check bit still clear, just as the packing leaves
  // it.
  EXPECT_EQ(seen.load(), diagnostics::PackLegacyControl(request));
  for (const SentFrame& frame : bus->Sent()) {
    EXPECT_EQ(frame.arbId, 0x02040205u);
    // Byte 6 is the fixed 0x08 plus the check bit 0x10, set because the function returned true.
    // Every frame must have it, even the first, so a payload isn't sent before its check.
    EXPECT_EQ(frame.data, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0, 0, 0, 0x18, 0}));
  }
  // A changed demand makes a new payload, which costs exactly one more check.
  ASSERT_EQ(worker.HandleControlRequest(device, {{"controlen", "true"}, {"demand0", "1"}}), 0);
  ASSERT_TRUE(PollUntil([&] { return calls.load() == before + 1; }, kWaitMs));
}

}  // namespace
