// The user-signal writers and the logger exports, seen through a recording log session.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/network_state_manager.hpp"
#include "logger/can_logger.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/recording_log_session.hpp"
#include "tests/support/test_clock.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::UserDataType;
using qorv::tarvane::StatusCode;
using qorv::tarvane::testing::RecordingLogSession;
using qorv::tarvane::testing::TestClock;

// Copies the bytes in host order, so expectations built with it agree with little-endian payloads
// only on a little-endian machine. The scalar cases spell their bytes out instead.
std::vector<uint8_t> BytesOf(const void* value, size_t n) {
  const auto* p = static_cast<const uint8_t*>(value);
  return {p, p + n};
}

// Runs the logger with a recording session attached, so what a writer hands on can be read back as
// records. The logger is started before the session is attached, and stopped after each test so
// that the next one begins from a stopped logger.
class WritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(c_qorv_tarvane6_platform_start_logger(), 0);
    session_ = RecordingLogSession::Attach("test");
    ASSERT_NE(session_, nullptr);
  }
  // Also runs after a test that has stopped the logger itself; stopping twice is accepted.
  void TearDown() override { c_qorv_tarvane6_platform_stop_logger(); }

  // The one record logged so far.
  RecordingLogSession::Record Only() const {
    // A wrong count is reported without ending the test, since a fatal assertion cannot be used in
    // a function that returns a value. The empty record then avoids indexing into an empty vector.
    const auto records = session_->Records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? RecordingLogSession::Record{} : records[0];
  }

  // Holding a share of the session keeps its records readable after the logger has stopped, which
  // the null-pointer test relies on.
  std::shared_ptr<RecordingLogSession> session_;
};

TEST_F(WritersTest, RawPayloadsAboveSixtyFourBytesAreRefused) {
  std::vector<uint8_t> data(65);
  // Bytes 0 to 64 are all different, so a shifted or reordered payload would not compare equal.
  std::iota(data.begin(), data.end(), 0);
  // A raw payload that is too long is refused whole and leaves no record. The string and array
  // writers below behave differently: they cut to 64 bytes and return 0.
  EXPECT_EQ(c_qorv_tarvane6_platform_write_raw("raw", data.data(), 65, 0), StatusCode::InvalidSize);
  EXPECT_TRUE(session_->Records().empty());

  EXPECT_EQ(c_qorv_tarvane6_platform_write_raw("raw", data.data(), 64, 0), 0);
  const auto record = Only();
  EXPECT_EQ(record.name, "raw");
  EXPECT_EQ(record.units, "");
  EXPECT_EQ(record.type, UserDataType::Raw);
  EXPECT_EQ(RecordingLogSession::Payload(record), std::vector<uint8_t>(data.begin(), data.begin() + 64));
}

TEST_F(WritersTest, EachWriterHandsOnItsTypeAndLittleEndianBytes) {
  const int64_t integer = -2;
  const float single = 1.5f;
  const double real = -0.25;
  // Each write is wrapped in a function so that the loop can count the records just before it
  // runs. The lambdas refer to locals of this test, which must outlive the table.
  struct Case {
    const char* what;
    std::function<int32_t()> write;
    UserDataType type;
    const char* units;
    std::vector<uint8_t> payload;
  };
  // Six characters over the limit: the record is expected to hold the first 64, with no terminator
  // added.
  const std::string text70(70, 'x');
  const bool booleans[3] = {true, false, true};
  const int64_t integers[2] = {1, -1};
  const float floats[2] = {1.5f, -2.0f};
  const double doubles[3] = {1.0, 2.0, 3.0};
  // The scalar payloads follow from the number formats, lowest byte first. -2 as int64 is FE
  // followed by seven FF; 1.5f is 0x3FC00000, giving 00 00 C0 3F; -0.25 is 0xBFD0000000000000, so
  // only the last two bytes, D0 BF, are non-zero. Writers without a units parameter are expected
  // to log empty units.
  const std::vector<Case> cases = {
      {"boolean", [] { return c_qorv_tarvane6_platform_write_boolean("s", true, 0); }, UserDataType::Boolean, "",
       {0x01}},
      {"integer", [&] { return c_qorv_tarvane6_platform_write_integer("s", integer, "rot", 0); },
       UserDataType::Integer, "rot", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float", [&] { return c_qorv_tarvane6_platform_write_float("s", single, "V", 0); }, UserDataType::Float, "V",
       {0x00, 0x00, 0xC0, 0x3F}},
      {"double", [&] { return c_qorv_tarvane6_platform_write_double("s", real, "A", 0); }, UserDataType::Double, "A",
       {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}},
      {"string", [&] { return c_qorv_tarvane6_platform_write_string("s", text70.c_str(), 0); }, UserDataType::String,
       "", std::vector<uint8_t>(64, 'x')},
      {"short string", [] { return c_qorv_tarvane6_platform_write_string("s", "ab", 0); }, UserDataType::String, "",
       {'a', 'b'}},
      {"boolean array", [&] { return c_qorv_tarvane6_platform_write_boolean_array("s", booleans, 3, 0); },
       UserDataType::BooleanArray, "", {1, 0, 1}},
      {"integer array", [&] { return c_qorv_tarvane6_platform_write_integer_array("s", integers, 2, "u", 0); },
       UserDataType::IntegerArray, "u", BytesOf(integers, 16)},
      {"float array", [&] { return c_qorv_tarvane6_platform_write_float_array("s", floats, 2, "u", 0); },
       UserDataType::FloatArray, "u", BytesOf(floats, 8)},
      {"double array", [&] { return c_qorv_tarvane6_platform_write_double_array("s", doubles, 3, "m", 0); },
       UserDataType::DoubleArray, "m", BytesOf(doubles, 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Records pile up over the cases in one session, so each case checks that exactly one was
    // added and then looks at the last.
    const size_t before = session_->Records().size();
    ASSERT_EQ(c.write(), 0);
    const auto records = session_->Records();
    ASSERT_EQ(records.size(), before + 1);
    const auto& record = records.back();
    EXPECT_EQ(record.name, "s");
    EXPECT_EQ(record.units, c.units);
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(RecordingLogSession::Payload(record), c.payload);
  }
}

TEST_F(WritersTest, ArrayWritersHandOnTheFirstSixtyFourBytes) {
  // The cut is made in bytes, so the number of values kept depends on their width: of 40 doubles
  // or 40 integers (320 bytes) 8 remain, of 40 floats (160 bytes) 16, and of 70 booleans 64.
  std::vector<double> doubles(40);
  std::iota(doubles.begin(), doubles.end(), 1.0);
  std::vector<int64_t> integers(40);
  std::iota(integers.begin(), integers.end(), 1);
  std::vector<float> floats(40);
  std::iota(floats.begin(), floats.end(), 1.0f);
  std::vector<uint8_t> booleanBytes(70, 1);
  booleanBytes[1] = 0;
  booleanBytes[2] = 2;  // a C caller's "true" that is not 1
  // Built from bytes because a real bool array could not portably hold the 2 at index 2.
  const bool* booleans = reinterpret_cast<const bool*>(booleanBytes.data());

  ASSERT_EQ(c_qorv_tarvane6_platform_write_double_array("d", doubles.data(), 40, "", 0), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_write_integer_array("i", integers.data(), 40, "", 0), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_write_float_array("f", floats.data(), 40, "", 0), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_write_boolean_array("b", booleans, 70, 0), 0);
  // A count of zero is not an error: it still logs a record, with length 0.
  ASSERT_EQ(c_qorv_tarvane6_platform_write_double_array("none", doubles.data(), 0, "", 0), 0);

  const auto records = session_->Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(RecordingLogSession::Payload(records[0]), BytesOf(doubles.data(), 64));  // 8 values
  EXPECT_EQ(RecordingLogSession::Payload(records[1]), BytesOf(integers.data(), 64));
  EXPECT_EQ(RecordingLogSession::Payload(records[2]), BytesOf(floats.data(), 64));  // 16 values
  // Index 1 stays 0, while the 2 at index 2 is expected as 1: the writer normalises booleans
  // before logging them.
  std::vector<uint8_t> expectedBooleans(64, 1);
  expectedBooleans[1] = 0;
  EXPECT_EQ(RecordingLogSession::Payload(records[3]), expectedBooleans);
  EXPECT_EQ(records[4].length, 0);
}

TEST_F(WritersTest, RecordsAreDatedNowMinusTheLatency) {
  // Created before the writes so that they are dated by this clock. The exact comparisons below
  // need it to stand still between the writes and the reading of NowNs.
  TestClock clock;
  ASSERT_EQ(c_qorv_tarvane6_platform_write_boolean("late", false, 0.25), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_write_boolean("now", false, 0), 0);
  const auto records = session_->Records();
  ASSERT_EQ(records.size(), 2u);
  // Nanoseconds are divided down to the microseconds of the records. A latency of 0.25 s is then
  // 250,000 us, taken off the present time.
  const uint64_t nowUs = static_cast<uint64_t>(clock.NowNs() / 1000);
  EXPECT_EQ(records[0].timestampUs, nowUs - 250'000);
  EXPECT_EQ(records[1].timestampUs, nowUs);
}

TEST_F(WritersTest, NullPointersComeBeforeTheLoggerAndAStoppedLoggerRefusesEveryWriter) {
  const uint8_t byte = 1;
  const int64_t integer = 1;
  const float single = 1;
  const double real = 1;
  const bool flag = true;
  // One call per writer, with name and units left open so that the same list serves both the
  // null-name and the valid calls. Writers that take no units ignore the second argument.
  const std::vector<std::function<int32_t(const char* name, const char* units)>> writers = {
      [&](const char* n, const char*) { return c_qorv_tarvane6_platform_write_raw(n, &byte, 1, 0); },
      [&](const char* n, const char*) { return c_qorv_tarvane6_platform_write_boolean(n, true, 0); },
      [&](const char* n, const char* u) { return c_qorv_tarvane6_platform_write_integer(n, 1, u, 0); },
      [&](const char* n, const char* u) { return c_qorv_tarvane6_platform_write_float(n, 1, u, 0); },
      [&](const char* n, const char* u) { return c_qorv_tarvane6_platform_write_double(n, 1, u, 0); },
      [&](const char* n, const char*) { return c_qorv_tarvane6_platform_write_string(n, "t", 0); },
      [&](const char* n, const char*) { return c_qorv_tarvane6_platform_write_boolean_array(n, &flag, 1, 0); },
      [&](const char* n, const char* u) { return c_qorv_tarvane6_platform_write_integer_array(n, &integer, 1, u, 0); },
      [&](const char* n, const char* u) { return c_qorv_tarvane6_platform_write_float_array(n, &single, 1, u, 0); },
      [&](const char* n, const char* u) { return c_qorv_tarvane6_platform_write_double_array(n, &real, 1, u, 0); },
  };
  // Here the name is valid and the value or units pointer is null; the last entry has both null.
  // Null units are refused, whereas an empty text is accepted.
  const std::vector<std::function<int32_t()>> nullValues = {
      [] { return c_qorv_tarvane6_platform_write_raw("n", nullptr, 1, 0); },
      [] { return c_qorv_tarvane6_platform_write_string("n", nullptr, 0); },
      [] { return c_qorv_tarvane6_platform_write_boolean_array("n", nullptr, 1, 0); },
      [] { return c_qorv_tarvane6_platform_write_integer_array("n", nullptr, 1, "", 0); },
      [] { return c_qorv_tarvane6_platform_write_float_array("n", nullptr, 1, "", 0); },
      [] { return c_qorv_tarvane6_platform_write_double_array("n", nullptr, 1, "", 0); },
      [] { return c_qorv_tarvane6_platform_write_integer("n", 1, nullptr, 0); },
      [] { return c_qorv_tarvane6_platform_write_float("n", 1, nullptr, 0); },
      [] { return c_qorv_tarvane6_platform_write_double("n", 1, nullptr, 0); },
      [] { return c_qorv_tarvane6_platform_write_integer_array("n", nullptr, 1, nullptr, 0); },
  };
  // The running round must come first, because the logger is stopped for the second round and not
  // started again.
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    if (!running) {
      ASSERT_EQ(c_qorv_tarvane6_platform_stop_logger(), 0);
    }
    for (size_t i = 0; i < writers.size(); ++i) {
      SCOPED_TRACE(i);
      // Expecting the same code in both rounds shows the order of the checks: if the logger were
      // looked at first, the stopped round would answer LoggerNotRunning.
      EXPECT_EQ(writers[i](nullptr, ""), StatusCode::InvalidParamValue);
      EXPECT_EQ(writers[i]("n", "u"), running ? 0 : StatusCode::LoggerNotRunning);
    }
    for (size_t i = 0; i < nullValues.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(nullValues[i](), StatusCode::InvalidParamValue);
    }
  }
  // The ten valid calls of the first round are the only ones to leave a record; null arguments and
  // the stopped logger add none.
  EXPECT_EQ(session_->Records().size(), writers.size());  // only the running round's valid calls
  // The function that takes the type and bytes directly refuses in the same way, so the running
  // check is not limited to the C writers.
  EXPECT_EQ(can::CANComm_LogUserSignal("n", "", UserDataType::Raw, &byte, 1, 0), StatusCode::LoggerNotRunning);
}

// Uses no fixture because it needs to see the logger before anything has started it. Run in one
// process with the tests above, it depends on their TearDown having stopped the logger.
TEST(LoggerExports, AutoLoggingIsNotSupportedAndTheLoggerStartsAndStops) {
  EXPECT_EQ(c_qorv_tarvane6_platform_enable_auto_logging(true), StatusCode::FeatureNotSupported);
  EXPECT_EQ(c_qorv_tarvane6_platform_enable_auto_logging(false), StatusCode::FeatureNotSupported);
  can::LoggerManager& manager = can::NetworkStateManager::GetInstance().GetLoggerMgr();
  EXPECT_EQ(manager.EnableAutoLogging(true), StatusCode::FeatureNotSupported);
  // The refusal is only returned, not stored: the manager's last status remains OK.
  EXPECT_EQ(manager.GetLastStatus(), StatusCode::OK);
  EXPECT_FALSE(can::CanLogger::GetInstance()->IsRunning());  // nothing started it

  EXPECT_EQ(c_qorv_tarvane6_platform_start_logger(), 0);
  // Starting a running logger succeeds, and so does stopping a stopped one below. The C exports
  // and the CANComm functions act on the same logger, so either pair can be used.
  EXPECT_EQ(can::CANComm_StartLogger(), 0);
  EXPECT_TRUE(can::CanLogger::GetInstance()->IsRunning());
  EXPECT_EQ(c_qorv_tarvane6_platform_stop_logger(), 0);
  EXPECT_EQ(can::CANComm_StopLogger(), 0);
  EXPECT_FALSE(can::CanLogger::GetInstance()->IsRunning());
  // A path whose directory does not exist is reported as an error instead of being accepted until
  // the next start.
  EXPECT_EQ(c_qorv_tarvane6_platform_set_logger_path("/no/such/directory/anywhere"), StatusCode::DirectoryMissing);
}

}  // namespace
