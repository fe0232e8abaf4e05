// Control by name on a loopback bus: which names and parameters it takes, and
// the frame it sends, compared with the direct export.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "control/control_by_name.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/control.h"
#include "tarvane/status_code.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane6::controls::ControlParam;
using qorv::tarvane6::controls::ControlParamType;
using qorv::tarvane6::controls::NamedControls;
using qorv::tarvane6::controls::RequestControlByName;

// Model 2 in the bits from 6 up and device 3 in the low six: 2 << 6 | 3 = 0x83.
constexpr int kDrakmor3 = 0x83;

// Disposes of the network state manager after the last test, while the process is still whole, and
// not during the destruction of static objects.
class StopNetworkStateManager : public ::testing::Environment {
 public:
  void TearDown() override { can::NetworkStateManager::DisposeInstance(); }
};
// Registered while static objects are initialised, before the tests run. GoogleTest owns the
// environment and deletes it, so this pointer must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kStopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopNetworkStateManager);

// Copies the raw bytes of the double into the start of the value buffer. The tag alone tells the
// reader how to take them.
ControlParam Double(std::string name, double v) {
  ControlParam p{ControlParamType::Double, std::move(name), {}};
  std::memcpy(p.value.data(), &v, sizeof v);
  return p;
}
ControlParam Bool(std::string name, bool v) {
  ControlParam p{ControlParamType::Boolean, std::move(name), {}};
  p.value[0] = v ? 1 : 0;
  return p;
}
// The tag can be chosen apart from the bytes, so a case can send the same integer as unsigned.
ControlParam Int(std::string name, int32_t v, ControlParamType type = ControlParamType::SignedInteger) {
  ControlParam p{type, std::move(name), {}};
  std::memcpy(p.value.data(), &v, sizeof v);
  return p;
}

// A complete, valid list for DutyCycleOut. UseTimesync stays last because a case below removes it
// with pop_back, and the flags must stay equal to the arguments of the direct call they are
// compared with.
std::vector<ControlParam> DutyCycleParams(double output) {
  return {Double("Output", output),          Bool("EnableFOC", true),          Bool("OverrideBrakeDurNeutral", false),
          Bool("LimitForwardMotion", false), Bool("LimitReverseMotion", true), Bool("IgnoreHardwareLimits", false),
          Bool("UseTimesync", true)};
}

class ControlByName : public ::testing::Test {
 protected:
  // Each test gets a bus named after itself, so frames of other tests don't mix in. bus_ points
  // into this string, so name_ must stay declared before it.
  const std::string name_ = std::string("byname-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const char* const bus_ = name_.c_str();
  std::shared_ptr<LoopbackBus> wire_ = LoopbackTransport::Get().Bus(name_);

  // Calls by name and answers the status with the frames it put on the wire.
  StatusCode Call(const char* control, const std::vector<ControlParam>& params, std::vector<SentFrame>* sent) {
    // Cleared first so that *sent holds the frames of this call alone. It is read right after the
    // call returns, without a wait, so a single send has to be on the wire by then.
    wire_->ClearSent();
    const StatusCode status = RequestControlByName(bus_, kDrakmor3, control, params);
    *sent = wire_->Sent();
    return status;
  }
};

TEST_F(ControlByName, DutyCycleOutSendsTheDirectCallsFrameOnce) {
  std::vector<SentFrame> byName;
  ASSERT_EQ(Call("DutyCycleOut", DutyCycleParams(0.5), &byName), StatusCode::OK);
  wire_->ClearSent();
  // The arguments repeat DutyCycleParams(0.5) in order, and the frequency 0 asks for a single
  // send, which is what the call by name does.
  ASSERT_EQ(c_qorv_tarvane6_RequestControlDutyCycleOut(bus_, kDrakmor3, 0, 0.5, true, false, false, true, false, true),
            0);
  const std::vector<SentFrame> direct = wire_->Sent();
  ASSERT_EQ(byName.size(), 1u);
  ASSERT_EQ(direct.size(), 1u);
  // Index 5 on model 2, device 3: 0x40000 | (208 + 5) << 6 | 2 << 24 | 3 = 0x02043543.
  EXPECT_EQ(byName[0].arbId, 0x02043543u);
  EXPECT_EQ(byName[0].data, direct[0].data);
  // Sent once, not kept going.
  EXPECT_EQ(LoopbackTransport::Get().Engine().GetBus(name_, false)->GetPeriodicFrames().count(0x02043543), 0u);
}

TEST_F(ControlByName, EveryParameterNeedsAnEntryWithItsTag) {
  std::vector<ControlParam> params = DutyCycleParams(0.5);
  params.pop_back();  // no UseTimesync
  std::vector<SentFrame> sent;
  EXPECT_EQ(Call("DutyCycleOut", params, &sent), StatusCode::InvalidParamValue);
  EXPECT_TRUE(sent.empty());

  // UseTimesync with another tag does not count.
  params.push_back(Int("UseTimesync", 1));
  // The name is present again, but as a signed integer where a boolean is wanted, so the list is
  // as incomplete as before.
  EXPECT_EQ(Call("DutyCycleOut", params, &sent), StatusCode::InvalidParamValue);
  EXPECT_TRUE(sent.empty());

  // A Slot given unsigned is ignored.
  const std::vector<ControlParam> position = {
      Double("Position", 1),     Double("Velocity", 0),          Bool("EnableFOC", false),
      Double("FeedForward", 0),  Int("Slot", 1, ControlParamType::UnsignedInteger),
      Bool("OverrideBrakeDurNeutral", false), Bool("LimitForwardMotion", false), Bool("LimitReverseMotion", false),
      Bool("IgnoreHardwareLimits", false),    Bool("UseTimesync", false)};
  EXPECT_EQ(Call("PositionDutyCycle", position, &sent), StatusCode::InvalidParamValue);
  EXPECT_TRUE(sent.empty());

  EXPECT_EQ(Call("DutyCycleOut", {}, &sent), StatusCode::InvalidParamValue);
  // NeutralOut has one parameter, UseTimesync, and even that one has no default here.
  EXPECT_EQ(Call("NeutralOut", {}, &sent), StatusCode::InvalidParamValue);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ControlByName, TheLastEntryOfAParameterWinsAndOthersAreIgnored) {
  // Output 0.2 comes first, 0.5 later. The integer Output at the very end must not displace the
  // 0.5, so tag and name together decide which entry is the last.
  std::vector<ControlParam> params = DutyCycleParams(0.2);
  params.push_back(Double("Output", 0.5));
  params.push_back(Double("action", 7));  // the query's own keys
  params.push_back(Int("id", 3));
  params.push_back(Int("Output", 1));  // a known name with another tag
  std::vector<SentFrame> sent;
  ASSERT_EQ(Call("DutyCycleOut", params, &sent), StatusCode::OK);
  ASSERT_EQ(sent.size(), 1u);
  // 512 is 0x200: its low byte 00 fills byte 6 and its top digit 2 the low half of byte 7. The
  // mask drops the upper half, which is not part of the output.
  EXPECT_EQ(sent[0].data[6], 0x00);
  EXPECT_EQ(sent[0].data[7] & 0x0F, 0x02);  // 0.5 = 512 in bits 48-59
}

TEST_F(ControlByName, OnlyTheExactNamesOfSingleRequests) {
  std::vector<SentFrame> sent;
  // A change of case, a trailing space, a two-part control, Empty, an empty name and a mere
  // prefix. The parameters are complete, so the name alone causes the refusal.
  for (const char* name : {"dutycycleout", "DutyCycleOut ", "Diff_DutyCycleOut_Position", "Empty", "", "Duty"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(name, DutyCycleParams(0.5), &sent), StatusCode::NotImplemented);
    EXPECT_TRUE(sent.empty());
  }
  // A null bus or control name gives InvalidParamValue, unlike an unknown name, which gives
  // NotImplemented.
  EXPECT_EQ(RequestControlByName(nullptr, kDrakmor3, "DutyCycleOut", DutyCycleParams(0.5)),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(RequestControlByName(bus_, kDrakmor3, nullptr, DutyCycleParams(0.5)), StatusCode::InvalidParamValue);
  EXPECT_TRUE(wire_->Sent().empty());
}

TEST_F(ControlByName, FollowerAndMusicTone) {
  std::vector<SentFrame> sent;
  EXPECT_EQ(Call("Follower", {Int("MasterID", 5)}, &sent), StatusCode::InvalidParamValue);
  // An integer 1 does not stand in for the boolean true.
  EXPECT_EQ(Call("Follower", {Int("MasterID", 5), Int("OpposeMasterDirection", 1)}, &sent),
            StatusCode::InvalidParamValue);
  ASSERT_EQ(Call("Follower", {Int("MasterID", 5), Bool("OpposeMasterDirection", true)}, &sent), StatusCode::OK);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0x00, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // The export's own refusal comes back as it is.
  EXPECT_EQ(Call("Follower", {Int("MasterID", 63), Bool("OpposeMasterDirection", true)}, &sent),
            StatusCode::InvalidIDToFollow);
  EXPECT_TRUE(sent.empty());

  ASSERT_EQ(Call("MusicTone", {Double("AudioFrequency", 440.0)}, &sent), StatusCode::OK);
  ASSERT_EQ(sent.size(), 1u);
  // Index 57, as (208 + 57) << 6 = 0x4240.
  EXPECT_EQ(sent[0].arbId, 0x02044243u);
  // 440 is 0x01B8, sent low byte first.
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0xb8, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(NamedControls, TheThirtySevenSingleRequests) {
  const auto controls = NamedControls();
  // The 61 exports less the 24 two-part ones (12 primaries, each with position and velocity) leave
  // 37.
  ASSERT_EQ(controls.size(), 37u);
  // Names are gathered in a set, so a duplicate would make it smaller than the table. The
  // parameters of each control are checked in the same way.
  std::set<std::string> names;
  for (const auto& control : controls) {
    names.insert(control.name);
    EXPECT_EQ(std::string(control.name).find("Diff_"), std::string::npos);
    std::set<std::string> params;
    for (const auto& param : control.params) {
      params.insert(param.name);
      // No parameter in the table is unsigned, which is why an entry tagged so can't satisfy a
      // request such as the one for Slot above.
      EXPECT_NE(param.type, ControlParamType::UnsignedInteger) << control.name << " " << param.name;
    }
    EXPECT_EQ(params.size(), control.params.size()) << control.name;  // no name twice
  }
  EXPECT_EQ(names.size(), 37u);

  // One row by the table: names, order and tags.
  const auto torque = std::find_if(controls.begin(), controls.end(),
                                   [](const auto& c) { return std::string(c.name) == "TorqueCurrentFOC"; });
  // Stops here if the row is missing, since the lines below dereference the iterator.
  ASSERT_NE(torque, controls.end());
  // The order is that of the direct export's arguments after the frequency.
  const std::vector<std::pair<std::string, ControlParamType>> expected = {
      {"Output", ControlParamType::Double},
      {"MaxAbsDutyCycle", ControlParamType::Double},
      {"Deadband", ControlParamType::Double},
      {"OverrideCoastDurNeutral", ControlParamType::Boolean},
      {"LimitForwardMotion", ControlParamType::Boolean},
      {"LimitReverseMotion", ControlParamType::Boolean},
      {"IgnoreHardwareLimits", ControlParamType::Boolean},
      {"UseTimesync", ControlParamType::Boolean},
  };
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(torque->params.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(torque->params[k].name, expected[k].first);
    EXPECT_EQ(torque->params[k].type, expected[k].second);
  }
}

}  // namespace
