// The robot-enable frame at the wire of loopback buses, pass by pass, and the
// enable feed behind it. The network state manager's own thread sends the
// frames; a script run at the end of each of its passes feeds the enable, moves
// the feed's clock on by 10 ms and switches transmit enable, so every case is
// exact to the pass. Each case runs in a fresh process, as a freshly loaded
// library has it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/network_state_manager.hpp"
#include "logger/can_logger.hpp"
#include "tarvane/unmanaged.h"
#include "tarvane/unmanaged.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/core_instruments.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/recording_log_session.hpp"
#include "tests/support/test_clock.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace unmanaged = qorv::tarvane::unmanaged;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::RecordingLogSession;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TestClock;

constexpr uint32_t kEnableFrameId = 0x401BF;
const std::vector<uint8_t> kDisabledFrame = {0x32, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kEnabledFrame = {0x33, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr int64_t kPassNs = 10'000'000;

void ExpectChildPasses(const std::string& name) {
  const auto child = RunTestInChild(name);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The feed's clock: 10 ms further at the end of every pass.
std::atomic<int64_t> g_feedNowNs{TestClock::kStartNs};
int64_t FeedNow() { return g_feedNowNs.load(); }

// Runs `script` at the end of every pass of the network state manager, on its
// thread, after writing down what the pass put on the wire of each bus: '.'
// nothing, 'D' the disabled frame, 'E' the enabled frame, '?' anything else.
// Passes count from the first one seen (pass 0); what the script does at the
// end of pass n shows from pass n + 1 on.
class EnableWire {
 public:
  using Script = std::function<void(EnableWire& wire, int pass)>;

  EnableWire(const std::vector<std::string>& names, Script script) : script_(std::move(script)) {
    c_qorv_tarvane6_unmanaged_load_tarvane();
    unmanaged::testing::SetFeedClock(&FeedNow);
    for (const std::string& name : names) {
      buses_.push_back(LoopbackTransport::Get().Bus(name));
      LoopbackTransport::Get().Engine().GetBus(name, false);  // the bus list holds it now
      wires_.emplace_back();
      seen_.push_back(0);
    }
    can::testing::SetNetworkPassHook([this](uint64_t) { EndOfPass(); });
  }
  ~EnableWire() { can::testing::SetNetworkPassHook(nullptr); }
  EnableWire(const EnableWire&) = delete;
  EnableWire& operator=(const EnableWire&) = delete;

  LoopbackBus& Bus(size_t bus) { return *buses_.at(bus); }

  // What passes 1 to `last` put on the bus, one character per pass; "" when
  // pass `last` does not come.
  std::string Wire(size_t bus, int last) {
    std::unique_lock lock(lock_);
    if (!passed_.wait_for(lock, std::chrono::seconds(30), [&] { return next_ > last; })) return "";
    return wires_.at(bus).substr(1, static_cast<size_t>(last));
  }

 private:
  void EndOfPass() {
    int pass = 0;
    {
      std::lock_guard guard(lock_);
      for (size_t b = 0; b < buses_.size(); ++b) {
        const auto frames = buses_[b]->SentWithId(kEnableFrameId);
        char seen = '.';
        if (frames.size() == seen_[b] + 1) {
          const std::vector<uint8_t>& data = frames.back().data;
          seen = data == kDisabledFrame ? 'D' : data == kEnabledFrame ? 'E' : '?';
        } else if (frames.size() != seen_[b]) {
          seen = '?';
        }
        seen_[b] = frames.size();
        wires_[b] += seen;
      }
      pass = next_;
    }
    g_feedNowNs.fetch_add(kPassNs);
    script_(*this, pass);
    {
      std::lock_guard guard(lock_);
      ++next_;
    }
    passed_.notify_all();
  }

  Script script_;
  std::vector<std::shared_ptr<LoopbackBus>> buses_;
  std::mutex lock_;
  std::condition_variable passed_;
  std::vector<std::string> wires_;
  std::vector<size_t> seen_;
  int next_ = 0;
};

std::string Repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// --- Transmit enable without a feed ---

TEST(RobotEnable, TransmitEnableAloneSendsTheDisabledFrameAtOnceAndEvery4thPass) {
  ExpectChildPasses("RobotEnable.DISABLED_TransmitEnableAlone");
}

TEST(RobotEnable, DISABLED_TransmitEnableAlone) {
  EnableWire wire({"en-a", "en-b"}, [](EnableWire&, int pass) {
    if (pass == 20) c_qorv_tarvane6_unmanaged_set_transmit_enable(true);
    if (pass == 40) c_qorv_tarvane6_unmanaged_set_transmit_enable(false);
  });
  // Nothing before transmit enable; then at once and every 4th pass, on both buses.
  const std::string expected = Repeat(".", 20) + Repeat("D...", 5) + Repeat(".", 10);
  EXPECT_EQ(wire.Wire(0, 50), expected);
  EXPECT_EQ(wire.Wire(1, 50), expected);
}

// --- The debounced feed ---

TEST(RobotEnable, FeedEvery20msEnablesInThe5thPassAndDisablesInThe9thAfterTheTimeOut) {
  ExpectChildPasses("RobotEnable.DISABLED_FeedEvery20ms");
}

TEST(RobotEnable, DISABLED_FeedEvery20ms) {
  // Fed with 100 ms at the end of passes 0, 2, ..., 40: passes 1 to 50 see
  // the feed on; pass 51 comes exactly 100 ms after the last feed.
  EnableWire wire({"en-feed"}, [](EnableWire&, int pass) {
    if (pass <= 40 && pass % 2 == 0) c_qorv_tarvane6_unmanaged_feed_enable(100);
  });
  // 1: disabled (transmit is on, nothing was sent); 5: enabled; every 4th
  // pass repeats it; 59, the 9th pass without the feed: disabled.
  const std::string expected = "D..." + Repeat("E...", 13) + "E." + "D..." + "D..." + "D.";
  EXPECT_EQ(wire.Wire(0, 68), expected);
}

TEST(RobotEnable, UpTo8PassesWithoutTheFeedChangeNothing) { ExpectChildPasses("RobotEnable.DISABLED_ShortGaps"); }

TEST(RobotEnable, DISABLED_ShortGaps) {
  // Fed every pass, but not in pass 21, passes 41 to 48, and from pass 62 on.
  EnableWire wire({"en-gaps"}, [](EnableWire&, int pass) {
    const bool gap = pass == 20 || (pass >= 40 && pass < 48) || pass >= 61;
    c_qorv_tarvane6_unmanaged_feed_enable(gap ? 0 : 100);
  });
  // The gaps of 1 and 8 passes leave the enabled frame as it was; the 9th
  // pass without the feed (70) sends the disabled frame.
  const std::string expected = "D..." + Repeat("E...", 16) + "E" + "D..." + "D..";
  EXPECT_EQ(wire.Wire(0, 76), expected);
}

// --- A bus that refuses ---

TEST(RobotEnable, AFailedSendIsRepeatedEveryPassAndTheOtherBusesGetEachOne) {
  ExpectChildPasses("RobotEnable.DISABLED_FailingBus");
}

TEST(RobotEnable, DISABLED_FailingBus) {
  EnableWire wire({"en-fail-a", "en-fail-b"}, [](EnableWire& self, int pass) {
    if (pass != 0) return;
    self.Bus(0).FailSends(3);
    c_qorv_tarvane6_unmanaged_set_transmit_enable(true);
  });
  // Passes 1 to 3 fail on bus a; pass 4 succeeds on both, then every 4th.
  EXPECT_EQ(wire.Wire(0, 12), "...D...D...D");
  EXPECT_EQ(wire.Wire(1, 12), "DDDD...D...D");
  EXPECT_EQ(wire.Bus(0).FailedSendCount(), 3u);
}

// --- The "RobotEnable" user signal ---

TEST(RobotEnable, EverySendAttemptLogsTheStateSent) { ExpectChildPasses("RobotEnable.DISABLED_Logged"); }

TEST(RobotEnable, DISABLED_Logged) {
  TestClock clock;
  ASSERT_EQ(can::CanLogger::GetInstance()->Start(), 0);
  const auto session = RecordingLogSession::Attach("test");
  ASSERT_NE(session, nullptr);
  EnableWire wire({"en-log"}, [](EnableWire& self, int pass) {
    if (pass == 10) {
      self.Bus(0).FailSends(2);
      c_qorv_tarvane6_unmanaged_set_transmit_enable(true);
    }
    if (pass >= 12 && pass < 30) c_qorv_tarvane6_unmanaged_feed_enable(100);
    if (pass == 30) c_qorv_tarvane6_unmanaged_set_transmit_enable(false);  // and no feed switches it on again
  });
  // Attempts in passes 11 and 12 fail, 13 sends the disabled frame, 17 (the
  // 5th fed pass) the enabled one, then every 4th pass until transmit is off.
  EXPECT_EQ(wire.Wire(0, 40), Repeat(".", 12) + "D..." + "E...E...E...E" + Repeat(".", 11));
  std::vector<uint8_t> states;
  for (const auto& record : session->Records()) {
    EXPECT_EQ(record.name, "RobotEnable");
    EXPECT_EQ(record.units, "");
    EXPECT_EQ(record.type, qorv::tarvane::platform::can::UserDataType::Boolean);
    EXPECT_EQ(record.length, 1u);
    EXPECT_EQ(record.timestampUs, static_cast<uint64_t>(clock.NowNs() / 1000));  // latency 0
    states.push_back(record.data[0]);
  }
  EXPECT_EQ(states, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 1}));
  can::CanLogger::GetInstance()->Stop();  // its worker ends before the process does, as at unload
}

// --- The enable API ---

TEST(RobotEnable, EnableApiAnswers) { ExpectChildPasses("RobotEnable.DISABLED_Api"); }

TEST(RobotEnable, DISABLED_Api) {
  unmanaged::testing::SetFeedClock(&FeedNow);
  EXPECT_EQ(c_qorv_tarvane6_unmanaged_get_api_compliancy(), 13);
  EXPECT_EQ(c_qorv_tarvane6_unmanaged_get_tarvane_version(), 1639168);
  EXPECT_FALSE(c_qorv_tarvane6_unmanaged_get_transmit_enable());
  EXPECT_FALSE(c_qorv_tarvane6_unmanaged_get_enable_state());

  // A time-out of 0 or less: fed off at once, transmit on.
  for (const int timeoutMs : {0, -5}) {
    c_qorv_tarvane6_unmanaged_set_transmit_enable(false);
    c_qorv_tarvane6_unmanaged_feed_enable(timeoutMs);
    EXPECT_TRUE(c_qorv_tarvane6_unmanaged_get_transmit_enable()) << timeoutMs;
    EXPECT_FALSE(c_qorv_tarvane6_unmanaged_get_enable_state()) << timeoutMs;
  }

  // The fed state runs out when the whole milliseconds since the feed reach the time-out.
  struct Case {
    int64_t sinceFeedNs;
    bool enabled;
  };
  const Case cases[] = {{0, true}, {99'999'999, true}, {100'000'000, false}, {250'000'000, false}};
  for (const Case& c : cases) {
    const int64_t fedAt = FeedNow();
    c_qorv_tarvane6_unmanaged_feed_enable(100);
    g_feedNowNs.store(fedAt + c.sinceFeedNs);
    EXPECT_EQ(c_qorv_tarvane6_unmanaged_get_enable_state(), c.enabled) << c.sinceFeedNs;
  }
  // Only SetTransmitEnable switches transmit off.
  c_qorv_tarvane6_unmanaged_set_transmit_enable(false);
  EXPECT_FALSE(c_qorv_tarvane6_unmanaged_get_transmit_enable());

  EXPECT_EQ(unmanaged::GetStackTraceThrottleMs(), 500);
  EXPECT_EQ(unmanaged::GetStackTraceThrottledText(), "Stack Trace not received for performance reasons.");
  EXPECT_EQ(unmanaged::GetLastStackTraceTimeMs(), 0);
  unmanaged::SetLastStackTraceTimeMs(1234);
  EXPECT_EQ(unmanaged::GetLastStackTraceTimeMs(), 1234);
}

}  // namespace
