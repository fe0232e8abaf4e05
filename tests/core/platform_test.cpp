/*
 * Checks the C platform functions for simulation and replay in two settings. With no scripted
 * platform installed, nearly all of them refuse with -10005 and the listener functions hand back
 * zeroed structs. The replay getter tests install a scripted platform in the loopback transport,
 * so a C call travels through it to a map of named signals and comes back as typed values, count,
 * units and timestamp. The fixture must take the platform out again after each test, because the
 * transport holds a pointer to a fixture member.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/tarvane.h"
#include "tests/support/loopback.hpp"

namespace {

using namespace qorv::tarvane::platform;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::platform::can::UserDataType;

TEST(HardwarePlatform, SimAndReplayAreNotAvailable) {
  for (int32_t type = 0; type <= 10; ++type) {
    EXPECT_EQ(c_qorv_tarvane6_platform_sim_create(type, 0), -10005) << type;
    EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy(type, 0), -10005) << type;
    EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_last_error(type, 0), -10005) << type;
  }
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy_all(), -10005);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(8, 1, "SupplyVoltage", 12), -10005);
  // A value no call would produce by chance, to show that a refused read leaves the output alone.
  double value = 7.5;
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(8, 1, "SupplyVoltage", &value), -10005);
  EXPECT_EQ(value, 7.5);

  EXPECT_EQ(c_qorv_tarvane6_platform_replay_load_file("x.vesk"), -10005);
  c_qorv_tarvane6_platform_replay_close_file();
  c_qorv_tarvane6_platform_replay_set_speed(2.0);
  EXPECT_FALSE(c_qorv_tarvane6_platform_replay_is_file_loaded());
  // Running is true although no file is loaded, so this answer must not be used to tell whether a
  // replay exists.
  EXPECT_TRUE(c_qorv_tarvane6_platform_replay_is_running(0));
  EXPECT_TRUE(c_qorv_tarvane6_platform_replay_is_running(60000));  // at once, no wait
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_play(), -10005);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_pause(), -10005);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_stop(), -10005);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_step_timing(0.02), -10005);

  double doubles[8];
  // On refusal the count is reset to 0, but units and stamp keep what they held. The 0x1 pointer
  // is only compared, never followed.
  uint8_t count = 9;
  char* units = reinterpret_cast<char*>(0x1);
  double stamp = -1;
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double_array("s", doubles, &count, &units, &stamp), -10005);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(units, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(stamp, -1);
  bool flag = true;
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_boolean("s", &flag, &units, &stamp), -10005);
  EXPECT_TRUE(flag);
}

TEST(HardwarePlatform, ListenersAreZero) {
  NetworkListener listener = SimRegisterNetworkListener();
  EXPECT_EQ(listener.id, 0);
  EXPECT_EQ(listener.send, nullptr);
  EXPECT_EQ(listener.receive, nullptr);
  // The function pointers are made-up non-null values that are never called; they only give the
  // deregistration something to clear.
  NetworkListener given{42, reinterpret_cast<decltype(NetworkListener::send)>(0x10),
                        reinterpret_cast<decltype(NetworkListener::receive)>(0x20)};
  // std::move is just a cast, so given can still be inspected: the zeros below show that the
  // caller's own object is reset.
  SimDeregisterNetworkListener(std::move(given));
  EXPECT_EQ(given.id, 0);
  EXPECT_EQ(given.send, nullptr);
  EXPECT_EQ(given.receive, nullptr);
}

// A platform whose replay holds a few scripted user signals.
class ScriptedPlatform final : public BaseSimPlatform {
 public:
  struct Signal {
    UserDataType type;
    std::vector<uint8_t> data;
    std::string units;
    double timestamp;
  };
  // The transparent comparator lets find take the string_view directly, without building a
  // std::string.
  std::map<std::string, Signal, std::less<>> signals;
  // When non-zero, this code is returned before the lookup and before any output is written.
  int32_t failure = 0;

  int32_t ReplayGetUserSignal(std::string_view name, std::string* units, UserDataType& type, uint8_t* data,
                              uint8_t& length, double& timestampSeconds) override {
    if (failure != 0) return failure;
    const auto it = signals.find(name);
    if (it == signals.end()) return -10004;
    *units = it->second.units;
    type = it->second.type;
    // The length is narrowed to 8 bits and the copy has no bounds check, so scripted data must fit
    // both 255 and the caller's buffer. The largest signal here is 64 bytes.
    length = static_cast<uint8_t>(it->second.data.size());
    std::memcpy(data, it->second.data.data(), it->second.data.size());
    timestampSeconds = it->second.timestamp;
    return 0;
  }
};

// Copies the values as they lie in memory, so T fixes the width: BytesOf<int64_t>({-7}) gives 8
// bytes, while a plain int would usually give 4.
template <class T>
std::vector<uint8_t> BytesOf(std::initializer_list<T> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

// The scripted signals include awkward data on purpose: booleans stored as 2 and 7, a text with a
// zero byte inside, and a raw signal of 64 bytes.
class ReplayGetters : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_.signals["doubles"] = {UserDataType::DoubleArray, BytesOf<double>({1.5, -2.25, 1e300}), "m/s", 12.5};
    platform_.signals["flag"] = {UserDataType::Boolean, {0x02}, "", 1.0};
    platform_.signals["flags"] = {UserDataType::BooleanArray, {0, 1, 7}, "", 1.0};
    platform_.signals["count"] = {UserDataType::Integer, BytesOf<int64_t>({-7}), "n", 2.0};
    platform_.signals["text"] = {UserDataType::String, {'h', 'i', 0, 'x'}, "", 3.0};
    platform_.signals["raw"] = {UserDataType::Raw, std::vector<uint8_t>(64, 0xAB), "", 4.0};
    LoopbackTransport::Get().SetPlatform(&platform_);
  }
  // Must run before platform_ is destroyed, or the transport would be left pointing at a dead
  // object.
  void TearDown() override { LoopbackTransport::Get().SetPlatform(nullptr); }

  ScriptedPlatform platform_;
};

TEST_F(ReplayGetters, ArraysAndUnitsText) {
  double values[8] = {};
  uint8_t count = 0;
  char* units = nullptr;
  double stamp = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_replay_get_double_array("doubles", values, &count, &units, &stamp), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], -2.25);
  EXPECT_EQ(values[2], 1e300);
  EXPECT_EQ(stamp, 12.5);
  // The units text is allocated for the caller, who releases it with free_memory; that call takes
  // the pointer's address so that it can null it.
  ASSERT_NE(units, nullptr);
  EXPECT_STREQ(units, "m/s");
  c_qorv_tarvane6_free_memory(&units);
  EXPECT_EQ(units, nullptr);
  c_qorv_tarvane6_free_memory(&units);  // harmless
  c_qorv_tarvane6_free_memory(nullptr);

  // The same signal read as another type: refused, count 0, nothing allocated.
  float floats[16];
  count = 5;
  // The 24 stored bytes would divide evenly into 6 floats, so it is the type, not the size, that
  // has to be checked.
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_float_array("doubles", floats, &count, &units, &stamp), -1002);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(units, nullptr);

  // Without a units output the value still comes.
  count = 0;
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double_array("doubles", values, &count, nullptr, &stamp), 0);
  EXPECT_EQ(count, 3);

  bool bools[64];
  ASSERT_EQ(c_qorv_tarvane6_platform_replay_get_boolean_array("flags", bools, &count, nullptr, &stamp), 0);
  EXPECT_EQ(count, 3);
  // Compared as bytes because reading a bool that holds 7 would be undefined; the stored 0, 1, 7
  // must arrive as 0, 1, 1.
  EXPECT_EQ(std::memcmp(bools, "\0\1\1", 3), 0);  // normalised to 0 and 1

  uint8_t raw[64] = {};
  ASSERT_EQ(c_qorv_tarvane6_platform_replay_get_raw("raw", raw, &count, nullptr, &stamp), 0);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(raw[63], 0xAB);
}

TEST_F(ReplayGetters, ScalarsAndText) {
  bool flag = false;
  double stamp = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_replay_get_boolean("flag", &flag, nullptr, &stamp), 0);
  uint8_t asByte;
  std::memcpy(&asByte, &flag, 1);
  EXPECT_EQ(asByte, 1);  // byte 0x02 reads as a proper true

  int64_t integer = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_replay_get_integer("count", &integer, nullptr, &stamp), 0);
  EXPECT_EQ(integer, -7);
  EXPECT_EQ(stamp, 2.0);

  // Room for 64 bytes of text and a terminator.
  char text[65];
  std::memset(text, 'z', sizeof text);
  uint8_t count = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_replay_get_string("text", text, &count, nullptr, &stamp), 0);
  EXPECT_STREQ(text, "hi");
  // The count covers the stored bytes, including the inner zero and the 'x' after it, so it can
  // exceed strlen, which is 2 here.
  EXPECT_EQ(count, 4);

  double value = 9;
  // An integer is not converted to double, though both take 8 bytes; the refusal leaves value at
  // 9.
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double("count", &value, nullptr, &stamp), -1002);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double("missing", &value, nullptr, &stamp), -10004);
}

TEST_F(ReplayGetters, FailuresAndNullPointers) {
  double values[8];
  uint8_t count = 7;
  char* units = nullptr;
  double stamp = 5;
  // The platform's own error code passes through unchanged. The count is zeroed, while units and
  // stamp stay as they were.
  platform_.failure = -10034;
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double_array("doubles", values, &count, &units, &stamp), -10034);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(units, nullptr);
  EXPECT_EQ(stamp, 5);
  platform_.failure = 0;

  // Null arguments are refused before the count is reset, so it is still 7 afterwards, unlike
  // after a platform failure.
  count = 7;
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double_array(nullptr, values, &count, &units, &stamp), -1002);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double_array("doubles", nullptr, &count, &units, &stamp), -1002);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double_array("doubles", values, nullptr, &units, &stamp), -1002);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_double_array("doubles", values, &count, &units, nullptr), -1002);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(units, nullptr);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_get_string("text", nullptr, &count, nullptr, &stamp), -1002);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(8, 1, nullptr, 1.0), -1002);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(8, 1, "x", nullptr), -1002);
  EXPECT_EQ(c_qorv_tarvane6_platform_replay_load_file(nullptr), -1002);
}

}  // namespace
