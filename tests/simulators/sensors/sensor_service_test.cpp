// The sensors' service channels at the wire, one executable for the four
// plug-ins: each plug-in library is loaded as the simulation build loads it
// and driven through its one export (frames in through FrameToDevice, 1 ms
// passes through StepDevice, frames out through the recording host table).
// Every test gets a device of its own number (a plug-in never forgets a
// device), so the plug-ins' flash files live in one directory for the run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "simulators/host/sim_interface.hpp"
#include "tests/simulators/host/host_recorder.hpp"
#include "tests/simulators/host/iso_tester.hpp"
#include "tests/support/loaded_library.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using platform::_SimApiInterface_t;
using platform::SimInitLibraryFn;

struct SensorCase {
  const char* label;
  const char* path;
  const char* exportName;
  uint32_t type;  // the device type in bits 24-28
  const char* deviceName;
  uint32_t settingsPage;
  size_t configIds;  // in the config readout, 822 and 823 among them
  size_t signalIds;  // in the signal readout, 830 among them
  // The settings record: its payload length (the record is 6 bytes longer)
  // and where its two text buffers start.
  uint16_t settingsPayload;
  size_t textAt[2];
};

const SensorCase kSensors[] = {
    {"Pinnix", TARVANE_SIM_PINNIX, "SIMULATION_ZEL_Pinnix_InitLibrary", 0x0B, "Pinnix", 0x29800, 14, 46, 280,
     {26, 156}},
    {"Lumetra", TARVANE_SIM_LUMETRA, "SIMULATION_ZEL_Lumetra_InitLibrary", 0x0A, "Lumetra", 0x13800, 11, 39, 280,
     {26, 156}},
    {"Encorix", TARVANE_SIM_ENCORIX, "SIMULATION_ZEL_Encorix_InitLibrary", 0x05, "Encorix vers. H", 0x13800, 5, 34,
     280, {26, 156}},
    {"Auklin2", TARVANE_SIM_AUKLIN2, "SIMULATION_ZEL_Auklin2_InitLibrary", 0x15, "Auklin 2", 0x29800, 13, 72, 594,
     {76, 206}},
};

// One loaded plug-in: its api table and the next free device number.
struct LoadedPlugin {
  std::unique_ptr<qorv::tarvane::testing::LoadedLibrary> library;
  _SimApiInterface_t api{};
  int nextNumber = 1;
};

LoadedPlugin* Load(const SensorCase& sensor) {
  static std::map<std::string, LoadedPlugin> loaded;
  LoadedPlugin& plugin = loaded[sensor.label];
  if (plugin.library == nullptr) {
    plugin.library = std::make_unique<qorv::tarvane::testing::LoadedLibrary>(sensor.path);
    if (!plugin.library->Loaded()) return nullptr;
    auto* init = plugin.library->Get<std::remove_pointer_t<SimInitLibraryFn>>(sensor.exportName);
    if (init == nullptr || init(HostRecorder::Table(), plugin.api) != 0) return nullptr;
  }
  return plugin.api.CreateDevice != nullptr ? &plugin : nullptr;
}

// The plug-ins' flash files: one fresh directory for the whole run.
class FlashDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvane-sensor-service-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};
[[maybe_unused]] ::testing::Environment* const kFlashDirectory =
    ::testing::AddGlobalTestEnvironment(new FlashDirectory);

// The records of a config record block that starts at `from` (after its 4-byte header).
std::map<uint16_t, uint32_t> Records(const Bytes& reply, size_t from) {
  std::map<uint16_t, uint32_t> records;
  for (size_t at = from + 4; at + 6 <= reply.size(); at += 6) {
    const auto id = static_cast<uint16_t>(reply[at] | reply[at + 1] << 8);
    records[id] = uint32_t{reply[at + 2]} | uint32_t{reply[at + 3]} << 8 | uint32_t{reply[at + 4]} << 16 |
                  uint32_t{reply[at + 5]} << 24;
  }
  return records;
}

// A config record block of records (little-endian).
Bytes Block(std::initializer_list<std::pair<uint16_t, uint32_t>> records, uint8_t format = 13) {
  Bytes block = {format, 0, 0, 0};
  for (const auto& [id, value] : records) {
    block.push_back(static_cast<uint8_t>(id));
    block.push_back(static_cast<uint8_t>(id >> 8));
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return block;
}

class SensorService : public ::testing::TestWithParam<SensorCase> {
 protected:
  void SetUp() override {
    plugin_ = Load(GetParam());
    ASSERT_NE(plugin_, nullptr) << GetParam().path;
    HostRecorder::Instance().Reset();
    ASSERT_NO_FATAL_FAILURE(Fresh());
  }

  // A new device of the next free number becomes the one under test.
  void Fresh() {
    n_ = static_cast<uint32_t>(plugin_->nextNumber++);
    ASSERT_LT(n_, 63u) << "more devices than device numbers";
    ASSERT_EQ(Api().CreateDevice(static_cast<int>(n_), &handle_), 0);
    const uint64_t boot[2] = {n_, 0};
    ASSERT_EQ(Api().InitDevice(handle_, boot), 0);
    // A healthy supply for the sensors that monitor theirs (the others do
    // not take the input), so that no undervoltage shows in the fault words.
    constexpr std::string_view kSupply = "SupplyVoltage";
    const platform::SimTextView supply = {kSupply.data(), kSupply.size()};
    static_cast<void>(Api().SetPhysicsInput(handle_, &supply, 12.0));
    tester_.Clear();
  }

  const _SimApiInterface_t& Api() const { return plugin_->api; }
  uint32_t Type() const { return GetParam().type << 24; }
  // Channel 1 (full ids) and channel 0 (low 16 bits) of the device under test.
  uint32_t Request1() const { return Type() | 0x047C00 | n_; }
  uint32_t Reply1() const { return Type() | 0x047C40 | n_; }
  uint32_t Broadcast1() const { return Type() | 0x047C3F; }
  uint32_t Request0() const { return Type() | 0x04FC00 | n_; }
  uint32_t Reply0() const { return Type() | 0x04FC40 | n_; }
  uint32_t ClaimId(uint32_t frame, uint32_t number) const { return Type() | 0x040000 | frame | number; }

  Bytes Exchange(const Bytes& request) { return tester_.Exchange(request, Request1(), Reply1()); }
  // The signal readout (command 7) as id -> value.
  std::map<uint16_t, uint32_t> Signals() { return Records(Exchange({0xC5, 0x07}), 2); }
  std::map<uint16_t, uint32_t> Configs() { return Records(Exchange({0xC3}), 1); }

  // Passes until a frame on `id` is recorded: the number of passes (0: none within `limit`).
  int PassesUntil(uint32_t id, int limit) {
    for (int pass = 1; pass <= limit; ++pass) {
      tester_.Step();
      if (!tester_.SentOn(id).empty()) return pass;
    }
    return 0;
  }

  LoadedPlugin* plugin_ = nullptr;
  uint32_t n_ = 0;
  uint64_t handle_ = 0;
  IsoTester tester_{{
      .deliver =
          [this](uint32_t arbId, const Bytes& data) {
            EXPECT_EQ(Api().FrameToDevice(static_cast<int>(arbId), static_cast<int>(data.size()), data.data(),
                                          static_cast<int>(n_)),
                      0);
          },
      .step = [this] { ASSERT_EQ(Api().StepDevice(handle_, 1), 0); },
      .sent =
          [] {
            std::vector<WireFrame> frames;
            for (const SentFrame& frame : HostRecorder::Instance().sent) frames.push_back({frame.arbId, frame.data});
            return frames;
          },
      .clear = [] { HostRecorder::Instance().sent.clear(); },
  }};
};

// The Encorix lists its own ids first in both readouts, shows its magnet
// health on its LED (100 ms on after the start) and sets its undervoltage
// fault without a supply voltage.
bool IsEncorix(const SensorCase& sensor) { return sensor.type == 0x05; }

std::string Label(const ::testing::TestParamInfo<SensorCase>& info) { return info.param.label; }
INSTANTIATE_TEST_SUITE_P(Sensors, SensorService, ::testing::ValuesIn(kSensors), Label);

TEST_P(SensorService, AnswersTheIdentityOnBothChannels) {
  Bytes expected = {0xF0, 25, 1, 0x00, 0x01, static_cast<uint8_t>(n_), 0, 0, 0, 0, 0, 0, 0,
                    0x01, 0x01, 0xE5, 0x07, 0x01, 0x02, 0x14, 4, 0, 0, 0, 0};
  expected.resize(98, 0);
  const std::string name = GetParam().deviceName;
  std::copy(name.begin(), name.end(), expected.begin() + 33);
  const std::string maker = "Qorvi Electronics";
  std::copy(maker.begin(), maker.end(), expected.begin() + 65);
  expected[97] = 0x0D;

  // The first frame, then nothing until the tester's flow control.
  tester_.Deliver(Request1(), Padded({0x01, 0xB0}));
  const std::vector<Bytes> first = tester_.StepUntil(Reply1(), 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (Bytes{0x10, 0x62, 0xF0, 0x19, 0x01, 0x00, 0x01, static_cast<uint8_t>(n_)}));
  tester_.Step(20);
  EXPECT_EQ(tester_.SentOn(Reply1()).size(), 1u);
  tester_.Clear();
  tester_.Deliver(Request1(), Padded({0x30, 0x00, 0x00}));
  tester_.Step(30);
  const std::vector<Bytes> frames = tester_.SentOn(Reply1());
  ASSERT_EQ(frames.size(), 14u);
  Bytes payload(first[0].begin() + 2, first[0].end());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i][0], 0x21 + i);
    payload.insert(payload.end(), frames[i].begin() + 1, frames[i].end());
  }
  EXPECT_EQ(frames.back(), Padded({0x2E, 0x0D}));
  payload.resize(98);
  EXPECT_EQ(payload, expected);

  // Channel 0 compares the low 16 bits: the device type may be 0 there.
  EXPECT_EQ(tester_.Exchange({0xB0}, Request0(), Reply0()), expected);
  EXPECT_EQ(tester_.Exchange({0xB0}, 0x0004FC00 | n_, Reply0()), expected);
  // Another device's number, or another device type, is not for it.
  tester_.Deliver(Type() | 0x047C00 | (n_ + 1), IsoTester::SingleFrame({0xB0}));
  tester_.Deliver(((GetParam().type ^ 1) << 24) | 0x047C00 | n_, IsoTester::SingleFrame({0xB0}));
  tester_.Step(10);
  EXPECT_TRUE(tester_.SentOn(Reply1()).empty());
}

// A request is served in the pass that takes it; the first frame of its
// reply, a single frame or the first of a longer reply, is built at the
// channel's next transmit step and reaches the bus in the next pass.
TEST_P(SensorService, AReplyReachesTheBusOnePassAfterItsRequest) {
  struct Case {
    Bytes request;
    Bytes firstFrame;
  };
  const Case cases[] = {
      {{0xB8}, Padded({0x01, 0xF8})},
      {{0xBB}, Padded({0x06, 0xFB, 0x01, 0xE3, 0x5A, 0x05, 0x00})},
      {{0xFF}, Padded({0x03, 0x7F, 0xFF, 0x11})},
      {{0xB0}, {0x10, 0x62, 0xF0, 0x19, 0x01, 0x00, 0x01, static_cast<uint8_t>(n_)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request[0]);
    tester_.Clear();
    tester_.Deliver(Request1(), IsoTester::SingleFrame(c.request));
    EXPECT_EQ(PassesUntil(Reply1(), 5), 2);
    EXPECT_EQ(tester_.SentOn(Reply1()), std::vector<Bytes>{c.firstFrame});
    tester_.Step(150);  // a long reply's wait for flow control ends
  }
}

TEST_P(SensorService, ReceivesOnlyWhatFitsAndInSequence) {
  // 570 bytes fit the receive buffer, 571 do not.
  tester_.Deliver(Request1(), IsoTester::FirstFrame(Bytes(6, 0xC4), 571));
  tester_.Step(10);
  EXPECT_TRUE(tester_.SentOn(Reply1()).empty());
  tester_.Deliver(Request1(), IsoTester::FirstFrame(Bytes(6, 0xC4), 570));
  tester_.Step(2);
  EXPECT_EQ(tester_.SentOn(Reply1()), std::vector<Bytes>{Padded({0x30, 0x00, 0x00})});
  tester_.Step(500);  // that reception times out

  // A 17-byte config apply: a first frame and two consecutive frames.
  const Bytes apply = Concat({0xC4}, Block({{822, 7}, {823, 9}}));
  const std::vector<Bytes> consecutive = IsoTester::ConsecutiveFrames(apply);
  ASSERT_EQ(consecutive.size(), 2u);
  const auto sendFirst = [&] {
    tester_.Clear();
    tester_.Deliver(Request1(), IsoTester::FirstFrame(apply));
    ASSERT_EQ(tester_.StepUntil(Reply1(), 1).size(), 1u);
    tester_.Clear();
  };

  // Out of sequence: the reception ends; its frames that follow are ignored.
  sendFirst();
  tester_.Deliver(Request1(), consecutive[1]);
  tester_.Deliver(Request1(), consecutive[0]);
  tester_.Deliver(Request1(), consecutive[1]);
  tester_.Step(20);
  EXPECT_TRUE(tester_.SentOn(Reply1()).empty());

  // The next consecutive frame 499 passes later still counts, 500 passes later not.
  for (const int gap : {500, 499}) {
    SCOPED_TRACE(gap);
    sendFirst();
    tester_.Deliver(Request1(), consecutive[0]);
    tester_.Step(gap);
    tester_.Deliver(Request1(), consecutive[1]);
    const std::vector<Bytes> reply = tester_.StepUntil(Reply1(), 1, 5);
    EXPECT_EQ(reply.size(), gap == 499 ? 1u : 0u);
  }
  tester_.Step(150);  // the reply's first frame waits for a flow control in vain
  tester_.Clear();
  const std::map<uint16_t, uint32_t> configs = Configs();
  EXPECT_EQ(configs.at(822), 7u);
  EXPECT_EQ(configs.at(823), 9u);
}

TEST_P(SensorService, AnswersAnApplyAsLongAsItsRequestUpToTheTransmitBuffer) {
  // A 570-byte apply: the 570-byte transmit buffer of channel 1 holds a reply
  // of 570 bytes, the 1040-byte one of channel 0 one of 571.
  const Bytes apply = Concat({0xC4}, Concat(Block({{822, 3}}), Bytes(570 - 11, 0)));
  ASSERT_EQ(apply.size(), 570u);
  for (const auto& [request, reply, length] :
       {std::tuple{Request1(), Reply1(), size_t{570}}, std::tuple{Request0(), Reply0(), size_t{571}}}) {
    SCOPED_TRACE(length);
    Bytes expected(length, 0);
    expected[0] = 0x04;
    EXPECT_EQ(tester_.Exchange(apply, request, reply), expected);
  }
}

TEST_P(SensorService, SendsTheReplyAsTheTestersFlowControlAsks) {
  // The first frame waits at most 100 ms for the flow control: the frame
  // reaches the bus one pass after it was built, so 97 passes after it is on
  // the bus the wait still holds and 98 passes after it is over.
  for (const int wait : {98, 97}) {
    SCOPED_TRACE(wait);
    tester_.Clear();
    tester_.Deliver(Request1(), IsoTester::SingleFrame({0xB0}));
    ASSERT_EQ(tester_.StepUntil(Reply1(), 1).size(), 1u);
    tester_.Step(wait);
    tester_.Clear();
    tester_.Deliver(Request1(), Padded({0x30, 0x00, 0x00}));
    tester_.Step(20);
    EXPECT_EQ(tester_.SentOn(Reply1()).size(), wait == 97 ? 14u : 0u);
  }

  // Separation byte 5: 5 ms between consecutive frames; 0xF3: 1 ms.
  for (const auto& [separation, gap] : {std::pair{0x05, 5}, std::pair{0xF3, 1}}) {
    SCOPED_TRACE(separation);
    tester_.Clear();
    tester_.Deliver(Request1(), IsoTester::SingleFrame({0xB0}));
    ASSERT_EQ(tester_.StepUntil(Reply1(), 1).size(), 1u);
    tester_.Clear();
    tester_.Deliver(Request1(), Padded({0x30, 0x00, static_cast<uint8_t>(separation)}));
    std::vector<int> passes;
    for (int pass = 1; pass <= 120 && passes.size() < 14; ++pass) {
      const size_t before = tester_.SentOn(Reply1()).size();
      tester_.Step();
      if (tester_.SentOn(Reply1()).size() > before) passes.push_back(pass);
      EXPECT_LE(tester_.SentOn(Reply1()).size(), before + 1) << "pass " << pass;
    }
    ASSERT_EQ(passes.size(), 14u);
    for (size_t i = 1; i < passes.size(); ++i) EXPECT_EQ(passes[i] - passes[i - 1], gap) << i;
  }

  // A request that completes while a reply is under way gets none; the reply
  // goes on unchanged.
  tester_.Clear();
  tester_.Deliver(Request1(), IsoTester::SingleFrame({0xB0}));
  ASSERT_EQ(tester_.StepUntil(Reply1(), 1).size(), 1u);
  tester_.Deliver(Request1(), IsoTester::SingleFrame({0xBB}));
  tester_.Step(5);
  EXPECT_EQ(tester_.SentOn(Reply1()).size(), 1u);
  tester_.Deliver(Request1(), Padded({0x30, 0x00, 0x00}));
  tester_.Step(20);
  const std::vector<Bytes> frames = tester_.SentOn(Reply1());
  ASSERT_EQ(frames.size(), 15u);
  EXPECT_EQ(frames[1], Padded({0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(frames.back(), Padded({0x2E, 0x0D}));
}

TEST_P(SensorService, AnswersItsServicesAndRefusesMalformedRequests) {
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {{0x11}, {0x51}},
      {{0xBB}, {0xFB, 0x01, 0xE3, 0x5A, 0x05, 0x00}},
      {{0xB5}, {0xF5, 0x01}},
      {{0xB8}, {0xF8}},
      {{0xB9}, {0xF9}},
      {{0xBC}, {0xFC}},
      {{0x22}, {0x7F, 0x22, 0x11}},
      {{0xBD}, {0x7F, 0xBD, 0x0A}},
      {{0xBD, 0x04, 0x00, 0x00}, {0x7F, 0xBD, 0x11}},
      {{0xBD, 0x03, 0x05}, {0x7F, 0xBD, 0x05}},
      {{0xBD, 0x03, 0x40, 0x05}, {0x7F, 0xBD, 0x01}},
      {{0xC5}, {0x7F, 0xC5, 0xF6}},
      {{0xC5, 0x05}, {0x7F, 0xC5, 0x03}},
      {{0xC5, 0x08}, {0x7F, 0xC5, 0x03}},
      {{0xC7, 0x00, 0x01}, {0x7F, 0xC7, 0xF6}},
      {{0xC9}, {0x7F, 0xC9, 0xF6}},
      {{0xC4, 0x0C, 0x00, 0x00, 0x00, 0x36, 0x03}, {0x7F, 0xC4, 0xEF}},
      {{0xC4}, {0x7F, 0xC4, 0xEF}},
  };
  for (const Case& c : cases) {
    tester_.Deliver(Request1(), IsoTester::SingleFrame(c.request));
    const std::vector<Bytes> sent = tester_.StepUntil(Reply1(), 1, 5);
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(c.request);
    EXPECT_EQ(sent[0], IsoTester::SingleFrame(c.reply)) << ::testing::PrintToString(c.request);
    tester_.Clear();
  }
}

TEST_P(SensorService, BlinksForTheSecondsAsked) {
  // LED 1's on time in 16-ms units: 1 (25 ms) while blinking, 12 (200 ms)
  // after; the Lumetra's distance LED shows 61 ms (3) at distance 0, the
  // Encorix's health LED 100 ms (6), and the Auklin2 18 (300 ms, no robot
  // frames) once its 1000-pass start-up is over.
  const bool auklin2 = std::string_view(GetParam().label) == "Auklin2";
  const uint32_t normal = auklin2                                          ? 18u
                          : IsEncorix(GetParam())                          ? 6u
                          : std::string_view(GetParam().label) == "Lumetra" ? 3u
                                                                            : 12u;
  tester_.Step(auklin2 ? 1000 : 200);
  EXPECT_EQ(Signals().at(836), normal);
  EXPECT_EQ(Exchange({0xBD, 0x03, 0x05, 0x10}), Bytes{0xFD});
  const std::map<uint16_t, uint32_t> blinking = Signals();
  EXPECT_EQ(blinking.at(836), 1u);
  EXPECT_EQ(blinking.at(837), 6u);
  EXPECT_EQ(blinking.at(832), 3u);  // orange
  tester_.Step(15900);
  EXPECT_EQ(Signals().at(836), 1u);
  tester_.Step(100);
  EXPECT_EQ(Signals().at(836), normal);
}

TEST_P(SensorService, ReadsAndAppliesConfigRecords) {
  // The readout, as service 0xC3 and as command 2: the custom parameters
  // first, then the device's own ids.
  // The Auklin2 lists its custom parameters under their ids 967 and 968 first,
  // and 829 first in its signal readout.
  const bool auklin2 = std::string(GetParam().label) == "Auklin2";
  const uint8_t firstConfig = auklin2 ? 0xC7 : 0x36;
  const Bytes head = {0x0D, 0x00, 0x00, 0x00, firstConfig, 0x03, 0, 0, 0, 0, uint8_t(firstConfig + 1), 0x03, 0, 0, 0, 0};
  const Bytes readout = Exchange({0xC3});
  ASSERT_EQ(readout.size(), 1 + 4 + 6 * GetParam().configIds);
  if (IsEncorix(GetParam())) {
    EXPECT_EQ(Bytes(readout.begin(), readout.begin() + 7), (Bytes{0x03, 0x0D, 0, 0, 0, 0x3B, 0x03}));
  } else {
    EXPECT_EQ(Bytes(readout.begin(), readout.begin() + 17), Concat({0x03}, head));
  }
  EXPECT_EQ(Exchange({0xC5, 0x02}), Concat({0x05, 0x02}, Bytes(readout.begin() + 1, readout.end())));
  const auto custom = [this] {
    const std::map<uint16_t, uint32_t> configs = Configs();
    return std::pair{configs.at(822), configs.at(823)};
  };

  // An apply answers 0x04 and zeros, as long as the request.
  const Bytes apply = Concat({0xC4}, Block({{822, 7}, {823, 9}, {4000, 1}}));
  Bytes success(apply.size() + 1, 0);
  success[0] = 0x04;
  EXPECT_EQ(Exchange(apply), success);
  EXPECT_EQ(custom(), (std::pair<uint32_t, uint32_t>{7, 9}));
  EXPECT_EQ(Configs().count(4000), 0u);
  // Left-over bytes after the whole records are not applied.
  EXPECT_EQ(Exchange(Concat(Concat({0xC4}, Block({{822, 8}})), {0x37, 0x03, 1})).front(), 0x04);
  EXPECT_EQ(custom(), (std::pair<uint32_t, uint32_t>{8, 9}));

  // Sub-command 3 runs the factory default first, sub-command 6 does not.
  EXPECT_EQ(Exchange(Concat({0xC5, 0x03}, Block({{822, 5}}))), (Bytes{0x05, 0x03}));
  EXPECT_EQ(custom(), (std::pair<uint32_t, uint32_t>{5, 0}));
  EXPECT_EQ(Exchange(Concat({0xC5, 0x06}, Block({{823, 4}}))), (Bytes{0x05, 0x06}));
  EXPECT_EQ(custom(), (std::pair<uint32_t, uint32_t>{5, 4}));
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  EXPECT_EQ(custom(), (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_EQ(Exchange(Concat({0xC5, 0x06}, Block({{823, 4}}, 12))), (Bytes{0x7F, 0xC5, 0xEF}));
  EXPECT_EQ(custom().second, 0u);

  // The signal readout: format 13, then its records in order.
  const Bytes signals = Exchange({0xC5, 0x07});
  ASSERT_EQ(signals.size(), 2 + 4 + 6 * GetParam().signalIds);
  EXPECT_EQ(Bytes(signals.begin(), signals.begin() + 8),
            (Bytes{0x05, 0x07, 0x0D, 0, 0, 0, IsEncorix(GetParam()) ? uint8_t{0x6E} : uint8_t(auklin2 ? 0x3D : 0x3E),
                   0x03}));
}

TEST_P(SensorService, ClearsStickyFaultsByCommandAndByConfig) {
  // A boot during enable latches sticky bit 4; 10012 clears bit 3 only.
  struct Clear {
    const char* label;
    Bytes request;
    Bytes reply;
  };
  const Clear clears[] = {
      {"command 0", {0xC5, 0x00}, {0x05, 0x00}},
      {"10015", Concat({0xC4}, Block({{10015, 0}})), {}},
      {"2216", Concat({0xC4}, Block({{2216, 0}})), {}},
  };
  for (const Clear& clear : clears) {
    SCOPED_TRACE(clear.label);
    if (&clear != clears) {
      ASSERT_NO_FATAL_FAILURE(Fresh());
    }
    if (IsEncorix(GetParam())) {
      const std::string supply = "SupplyVoltage";
      const platform::SimTextView name = {supply.data(), supply.size()};
      ASSERT_EQ(Api().SetPhysicsInput(handle_, &name, 12.0), 0);
    }
    tester_.Deliver(0x401BF, {0x01, 0x00});
    tester_.Step(5);
    const std::map<uint16_t, uint32_t> enabled = Signals();
    EXPECT_EQ(enabled.at(830), 1u);
    EXPECT_EQ(enabled.at(10013), 1u);
    EXPECT_EQ(enabled.at(10014), 1u);
    tester_.Step(600);  // the enable window and the boot window are over
    std::map<uint16_t, uint32_t> signals = Signals();
    EXPECT_EQ(signals.at(10013), 0u);
    EXPECT_EQ(signals.at(10014), 1u);
    EXPECT_EQ(signals.at(842), 0x10u);
    EXPECT_EQ(Exchange(Concat({0xC4}, Block({{10012, 0}}))).front(), 0x04);
    EXPECT_EQ(Signals().at(10014), 1u);

    const Bytes reply = Exchange(clear.request);
    ASSERT_FALSE(reply.empty());
    if (!clear.reply.empty()) {
      EXPECT_EQ(reply, clear.reply);
    }
    EXPECT_EQ(reply.front(), clear.reply.empty() ? 0x04 : clear.reply.front());
    signals = Signals();
    EXPECT_EQ(signals.at(10014), 0u);
    EXPECT_EQ(signals.at(842), 0u);
  }
}

TEST_P(SensorService, SetsStatusPeriodsOfKnownFramesOnly) {
  const uint32_t versionId = Type() | 0x046BC0 | n_;
  const uint32_t faultId = Type() | 0x046180 | n_;
  const auto periodRequest = [](std::initializer_list<std::pair<uint32_t, uint16_t>> records) {
    Bytes request = {0xC5, 0x04, 0, 0, 0, 0};
    for (const auto& [key, period] : records) {
      for (int i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(key >> (8 * i)));
      request.push_back(static_cast<uint8_t>(period));
      request.push_back(static_cast<uint8_t>(period >> 8));
    }
    return request;
  };
  // The gaps between the frames on an id over a stretch of passes, from the
  // second gap on (the first follows the change).
  const auto gaps = [&](uint32_t id, int passes) {
    tester_.Clear();
    std::vector<int> at;
    for (int pass = 0; pass < passes; ++pass) {
      const size_t before = tester_.SentOn(id).size();
      tester_.Step();
      if (tester_.SentOn(id).size() > before) at.push_back(pass);
    }
    std::vector<int> result;
    for (size_t i = 2; i < at.size(); ++i) result.push_back(at[i] - at[i - 1]);
    return result;
  };

  EXPECT_EQ(Exchange(periodRequest({{182, 100}})), (Bytes{0x05, 0x04}));
  EXPECT_EQ(gaps(faultId, 600), std::vector<int>(4, 100));
  // An unknown key, a record cut short, too short or too long: nothing changes.
  EXPECT_EQ(Exchange(periodRequest({{182, 50}, {9999, 10}})), (Bytes{0x7F, 0xC5, 0xFA}));
  Bytes cut = periodRequest({{182, 50}});
  cut.push_back(0);
  EXPECT_EQ(Exchange(cut), (Bytes{0x7F, 0xC5, 0xFA}));
  cut.resize(11);
  EXPECT_EQ(Exchange(cut), (Bytes{0x7F, 0xC5, 0xF6}));
  Bytes longest = periodRequest({});
  for (int i = 0; i < 19; ++i) longest = Concat(longest, {182, 0, 0, 0, 50, 0});
  ASSERT_EQ(longest.size(), 120u);
  EXPECT_EQ(Exchange(Concat(longest, {182, 0, 0, 0, 20, 0})), (Bytes{0x7F, 0xC5, 0xF6}));
  EXPECT_EQ(gaps(faultId, 600), std::vector<int>(4, 100));
  EXPECT_EQ(Exchange(longest), (Bytes{0x05, 0x04}));
  EXPECT_EQ(gaps(faultId, 300), std::vector<int>(4, 50));
  // Period 0 of the version frame means 250 ms.
  EXPECT_EQ(Exchange(periodRequest({{223, 0}})), (Bytes{0x05, 0x04}));
  EXPECT_EQ(gaps(versionId, 1300), std::vector<int>(3, 250));
}

TEST_P(SensorService, KeepsTwoTextBuffersInTheSettingsPage) {
  EXPECT_EQ(Exchange({0xC8}), (Bytes{0x08, 0x00, 0x00}));
  Bytes text(300);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7 + 1);
  // Declared 300, carried 300: the first 128 are kept.
  EXPECT_EQ(Exchange(Concat({0xC7, 0x01, 0x2C}, text)), Bytes{0x07});
  EXPECT_EQ(Exchange({0xC8}), Concat({0x08, 0x00, 0x80}, Bytes(text.begin(), text.begin() + 128)));
  // Declared 100, carried 20: the 20 are kept.
  const Bytes short20(text.begin() + 50, text.begin() + 70);
  EXPECT_EQ(Exchange(Concat({0xC9, 0x00, 0x64}, short20)), Bytes{0x09});
  EXPECT_EQ(Exchange({0xCA}), Concat({0x0A, 0x00, 0x14}, short20));
  EXPECT_EQ(Exchange({0xC8}), Concat({0x08, 0x00, 0x80}, Bytes(text.begin(), text.begin() + 128)));

  // The settings page: the sealed settings record with both buffers, then zeros.
  const std::string path = std::string("qorv_sim/") + GetParam().deviceName + " - 0" + std::to_string(n_) + " - " +
                           std::to_string(GetParam().settingsPage) + ".dat";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  const Bytes page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(page.size(), 2048u);
  EXPECT_EQ(page[0], 0x03);
  EXPECT_EQ(page[1], 0x16);
  const uint16_t payload = GetParam().settingsPayload;
  EXPECT_EQ(page[4] | page[5] << 8, payload);
  uint16_t sum = 0;
  for (size_t i = 0; i < payload + 6u; i += 2) sum = static_cast<uint16_t>(sum + (page[i] | page[i + 1] << 8));
  EXPECT_EQ(sum, 0);
  const auto at = [&page](size_t offset) { return page.begin() + static_cast<std::ptrdiff_t>(offset); };
  const size_t text1 = GetParam().textAt[0];
  const size_t text2 = GetParam().textAt[1];
  EXPECT_EQ(Bytes(at(6), at(text1)), Bytes(text1 - 6, 0));
  EXPECT_EQ(Bytes(at(text1), at(text1 + 2)), (Bytes{0x80, 0x00}));
  EXPECT_EQ(Bytes(at(text1 + 2), at(text1 + 130)), Bytes(text.begin(), text.begin() + 128));
  EXPECT_EQ(Bytes(at(text2), at(text2 + 2)), (Bytes{0x14, 0x00}));
  EXPECT_EQ(Bytes(at(text2 + 2), at(text2 + 22)), short20);
  EXPECT_EQ(Bytes(at(text2 + 22), page.end()), Bytes(page.size() - text2 - 22, 0));

  // A page that cannot be written (its temporary file's path is taken by a
  // directory): the write is refused and both the page and the buffer keep
  // what they held.
  std::filesystem::create_directory(path + ".tmp");
  EXPECT_EQ(Exchange(Concat({0xC9, 0x00, 0x03}, {1, 2, 3})), (Bytes{0x7F, 0xC9, 0x01}));
  std::filesystem::remove(path + ".tmp");
  EXPECT_EQ(Exchange({0xCA}), Concat({0x0A, 0x00, 0x14}, short20));
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), page);
}

TEST_P(SensorService, AnswersAPingOnceAfterARandomDelay) {
  const Bytes ping = Padded({0x06, 0x7E, static_cast<uint8_t>(GetParam().type), 0x04, 0xFC,
                             static_cast<uint8_t>(0x40 + n_), 0xFF});
  // On its own pair without a delay: the reply is on the bus one pass after
  // the ping, as every reply.
  tester_.Deliver(Request1(), IsoTester::SingleFrame({0x3E}));
  EXPECT_EQ(PassesUntil(Reply1(), 5), 2);
  EXPECT_EQ(tester_.SentOn(Reply1()), std::vector<Bytes>{ping});

  // On a broadcast pair after 1 to 16 ms, on channel 0 whichever channel
  // took it; a second ping after the first is scheduled, before its reply,
  // neither adds a reply nor puts it off.
  std::vector<int> delays;
  for (int i = 0; i < 12; ++i) {
    tester_.Clear();
    tester_.Deliver(Broadcast1(), IsoTester::SingleFrame({0x3E}));
    tester_.Step();
    ASSERT_TRUE(tester_.SentOn(Reply0()).empty());  // the delay, then the pass that puts it on the bus
    tester_.Deliver(Broadcast1(), IsoTester::SingleFrame({0x3E}));
    const int later = PassesUntil(Reply0(), 16);
    ASSERT_NE(later, 0) << "no reply within 17 passes of the first ping";
    delays.push_back(later);
    tester_.Step(20);
    // A reply on the pass right after the second ping (a delay of 1 ms) had
    // left before that ping came, which then is answered in turn.
    EXPECT_EQ(tester_.SentOn(Reply0()), std::vector<Bytes>(later == 1 ? 2 : 1, ping));
    EXPECT_TRUE(tester_.SentOn(Reply1()).empty());
  }
  tester_.Clear();
  tester_.Deliver(Type() | 0x04FC3F, IsoTester::SingleFrame({0x3E}));
  EXPECT_GE(PassesUntil(Reply0(), 20), 2);
  EXPECT_NE(std::count(delays.begin(), delays.end(), delays[0]), static_cast<long>(delays.size()))
      << "the delay is drawn afresh";
}

TEST_P(SensorService, AnInitStartsTheClaimAfter300MsWhateverTheNumber) {
  // A device numbered 20 or more, initialised a second time: its number then
  // is known at the init, and still the claim starts after 300 ms.
  plugin_->nextNumber = std::max(plugin_->nextNumber, 20);
  ASSERT_NO_FATAL_FAILURE(Fresh());
  tester_.Step(50);
  const uint64_t boot[2] = {n_, 0};
  ASSERT_EQ(Api().InitDevice(handle_, boot), 0);
  tester_.Clear();
  const int passes = PassesUntil(ClaimId(0xF800, n_), 10 * static_cast<int>(n_) + 400);
  EXPECT_GE(passes, 300);
  EXPECT_LE(passes, 302);
}

TEST_P(SensorService, ClaimsTheNumberItIsOffered) {
  // A fresh device announces itself more than 300 ms after its init.
  const uint32_t announce = ClaimId(0xF800, n_);
  const int passes = PassesUntil(announce, 400);
  EXPECT_GT(passes, 300);
  ASSERT_NE(passes, 0);
  const Bytes announced = tester_.SentOn(announce).front();
  ASSERT_EQ(announced.size(), 8u);
  EXPECT_EQ(Bytes(announced.begin() + 6, announced.end()), (Bytes{0, 0}));
  const Bytes identity(announced.begin(), announced.begin() + 6);

  // Offer claim number c; the device claims it; a confirm with other bytes
  // changes nothing, the right one ends in the claimed state.
  const uint8_t c = static_cast<uint8_t>(n_ == 40 ? 41 : 40);
  tester_.Clear();
  tester_.Deliver(ClaimId(0xF840, 63), Concat(Bytes(6, 0x11), {0x00, c}));
  ASSERT_EQ(tester_.StepUntil(ClaimId(0xF880, n_), 1, 5).size(), 1u);
  EXPECT_EQ(tester_.SentOn(ClaimId(0xF880, n_))[0], Concat(identity, {0x00, c}));
  Bytes wrong = identity;
  wrong[0] ^= 1;
  tester_.Deliver(ClaimId(0xF8C0, 63), Concat(wrong, {0x00, c}));
  tester_.Step(2);
  tester_.Deliver(ClaimId(0xF900, c), IsoTester::SingleFrame({0x11}));
  tester_.Step(5);
  EXPECT_TRUE(tester_.SentOn(ClaimId(0xF940, c)).empty());
  tester_.Deliver(ClaimId(0xF8C0, 63), Concat(identity, {0x00, c}));
  tester_.Step(2);

  // Channel 0 serves the claim number, and a ping names it.
  EXPECT_EQ(tester_.Exchange({0x11}, ClaimId(0xF900, c), ClaimId(0xF940, c)), Bytes{0x51});
  EXPECT_EQ(tester_.Exchange({0x11}, ClaimId(0xF93F, 0), ClaimId(0xF940, c)), Bytes{0x51});
  EXPECT_EQ(tester_.Exchange({0x3E}, Request0(), Reply0()),
            (Bytes{0x7E, static_cast<uint8_t>(GetParam().type), 0x04, 0xFC, static_cast<uint8_t>(0x40 + n_), c}));
  // A broadcast ping on the claim pairs is answered on the claim reply id.
  tester_.Clear();
  tester_.Deliver(ClaimId(0xF93F, 0), IsoTester::SingleFrame({0x3E}));
  EXPECT_GE(PassesUntil(ClaimId(0xF940, c), 20), 2);
  EXPECT_EQ(tester_.SentOn(ClaimId(0xF940, c)),
            std::vector<Bytes>{Padded({0x06, 0x7E, static_cast<uint8_t>(GetParam().type), 0x04, 0xFC,
                                       static_cast<uint8_t>(0x40 + n_), c})});
  EXPECT_TRUE(tester_.SentOn(Reply0()).empty());
  // No more announcements once claimed.
  tester_.Step(400);
  EXPECT_TRUE(tester_.SentOn(announce).empty());

  // A query early in the device's life is answered 100 ms later with its own number.
  tester_.Clear();
  tester_.Deliver(ClaimId(0xF9C0, 63), Bytes(8, 0));
  const int answered = PassesUntil(ClaimId(0xF9C0, c), 200);
  EXPECT_GE(answered, 100);
  EXPECT_LE(answered, 102);
  EXPECT_EQ(tester_.SentOn(ClaimId(0xF9C0, c)), std::vector<Bytes>{Concat(identity, {0x00, static_cast<uint8_t>(n_)})});

  // A claim reset: the claim pairs are gone and the announcements start again.
  tester_.Deliver(ClaimId(0xF980, 63), Bytes(8, 0));
  tester_.Step(2);
  tester_.Clear();
  tester_.Deliver(ClaimId(0xF900, c), IsoTester::SingleFrame({0x11}));
  tester_.Step(5);
  EXPECT_TRUE(tester_.SentOn(ClaimId(0xF940, c)).empty());
  EXPECT_GT(PassesUntil(announce, 10 * n_ + 310), static_cast<int>(10 * n_ + 290));
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
