// The signal logger's running state, directory rules and user-signal hand-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "logger/can_logger.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/recording_log_session.hpp"

namespace {

namespace fs = std::filesystem;
using qorv::tarvane::StatusCode;
using qorv::tarvane::platform::can::CanLogger;
using qorv::tarvane::platform::can::UserDataType;
using qorv::tarvane::testing::RecordingLogSession;

// Drives the process-wide CanLogger and compares its answers and the records that attached
// sessions received. The fixture stops the logger before and after a case, because its running
// state outlives the case. The chosen directory outlives it too and is not reset here, so a case
// that expects the initial empty path needs a process where none was set. A session can be
// attached only once Start has run; signals then go through LogUserSignal and are read back from
// the session. The time conversion needs no logger and is checked from a table.
class CanLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { logger_->Stop(); }
  void TearDown() override { logger_->Stop(); }

  CanLogger* const logger_ = CanLogger::GetInstance();
};

// Runs the test in a fresh working directory of its own, so "./logs" is its own.
class LoggerPathTest : public CanLoggerTest {
 protected:
  void SetUp() override {
    CanLoggerTest::SetUp();
    old_ = fs::current_path();
    // mkdtemp fills in the six X characters in place, so the pattern has to be a writable string
    // and not a temporary path.
    std::string pattern = (fs::temp_directory_path() / "tarvane-logger-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  // The logger stops first, then the process leaves the directory, and only then is it deleted.
  // The error_code overload keeps a failed cleanup from throwing.
  void TearDown() override {
    CanLoggerTest::TearDown();
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path old_;
  fs::path dir_;
};

TEST_F(LoggerPathTest, DefaultMissingAndRepeatedPaths) {
  ASSERT_EQ(logger_->GetLoggerPath(), "");
  // Null, an empty text and "./logs" are three spellings of the default directory.
  EXPECT_EQ(logger_->SetLoggerPath(nullptr), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "logs"));  // made on first use
  EXPECT_EQ(logger_->SetLoggerPath(""), 0);
  EXPECT_EQ(logger_->SetLoggerPath("./logs"), 0);
  EXPECT_EQ(logger_->GetLoggerPath(), "");  // still the default

  EXPECT_EQ(logger_->SetLoggerPath((dir_ / "missing").c_str()), StatusCode::DirectoryMissing);
  EXPECT_EQ(logger_->GetLoggerPath(), "");

  fs::create_directory(dir_ / "other");
  const std::string other = (dir_ / "other").string();
  EXPECT_EQ(logger_->SetLoggerPath(other.c_str()), 0);
  EXPECT_EQ(logger_->GetLoggerPath(), other);
  EXPECT_EQ(logger_->SetLoggerPath(other.c_str()), 0);

  std::ofstream(dir_ / "file") << "x";  // only a directory will do
  EXPECT_EQ(logger_->SetLoggerPath((dir_ / "file").c_str()), StatusCode::DirectoryMissing);
  EXPECT_EQ(logger_->GetLoggerPath(), other);

  // Coming back from another directory stores the default by its name, so the getter now gives
  // "./logs" and not the initial empty text.
  EXPECT_EQ(logger_->SetLoggerPath(""), 0);
  EXPECT_EQ(logger_->GetLoggerPath(), "./logs");
  EXPECT_FALSE(logger_->IsRunning());  // a stopped logger stays stopped
}

TEST_F(LoggerPathTest, ANewDirectoryRestartsARunningLogger) {
  ASSERT_EQ(logger_->Start(), 0);
  const auto session = RecordingLogSession::Attach("bus");
  ASSERT_NE(session, nullptr);
  fs::create_directory(dir_ / "next");

  const std::string before = logger_->GetLoggerPath();
  EXPECT_EQ(logger_->SetLoggerPath((dir_ / "missing").c_str()), StatusCode::DirectoryMissing);
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(logger_->SetLoggerPath((dir_ / "file").c_str()), StatusCode::DirectoryMissing);
  EXPECT_EQ(logger_->LogUserSignal("a", "", UserDataType::Raw, nullptr, 0, 0), 0);
  EXPECT_EQ(session->Records().size(), 1u);  // the failed changes touched nothing
  EXPECT_EQ(logger_->GetLoggerPath(), before);

  EXPECT_EQ(logger_->SetLoggerPath((dir_ / "next").c_str()), 0);
  EXPECT_TRUE(logger_->IsRunning());
  // The logger runs again but has no sessions, and a signal with nobody to take it still answers
  // 0.
  EXPECT_EQ(logger_->LogUserSignal("b", "", UserDataType::Raw, nullptr, 0, 0), 0);
  EXPECT_EQ(session->Records().size(), 1u);  // its sessions were closed by the restart
}

TEST_F(CanLoggerTest, StartAndStopAreIdempotentAndStopReleasesEverySession) {
  EXPECT_EQ(logger_->LogUserSignal("x", "", UserDataType::Raw, nullptr, 0, 0), StatusCode::LoggerNotRunning);
  EXPECT_EQ(RecordingLogSession::Attach("bus"), nullptr);
  EXPECT_EQ(logger_->Stop(), 0);

  EXPECT_EQ(logger_->Start(), 0);
  EXPECT_EQ(logger_->Start(), 0);
  EXPECT_TRUE(logger_->IsRunning());
  // The returned shared pointer dies with this statement, so a weak pointer that has not expired
  // shows that the logger itself holds the session.
  std::weak_ptr<RecordingLogSession> watched = RecordingLogSession::Attach("bus");
  ASSERT_FALSE(watched.expired());

  // logger_ is used again below, so the instance has to outlive its disposal.
  CanLogger::DisposeInstance();  // stops the logger, as at unload
  EXPECT_FALSE(logger_->IsRunning());
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(logger_->LogUserSignal("x", "", UserDataType::Raw, nullptr, 0, 0), StatusCode::LoggerNotRunning);
}

TEST_F(CanLoggerTest, EverySessionGetsTheSignalAndTheFirstFailureIsAnswered) {
  ASSERT_EQ(logger_->Start(), 0);
  EXPECT_EQ(logger_->LogUserSignal("none", "", UserDataType::Raw, nullptr, 0, 0), 0);  // no session yet

  const auto a = RecordingLogSession::Attach("a");
  const auto b = RecordingLogSession::Attach("b");
  const auto c = RecordingLogSession::Attach("c");
  // Both b and c refuse, and the answer is b's -10040. All three sessions still hold both records,
  // so a refusal does not end the hand-over.
  b->SetResult(-10040);
  c->SetResult(-7);
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // 100 bytes are offered and 64 arrive: longer data is cut, not refused.
  EXPECT_EQ(logger_->LogUserSignal("Speed", "rps", UserDataType::DoubleArray, data.data(), 100, 0), -10040);
  EXPECT_EQ(logger_->LogUserSignal("Null", "", UserDataType::Raw, nullptr, 9, 0), -10040);
  for (const auto& session : {a, b, c}) {
    const auto records = session->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "Speed");
    EXPECT_EQ(records[0].units, "rps");
    EXPECT_EQ(records[0].type, UserDataType::DoubleArray);
    EXPECT_EQ(RecordingLogSession::Payload(records[0]), std::vector<uint8_t>(data.begin(), data.begin() + 64));
    EXPECT_EQ(records[1].length, 0);  // null data carries no bytes
  }

  // A session replaced under its name, and one removed, get nothing more.
  const auto a2 = RecordingLogSession::Attach("a");
  logger_->RemoveLogSession("b");
  logger_->RemoveLogSession("unknown");
  // With b gone, c's -7 is the first failure left.
  EXPECT_EQ(logger_->LogUserSignal("Third", "", UserDataType::Raw, nullptr, 0, 0), -7);
  EXPECT_EQ(a->Records().size(), 2u);
  EXPECT_EQ(b->Records().size(), 2u);
  EXPECT_EQ(a2->Records().size(), 1u);
  EXPECT_EQ(c->Records().size(), 3u);
}

TEST(CanLoggerTime, SamplesAreDatedBeforeNowWithinTheRangeOfTheClock) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint64_t nowUs;
    double latency;
    uint64_t expected;
  };
  // The expected time is now minus the latency in microseconds, held within 0 and the largest
  // uint64_t. For example 0.25 s takes 250'000 from 5'000'000, while a latency of -1 s at kMax -
  // 10 would overflow and stops at kMax. NaN counts as no latency.
  const Case cases[] = {
      {5'000'000, 0, 5'000'000},
      {5'000'000, 0.25, 4'750'000},
      {5'000'000, 0.0000019, 4'999'999},  // truncated toward zero
      {5'000'000, 5.0, 0},
      {5'000'000, 100.0, 0},
      {5'000'000, -1.5, 6'500'000},
      {kMax - 10, -1.0, kMax},
      {5'000'000, inf, 0},
      {5'000'000, -inf, kMax},
      {5'000'000, 1e300, 0},
      {5'000'000, std::nan(""), 5'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latency);
    EXPECT_EQ(CanLogger::SampleTimeUs(c.nowUs, c.latency), c.expected);
  }
}

}  // namespace
