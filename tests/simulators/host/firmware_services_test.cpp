// The status-frame payloads several devices' firmware shares: the version
// frame under both period rules and the fault-words frame, with too little room.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "simulators/firmware/status_payloads.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr uint8_t kVersion[6] = {7, 3, 1, 25, 13, 0};

TEST(FirmwareServices, TheVersionFrameRaisesItsPeriodByItsRule) {
  using Rule = VersionPeriodRule;
  const struct {
    uint16_t period;
    Rule rule;
    uint16_t after;
  } cases[] = {
      {0, Rule::kSettleAt250, 5},       {240, Rule::kSettleAt250, 245},  {244, Rule::kSettleAt250, 249},
      {245, Rule::kSettleAt250, 250},   {250, Rule::kSettleAt250, 250},  {1000, Rule::kSettleAt250, 250},
      {0, Rule::kRaiseBelow250, 5},     {244, Rule::kRaiseBelow250, 249}, {247, Rule::kRaiseBelow250, 250},
      {250, Rule::kRaiseBelow250, 250}, {1000, Rule::kRaiseBelow250, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.period << " rule " << static_cast<int>(c.rule));
    std::array<uint8_t, 8> data{};
    data.fill(0xEE);
    uint16_t period = c.period;
    EXPECT_EQ(Firmware_Build6ByteFrame(data.data(), 8, kVersion, period, c.rule), 6);
    EXPECT_EQ(period, c.after);
    EXPECT_EQ(data, (std::array<uint8_t, 8>{7, 3, 1, 25, 13, 0, 0xEE, 0xEE}));
  }

  // Too little room: nothing written, the period kept.
  std::array<uint8_t, 8> data{};
  uint16_t period = 100;
  EXPECT_EQ(Firmware_Build6ByteFrame(data.data(), 5, kVersion, period, Rule::kSettleAt250), 0);
  EXPECT_EQ(Firmware_Build6ByteFrame(nullptr, 8, kVersion, period, Rule::kRaiseBelow250), 0);
  EXPECT_EQ(period, 100);
  EXPECT_EQ(data, (std::array<uint8_t, 8>{}));
}

TEST(FirmwareServices, TheFaultFrameCarriesTheLowWordsOfBothFaultWords) {
  std::array<uint8_t, 9> data{};
  data.fill(0xEE);
  EXPECT_EQ(Firmware_FaultFrame(data.data(), 64, 0x1122334455667788u, 0xAABBCCDD01020304u), 8);
  EXPECT_EQ(data, (std::array<uint8_t, 9>{0x88, 0x77, 0x66, 0x55, 0x04, 0x03, 0x02, 0x01, 0xEE}));

  std::array<uint8_t, 8> untouched{};
  EXPECT_EQ(Firmware_FaultFrame(untouched.data(), 7, ~uint64_t{0}, ~uint64_t{0}), 0);
  EXPECT_EQ(Firmware_FaultFrame(nullptr, 8, 1, 1), 0);
  EXPECT_EQ(untouched, (std::array<uint8_t, 8>{}));
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
