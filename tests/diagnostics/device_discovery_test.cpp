// The enumeration handshake at the wire: the interface's bus-poll thread runs
// the discovery of the loopback's buses against fake devices, or a test steps
// one discovery itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_report.hpp"
#include "diagnostics/device_discovery.hpp"
#include "diagnostics/device_interface.hpp"
#include "tarvane/platform_can.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/fake_devices/fake_devices.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace platform = qorv::tarvane::platform;
using qorv::tarvane::diagnostics::DeviceDiscovery;
using qorv::tarvane::diagnostics::QorvDeviceInterface;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::FakeDevicePopulation;
using qorv::tarvane::testing::PollUntil;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEnumerate = 0x4F9BF;
constexpr uint32_t kOffer = 0x4F87F;
constexpr uint32_t kAcknowledge = 0x4F8FF;
constexpr uint32_t kInfoRequest = 0x4F9FF;
constexpr uint32_t kDevice3 = 0x0204FC03;  // type 2, number 3
constexpr uint32_t kTempBase = 0x0204F800;
constexpr int kLongMs = 30000;
constexpr int64_t kStepNs = 20'000'000;

// The discovery's state lines, without their tag.
std::vector<std::string> StateLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  const std::string prefix = "[tarvane-dserver] State Transition: ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopbackTransport::Get().Reset();
    wire_ = LoopbackTransport::Get().Bus("*");
    platform::SetLogLevelMasks(1, platform::kLogState);
  }
  void TearDown() override {
    platform::ResetLogLevelMasks();
    // What else went to standard output meanwhile (the test's own reports) is shown now.
    const std::string text = out_->Text();
    out_.reset();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[tarvane-dserver] ", 0) != 0) std::printf("%s\n", line.c_str());
    }
  }

  // The state lines printed so far.
  std::vector<std::string> Lines() const { return StateLines(out_->Text()); }
  bool SawLine(const std::string& line) const {
    for (const std::string& each : Lines()) {
      if (each == line) return true;
    }
    return false;
  }

  std::unique_ptr<CapturedOutput> out_ = std::make_unique<CapturedOutput>(STDOUT_FILENO);
  std::shared_ptr<qorv::tarvane::loopback::LoopbackBus> wire_;  // of "*"
};

TEST_F(Discovery, TwoDevicesWithOneNumberBothGetTemporaryAddresses) {
  FakeDevicePopulation devices("*");
  ASSERT_EQ(devices.AddPreset("same-number"), 2u);
  // "" is the loopback's default bus "*", the one the bus list names.
  ASSERT_EQ(can::RegisterCANbus("", false), 0);
  QorvDeviceInterface devicesInterface;
  auto& discovery = devicesInterface.Discovery();
  ASSERT_TRUE(PollUntil([&] { return discovery.Find("*") != nullptr; }, kLongMs));
  EXPECT_EQ(discovery.Find(""), nullptr);
  ASSERT_EQ(discovery.WaitCycle("*", kLongMs), 0);

  const std::vector<SentFrame> offers = wire_->SentWithId(kOffer);
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(offers.front().data, (Bytes{0, 0, 0, 0, 0, 0, 0, 6}));
  // Each device holds the number its claim was acknowledged with.
  for (const SentFrame& ack : wire_->SentWithId(kAcknowledge)) EXPECT_EQ(ack.data.size(), 8u);

  const int first = devices[0].TempNumber();
  const int second = devices[1].TempNumber();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(discovery.CountDevicesWithId("*", kDevice3), 2u);
  for (const int temp : {first, second}) {
    uint32_t device = 0;
    ASSERT_TRUE(discovery.TempToDevice("*", kTempBase | static_cast<uint32_t>(temp), device)) << temp;
    EXPECT_EQ(device, kDevice3);
  }
  // The second device answers the information request last: its address is the newest.
  uint32_t newest = 0;
  EXPECT_EQ(discovery.DeviceToTemp("*", kDevice3, newest), 2u);
  EXPECT_EQ(newest, kTempBase | static_cast<uint32_t>(second));

  // Lookups of a bus without discovery, and of an unknown device.
  uint32_t untouched = 77;
  EXPECT_EQ(discovery.CountDevicesWithId("nobus", kDevice3), 0u);
  EXPECT_EQ(discovery.DeviceToTemp("nobus", kDevice3, untouched), 0u);
  EXPECT_EQ(discovery.DeviceToTemp("*", 0x0204FC04, untouched), 0u);
  EXPECT_EQ(untouched, 77u);
  EXPECT_FALSE(discovery.TempToDevice("nobus", kTempBase | static_cast<uint32_t>(first), untouched));
  EXPECT_EQ(discovery.WaitCycle("nobus", 0), -1);
  EXPECT_FALSE(discovery.IsIdleSettled("nobus"));

  const std::vector<std::string> lines = Lines();
  const std::vector<std::string> cycle = {"Reset => Reset",           "Reset => Setup",
                                          "Setup => WaitDisc",        "WaitDisc => WaitLastInfo",
                                          "WaitLastInfo => WaitLastGet", "WaitLastGet => Idle"};
  ASSERT_GE(lines.size(), cycle.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + cycle.size()), cycle);
}

TEST_F(Discovery, IdleSettlesAfterASecond) {
  FakeDevicePopulation devices("*");
  devices.AddPreset("one");
  ASSERT_EQ(can::RegisterCANbus("*", false), 0);
  QorvDeviceInterface devicesInterface;
  auto& discovery = devicesInterface.Discovery();
  ASSERT_TRUE(PollUntil([&] { return discovery.Find("*") != nullptr; }, kLongMs));
  ASSERT_EQ(discovery.WaitCycle("*", kLongMs), 0);
  const auto idle = std::chrono::steady_clock::now();
  ASSERT_TRUE(PollUntil([&] { return discovery.IsIdleSettled("*"); }, kLongMs));
  EXPECT_GT(std::chrono::steady_clock::now() - idle, std::chrono::milliseconds(1000));
  EXPECT_EQ(discovery.CountDevicesWithId("*", devices[0].DeviceAddress()), 1u);
}

TEST_F(Discovery, AnnouncingDevicesHoldTheMachineAndTheCounterWraps) {
  FakeDevicePopulation devices("*");
  devices.AddPreset("one");
  devices[0].KeepAnnouncing(10);
  ASSERT_EQ(can::RegisterCANbus("*", false), 0);
  QorvDeviceInterface devicesInterface;

  // Offers climb while the device keeps claiming them; after 62 comes 0.
  const auto offered = [](const SentFrame& f) { return f.data.size() == 8 ? f.data[6] << 8 | f.data[7] : -1; };
  ASSERT_TRUE(wire_->WaitUntil(
      [&](const std::vector<SentFrame>& sent) {
        bool sawLast = false;
        for (const SentFrame& f : sent) {
          if (f.arbId != kOffer) continue;
          if (offered(f) == 62) sawLast = true;
          if (sawLast && offered(f) != 62) return true;
        }
        return false;
      },
      kLongMs));
  std::vector<int> values;
  for (const SentFrame& f : wire_->SentWithId(kOffer)) values.push_back(offered(f));
  for (const int value : values) EXPECT_LE(value, 62);
  const auto last = std::find(values.begin(), values.end(), 62);
  const auto after = std::find_if(last, values.end(), [](int v) { return v != 62; });
  ASSERT_NE(after, values.end());
  EXPECT_EQ(*after, 0);

  // All this while no information cycle began.
  EXPECT_TRUE(wire_->SentWithId(kInfoRequest).empty());
  EXPECT_EQ(Lines().back(), "Setup => WaitDisc");

  devices[0].KeepAnnouncing(0);
  ASSERT_TRUE(wire_->WaitUntil([](const std::vector<SentFrame>& sent) {
    return std::any_of(sent.begin(), sent.end(), [](const SentFrame& f) { return f.arbId == kInfoRequest; });
  }, kLongMs));
  // The information request comes no earlier than 61 quiet steps after the
  // last frame of the handshake.
  int64_t lastHandshakeNs = 0;
  int64_t infoNs = 0;
  for (const SentFrame& f : wire_->Sent()) {
    if (f.arbId == kInfoRequest && infoNs == 0) infoNs = f.timeNs;
    if ((f.arbId == kOffer || f.arbId == kAcknowledge || f.arbId == kEnumerate) && infoNs == 0) {
      lastHandshakeNs = f.timeNs;
    }
  }
  EXPECT_GE(infoNs - lastHandshakeNs, 61 * kStepNs);
}

TEST_F(Discovery, ClaimsOfAnotherNumberAreIgnored) {
  ASSERT_EQ(can::RegisterCANbus("*", false), 0);
  QorvDeviceInterface devicesInterface;
  ASSERT_TRUE(PollUntil([&] { return SawLine("Setup => WaitDisc"); }, kLongMs));
  // The counter stands at 6: a claim of 9 is never acknowledged and does not
  // keep the machine waiting.
  const Bytes claim = {1, 2, 3, 4, 5, 6, 0, 9};
  ASSERT_TRUE(PollUntil(
      [&] {
        wire_->Inject(0x0204F883, claim);
        return !wire_->SentWithId(kInfoRequest).empty();
      },
      kLongMs));
  EXPECT_TRUE(wire_->SentWithId(kAcknowledge).empty());
}

TEST_F(Discovery, FreezeKeepsTheFrontTablesUntilReleased) {
  FakeDevicePopulation devices("*");
  devices.AddPreset("one");
  ASSERT_EQ(can::RegisterCANbus("*", false), 0);
  QorvDeviceInterface devicesInterface;
  auto& discovery = devicesInterface.Discovery();
  ASSERT_TRUE(PollUntil([&] { return discovery.Find("*") != nullptr; }, kLongMs));
  ASSERT_EQ(discovery.WaitCycle("*", kLongMs), 0);
  const uint32_t firstDevice = devices[0].DeviceAddress();
  const uint32_t firstTemp = 0x0204F800 | static_cast<uint32_t>(devices[0].TempNumber());

  discovery.Freeze("*");
  auto& added = devices.Add({9, 4, 40, 0});
  discovery.ClearCycleEvent("*");
  discovery.RequestEnumeration("*", true);
  ASSERT_EQ(discovery.WaitCycle("*", kLongMs), 0);
  ASSERT_GE(added.TempNumber(), 0);
  EXPECT_EQ(discovery.CountDevicesWithId("*", added.DeviceAddress()), 0u);
  uint32_t device = 0;
  EXPECT_TRUE(discovery.TempToDevice("*", firstTemp, device));
  EXPECT_EQ(device, firstDevice);

  discovery.Release("*");
  discovery.ClearCycleEvent("*");
  discovery.RequestInfoCycle("*", true);
  ASSERT_EQ(discovery.WaitCycle("*", kLongMs), 0);
  EXPECT_EQ(discovery.CountDevicesWithId("*", added.DeviceAddress()), 1u);
  EXPECT_EQ(discovery.CountDevicesWithId("*", firstDevice), 1u);
}

TEST_F(Discovery, ARequestedDeviceReportsTheNumberItClaims) {
  FakeDevicePopulation devices("*");
  devices.AddPreset("same-number");
  ASSERT_EQ(can::RegisterCANbus("*", false), 0);
  QorvDeviceInterface devicesInterface;
  auto& discovery = devicesInterface.Discovery();
  ASSERT_TRUE(PollUntil([&] { return discovery.Find("*") != nullptr; }, kLongMs));
  ASSERT_EQ(discovery.WaitCycle("*", kLongMs), 0);

  uint32_t temp = 0;
  // Before any request nothing is signalled: every time-out, a negative one too, ends the wait.
  for (const int ms : {0, -1, std::numeric_limits<int>::min()}) {
    auto wait = std::async(std::launch::async, [&discovery, ms] {
      uint32_t none = 0;
      return discovery.WaitTempAddress("*", ms, none);
    });
    const bool ended = wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {  // set the waiter free, so the failure is reported instead of hanging
      discovery.RequestTempAddress("*", kDevice3);
      discovery.RequestEnumeration("*", true);
    }
    const int result = wait.get();
    ASSERT_TRUE(ended) << ms;
    EXPECT_EQ(result, -1) << ms;
  }
  discovery.RequestTempAddress("*", kDevice3);
  const size_t acksBefore = wire_->SentWithId(kAcknowledge).size();
  discovery.RequestEnumeration("*", true);
  ASSERT_EQ(discovery.WaitTempAddress("*", 3000, temp), 0);
  // The first claim after the request answers it: the number offered then.
  const std::vector<SentFrame> acks = wire_->SentWithId(kAcknowledge);
  ASSERT_GT(acks.size(), acksBefore);
  const SentFrame& answered = acks[acksBefore];
  EXPECT_EQ(temp, kTempBase | (uint32_t{answered.data[6]} << 8 | answered.data[7]));
  uint32_t device = 0;
  ASSERT_TRUE(discovery.TempToDevice("*", temp, device));
  EXPECT_EQ(device, kDevice3);
}

// Stepped by the test: devices that all answer the first enumerate at once,
// before the discovery has its session open (as at power-up, or with a busy
// poll thread), still all get their temporary numbers.
TEST_F(Discovery, DevicesAnsweringTheFirstEnumerateTogetherAllGetNumbers) {
  FakeDevicePopulation devices("*");
  for (uint8_t number = 1; number <= 4; ++number) {
    devices.Add({.deviceType = 2, .deviceNumber = number, .announceDelayMs = 0});
  }
  DeviceDiscovery discovery("*");
  discovery.Step();  // Reset: the enumerate, answered at once by every device
  ASSERT_EQ(wire_->SentWithId(kEnumerate).size(), 1u);
  ASSERT_TRUE(PollUntil([&] { return wire_->PendingRx() == 0; }, kLongMs));
  const auto allNumbered = [&] {
    for (size_t i = 0; i < devices.Size(); ++i) {
      if (devices[i].TempNumber() < 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(PollUntil(
      [&] {
        discovery.Step();
        return allNumbered();
      },
      kLongMs));
  std::set<int> numbers;
  for (size_t i = 0; i < devices.Size(); ++i) numbers.insert(devices[i].TempNumber());
  EXPECT_EQ(numbers.size(), devices.Size());
}

// Stepped by the test: the 26 steps of Err after two failed enumerate sends.
TEST_F(Discovery, TwoFailedEnumeratesGiveErrForTwentySixSteps) {
  wire_->FailSends(2);
  DeviceDiscovery discovery("*");
  EXPECT_EQ(Lines(), std::vector<std::string>{"Reset => Reset"});
  discovery.Step();
  EXPECT_EQ(Lines().size(), 1u);  // one failure: still Reset
  discovery.Step();
  EXPECT_EQ(Lines().back(), "Reset => Err");
  for (int step = 1; step < 26; ++step) discovery.Step();
  EXPECT_EQ(Lines().back(), "Reset => Err");
  discovery.Step();
  EXPECT_EQ(Lines().back(), "Err => Reset");
  EXPECT_TRUE(wire_->SentWithId(kEnumerate).empty());
  discovery.Step();
  EXPECT_EQ(wire_->SentWithId(kEnumerate).size(), 1u);
  EXPECT_EQ(Lines().back(), "Reset => Setup");
  discovery.Step();
  EXPECT_EQ(Lines().back(), "Setup => WaitDisc");
  EXPECT_EQ(wire_->FailedSendCount(), 2u);
}

TEST_F(Discovery, AFailedSessionReadGivesErrAndSetupOpensItAgain) {
  DeviceDiscovery discovery("*");
  discovery.Step();
  discovery.Step();
  ASSERT_EQ(Lines().back(), "Setup => WaitDisc");
  // More frames of the handshake's range than the session holds, none of
  // them a handshake frame: the next read reports the overflow.
  std::vector<can::canframe_t> frames;
  for (int i = 0; i < 300; ++i) frames.push_back(qorv::tarvane::loopback::MakeFrame(0x4FB00, {1}, 0, 0));
  wire_->Inject(frames.data(), frames.size());
  ASSERT_TRUE(PollUntil([&] { return wire_->PendingRx() == 0; }, kLongMs));
  discovery.Step();
  EXPECT_EQ(Lines().back(), "WaitDisc => Err");
  for (int step = 0; step < 26; ++step) discovery.Step();
  EXPECT_EQ(Lines().back(), "Err => Reset");
  discovery.Step();
  discovery.Step();
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Reset => Setup", "Setup => WaitDisc"}));
}

}  // namespace
