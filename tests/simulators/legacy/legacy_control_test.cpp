// The control frames, the frames of other devices, the status frames and the
// supervisor, through the plug-in's face: frames injected through the slots,
// status frames read from the recorded SendFrame calls with their tick.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/legacy/legacy_config.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

constexpr uint32_t kEnable = 0x401BF;
constexpr uint32_t kFrameA = Own(0x0085);
constexpr uint32_t kFrameB = Own(0x0205);
constexpr uint32_t kApi7 = Own(0x01C5);
constexpr uint32_t kApi81 = Own(0x1445);
constexpr uint32_t kApi82 = Own(0x1485);
constexpr uint32_t kApi83 = Own(0x14C5);
constexpr uint32_t kApi90 = Own(0x1685);
constexpr uint32_t kStartup = Own(0x1505);
constexpr uint32_t kParamWrite = Own(0x1885);
constexpr uint32_t kParamRead = Own(0x1805);
constexpr uint32_t kParamReply = Own(0x1845);

// A frame the device sent, with the tick (counted from the fixture's start) it left in.
struct Timed {
  int tick;
  SentFrame frame;
};

class Control : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
    Sent().clear();
    frames_.clear();
    tick_ = 0;
  }

  void Send(uint32_t id, const std::vector<uint8_t>& payload) {
    EXPECT_EQ(Api().FrameToDevice(static_cast<int>(id), static_cast<int>(payload.size()), payload.data(), 5), 0);
  }

  // One 1 ms tick (or `ms`): the frames it sent join Frames(), all but the
  // enumeration announces, which come at random times.
  void Tick(uint16_t ms = 1) {
    const size_t before = Sent().size();
    Step(*d_, ms);
    for (size_t i = before; i < Sent().size(); ++i) {
      if ((Sent()[i].arbId & 0xFFFFFFC0u) != Own(0xF800)) frames_.push_back({tick_, Sent()[i]});
    }
    ++tick_;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }
  void Enable() { ToAll(kEnable, {1, 0, 0, 0, 0, 0, 0, 0}); }

  std::vector<Timed> Of(uint32_t id) const {
    std::vector<Timed> out;
    for (const Timed& t : frames_) {
      if (t.frame.arbId == id) out.push_back(t);
    }
    return out;
  }
  std::vector<uint8_t> Last(uint32_t id) const {
    const std::vector<Timed> all = Of(id);
    return all.empty() ? std::vector<uint8_t>{} : all.back().frame.data;
  }
  // The api 7 frame's enable bit and its 11-bit output.
  static bool EnabledIn(const std::vector<uint8_t>& api7) { return (api7.at(7) & 1) != 0; }
  static int OutputIn(const std::vector<uint8_t>& api7) {
    const int raw = (api7.at(3) & 7) << 8 | api7.at(4);
    return raw >= 0x400 ? raw - 0x800 : raw;
  }
  std::vector<int32_t> ListenIds() {
    std::vector<int32_t> ids;
    EXPECT_EQ(Api().GetListenIds(HandleOf(*d_), &ids), 0);
    return ids;
  }

  LegacyDeviceState* d_ = nullptr;
  std::vector<Timed> frames_;
  int tick_ = 0;
};

TEST_F(Control, PayloadFieldsOfFramesAAndB) {
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<uint8_t> payload;
    int16_t openLoop;
    int16_t feedForward;
    int32_t target0;
    int32_t target1;
    int output;  // in the next api 7 frame
  };
  const Case cases[] = {
      {"mode 0, -1024 taken as -1023", kFrameA, {0, 0x04, 0x00, 0, 0, 0x00, 0, 0}, -1023, 0, 0, 0, -1023},
      {"mode 0, 1023", kFrameB, {0, 0x03, 0xFF, 0, 0, 0x00, 0, 0}, 1023, 0, 0, 0, 1023},
      {"demand 1 of -1 as additive output, inside the neutral deadband", kFrameA, {0, 0, 0, 0xFF, 0xFF, 0xC0, 0x40, 0},
       0, -1, 0, 0, 0},
      {"demand 1 of -100 as additive output", kFrameA, {0, 0, 0, 0xFF, 0xE7, 0x00, 0x40, 0}, 0, -100, 0, 0, -100},
      {"mode 1, dual: both targets", kFrameB, {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xC1, 0x20, 0}, 0, 0, -2, -1, 0},
      {"mode 2, demand 0 of 0x123456", kFrameA, {0x12, 0x34, 0x56, 0x00, 0x00, 0x42, 0, 0}, 0, 0, 0x123456, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Enable();
    Send(c.id, c.payload);
    Ticks(12);
    EXPECT_EQ(d_->control.openLoopRequest, c.openLoop);
    EXPECT_EQ(d_->control.feedForward, c.feedForward);
    EXPECT_EQ(d_->control.loops[0].target, c.target0);
    EXPECT_EQ(d_->control.loops[1].target, c.target1);
    ASSERT_EQ(Last(kApi7).size(), 8u);
    EXPECT_TRUE(EnabledIn(Last(kApi7)));
    EXPECT_EQ(OutputIn(Last(kApi7)), c.output);
  }
}

TEST_F(Control, AShortFrameIsIgnoredAndADisabledDeviceTakesNoTarget) {
  Enable();
  ToDevice(5, kFrameA, {0, 0x01, 0x00, 0, 0, 0x00, 0});  // 7 bytes
  Ticks(12);
  EXPECT_EQ(d_->control.controlAge, 255);
  EXPECT_EQ(d_->control.openLoopRequest, 0);
  EXPECT_FALSE(EnabledIn(Last(kApi7)));

  ToDevice(5, kFrameA, {0, 0x01, 0x00, 0, 0, 0x00, 0x02, 0x11});  // no enable frame for 12 ms: still enabled
  Ticks(1);
  EXPECT_EQ(d_->control.openLoopRequest, 256);
  ToDevice(5, 0, {});
  ToDevice(5, kFrameA, {0, 0x02, 0x00, 0, 0, 0x00, 0x02, 0x11});
  Ticks(1);
  // Disabled: the payload, flags and options are stored, the target is not.
  EXPECT_EQ(d_->control.openLoopRequest, 256);
  EXPECT_EQ(d_->control.lastControlPayload[1], 0x02);
  EXPECT_EQ(d_->control.neutralModeRequest, 2);
  EXPECT_EQ(d_->primarySlot, 1);
  EXPECT_EQ(d_->auxSlot, 0);
}

TEST_F(Control, AFrameAWithin255MsOfAFrameBIsIgnored) {
  Enable();
  ToDevice(5, kFrameB, {0, 0, 100, 0, 0, 0x00, 0, 0});
  Tick();
  EXPECT_EQ(d_->control.openLoopRequest, 100);
  for (int t = 1; t <= 255; ++t) {
    if (t % 50 == 0) Enable();
    if (t == 100 || t == 255) ToDevice(5, kFrameA, {0, 0, static_cast<uint8_t>(t == 100 ? 1 : 2), 0, 0, 0, 0, 0});
    Tick();
    if (t == 100) {
      EXPECT_EQ(d_->control.openLoopRequest, 100) << "a frame A 100 ms after the frame B";
    }
  }
  EXPECT_EQ(d_->control.openLoopRequest, 2) << "a frame A 255 ms after the frame B";
}

TEST_F(Control, RemoteLimitSwitchesAreListenedToByTheirSourceAndDevice) {
  Send(kParamWrite, {0x1A, 0x50, 0, 0, 0, 0x01, 0, 0});  // forward source 1: a controller of this type
  Send(kParamWrite, {0x1A, 0x51, 0, 0, 0, 0x02, 0, 0});  // reverse source 2: a device of type 3
  Send(kParamWrite, {0x1A, 0x80, 0, 0, 0, 0x07, 0, 0});  // forward device 7
  Send(kParamWrite, {0x1A, 0x81, 0, 0, 0, 0x09, 0, 0});  // reverse device 9
  Tick();
  EXPECT_EQ(ListenIds(), (std::vector<int32_t>{0x020401C7, 0x03041449}));
  ToDevice(5, 0x020401C7, {0, 0, 0, 0x80, 0, 0, 0, 0});
  ToDevice(5, 0x03041449, {0, 0, 0, 0, 0, 0, 0x08, 0});
  Tick();
  EXPECT_EQ(d_->limitStatus & 3u, 3u);
  // Reset by the frames, then one millisecond of the output stage.
  EXPECT_EQ(d_->remoteFwdLimitAge, 1);
  EXPECT_EQ(d_->remoteRevLimitAge, 1);
  ToDevice(5, 0x020401C7, {0, 0, 0, 0x40, 0, 0, 0, 0});  // only the reverse bit of a type 2 frame
  Tick();
  EXPECT_EQ(d_->limitStatus & 3u, 2u);

  // A configured device id above 63 names a device by its number bits only: it
  // never turns the listen id into another frame of the other device.
  Send(kParamWrite, {0x1A, 0x50, 0, 0, 0, 0x02, 0, 0});  // forward source 2 as well
  Send(kParamWrite, {0x1A, 0x80, 0, 0, 0, 0xC7, 0, 0});  // forward device 0xC7
  Send(kParamWrite, {0x1A, 0x81, 0, 0, 0, 0x89, 0, 0});  // reverse device 0x89
  Tick();
  EXPECT_EQ(ListenIds(), (std::vector<int32_t>{0x03041447, 0x03041449}));
}

TEST_F(Control, AFrameWithTheAllOnesIdIsNoFrameOfAListenedDevice) {
  // Nothing is listened to: every listen id is unset.
  ASSERT_TRUE(ListenIds().empty());
  Hooks().outputStageMs = [] {};  // which would count the remote limit ages
  const uint16_t sensorAge = d_->remoteSensorAge[0];
  const uint16_t fwdAge = d_->remoteFwdLimitAge;
  Send(0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  Tick();
  EXPECT_EQ(d_->remoteFwdLimitAge, fwdAge);
  EXPECT_EQ(d_->remoteRevLimitAge, fwdAge);
  EXPECT_EQ(d_->remoteSensorAge[0], sensorAge);
  EXPECT_EQ(d_->remoteSensorAge[1], sensorAge);
  EXPECT_EQ(d_->limitStatus & 3u, 0u);
}

std::vector<std::vector<uint8_t>> g_points;

TEST_F(Control, TrajectoryPointsGoToTheBufferAndAReceivedPointIsReportedAtOnce) {
  g_points.clear();
  Hooks().trajectoryPoint = [](const uint8_t* point, uint8_t index) {
    std::vector<uint8_t> p(point, point + 8);
    p.push_back(index);
    g_points.push_back(p);
    CurrentDevice()->motionProfileFlags |= 0x8;  // a point was received
  };
  Hooks().buildTrajectoryStatus = [](uint8_t* payload) { payload[0] = 0xA1; payload[3] = 0xA4; };
  const auto period = [&](uint8_t low) {
    Send(kParamRead, {0x12, 0xC0, kOwnType, 0x04, 0x16, low, 0, 0});
    Tick();
    return Last(kParamReply).at(7);
  };
  EXPECT_EQ(period(0x00), 0);  // api 88 is off
  Send(Own(0x0145), {0x40, 1, 2, 3, 4, 5, 6, 7});
  Send(Own(0x0245), {0x40, 9, 9, 9});
  const int pointTick = tick_;
  Tick();
  EXPECT_EQ(g_points, (std::vector<std::vector<uint8_t>>{{0x40, 1, 2, 3, 4, 5, 6, 7, 0}, {0x40, 9, 9, 9, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(d_->motionProfileFlags & 0x8, 0u);
  Tick();  // queued by the supervisor, it leaves first at the next pump
  ASSERT_FALSE(Of(Own(0x1605)).empty());
  EXPECT_EQ(Of(Own(0x1605)).at(0).tick, pointTick + 1);
  EXPECT_EQ(Of(Own(0x1605)).at(0).frame.data, (std::vector<uint8_t>{0xA1, 0, 0, 0xA4}));
  EXPECT_EQ(period(0x00), 50);
  EXPECT_EQ(period(0x40), 160);  // api 89
}

TEST_F(Control, TheFirmwareFrameIsKeptBackWhileAControlAsksForIt) {
  for (int t = 0; t < 400; ++t) {
    if (t % 10 == 0) ToDevice(5, kFrameA, {0, 0, 0, 0, 0, 0x04, 0, 0x20});  // neutral mode, byte 7 bit 5
    Tick();
  }
  EXPECT_TRUE(Of(Own(0x1785)).empty());
  Ticks(270);  // the control stopped: after 100 ms the frame is sent again
  EXPECT_FALSE(Of(Own(0x1785)).empty());
  EXPECT_GE(Of(Own(0x1785)).at(0).tick, 500);
}

TEST_F(Control, AFollowerListensToItsMasterAndFollowsItsOutput) {
  struct Case {
    uint8_t word0, word1;
    std::vector<int32_t> listen;
  };
  const Case cases[] = {
      {0x01, 0x04, {0x010401C3}},
      {0x02, 0x04, {0x020401C3}},
      {0x00, 0x00, {Own(0x01C3)}},
      {0x03, 0x05, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen.empty() ? -1 : c.listen[0]);
    SetUp();
    Enable();
    ToDevice(5, kFrameA, {c.word0, c.word1, 3, 0, 0, 0x05, 0, 0});
    Tick();
    EXPECT_EQ(ListenIds(), c.listen);
  }
  // The master's frame: its 11-bit output (-300) and its invert bit.
  SetUp();
  Enable();
  ToDevice(5, kFrameA, {0, 0, 3, 0, 0, 0x05, 0, 0});
  Tick();
  ToDevice(5, Own(0x01C3), {0, 0, 0, 0x06, 0xD4, 0x80, 0, 0});
  Ticks(12);
  EXPECT_EQ(d_->control.masterInverted, -1);
  EXPECT_EQ(OutputIn(Last(kApi7)), -300);
  // A control frame of another mode stops listening.
  ToDevice(5, kFrameA, {0, 0, 0, 0, 0, 0x00, 0, 0});
  Tick();
  EXPECT_TRUE(ListenIds().empty());
}

TEST_F(Control, EnabledByTheEnableFrameAndControlFramesAndDisabledByTheirTimeouts) {
  for (int t = 0; t < 300; ++t) {
    if (t % 50 == 0) Enable();
    if (t % 10 == 0) ToDevice(5, kFrameA, {0, 0x02, 0x00, 0, 0, 0x00, 0, 0});
    Tick();
  }
  ASSERT_TRUE(EnabledIn(Last(kApi7)));
  EXPECT_EQ(OutputIn(Last(kApi7)), 512);
  // The last enable frame was at tick 250: control frames alone keep it for 100 ms.
  frames_.clear();
  for (int t = 300; t < 400; ++t) {
    if (t % 10 == 0) ToDevice(5, kFrameA, {0, 0x02, 0x00, 0, 0, 0x00, 0, 0});
    Tick();
  }
  for (const Timed& f : Of(kApi7)) {
    SCOPED_TRACE(f.tick);
    if (f.tick < 349) {
      EXPECT_TRUE(EnabledIn(f.frame.data));
    } else if (f.tick > 351) {
      EXPECT_FALSE(EnabledIn(f.frame.data));
      EXPECT_EQ(OutputIn(f.frame.data), 0);
    } else {
      continue;
    }
  }
  EXPECT_EQ(d_->appliedOutput, 0);

  // Control frames that stop disable it the same way; a frame with id 0 at once.
  Enable();
  ToDevice(5, kFrameA, {0, 0x02, 0x00, 0, 0, 0x00, 0, 0});
  Ticks(10);
  ASSERT_TRUE(EnabledIn(Last(kApi7)));
  ToDevice(5, 0, {});
  ToDevice(5, kFrameA, {0, 0x02, 0x00, 0, 0, 0x00, 0, 0});
  Ticks(10);
  EXPECT_FALSE(EnabledIn(Last(kApi7)));
  EXPECT_EQ(OutputIn(Last(kApi7)), 0);
}

TEST_F(Control, TheScheduleSendsOneStatusFramePerTickAtTheTablesPeriods) {
  Ticks(10000);
  std::map<uint32_t, int> count;
  std::map<int, int> perTick;
  for (const Timed& f : frames_) {
    ++count[f.frame.arbId];
    ++perTick[f.tick];
  }
  std::map<uint32_t, int> expected = {
      {kApi7, 1000}, {kApi81, 500},     {kApi82, 62},     {kApi83, 62},     {Own(0x15C5), 62},
      {Own(0x16C5), 62}, {Own(0x1705), 62}, {Own(0x1745), 40}, {Own(0x1785), 62}, {kStartup, 1},
  };
  if (kOmbrel) {  // no quadrature or pulse-width frame
    expected.erase(kApi82);
    expected.erase(Own(0x15C5));
  }
  for (const auto& [id, n] : expected) {
    SCOPED_TRACE(id);
    EXPECT_GE(count[id], n - 1);
    EXPECT_LE(count[id], n == 62 ? 63 : n + 1);
  }
  EXPECT_EQ(count.size(), expected.size()) << "api 90 needs an IMU; the others are off";
  for (const auto& [tick, n] : perTick) {
    if (tick != Of(kStartup).at(0).tick) {
      EXPECT_EQ(n, 1) << tick;
    }
  }
  const std::vector<Timed> api7 = Of(kApi7), api81 = Of(kApi81);
  for (size_t i = 1; i < api7.size(); ++i) EXPECT_EQ(api7[i].tick - api7[i - 1].tick, 10);
  for (size_t i = 1; i < api81.size(); ++i) EXPECT_EQ(api81[i].tick - api81[i - 1].tick, 20);
  // Both are due together: api 81 leaves in the tick after api 7.
  EXPECT_EQ((api81[0].tick - api7[0].tick) % 10, 1);
  // The start-up frame, once: the boot count of the process's first device.
  EXPECT_EQ(Of(kStartup).at(0).frame.data, (std::vector<uint8_t>{0, 0, 0, 0, 22, 0, 0, 0}));
  // Api 94: the version and bytes 14 and 15 of the build's device information.
  EXPECT_EQ(Last(Own(0x1785)), (std::vector<uint8_t>{22, 0, 1, static_cast<uint8_t>(kOmbrel ? 0 : 7)}));
}

TEST_F(Control, TheSecondDeviceOfTheProcessReportsBootCount1) {
  // Both boot before either steps: each reports the count of its own boot.
  LegacyDeviceState& second = Boot(6);
  Sent().clear();
  for (LegacyDeviceState* device : {&second, d_}) {
    Step(*device);
    Step(*device);
  }
  const auto startup = [this](uint32_t id) {
    const auto it = std::find_if(Sent().begin(), Sent().end(), [id](const SentFrame& f) { return f.arbId == id; });
    return it == Sent().end() ? std::vector<uint8_t>{} : it->data;
  };
  EXPECT_EQ(startup(Own(0x1506)), (std::vector<uint8_t>{0, 1, 0, 0, 22, 0, 0, 0}));
  EXPECT_EQ(startup(kStartup), (std::vector<uint8_t>{0, 0, 0, 0, 22, 0, 0, 0}));
}

TEST_F(Control, AFullTransmitRingDelaysTheStatusFramesWithoutLosingThem) {
  Host().SetSendResult(1);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Queue(*d_, Own(0x1400), {1}), 1);
  Ticks(30);
  EXPECT_EQ(d_->tx.count, 50u);
  EXPECT_EQ(d_->statusFlags & 1u, 0u) << "the start-up frame waits";
  EXPECT_EQ(d_->control.pending & 0x3, 0x3) << "api 7 and api 81 stay due";
  Host().SetSendResult(0);
  frames_.clear();
  Ticks(3);
  EXPECT_EQ(Of(kStartup).size(), 1u);
  EXPECT_FALSE(Of(kApi7).empty());
  EXPECT_FALSE(Of(kApi81).empty());
}

// Positions and velocities as the status frames send them.
int32_t g_position = 0;
int32_t g_velocity = 0;

TEST_F(Control, PositionsAndVelocitiesAreScaledWhenTheyDoNotFit) {
  Hooks().selectedSensorPosition = [](uint32_t*) { return g_position; };
  Hooks().selectedSensorVelocity = [](uint32_t*) { return g_velocity; };
  struct Case {
    int32_t position, velocity;
    bool divideVelocities;
    std::vector<uint8_t> bytes0To4;
    uint8_t byte7;  // bit 4 position scaled, bit 3 velocity scaled
  };
  const Case cases[] = {
      {0x900000, 16, false, {0x12, 0x00, 0x00, 0x00, 0x10}, 0x10},
      {-0x900000, -16, false, {0xEE, 0x00, 0x00, 0xFF, 0xF0}, 0x10},
      {0x7FFFFF, 0x7FFF, false, {0x7F, 0xFF, 0xFF, 0x7F, 0xFF}, 0x00},
      {-0x800000, 0x9000, false, {0x80, 0x00, 0x00, 0x12, 0x00}, 0x08},
      {INT32_MIN, -0x8001, false, {0x80, 0x00, 0x00, 0xF0, 0x00}, 0x18},
      {1, 16, true, {0x00, 0x00, 0x01, 0x00, 0x02}, 0x08},
      {1, -7, true, {0x00, 0x00, 0x01, 0x00, 0x00}, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    SetUp();
    Hooks().selectedSensorPosition = [](uint32_t*) { return g_position; };
    Hooks().selectedSensorVelocity = [](uint32_t*) { return g_velocity; };
    Hooks().analogVelocity = [] { return g_velocity; };
    g_position = c.position;
    g_velocity = c.velocity;
    if (c.divideVelocities) ToDevice(5, kParamWrite, {0x1B, 0x80, 0, 0, 0, 1, 0, 0});  // parameter 440
    Ticks(170);
    const std::vector<uint8_t> api81 = Last(kApi81);
    ASSERT_EQ(api81.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(api81.begin(), api81.begin() + 5), c.bytes0To4);
    EXPECT_EQ(api81[7] & 0x18, c.byte7);
    // The analog frame's velocity and its flag.
    if (!kLegacyVariant.sensorInputs) continue;
    const std::vector<uint8_t> api83 = Last(kApi83);
    ASSERT_EQ(api83.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(api83.begin() + 5, api83.begin() + 7),
              std::vector<uint8_t>(c.bytes0To4.begin() + 3, c.bytes0To4.end()));
    EXPECT_EQ((api83[1] >> 6) & 1, (c.byte7 >> 3) & 1);
  }
  // The quadrature position of the physics input.
  if (!kLegacyVariant.sensorInputs) return;
  ASSERT_EQ(Set(HandleOf(*d_), "QuadEncPos", -0x900000), 0);
  Ticks(170);
  const std::vector<uint8_t> api82 = Last(kApi82);
  EXPECT_EQ(std::vector<uint8_t>(api82.begin(), api82.begin() + 3), (std::vector<uint8_t>{0xEE, 0x00, 0x00}));
  EXPECT_EQ(api82[6] & 0x4, 0x4);
}

TEST_F(Control, TheImuFrameReportsTheAttachedImusLink) {
  LEGACY_BRISANT_ONLY();
  Ticks(300);
  EXPECT_TRUE(Of(kApi90).empty());
  ASSERT_EQ(Set(HandleOf(*d_), "AuklinAttached", 1), 0);
  Ticks(260);
  EXPECT_EQ(Last(kApi90), (std::vector<uint8_t>{0x01, 0x15, 0x27, 0x10, 0x01, 0x01, 0x01, 0x01}));
}

TEST_F(Control, Parameter300ReadsAndSetsStatusFramePeriods) {
  const auto reply = [&] {
    const std::vector<uint8_t> r = Last(kParamReply);
    return r.empty() ? -1 : r.at(7);
  };
  ToDevice(5, kParamRead, {0x12, 0xC0, kOwnType, 0x04, 0x14, 0x45, 0, 0});  // api 81
  Tick();
  EXPECT_EQ(reply(), 20);
  ToDevice(5, kParamRead, {0x12, 0xC0, kOwnType, 0x04, 0x18, 0x05, 0, 0});  // not a status frame
  Tick();
  EXPECT_EQ(reply(), 0);
  ToDevice(5, kParamWrite, {0x12, 0xC0, kOwnType, 0x04, 0x18, 0x05, 0, 9});  // changes nothing
  Tick();
  EXPECT_EQ(reply(), 0);
  ToDevice(5, kParamWrite, {0x12, 0xC0, kOwnType, 0x04, 0x01, 0xC5, 0, 0});  // api 7, period 0
  Tick();
  EXPECT_EQ(Last(kParamReply), (std::vector<uint8_t>{0x12, 0xC0, kOwnType, 0x04, 0x01, 0xC5, 0, 1}));
  ToDevice(5, kParamRead, {0x12, 0xC0, kOwnType, 0x04, 0x14, 0x00, 0, 0});  // Own(0x1400) stands for api 7
  Tick();
  EXPECT_EQ(reply(), 1);
  frames_.clear();
  Ticks(500);
  EXPECT_EQ(Of(kApi7).size(), 500u) << "api 7 every tick keeps every other status frame back";
  EXPECT_EQ(frames_.size(), 500u);
}

TEST_F(Control, OneLongStepMakesEveryEntryDueAndTheyLeaveOnePerTickInEntryOrder) {
  Tick(300);
  frames_.clear();
  Ticks(12);
  std::vector<uint32_t> ids;
  for (const Timed& f : frames_) ids.push_back(f.frame.arbId);
  // The start-up frame the long tick queued, then the entries.
  std::vector<uint32_t> expected = {kStartup,    kApi7,       kApi81,      kApi82,      kApi83, Own(0x15C5),
                                    Own(0x16C5), Own(0x1705), Own(0x1745), Own(0x1785), kApi7};
  if (kOmbrel) std::erase_if(expected, [](uint32_t id) { return id == kApi82 || id == Own(0x15C5); });
  EXPECT_EQ(ids, expected);
  for (size_t i = 1; i < frames_.size(); ++i) EXPECT_GT(frames_[i].tick, frames_[i - 1].tick);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
