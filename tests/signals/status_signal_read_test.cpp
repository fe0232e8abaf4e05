// The status-signal read through its C exports, on frames injected into the default loopback
// bus (CAN FD) with both time stamps, under a test clock that the cases step by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"
#include "core/network_state_manager.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"
#include "tarvane/utils.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/payload_bits.h"
#include "tests/support/test_clock.hpp"

extern "C" size_t SignalRecordsSeenFromC(size_t layout[3]);

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::NetworkStateManager;
using qorv::tarvane::testing::TestClock;
using qorv::tarvane6::signals::DescribeFrameTimestamp;
using qorv::tarvane6::signals::DescribeSpnById;
using qorv::tarvane6::signals::kMaxSpn;
using qorv::tarvane6::signals::kNetworkClassic;
using qorv::tarvane6::signals::kNetworkFD;
using qorv::tarvane6::testing::PlaceBits;

constexpr int kWaitMs = 10000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The manager's thread must be stopped before the process tears down the transport.
class StopNetworkStateManager : public ::testing::Environment {
 public:
  void TearDown() override { NetworkStateManager::DisposeInstance(); }
};
[[maybe_unused]] ::testing::Environment* const kStopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopNetworkStateManager);

// Drakmor (model code 2) number 3, its status frames 69 and 70, and the same device addressed
// with the addressing flag.
constexpr uint32_t kDrakmor3 = 0x83;
constexpr uint32_t kDrakmor3Flagged = 0x400083;
constexpr uint32_t kFrame69 = 0x02044543;
constexpr uint32_t kFrame70 = 0x02044583;
// Signals of frame 69: DutyCycle (signed 12 bits at 32, 1/1024, "fractional"), TorqueCurrent
// (signed 16 bits at 48, 0.01 A) and the device time stamp (bits 472 to 511, 0.000256 s).
constexpr uint32_t kDutyCycle = 2032;
constexpr uint32_t kTorqueCurrent = 2034;
constexpr unsigned kStampBit = 472;
// Frame 70: the differential control mode (unsigned 5 bits at 26) chooses which of 2093 to
// 2095 the field at bit 32 (signed 18 bits) carries.
constexpr uint32_t kDiffDutyAccum = 2093;
constexpr uint32_t kNoEntry = 2891;

// Frame 69 with DutyCycle 0.5 (byte 5 = 0x02) and TorqueCurrent 1.5 A.
std::vector<uint8_t> Frame69(uint64_t stampCounts = 0) {
  std::vector<uint8_t> payload(64, 0);
  payload[5] = 0x02;
  PlaceBits(payload, 48, 16, uint64_t{150});
  PlaceBits(payload, kStampBit, 40, stampCounts);
  return payload;
}

SignalResult Untouched() {
  SignalResult result;
  result.value = 7.25;
  result.unitsKey = 99;
  result.units = "untouched";
  result.hwtimeStampSeconds = -1;
  result.swtimeStampSeconds = -1;
  result.ecutimeStampSeconds = -1;
  result.statusCode = 12345;
  return result;
}

bool SameBytes(const SignalResult& a, const SignalResult& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class SignalRead : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopbackTransport::Get().Reset();
    bus_ = LoopbackTransport::Get().Bus("*");
  }
  void TearDown() override { LoopbackTransport::Get().Reset(); }

  uint64_t NowUs() const { return static_cast<uint64_t>(clock_.NowNs() / 1000); }

  // Injects the frame and waits until the default bus's cache holds it.
  void Receive(uint32_t arbId, const std::vector<uint8_t>& payload, uint64_t hwUs, uint64_t swUs) {
    bus_->Inject(arbId, payload, hwUs, swUs);
    const auto mgr = LoopbackTransport::Get().Engine().GetBus("*", false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    canframe_t cached{};
    while (!(mgr->ReceiveMessage(arbId, cached) == 0 && cached.swTimestampUs == swUs &&
             cached.hwTimestampUs == hwUs && cached.len == payload.size() &&
             (payload.empty() || std::memcmp(cached.data, payload.data(), payload.size()) == 0))) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "frame never reached the cache";
      std::this_thread::yield();
    }
  }
  void ReceiveNow(uint32_t arbId, const std::vector<uint8_t>& payload) { Receive(arbId, payload, NowUs(), NowUs()); }

  // A read of one signal on the default bus.
  int ReadOne(uint32_t deviceHash, uint32_t spn, SignalResult& result, bool wait, double timeoutSeconds) {
    const SignalRequest request{deviceHash, spn};
    return c_qorv_tarvane6_get_signal(1, &request, &result, "", wait, timeoutSeconds);
  }

  TestClock clock_;
  std::shared_ptr<LoopbackBus> bus_;
};

TEST_F(SignalRead, FreshFrameGivesValueUnitsAndTimeStamps) {
  ReceiveNow(kFrame69, Frame69());
  const double now = static_cast<double>(NowUs()) / 1e6;
  // Only the low 16 bits of the id select the signal.
  for (const uint32_t spn : {kDutyCycle, 65536 + kDutyCycle}) {
    SignalResult result = Untouched();
    EXPECT_EQ(ReadOne(kDrakmor3, spn, result, false, 0), 0) << spn;
    EXPECT_EQ(result.value, 0.5);
    EXPECT_EQ(result.unitsKey, kDutyCycle);
    EXPECT_STREQ(result.units, "fractional");
    EXPECT_EQ(result.hwtimeStampSeconds, now);
    EXPECT_EQ(result.swtimeStampSeconds, now);
    EXPECT_EQ(result.ecutimeStampSeconds, 0.0);  // a stamp of 0 is far from the adapter time
    EXPECT_EQ(result.statusCode, 0);
  }
}

TEST_F(SignalRead, AgeAndClockGapGiveWarningsThatStillDeliverTheValue) {
  struct Case {
    const char* what;
    int64_t ageUs;         // system receive time before now
    int64_t hwMinusSwUs;   // adapter receive time minus system receive time
    bool wait;
    double timeoutSeconds;
    int32_t expected;
  };
  const Case cases[] = {
      {"60 ms old, maximum age 50 ms", 60'000, 0, false, 0.05, StatusCode::CanMessageStale},
      {"clocks 11 ms apart", 0, 11'000, false, 0, StatusCode::HwTimestampOutOfSync},
      {"clocks 11 ms apart, adapter behind", 0, -11'000, false, 0, StatusCode::HwTimestampOutOfSync},
      {"clocks 10.999 ms apart", 0, 10'999, false, 0, StatusCode::OK},
      // The time-out is held at 65.535 s, which is also the maximum age.
      {"65.534 s old, time-out 100", 65'534'000, 0, false, 100, StatusCode::OK},
      {"65.536 s old, time-out 100", 65'536'000, 0, false, 100, StatusCode::CanMessageStale},
      // A time-out of 0, negative or NaN does not wait (else this call would end in RxTimeout)
      // and allows 300 ms.
      {"301 ms old, wait, time-out 0", 301'000, 0, true, 0, StatusCode::CanMessageStale},
      {"299 ms old, wait, time-out 0", 299'000, 0, true, 0, StatusCode::OK},
      {"301 ms old, wait, time-out -1", 301'000, 0, true, -1, StatusCode::CanMessageStale},
      {"299 ms old, wait, time-out -1", 299'000, 0, true, -1, StatusCode::OK},
      {"301 ms old, wait, time-out NaN", 301'000, 0, true, kNaN, StatusCode::CanMessageStale},
      {"299 ms old, wait, time-out NaN", 299'000, 0, true, kNaN, StatusCode::OK},
      {"299 ms old, no wait, time-out -inf", 299'000, 0, false, -HUGE_VAL, StatusCode::OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t swUs = NowUs() - static_cast<uint64_t>(c.ageUs);
    const uint64_t hwUs = static_cast<uint64_t>(static_cast<int64_t>(swUs) + c.hwMinusSwUs);
    Receive(kFrame69, Frame69(), hwUs, swUs);
    SignalResult result = Untouched();
    EXPECT_EQ(ReadOne(kDrakmor3, kDutyCycle, result, c.wait, c.timeoutSeconds), c.expected);
    EXPECT_EQ(result.statusCode, c.expected);
    EXPECT_EQ(result.value, 0.5);
    EXPECT_EQ(result.hwtimeStampSeconds, static_cast<double>(hwUs) / 1e6);
    EXPECT_EQ(result.swtimeStampSeconds, static_cast<double>(swUs) / 1e6);
  }
}

TEST_F(SignalRead, AddressingFlagIsNeitherReadNorWaitedFor) {
  ReceiveNow(kFrame69, Frame69());  // the same device's frame is in the cache
  SignalResult result = Untouched();
  EXPECT_EQ(ReadOne(kDrakmor3Flagged, kDutyCycle, result, false, 0), StatusCode::GeneralError);
  EXPECT_EQ(result.statusCode, StatusCode::GeneralError);
  EXPECT_EQ(result.value, 7.25);
  EXPECT_EQ(result.hwtimeStampSeconds, 0.0);
  EXPECT_EQ(result.swtimeStampSeconds, 0.0);
  EXPECT_EQ(result.ecutimeStampSeconds, 0.0);
  EXPECT_EQ(result.unitsKey, kDutyCycle);
  EXPECT_STREQ(result.units, "fractional");

  // Its frame is not waited for: nothing is left to wait for, so the wait fails at once.
  result = Untouched();
  EXPECT_EQ(ReadOne(kDrakmor3Flagged, kDutyCycle, result, true, 5), StatusCode::InvalidParamValue);
  EXPECT_EQ(result.statusCode, StatusCode::GeneralError);
  EXPECT_EQ(result.value, 7.25);
}

TEST_F(SignalRead, SignalsNoFrameCarries) {
  ReceiveNow(kFrame69, Frame69());
  // An id without an entry, and an entry that no frame carries (2160, a limit of 0 to 800 A).
  SignalResult result = Untouched();
  EXPECT_EQ(ReadOne(kDrakmor3, kNoEntry, result, false, 0), StatusCode::kInvalidInterface);
  EXPECT_EQ(result.statusCode, StatusCode::kInvalidInterface);
  EXPECT_EQ(result.unitsKey, 0u);
  EXPECT_STREQ(result.units, "");
  EXPECT_EQ(result.value, 7.25);

  result = Untouched();
  EXPECT_EQ(ReadOne(kDrakmor3, 2160, result, false, 0), StatusCode::kInvalidInterface);
  EXPECT_EQ(result.unitsKey, 2160u);
  EXPECT_STREQ(result.units, "A");
  EXPECT_EQ(result.value, 7.25);

  // No frame of that id in the cache: RxTimeout with zero time stamps.
  result = Untouched();
  EXPECT_EQ(ReadOne(kDrakmor3 + 1, kDutyCycle, result, false, 0), StatusCode::RxTimeout);
  EXPECT_EQ(result.statusCode, StatusCode::RxTimeout);
  EXPECT_EQ(result.value, 7.25);
  EXPECT_EQ(result.hwtimeStampSeconds, 0.0);
  EXPECT_EQ(result.swtimeStampSeconds, 0.0);
  EXPECT_EQ(result.ecutimeStampSeconds, 0.0);
}

TEST_F(SignalRead, CallStatusIsTheFirstNonZeroInRequestOrder) {
  ReceiveNow(kFrame69, Frame69());
  Receive(kFrame70, std::vector<uint8_t>(64, 0), NowUs() - 400'000, NowUs() - 400'000);  // stale
  const SignalRequest requests[] = {
      {kDrakmor3, kDutyCycle}, {kDrakmor3, kDiffDutyAccum}, {kDrakmor3, kNoEntry}, {kDrakmor3, kTorqueCurrent}};
  SignalResult results[4] = {Untouched(), Untouched(), Untouched(), Untouched()};
  EXPECT_EQ(c_qorv_tarvane6_get_signal(4, requests, results, "", false, 0), StatusCode::CanMessageStale);
  EXPECT_EQ(results[0].statusCode, 0);
  EXPECT_EQ(results[1].statusCode, StatusCode::CanMessageStale);
  EXPECT_EQ(results[2].statusCode, StatusCode::kInvalidInterface);
  EXPECT_EQ(results[3].statusCode, 0);
  EXPECT_EQ(results[3].value, 1.5);
  EXPECT_STREQ(results[3].units, "A");
}

TEST_F(SignalRead, SelectorChoosesTheVariantTheFrameCarries) {
  struct Case {
    uint64_t mode;  // DifferentialControlMode
    uint32_t unitsKey;
    const char* units;
    double value;  // of the raw field 100
  };
  const Case cases[] = {
      {12, 2094, "V", 1.0},                       // a voltage mode: scaled by 0.01
      {20, 2095, "A", 10.0},                      // a torque-current mode: by 0.1
      {4, 2093, "fractional", 100.0 / 1024.0},    // a duty-cycle mode: the signal itself
      {3, 2093, "fractional", 100.0 / 1024.0},    // a mode that chooses nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<uint8_t> payload(64, 0);
    PlaceBits(payload, 26, 5, c.mode);
    PlaceBits(payload, 32, 18, uint64_t{100});
    ReceiveNow(kFrame70, payload);
    SignalResult result = Untouched();
    EXPECT_EQ(ReadOne(kDrakmor3, kDiffDutyAccum, result, false, 0), 0);
    EXPECT_EQ(result.unitsKey, c.unitsKey);
    EXPECT_STREQ(result.units, c.units);
    EXPECT_EQ(result.value, c.value);
  }
}

TEST_F(SignalRead, DeviceTimeStampCountsWhileItAgreesWithTheAdapter) {
  struct Case {
    const char* what;
    uint64_t counts;      // of 0.000256 s
    int64_t hwMinusStampUs;
    bool kept;
  };
  const uint64_t kThousandSeconds = 3'906'250;
  const Case cases[] = {
      {"adapter 19 ms behind", kThousandSeconds, -19'000, true},
      {"adapter 19 ms ahead", kThousandSeconds, 19'000, true},
      {"adapter 21 ms behind", kThousandSeconds, -21'000, false},
      {"adapter 21 ms ahead", kThousandSeconds, 21'000, false},
      // Past 2^32 counts the stamp keeps its upper bits: 1099511.883776 s, not 0.256 s.
      {"2^32 + 1000 counts", (uint64_t{1} << 32) + 1000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double stamp = static_cast<double>(c.counts) * 0.000256;
    const auto hwUs = static_cast<uint64_t>(std::llround(stamp * 1e6) + c.hwMinusStampUs);
    clock_.SetNs(static_cast<int64_t>(hwUs) * 1000);  // a fresh frame
    Receive(kFrame69, Frame69(c.counts), hwUs, hwUs);
    SignalResult result = Untouched();
    EXPECT_EQ(ReadOne(kDrakmor3, kDutyCycle, result, false, 0), 0);
    EXPECT_EQ(result.ecutimeStampSeconds, c.kept ? stamp : 0.0);
  }
  EXPECT_EQ(static_cast<double>((uint64_t{1} << 32) + 1000) * 0.000256, 1099511.883776);
}

TEST_F(SignalRead, EmptyBatches) {
  // Nothing to wait for is a failed wait; without a wait an empty batch is read.
  EXPECT_EQ(c_qorv_tarvane6_get_signal(0, nullptr, nullptr, "", true, 1), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_signal(0, nullptr, nullptr, "", false, 1), 0);
  EXPECT_EQ(c_qorv_tarvane6_get_signal(0, nullptr, nullptr, "", true, 0), 0);
}

TEST_F(SignalRead, WaitEndsWhenEveryFrameArrivedAnew) {
  ReceiveNow(kFrame69, Frame69());  // frames from before the wait do not count
  const SignalRequest requests[] = {{kDrakmor3, kDutyCycle}, {kDrakmor3, kTorqueCurrent}};
  SignalResult results[2] = {Untouched(), Untouched()};
  auto read = std::async(std::launch::async, [&] {
    return c_qorv_tarvane6_get_signal(2, requests, results, "", true, 10);
  });
  // One frame id is waited for: frame 69 alone ends the wait.
  while (read.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) bus_->Inject(kFrame69, Frame69());
  EXPECT_EQ(read.get(), 0);
  EXPECT_EQ(results[0].statusCode, 0);
  EXPECT_EQ(results[0].value, 0.5);
  EXPECT_EQ(results[1].statusCode, 0);
  EXPECT_EQ(results[1].value, 1.5);
}

TEST_F(SignalRead, FailedWaitStillReadsEverySignal) {
  ReceiveNow(kFrame69, Frame69());
  std::vector<uint8_t> frame70(64, 0);
  PlaceBits(frame70, 32, 18, uint64_t{512});
  ReceiveNow(kFrame70, frame70);
  const SignalRequest requests[] = {{kDrakmor3, kDutyCycle}, {kDrakmor3, kDiffDutyAccum}};
  SignalResult results[2] = {Untouched(), Untouched()};
  // The test clock stands still, so both frames stay fresh while no new one comes.
  EXPECT_EQ(c_qorv_tarvane6_get_signal(2, requests, results, "", true, 0.05), StatusCode::RxTimeout);
  EXPECT_EQ(results[0].statusCode, 0);
  EXPECT_EQ(results[0].value, 0.5);
  EXPECT_EQ(results[1].statusCode, 0);
  EXPECT_EQ(results[1].value, 0.5);
}

TEST_F(SignalRead, BadArgumentsWriteNothing) {
  ReceiveNow(kFrame69, Frame69());
  const SignalRequest request{kDrakmor3, kDutyCycle};
  SignalResult result = Untouched();
  const SignalResult before = result;
  EXPECT_EQ(c_qorv_tarvane6_get_signal(-1, &request, &result, "", false, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_signal(std::numeric_limits<int>::min(), &request, &result, "", true, 1),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_signal(1, nullptr, &result, "", false, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_signal(1, &request, nullptr, "", false, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_signal(1, &request, &result, nullptr, false, 0), StatusCode::InvalidParamValue);
  EXPECT_TRUE(SameBytes(result, before));
}

// --- A batch against reads of one signal at a time ---

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }  // NaN included

::testing::AssertionResult SameResult(const SignalResult& batch, const SignalResult& single) {
  if (SameDouble(batch.value, single.value) && batch.unitsKey == single.unitsKey && batch.units == single.units &&
      SameDouble(batch.hwtimeStampSeconds, single.hwtimeStampSeconds) &&
      SameDouble(batch.swtimeStampSeconds, single.swtimeStampSeconds) &&
      SameDouble(batch.ecutimeStampSeconds, single.ecutimeStampSeconds) && batch.statusCode == single.statusCode) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "batch: value " << batch.value << " key " << batch.unitsKey << " units \""
                                       << batch.units << "\" hw " << batch.hwtimeStampSeconds << " sw "
                                       << batch.swtimeStampSeconds << " ecu " << batch.ecutimeStampSeconds
                                       << " status " << batch.statusCode << "; alone: value " << single.value
                                       << " key " << single.unitsKey << " units \"" << single.units << "\" hw "
                                       << single.hwtimeStampSeconds << " sw " << single.swtimeStampSeconds << " ecu "
                                       << single.ecutimeStampSeconds << " status " << single.statusCode;
}

// Random scenes of received frames (missing, fresh, stale, clocks apart, short payloads, device
// time stamps that agree or not) on a CAN FD and a classic bus, and random batches over them:
// repeated signals, signals of frames never received, of other devices, of the same device
// under another hash, of a flagged device, without an entry or carried by no frame, and more
// frames in one batch than it fetches at once. Every batch gives, per signal, exactly what a
// read of that signal alone gives, and the first non-zero of those statuses.
TEST_F(SignalRead, BatchReadsAsEverySignalAlone) {
  // Drakmor 3 to 5, Quellis 3 (model code 1), Drakmor 3 with a bit above the addressing flag
  // (the same device) and with the flag.
  const uint32_t devices[] = {kDrakmor3, kDrakmor3 + 1, kDrakmor3 + 2, 0x43, kDrakmor3 | 0x800000, kDrakmor3Flagged};
  const uint32_t receivingDevices[] = {kDrakmor3, kDrakmor3 + 1, kDrakmor3 + 2, 0x43};
  for (const bool fd : {true, false}) {
    SCOPED_TRACE(fd ? "CAN FD" : "CAN 2.0");
    const uint32_t flags = fd ? kNetworkFD : kNetworkClassic;
    std::mt19937 random(fd ? 95 : 2095);
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };

    // The closed-loop signals (selector groups and device time stamps), ids of all kinds of
    // frames, one that no frame carries and one without an entry.
    std::vector<uint32_t> spns{2160, kNoEntry};
    for (uint32_t spn = 2000; spn <= 2140; ++spn) spns.push_back(spn);
    for (int i = 0; i < 100; ++i) spns.push_back(static_cast<uint32_t>(pick(kMaxSpn + 1)));
    std::vector<uint32_t> frameIndices;
    for (const uint32_t spn : spns) {
      const uint32_t frame = DescribeSpnById(static_cast<uint16_t>(spn), flags, nullptr, nullptr).frameIndex;
      if (frame != 0 && std::find(frameIndices.begin(), frameIndices.end(), frame) == frameIndices.end()) {
        frameIndices.push_back(frame);
      }
    }
    ASSERT_GT(frameIndices.size() * std::size(receivingDevices), 32u);  // more than one fetch holds

    for (int scene = 0; scene < 3; ++scene) {
      SCOPED_TRACE(scene);
      LoopbackTransport::Get().Reset();
      bus_ = LoopbackTransport::Get().Bus("*");
      bus_->SetFD(fd);
      const uint64_t now = NowUs();
      for (const uint32_t device : receivingDevices) {
        for (const uint32_t frame : frameIndices) {
          if (pick(5) == 0) continue;  // never received
          const uint64_t ageUs[] = {0, 0, 30'000, 120'000, 400'000, 2'000'000};
          const uint64_t swUs = now - ageUs[pick(std::size(ageUs))];
          const int64_t gapUs[] = {0, 0, 0, 4'000, 15'000, -15'000};
          const uint64_t hwUs = static_cast<uint64_t>(static_cast<int64_t>(swUs) + gapUs[pick(std::size(gapUs))]);
          const uint8_t fdLengths[] = {64, 64, 64, 0, 5, 12, 20, 32, 48};
          const uint8_t classicLengths[] = {8, 8, 8, 0, 3, 6};
          const size_t length =
              fd ? fdLengths[pick(std::size(fdLengths))] : classicLengths[pick(std::size(classicLengths))];
          std::vector<uint8_t> payload(length);
          for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
          const auto stamp = DescribeFrameTimestamp(frame, flags);
          if (stamp.status == 0 && stamp.scale > 0 && stamp.startBit + stamp.bitLength <= 8 * length && pick(2) == 0) {
            // A device clock that agrees with the adapter's receive time.
            const double seconds = static_cast<double>(hwUs) / 1e6 + (static_cast<double>(pick(30)) - 15) / 1000;
            const auto counts = static_cast<uint64_t>(std::llround(seconds / stamp.scale));
            PlaceBits(payload, stamp.startBit, stamp.bitLength, counts);
          }
          const uint32_t arbId =
              qorv::tarvane6::utils::FrameArbitrationId(0, frame, device & 0x3F, (device >> 6) & 0xFFFF);
          Receive(arbId, payload, hwUs, swUs);
        }
      }

      for (int batch = 0; batch < 40; ++batch) {
        const size_t sizes[] = {1, 2, 5, 20, 70, 150};
        const size_t count = sizes[pick(std::size(sizes))];
        std::vector<SignalRequest> requests;
        for (size_t i = 0; i < count; ++i) {
          if (i > 0 && pick(4) == 0) {
            requests.push_back(requests[pick(i)]);  // asked again
          } else {
            requests.push_back({devices[pick(std::size(devices))], spns[pick(spns.size())]});
          }
        }
        const double timeouts[] = {0, 0.05, 1, 100};
        const double timeout = timeouts[pick(std::size(timeouts))];
        SCOPED_TRACE(::testing::Message() << "batch " << batch << " of " << count << ", time-out " << timeout);

        std::vector<SignalResult> results(count, Untouched());
        const int status = c_qorv_tarvane6_get_signal(static_cast<int>(count), requests.data(), results.data(), "",
                                                      false, timeout);
        int firstNonZero = 0;
        for (size_t i = 0; i < count; ++i) {
          SignalResult alone = Untouched();
          const int aloneStatus = ReadOne(requests[i].deviceHash, requests[i].spn, alone, false, timeout);
          EXPECT_EQ(aloneStatus, alone.statusCode);
          if (firstNonZero == 0) firstNonZero = aloneStatus;
          EXPECT_TRUE(SameResult(results[i], alone))
              << "signal " << i << ": device 0x" << std::hex << requests[i].deviceHash << std::dec << " id "
              << requests[i].spn;
        }
        EXPECT_EQ(status, firstNonZero);
        if (HasFailure()) return;
      }
    }
  }
}

// --- The parallel-array export ---

TEST_F(SignalRead, SimplifiedReadFillsTheArrays) {
  ReceiveNow(kFrame69, Frame69());
  const double now = static_cast<double>(NowUs()) / 1e6;
  const int32_t hashes[] = {kDrakmor3, kDrakmor3};
  const int32_t spns[] = {kDutyCycle, kNoEntry};
  double values[] = {9, 9}, hw[] = {9, 9}, sw[] = {9, 9}, ecu[] = {9, 9};
  EXPECT_EQ(c_qorv_tarvane6_get_signal_simplified("", 0, 0, 2, hashes, spns, values, hw, sw, ecu),
            StatusCode::kInvalidInterface);
  EXPECT_EQ(values[0], 0.5);
  EXPECT_EQ(values[1], 0.0);  // a failed signal reads as 0
  EXPECT_EQ(hw[0], now);
  EXPECT_EQ(sw[0], now);
  EXPECT_EQ(ecu[0], 0.0);
  // The unknown id names no frame: the time stamps of a fetch that found none.
  EXPECT_EQ(hw[1], 0.0);
  EXPECT_EQ(sw[1], 0.0);
  EXPECT_EQ(ecu[1], 0.0);
}

TEST_F(SignalRead, SimplifiedReadRefusesBadArguments) {
  const int32_t hashes[] = {kDrakmor3};
  const int32_t spns[] = {kDutyCycle};
  double values[] = {9}, hw[] = {9}, sw[] = {9}, ecu[] = {9};
  const auto call = [&](const char* network, uint32_t count, const int32_t* h, const int32_t* s, double* v,
                        double* hws, double* sws, double* ecus) {
    return c_qorv_tarvane6_get_signal_simplified(network, 0, 0, count, h, s, v, hws, sws, ecus);
  };
  EXPECT_EQ(call("", 0x80000000u, hashes, spns, values, hw, sw, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call("", UINT32_MAX, hashes, spns, values, hw, sw, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call(nullptr, 1, hashes, spns, values, hw, sw, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call("", 1, nullptr, spns, values, hw, sw, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call("", 1, hashes, nullptr, values, hw, sw, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call("", 1, hashes, spns, nullptr, hw, sw, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call("", 1, hashes, spns, values, nullptr, sw, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call("", 1, hashes, spns, values, hw, nullptr, ecu), StatusCode::InvalidParamValue);
  EXPECT_EQ(call("", 1, hashes, spns, values, hw, sw, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(hw[0], 9);
  EXPECT_EQ(sw[0], 9);
  EXPECT_EQ(ecu[0], 9);
  // An empty batch needs no arrays; with a wait it has nothing to wait for.
  EXPECT_EQ(call("", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(c_qorv_tarvane6_get_signal_simplified("", 1, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            StatusCode::InvalidParamValue);
}

// --- Units and descriptor queries ---

TEST(SignalUnits, UnitsTextIntoABoundedBuffer) {
  char buf[32];
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(2041, buf, 4), 0);  // "rotations per second"
  EXPECT_STREQ(buf, "rot");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(kNoEntry, buf, sizeof buf), StatusCode::SignalLookupFailed);
  EXPECT_STREQ(buf, "");

  // The capacity counts modulo 65536: 65536 writes nothing, 65536 + 4 is 4.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(2041, buf, 65536), 0);
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(kNoEntry, buf, 65536), StatusCode::SignalLookupFailed);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(2041, buf, 65536 + 4), 0);
  EXPECT_STREQ(buf, "rot");
}

TEST(SignalUnits, DescriptorAccessorWithoutOutLooksNothingUp) {
  SignalResult holder = Untouched();
  EXPECT_EQ(qorv::tarvane6::signals::GetSpnDescriptor(2041, 3, nullptr, &holder), StatusCode::InvalidParamValue);
  EXPECT_STREQ(holder.units, "untouched");
  qorv::tarvane6::signals::SpnDescriptor out;
  EXPECT_EQ(qorv::tarvane6::signals::GetSpnDescriptor(2041, 3, &out, &holder), 0);
  EXPECT_STREQ(holder.units, "rotations per second");
  EXPECT_EQ(out.spn, 2041u);
}

TEST(SignalRecords, LayoutSeenFromC) {
  size_t layout[3];
  EXPECT_EQ(SignalRecordsSeenFromC(layout), sizeof(SignalResult));
  EXPECT_EQ(layout[0], sizeof(SignalRequest));
  EXPECT_EQ(layout[1], offsetof(SignalResult, units));
  EXPECT_EQ(layout[2], offsetof(SignalResult, statusCode));
}

}  // namespace
