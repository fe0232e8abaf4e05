// Signal update frequencies through the C exports, against a scripted device
// on a CAN FD loopback bus that accepts every config write: the write requests
// it receives (config 1015: frame index, period), the frequencies read back,
// the default tables, and the update-period manager re-sending a device's
// periods when its watched frame arrives anew.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "configs/default_update_periods.hpp"
#include "configs/spn_update_period_mgr.hpp"
#include "configs/update_frequencies.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/iso_device.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScriptedIsoDevice;
using qorv::tarvane6::networking::SpnUpdatePeriodMgr;
namespace cfg = qorv::tarvane6::configs;
using Bytes = std::vector<uint8_t>;
// A config 1015 write as the device received it: (frame index, period ms).
using FramePeriod = std::pair<int, int>;
using FramePeriods = std::vector<FramePeriod>;

constexpr int kPinnix3 = 0x182C3;  // model 1547, device 3
constexpr int kDrakmor2 = 0x82;    // model 2, device 2
constexpr uint32_t kRequestId = 0x0B047C03;
constexpr uint32_t kReplyId = 0x0B047C43;
constexpr uint32_t kWatchedId = 0x0B043483;
// Signals of Pinnix frame 260 (CAN FD), of frame 223, and one without entry.
constexpr uint16_t kS1State = 2677;
constexpr uint16_t kS2State = 2678;
constexpr uint16_t kVersionMajor = 733;
constexpr uint16_t kUndescribed = 2891;
constexpr double kTimeout = 5.0;  // only reached when a test fails
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Pinnix 3 on a bus of the test's own (the frame-period record and the
// config exchange's cache live as long as the process). The device answers 05
// to every write while it accepts, and records every request it receives.
class UpdateFrequencies : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = TestName();
    bus_ = LoopbackTransport::Get().Bus(name_);
    device_ = std::make_unique<ScriptedIsoDevice>(bus_, kRequestId, kReplyId);
    device_->OnMessage([this](const Bytes& request) {
      {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
      }
      if (accepting_.load()) device_->Reply({0x05});
    });
  }
  // The manager's thread stops before the process's loopback goes away. It is
  // not started again: later cases of this process only store and write.
  void TearDown() override {
    SpnUpdatePeriodMgr::DisposeInstance();
    device_.reset();
  }

  const char* Bus() const { return name_.c_str(); }

  std::vector<Bytes> Requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // The frame periods written, in order; a request that is not one single
  // config 1015 write gives (-1, -1).
  FramePeriods Written() {
    FramePeriods written;
    for (const Bytes& r : Requests()) {
      const bool periodWrite = r.size() == 12 && r[0] == 0xC5 && r[1] == 0x06 && r[6] == 0xF7 && r[7] == 0x03;
      written.emplace_back(periodWrite ? r[8] | r[9] << 8 : -1, periodWrite ? r[10] | r[11] << 8 : -1);
    }
    return written;
  }
  void ClearRequests() {
    std::lock_guard guard(lock_);
    requests_.clear();
  }

  int Set(uint16_t signal, double hz, double timeout = kTimeout, int hash = kPinnix3) {
    return c_qorv_tarvane6_SetUpdateFrequency(0, Bus(), hash, signal, hz, timeout);
  }
  double Get(uint16_t signal, int hash = kPinnix3) { return c_qorv_tarvane6_GetUpdateFrequency(Bus(), hash, signal); }

  // Puts an instance of the watched frame in the bus's receive cache.
  void ReceiveWatched(uint64_t swUs) {
    bus_->Inject(kWatchedId, {1, 2, 3, 4, 5, 6, 7, 8}, swUs, swUs);
    ASSERT_TRUE(PollUntil([&] {
      qorv::tarvane::platform::can::canframe_t frame{};
      int32_t status = -1;
      qorv::tarvane::platform::can::CANComm_ReceiveMessage(kWatchedId, frame, &status, Bus(), true);
      return status == 0 && frame.swTimestampUs == swUs;
    }));
  }

  std::string name_;
  std::shared_ptr<LoopbackBus> bus_;
  std::unique_ptr<ScriptedIsoDevice> device_;
  std::atomic<bool> accepting_{true};
  std::mutex lock_;
  std::vector<Bytes> requests_;
};

TEST(FrequencyToPeriod, FollowsTheRuleAndReadsBack) {
  const std::pair<double, int> cases[] = {{0, 0},     {4, 250},   {4.5, 222}, {7, 142},  {100, 10},
                                          {999, 1},   {1000, 1},  {2000, 1},  {-5, 250}, {4.0001, 249}};
  for (const auto& [hz, period] : cases) EXPECT_EQ(cfg::FrequencyToPeriod(hz), period) << hz;
  EXPECT_DOUBLE_EQ(cfg::PeriodToFrequency(3), 1000.0 / 3);
  EXPECT_EQ(cfg::PeriodToFrequency(0), 0.0);
}

TEST_F(UpdateFrequencies, EachWriteCarriesTheFramesSmallestWantedPeriod) {
  ASSERT_EQ(Set(kS1State, 100), 0);
  const std::vector<Bytes> first = Requests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (Bytes{0xC5, 0x06, 0x0D, 0x00, 0x00, 0x00, 0xF7, 0x03, 0x04, 0x01, 0x0A, 0x00}));
  // At the wire: the first frame of the segmented request.
  const auto sent = bus_->SentWithId(kRequestId);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].data, (Bytes{0x10, 0x0C, 0xC5, 0x06, 0x0D, 0x00, 0x00, 0x00}));

  EXPECT_EQ(Set(kS2State, 4), 0);  // 250 ms asked, 10 ms still wanted by S1State
  EXPECT_EQ(Set(kS1State, 0), 0);  // S1State not wanted any more
  EXPECT_EQ(Set(kS2State, 0), 0);  // nothing wanted
  EXPECT_EQ(Written(), (FramePeriods{{260, 10}, {260, 10}, {260, 250}, {260, 0}}));
  EXPECT_EQ(Get(kS1State), 0.0);

  EXPECT_EQ(Set(kS1State, 300), 0);  // 3 ms
  EXPECT_DOUBLE_EQ(Get(kS2State), 1000.0 / 3);
}

TEST_F(UpdateFrequencies, AFailedWriteIsReturnedAndTheRecordKeepsThePeriod) {
  accepting_ = false;
  // Long enough for the flow control of the two-frame request on a loaded machine:
  // the time-out that ends it is the answer's.
  EXPECT_EQ(Set(kS1State, 50, 0.5), StatusCode::RxTimeout);
  EXPECT_EQ(Get(kS1State), 50.0);
  accepting_ = true;
  ClearRequests();
  EXPECT_EQ(c_qorv_tarvane6_ResendUpdateFrequencies(0, Bus(), kPinnix3, kTimeout), 0);
  EXPECT_EQ(Written(), (FramePeriods{{260, 20}}));

  // Last: the device's answer to a write that is not waited for comes later.
  EXPECT_EQ(Set(kS1State, 100, 0.0), StatusCode::TimeoutCannotBeZero);
  EXPECT_TRUE(PollUntil([&] { return Written().size() == 2; }));  // sent all the same
  EXPECT_EQ(Written(), (FramePeriods{{260, 20}, {260, 10}}));
  EXPECT_EQ(Get(kS1State), 100.0);
}

TEST_F(UpdateFrequencies, RefusedInputStoresAndSendsNothing) {
  EXPECT_EQ(Set(kUndescribed, 100), StatusCode::SignalLookupFailed);
  EXPECT_EQ(Get(kUndescribed), 0.0);
  EXPECT_EQ(Set(kS1State, kNaN), StatusCode::InvalidParamValue);
  EXPECT_EQ(Get(kS1State), 100.0);  // the default of frame 260 (10 ms)
  EXPECT_EQ(c_qorv_tarvane6_SetUpdateFrequency(0, nullptr, kPinnix3, kS1State, 100, kTimeout),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_GetUpdateFrequency(nullptr, kPinnix3, kS1State), 0.0);
  EXPECT_EQ(c_qorv_tarvane6_OptimizeUpdateFrequencies(0, Bus(), kPinnix3, kNaN, kTimeout),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_OptimizeUpdateFrequencies(0, nullptr, kPinnix3, 0, kTimeout),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_ResendUpdateFrequencies(0, nullptr, kPinnix3, kTimeout), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_ResetUpdateFrequencies(0, nullptr, kPinnix3, kTimeout), StatusCode::InvalidParamValue);

  const SignalRef good{Bus(), kPinnix3, kS1State};
  const SignalRef noBus{nullptr, kPinnix3, kS2State};
  const SignalRef withNull[] = {good, noBus};
  EXPECT_EQ(c_qorv_tarvane6_SetUpdateFrequencyForAll(0, withNull, 2, 100, kTimeout), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_SetUpdateFrequencyForAll(0, nullptr, 1, 100, kTimeout), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_SetUpdateFrequencyForAll(0, &good, 1, kNaN, kTimeout), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_SetUpdateFrequencyForAll(0, nullptr, 0, 100, kTimeout), 0);

  EXPECT_TRUE(bus_->SentWithId(kRequestId).empty());
  // Nothing recorded: a re-send has nothing to write.
  EXPECT_EQ(c_qorv_tarvane6_ResendUpdateFrequencies(0, Bus(), kPinnix3, kTimeout), 0);
  EXPECT_TRUE(bus_->SentWithId(kRequestId).empty());
}

TEST_F(UpdateFrequencies, SetForAllWritesEachFrameOnceInKeyOrder) {
  const SignalRef signals[] = {
      {Bus(), kPinnix3, kS1State},
      {Bus(), kPinnix3, kUndescribed},
      {Bus(), kPinnix3, kS2State},
      {Bus(), kPinnix3, kVersionMajor},
  };
  EXPECT_EQ(c_qorv_tarvane6_SetUpdateFrequencyForAll(0, signals, std::size(signals), 100, kTimeout),
            StatusCode::SignalLookupFailed);
  EXPECT_EQ(Written(), (FramePeriods{{223, 10}, {260, 10}}));
  ClearRequests();
  EXPECT_EQ(c_qorv_tarvane6_SetUpdateFrequencyForAll(0, signals + 2, 2, 4, 0.0), StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(Written(), (FramePeriods{{223, 250}, {260, 10}}));  // S1State still wants 10 ms
}

TEST_F(UpdateFrequencies, OptimizeSlowsTheUnaskedFramesAndResetRestoresTheDefaults) {
  ASSERT_EQ(c_qorv_tarvane6_OptimizeUpdateFrequencies(0, Bus(), kPinnix3, 0, kTimeout), 0);
  EXPECT_EQ(Written(), (FramePeriods{{260, 0}, {223, 0}, {233, 0}, {235, 0}, {236, 0}, {259, 0}, {182, 0}}));
  ClearRequests();
  EXPECT_EQ(c_qorv_tarvane6_OptimizeUpdateFrequencies(0, Bus(), kPinnix3, 0, kTimeout), 0);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Get(kS1State), 0.0);

  EXPECT_EQ(c_qorv_tarvane6_ResendUpdateFrequencies(0, Bus(), kPinnix3, kTimeout), 0);
  EXPECT_EQ(Written(), (FramePeriods{{182, 0}, {223, 0}, {233, 0}, {235, 0}, {236, 0}, {259, 0}, {260, 0}}));
  ClearRequests();

  EXPECT_EQ(c_qorv_tarvane6_ResetUpdateFrequencies(0, Bus(), kPinnix3, kTimeout), 0);
  EXPECT_EQ(Written(),
            (FramePeriods{{260, 10}, {223, 250}, {233, 10}, {235, 50}, {236, 50}, {259, 50}, {182, 250}}));
  EXPECT_EQ(Get(kS1State), 100.0);
  ClearRequests();
  EXPECT_EQ(c_qorv_tarvane6_ResendUpdateFrequencies(0, Bus(), kPinnix3, kTimeout), 0);  // the keys are gone
  EXPECT_TRUE(Requests().empty());

  // A frame the program asked about keeps its period through an optimize.
  ASSERT_EQ(Set(kS1State, 100), 0);
  ClearRequests();
  EXPECT_EQ(c_qorv_tarvane6_OptimizeUpdateFrequencies(0, Bus(), kPinnix3, 4, kTimeout), 0);
  EXPECT_EQ(Written(), (FramePeriods{{223, 250}, {233, 250}, {235, 250}, {236, 250}, {259, 250}, {182, 250}}));

  // A model without defaults: nothing to optimize or reset.
  const size_t sent = bus_->SentCount();
  EXPECT_EQ(c_qorv_tarvane6_OptimizeUpdateFrequencies(0, Bus(), 527 << 6, 0, kTimeout), 0);
  EXPECT_EQ(c_qorv_tarvane6_ResetUpdateFrequencies(0, Bus(), 527 << 6, kTimeout), 0);
  EXPECT_EQ(bus_->SentCount(), sent);
}

TEST_F(UpdateFrequencies, NeverSetSignalsReadTheirFramesDefault) {
  EXPECT_EQ(Get(kVersionMajor, kDrakmor2), 4.0);  // frame 223: 250 ms
  EXPECT_EQ(Get(2028, kDrakmor2), 100.0);         // frame 69 on CAN FD: 10 ms
  EXPECT_EQ(Get(kS1State, kDrakmor2), 0.0);       // frame 260: no Drakmor default
  bus_->SetFD(false);
  EXPECT_EQ(Get(2028, kDrakmor2), 100.0);  // frame 73 on classic CAN: 10 ms
  EXPECT_EQ(Get(kS1State), 100.0);         // Pinnix frame 233: 10 ms
}

TEST(DefaultUpdatePeriods, TotalsAndRows) {
  const auto all = cfg::AllModelFrames();
  EXPECT_EQ(all.size(), 76u);
  EXPECT_EQ(std::accumulate(all.begin(), all.end(), 0, [](int n, const cfg::ModelFrame& f) { return n + f.signalCount; }),
            655);
  std::set<int> models;
  std::set<std::pair<int, int>> rows;
  for (const cfg::ModelFrame& f : all) {
    models.insert(f.modelCode);
    EXPECT_TRUE(rows.emplace(f.modelCode, f.frameIndex).second) << f.modelCode << " " << f.frameIndex;
  }
  EXPECT_EQ(models, (std::set<int>{2, 261, 789, 1026, 1290, 1547}));
  for (const int model : models) {
    // Every model lists frames 223 and 182 at 250 ms, 223 with the same six signals.
    EXPECT_EQ(cfg::DefaultPeriod(model, 223), 250) << model;
    EXPECT_EQ(cfg::DefaultPeriod(model, 182), 250) << model;
    EXPECT_EQ(cfg::FrameSignals(model, 223).representative, 733) << model;
    EXPECT_EQ(cfg::FrameSignals(model, 223).size, 6) << model;
  }

  const std::tuple<int, int, int> periods[] = {{2, 79, 20}, {789, 92, 100}, {1026, 261, 0}, {527, 223, 0}, {2, 257, 0}};
  for (const auto& [model, frame, period] : periods) {
    EXPECT_EQ(cfg::DefaultPeriod(model, frame), period) << model << " " << frame;
  }
  std::vector<int> lumetra;
  for (const cfg::ModelFrame& f : cfg::DefaultPeriodsForModel(1290)) lumetra.push_back(f.frameIndex);
  EXPECT_EQ(lumetra, (std::vector<int>{223, 182, 227, 224, 225, 226}));
  EXPECT_TRUE(cfg::DefaultPeriodsForModel(527).empty());

  const cfg::FrameSignalSet single = cfg::FrameSignals(789, 98);
  EXPECT_EQ(std::make_pair(single.representative, single.size), std::make_pair(uint16_t{997}, uint16_t{1}));
  const cfg::FrameSignalSet status = cfg::FrameSignals(2, 182);
  EXPECT_EQ(std::make_pair(status.representative, status.size), std::make_pair(uint16_t{10005}, uint16_t{50}));
  EXPECT_TRUE(cfg::FrameSignals(2, 261).empty());
  EXPECT_TRUE(cfg::FrameSignals(527, 223).empty());
}

// --- The update-period manager ---
// Each case runs in a child process of its own, where the manager is new and
// watches only the case's devices, so that its passes are that device's visits.

void ExpectPassesInChild(const std::string& test) {
  const auto child = RunTestInChild(test);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(UpdatePeriodManager, WatchedFrameIdIgnoresTheAddressingFlag) {
  EXPECT_EQ(SpnUpdatePeriodMgr::WatchedFrameId(kPinnix3), kWatchedId);
  EXPECT_EQ(SpnUpdatePeriodMgr::WatchedFrameId(kPinnix3 | 1 << 22), kWatchedId);
  EXPECT_EQ(SpnUpdatePeriodMgr::WatchedFrameId(0x3FFFFFFF), 0xFF0434BFu);  // the model code's low byte
}

TEST(UpdatePeriodManager, DISABLED_PeriodChild) {
  SpnUpdatePeriodMgr::DisposeInstance();  // no manager yet: nothing happens
  EXPECT_EQ(qorv::tarvane6::networking::testing::UpdatePeriodPassCount(), 0u);
  SpnUpdatePeriodMgr& manager = SpnUpdatePeriodMgr::GetInstance();
  EXPECT_EQ(manager.PeriodMs(), 250);
  const std::pair<int, const char*> devices[] = {{kPinnix3, "up-a"}, {kPinnix3, "up-a"}, {kDrakmor2, "up-a"},
                                                 {kPinnix3, "up-b"}};
  const int expected[] = {250, 250, 125, 83};  // registering twice keeps one entry
  for (size_t i = 0; i < std::size(devices); ++i) {
    manager.RegisterDevice(devices[i].first, devices[i].second);
    EXPECT_EQ(manager.PeriodMs(), expected[i]) << i;
  }
  for (int n = 3; n < 300; ++n) manager.RegisterDevice(0x100 + n, "up-c");
  EXPECT_EQ(manager.PeriodMs(), 1);  // 250 / 300 would be no pause at all
  SpnUpdatePeriodMgr::DisposeInstance();
}

TEST(UpdatePeriodManager, PeriodFollowsTheNumberOfDevices) {
  ExpectPassesInChild("UpdatePeriodManager.DISABLED_PeriodChild");
}

// Waits for `visits` more passes of the manager.
bool WaitForPasses(uint64_t visits) {
  const uint64_t from = qorv::tarvane6::networking::testing::UpdatePeriodPassCount();
  return PollUntil([&] { return qorv::tarvane6::networking::testing::UpdatePeriodPassCount() >= from + visits; });
}

TEST_F(UpdateFrequencies, DISABLED_ResendChild) {
  ReceiveWatched(1000);
  ASSERT_EQ(Set(kS1State, 100), 0);  // registers the device, the cached frame its baseline
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_EQ(Written().size(), 1u);  // the frame cached at registration is not new

  ReceiveWatched(2000);
  ASSERT_TRUE(PollUntil([&] { return Written().size() == 2; }));
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_EQ(Written(), (FramePeriods{{260, 10}, {260, 10}}));  // one re-send
}

TEST_F(UpdateFrequencies, ANewInstanceOfTheWatchedFrameGetsOneResend) {
  ExpectPassesInChild("UpdateFrequencies.DISABLED_ResendChild");
}

TEST_F(UpdateFrequencies, DISABLED_FirstFrameChild) {
  ASSERT_EQ(Set(kS1State, 100), 0);  // nothing cached: the baseline is all zero
  ASSERT_TRUE(WaitForPasses(2));
  EXPECT_EQ(Written().size(), 1u);  // nothing to watch yet
  ReceiveWatched(1000);
  ASSERT_TRUE(PollUntil([&] { return Written().size() == 2; }));
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_EQ(Written().size(), 2u);
}

TEST_F(UpdateFrequencies, TheFirstWatchedFrameAfterRegistrationGetsAResend) {
  ExpectPassesInChild("UpdateFrequencies.DISABLED_FirstFrameChild");
}

TEST_F(UpdateFrequencies, DISABLED_RetryChild) {
  accepting_ = false;
  ASSERT_EQ(Set(kS1State, 100, 0.5), StatusCode::RxTimeout);  // (the answer's time-out, as above)
  ReceiveWatched(1000);
  // Every visit tries again while the device does not answer within 0.1 s.
  ASSERT_TRUE(PollUntil([&] { return Written().size() >= 4; }));
  const size_t before = Written().size();
  accepting_ = true;
  // A visit that starts now re-sends successfully: the attempts stop.
  ASSERT_TRUE(WaitForPasses(3));
  const size_t settled = Written().size();
  EXPECT_LE(settled, before + 2);  // the attempt under way, then the one that succeeded
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_EQ(Written().size(), settled);
  for (const FramePeriod& written : Written()) EXPECT_EQ(written, FramePeriod(260, 10));
}

TEST_F(UpdateFrequencies, AFailedResendIsTriedAgainAtEveryVisit) {
  ExpectPassesInChild("UpdateFrequencies.DISABLED_RetryChild");
}

}  // namespace
