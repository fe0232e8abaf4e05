// The self-test elements at the wire (request and reply frames on a loopback
// bus), their decoding into device details and self-test rows, and the signal
// lists of the signal routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/selftest_elements.hpp"
#include "diagnostics/selftest_routes.hpp"
#include "diagnostics/signal_routes.hpp"
#include "protocol/spn_descriptor.hpp"
#include "signals/signal_texts.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/iso_device.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;
namespace signals = qorv::tarvane6::signals;
using diagnostics::SelfTestElement;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::ScriptedIsoDevice;

// Used as a range that holds nothing back, for the rows that test decoding and not the limits.
constexpr double kMax = std::numeric_limits<double>::max();

// Quellis (model code 1026) with temporary number 7, the addressing flag set:
// frames 304 and 305.
constexpr uint32_t kHash = 7 | (1026u | 0x10000u) << 6;
// The low six bits carry the device number 7. The reply identifier is the request's plus 0x40, one
// step in the bits above that number.
constexpr uint32_t kRequestId = 0x0204F907;
constexpr uint32_t kReplyId = 0x0204F947;

// Lays an element out as on the wire: two bytes of id, then four of value, low byte first. Id 829
// is 0x033D, so Element(829, 5) gives 3D 03 05 00 00 00, the bytes written out by hand in the
// cases below.
std::vector<uint8_t> Element(uint16_t id, uint32_t raw) {
  return {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(raw),
          static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw >> 16), static_cast<uint8_t>(raw >> 24)};
}

// Puts the 6-byte head of a valid block before the elements. The tail stands for bytes that do not
// fill another element: two elements and a 2-byte tail make 6 + 12 + 2 = 20 bytes.
std::vector<uint8_t> Block(std::initializer_list<std::vector<uint8_t>> elements, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> reply = {0x05, 0x07, 0x0D, 0x00, 0x00, 0x00};
  for (const auto& element : elements) reply.insert(reply.end(), element.begin(), element.end());
  reply.insert(reply.end(), tail.begin(), tail.end());
  return reply;
}

// The two replies with a wrong head carry a complete element behind it, so their count of 0 comes
// from the head and not from missing data. In the first case 14 bytes follow the head, which is
// two elements of 6 and a remainder of 2 that is ignored.
TEST(SelfTestElements, ABlockGivesItsWholeElementsAndAnyOtherReplyNone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    size_t count;
  };
  const Case cases[] = {
      {"two elements, 2 bytes left over", Block({Element(829, 5), Element(836, 100)}, {0x11, 0x22}), 2},
      {"the head alone", Block({}), 0},
      {"another format byte", {0x05, 0x07, 0x0C, 0, 0, 0, 0x3D, 0x03, 5, 0, 0, 0}, 0},
      {"another sub-function", {0x05, 0x02, 0x0D, 0, 0, 0, 0x3D, 0x03, 5, 0, 0, 0}, 0},
      {"shorter than 6 bytes", {0x05, 0x07, 0x0D, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<SelfTestElement> elements;
    diagnostics::ParseSelfTestElements(c.reply.data(), c.reply.size(), elements);
    EXPECT_EQ(elements.size(), c.count) << c.what;
  }
  // The list starts with one entry, so a parser that cleared it first would end with 2 entries
  // instead of 3.
  std::vector<SelfTestElement> elements = {{1, 2}};  // appended to
  // The four value bytes differ from each other, so a wrong byte order cannot go unnoticed.
  const auto reply = Block({Element(829, 5), Element(0xABCD, 0x89ABCDEF)}, {0x11, 0x22});
  diagnostics::ParseSelfTestElements(reply.data(), reply.size(), elements);
  ASSERT_EQ(elements.size(), 3u);
  // Packed fields: compared as copies.
  EXPECT_EQ(uint16_t{elements[1].signalId}, 829);
  // EXPECT_EQ takes its arguments by reference, which cannot bind to a packed field, so the braces
  // make a plain copy first.
  EXPECT_EQ(uint32_t{elements[1].value}, 5u);
  EXPECT_EQ(uint16_t{elements[2].signalId}, 0xABCD);
  EXPECT_EQ(uint32_t{elements[2].value}, 0x89ABCDEFu);
}

// The transport is one object shared by the whole process. It is reset before and after each test,
// so that frames and scripted devices of one test do not reach the next.
class SelfTestExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopbackTransport::Get().Reset();
    bus_ = LoopbackTransport::Get().Bus("bench");
  }
  void TearDown() override { LoopbackTransport::Get().Reset(); }
  std::shared_ptr<qorv::tarvane::loopback::LoopbackBus> bus_;
};

// Runs the whole exchange: GetSelfTest sends the request, the scripted device answers from its
// callback, and the parsed elements come back with a status. A reply that arrives but gives no
// elements is SelfTestIsEmpty, while silence is RxTimeout, so a caller can tell the two apart.
TEST_F(SelfTestExchange, TheRequestGoesOnFrame304AndTheBlockComesOnFrame305) {
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;  // empty: none
    StatusCode status;
    size_t count;
  };
  const Case cases[] = {
      {"a block of two elements", Block({Element(829, 5), Element(836, 100)}, {0x11, 0x22}), StatusCode::OK, 2},
      {"a block of another format", {0x05, 0x07, 0x0C, 0, 0, 0, 0x3D, 0x03, 5, 0, 0, 0}, StatusCode::SelfTestIsEmpty, 0},
      {"a negative reply", {0x7F, 0xC5, 0x11}, StatusCode::SelfTestIsEmpty, 0},
      {"no reply", {}, StatusCode::RxTimeout, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new device per case, so that the callback, which refers to this round's locals, does not
    // outlive them.
    ScriptedIsoDevice device(bus_, kRequestId, kReplyId);
    std::vector<std::vector<uint8_t>> requests;
    device.OnMessage([&](const ScriptedIsoDevice::Frame& request) {
      requests.push_back(request);
      if (!c.reply.empty()) device.Reply(c.reply);
    });
    // The sent list belongs to the bus and would otherwise still hold the frames of the previous
    // case, which would break the indexes used below.
    bus_->ClearSent();
    std::vector<SelfTestElement> elements;
    // The silent case has to wait its timeout out, so it gets a short one. The others return when
    // the reply is in, and their 5 seconds are only a margin for slow machines.
    EXPECT_EQ(diagnostics::SelfTestContainer::GetSelfTest(&elements, c.reply.empty() ? 0.2 : 5.0, kHash, "bench", true),
              c.status);
    EXPECT_EQ(elements.size(), c.count);
    const auto sent = bus_->Sent();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].arbId, kRequestId);
    // A single frame: 0x02 is the payload length, C5 07 the request, and AA fills the frame up to
    // 8 bytes.
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0x02, 0xC5, 0x07, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    if (c.count == 2) {
      // The 20-byte block took a first frame: the flow control asks for a 1 ms separation.
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1].arbId, kRequestId);
      // 0x30 is clear to send, and the block size of zero lets the device send the remaining
      // frames without waiting for another flow control.
      EXPECT_EQ(sent[1].data, (std::vector<uint8_t>{0x30, 0x00, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    }
  }
}

// The hash is the same as before; only the last argument changes. The device listens on the other
// pair of identifiers alone, so getting its element shows that both directions moved.
TEST_F(SelfTestExchange, WithoutTheSelectorTheFrames302And303AreUsed) {
  ScriptedIsoDevice device(bus_, 0x0204FC07, 0x0204FC47);
  device.OnMessage([&](const ScriptedIsoDevice::Frame&) { device.Reply(Block({Element(829, 1)})); });
  std::vector<SelfTestElement> elements;
  EXPECT_EQ(diagnostics::SelfTestContainer::GetSelfTest(&elements, 5.0, kHash, "bench", false), StatusCode::OK);
  EXPECT_EQ(elements.size(), 1u);
  // A missing output list is refused as a bad parameter.
  EXPECT_EQ(diagnostics::SelfTestContainer::GetSelfTest(nullptr, 5.0, kHash, "bench", false),
            StatusCode::InvalidParamValue);
}

nlohmann::json Details(std::vector<SelfTestElement> elements, uint32_t networkType = signals::kNetworkFD) {
  return diagnostics::DeviceDetails(elements, networkType);
}

// Formats through the descriptor of signal 832 instead of fixed texts, so the tests do not depend
// on the wording of the colour names. The same formatter serves as the expectation for 833 to 835.
std::string Led1OnColour(double value) {
  SignalResult holder{};
  signals::SpnFormatter formatter = nullptr;
  signals::DescribeSpnById(832, signals::kNetworkFD, &holder, &formatter);
  return formatter(value);
}

// The value is in seconds, after scaling. The formatter of 836 also serves for the other three
// times.
std::string TimeText(double value) {
  SignalResult holder{};
  signals::SpnFormatter formatter = nullptr;
  signals::DescribeSpnById(836, signals::kNetworkFD, &holder, &formatter);
  return formatter(value);
}

TEST(DeviceDetails, TheLedAndLockElementsBecomeDetails) {
  EXPECT_EQ(Details({{829, 5}}).dump(), R"({"Zrc Lock":true})");
  EXPECT_EQ(Details({{829, 0}, {900, 1}}).dump(), R"({"Zrc Lock":false})");
  // No usable element gives a null value and not an empty object.
  EXPECT_TRUE(Details({}).is_null());
  // 828 and 840 lie just outside the ids that are used, so they check the edges of the selection.
  EXPECT_TRUE(Details({{900, 1}, {828, 1}, {840, 1}}).is_null());

  // Nine elements but eight names, since 832 comes twice and its second value replaces the first.
  const nlohmann::json all = Details({{832, 1}, {833, 2}, {834, 3}, {835, 4}, {836, 100}, {837, 0}, {838, 255}, {839, 1},
                                      {832, 5}});  // the later 832 wins
  EXPECT_EQ(all.size(), 8u);
  EXPECT_EQ(all["LED1 On Color"], Led1OnColour(5));
  EXPECT_EQ(all["LED1 Off Color"], Led1OnColour(2));
  EXPECT_EQ(all["LED2 On Color"], Led1OnColour(3));
  EXPECT_EQ(all["LED2 Off Color"], Led1OnColour(4));
  // The raw time counts steps of 0.016 s: 100 x 0.016 = 1.6.
  EXPECT_EQ(all["LED1 On Time"], TimeText(1.6));
  EXPECT_EQ(all["LED1 Off Time"], TimeText(0));
  EXPECT_EQ(all["LED2 On Time"], TimeText(255 * 0.016));
  // Without this the check that the later 832 wins would prove nothing, as both colours could have
  // the same text.
  EXPECT_NE(Led1OnColour(5), Led1OnColour(1));
  // The same scale on a classic bus; a bus of neither kind leaves the raw value unscaled.
  EXPECT_EQ(Details({{836, 100}}, signals::kNetworkClassic)["LED1 On Time"], TimeText(1.6));
  EXPECT_EQ(Details({{836, 100}}, 0)["LED1 On Time"], TimeText(100));
}

// The raw bits are turned into a number by kind, then scaled, then offset, and the result is held
// between minimum and maximum. The bit count matters for the integer and packed kinds; the first
// two rows pass 0 and still use all 32 bits. In the 31-bit row, 0x9FE00000 moved up by one bit
// loses its top bit and becomes 0x3FC00000, which is 1.5, and times 2 gives 3.
TEST(SelfTestRows, EachKindIsDecodedScaledAndHeld) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint32_t raw;
    uint32_t kind;
    uint16_t bits;
    double scale, offset, minimum, maximum;
    double value;
  };
  const Case cases[] = {
      {0x3FC00000, 0, 0, 1, 0, -kMax, kMax, 1.5},        // a number: the raw bits as a float
      {0xFFFFFFFF, 1, 0, 1, 0, -kMax, kMax, -1},         // enumerated: signed 32 bits
      {0x00000FFF, 2, 12, 0.5, 1, -kMax, kMax, 0.5},     // signed 12 bits: -1 x 0.5 + 1
      {0xFFFFF800, 2, 12, 1, 0, -kMax, kMax, -2048},     // only the field's bits count
      {0xFFFFFFFF, 3, 8, 0.016, 0, 0, 4.08, 4.08},       // unsigned 8 bits, 255 x 0.016
      {0x9FE00000, 4, 31, 2, 0, -inf, inf, 3},        // the top 31 bits of the float 1.5, times 2
      {0x00000002, 5, 1, 1, 0, 0, 1, 0},                 // one bit: bit 0
      {0x00000003, 5, 1, 1, 0, 0, 1, 1},
      {0x12345678, 9, 8, 1, 0, -kMax, kMax, 0},          // another kind
      {0x000000FF, 3, 8, 1, 0, 10, 20, 20},              // held to the maximum
      {0x00000001, 3, 8, 1, 0, 10, 20, 10},              // and to the minimum
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(diagnostics::DecodeSelfTestValue(c.raw, c.kind, c.bits, c.scale, c.offset, c.minimum, c.maximum),
                     c.value)
        << std::hex << c.raw << " kind " << c.kind;
  }
}

TEST(SelfTestRows, KnownSignalsGetARowAndUnknownOnesAreSkipped) {
  // 822 is enumerated (kind 1) with an integer formatter; 65000 is in no table.
  nlohmann::json rows = nlohmann::json::object();
  // An existing row, to show that the call adds to the object and does not replace it.
  rows["Device Name"] = "kept";
  EXPECT_EQ(diagnostics::AddSelfTestRows({{822, 0xFFFFFFFF}, {65000, 1}, {836, 100}, {836, 50}}, signals::kNetworkFD,
                                         rows),
            StatusCode::OK);
  // The row put in before, 822 and 836. The repeated 836 shares one row, and 65000 is skipped
  // without turning the status into an error.
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows["Device Name"], "kept");
  // Values are stored as text, also for numbers. All bits set reads as -1 because an enumerated
  // value is signed.
  EXPECT_EQ(rows["822"].dump(), R"({"Units":"","Value":"-1"})");
  EXPECT_FALSE(rows.contains("65000"));
  EXPECT_EQ(rows["836"]["Units"], "s");
  // The later of the two elements counts: 50 x 0.016 = 0.8.
  EXPECT_EQ(rows["836"]["Value"], TimeText(0.8));
}

TEST(SignalLists, TheCommonSignalsOfEachKind) {
  nlohmann::json reply;
  EXPECT_EQ(diagnostics::GetCommonSignalsRoute(reply), 0);
  const nlohmann::json& lists = reply["Signals"];
  std::set<std::string> kinds;
  for (const auto& [kind, list] : lists.items()) kinds.insert(kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"Auklin 2", "Drakmor", "Encorix", "Lumetra", "Pinnix", "Quellis"}));
  // In the alphabetical order of the set above, so 15 belongs to Auklin 2 and 19 to Quellis. A new
  // kind must be put in at its sorted place in both.
  const size_t sizes[] = {15, 23, 2, 2, 8, 19};
  size_t i = 0;
  for (const std::string& kind : kinds) EXPECT_EQ(lists[kind].size(), sizes[i++]) << kind;
  EXPECT_EQ(lists["Drakmor"][0]["Id"], 2032);
  EXPECT_EQ(lists["Drakmor"][0]["Name"], "Output");
  EXPECT_EQ(lists["Encorix"][0]["Name"], "Position");
  EXPECT_EQ(lists["Encorix"][1]["Name"], "Velocity");
  // Position has the higher id and still comes first, so the list keeps an order of its own and is
  // not sorted by id.
  EXPECT_EQ(lists["Encorix"][0]["Id"], 2208);
  EXPECT_EQ(lists["Encorix"][1]["Id"], 2206);
  for (const auto& entry : lists["Quellis"]) {
    EXPECT_EQ(entry["Name"].get<std::string>().find("TorqueCurrent"), std::string::npos);
  }
  for (const auto& [kind, list] : lists.items()) {
    for (const auto& entry : list) {
      const auto id = entry["Id"].get<uint32_t>();
      // Units and summary must agree with the signal tables, so a changed text there needs no
      // change here.
      EXPECT_EQ(entry["Units"], signals::GetSpnUnits(id)) << id;
      EXPECT_EQ(entry["Summary"], signals::GetSpnSummary(id)) << id;
    }
  }
}

// Covers the route's reply first and then the ranges behind it.
TEST(SignalLists, ThePlottableSignalsOfEachModel) {
  struct Case {
    const char* model;
    size_t count;
  };
  for (const Case& c : {Case{"Drakmor vers. C", 128}, Case{"Encorix", 22}, Case{"Auklin 2", 65},
                        Case{"Quellis", 145}, Case{"Lumetra", 25}, Case{"Pinnix", 30}, Case{"Skarn EV", 0}}) {
    // Only the model text is filled in, so the lists are chosen by it alone.
    diagnostics::QorvDeviceInterface::DeviceDescriptor device;
    std::snprintf(device.model, sizeof device.model, "%s", c.model);
    nlohmann::json reply;
    EXPECT_EQ(diagnostics::GetSignalsRoute(device, reply), 0);
    // A model without signals must still give an empty array, which a client can loop over, and
    // not null.
    ASSERT_TRUE(reply["Signals"].is_array()) << c.model;
    EXPECT_EQ(reply["Signals"].size(), c.count) << c.model;
    // A set drops repeats, so its size falls below the count if two ranges yield the same id.
    std::set<uint32_t> ids;
    for (const auto& entry : reply["Signals"]) {
      const auto id = entry["Id"].get<uint32_t>();
      ids.insert(id);
      EXPECT_EQ(entry["Name"], signals::GetSpnName(id));
    }
    EXPECT_EQ(ids.size(), c.count) << c.model << ": an id twice";
  }
  // The Quellis has the Drakmor's signals and 2056-2057, 2849, 2885-2888 and five pairs from 10103.
  const auto ids = [](int32_t model) {
    // Expands the ranges of a model into single ids. Each range must start above the end of the
    // one before, which rules out overlaps as well as disorder.
    std::set<uint32_t> all;
    uint32_t previous = 0;
    for (const auto& range : diagnostics::PlottableSignals(model)) {
      EXPECT_LE(range.first, range.last);
      EXPECT_GT(range.first, previous) << "ranges out of order";
      previous = range.last;
      for (uint32_t id = range.first; id <= range.last; ++id) all.insert(id);
    }
    return all;
  };
  const std::set<uint32_t> drakmor = ids(2);
  const std::set<uint32_t> quellis = ids(1026);
  std::set<uint32_t> extra;
  std::set_difference(quellis.begin(), quellis.end(), drakmor.begin(), drakmor.end(), std::inserter(extra, extra.end()));
  // The difference alone would not show a Drakmor signal that the Quellis lacks, so the inclusion
  // is checked separately.
  EXPECT_TRUE(std::includes(quellis.begin(), quellis.end(), drakmor.begin(), drakmor.end()));
  // These 17 ids account for the two counts above: 128 + 17 = 145.
  EXPECT_EQ(extra, (std::set<uint32_t>{2056, 2057, 2849, 2885, 2886, 2887, 2888, 10103, 10104, 10106, 10107, 10109,
                                       10110, 10112, 10113, 10115, 10116}));
}

TEST(SelfTestRoutes, TheBusSentenceOfABusWithoutAdapter) {
  EXPECT_EQ(diagnostics::CanBusInfoText("bench"), "This device is on a non-Nexivo CAN Bus");
}

}  // namespace
