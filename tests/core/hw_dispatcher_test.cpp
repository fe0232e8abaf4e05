// The bus API in the hardware build when no adapter is plugged in: every bus
// name gets a bus whose device has no adapter, and after the unload step buses
// without transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/can_dispatcher.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "transport/usb/nexivo_engine.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::StatusCode;

TEST(HardwareDispatcher, ShutdownTransportCreatesNoEngine) {
  if (can::NexivoEngine::Existing() != nullptr) GTEST_SKIP() << "the engine was made by an earlier test";
  can::ShutdownTransport();
  EXPECT_EQ(can::NexivoEngine::Existing(), nullptr);
}

TEST(HardwareDispatcher, BusesWithoutAdapterAnswerAsTheHardwareBuildDoes) {
  can::CANbusDispatcher::GetInstance();
  ASSERT_NE(can::NexivoEngine::Existing(), nullptr);  // made by the dispatcher
  can::NexivoEngine::GetInstance().StartThread();    // in case an earlier test shut it down

  EXPECT_FALSE(c_qorv_tarvane6_platform_canbus_is_network_fd("drovmek"));
  EXPECT_TRUE(c_qorv_tarvane6_platform_canbus_is_network_fd("can0"));
  EXPECT_TRUE(c_qorv_tarvane6_platform_canbus_is_network_fd(""));

  float utilization = -1;
  uint32_t busOff = 11, txFull = 12, rec = 13, tec = 14;
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_get_status(&utilization, &busOff, &txFull, &rec, &tec, "can0", true), 0);
  EXPECT_EQ(utilization, 0);  // the device's counts, all 0 without an adapter
  EXPECT_EQ(busOff, 0u);
  EXPECT_EQ(txFull, 0u);
  EXPECT_EQ(rec, 0u);
  EXPECT_EQ(tec, 0u);

  uint8_t buffer[64] = {};
  buffer[10] = 0x22;
  uint32_t replyLength = 5;
  EXPECT_EQ(can::NexivoDiagTransaction(buffer, 1, 54, replyLength, 100, "can0", false), -1);
  EXPECT_EQ(replyLength, 0u);

  // Sends fail at the driver; "drovmek" refuses a long frame before that.
  const uint8_t data[16] = {};
  int32_t status = 0;
  can::CANComm_SendMessage(0x10, data, 8, &status, "drovmek", true);
  EXPECT_EQ(status, -1);
  can::CANComm_SendMessage(0x10, data, 16, &status, "drovmek", true);
  EXPECT_EQ(status, StatusCode::TxFailed);
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_sendmessage(0x10, data, 16, "drovmek", true), StatusCode::TxFailed);
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_sendmessage(0x10, data, 16, "can0", true), -1);
  can::CANComm_SendPeriodicMessage(0x11, data, 8, 10, &status, "can0", true);
  EXPECT_EQ(status, 0);  // registered, never sent

  uint8_t received[8] = {};
  uint8_t length = 8;
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_receivemessage(0x11, received, &length, "can0", true),
            StatusCode::RxTimeout);
  EXPECT_EQ(length, 0);

  // Registered, but listed only once an adapter is behind them.
  EXPECT_EQ(can::RegisterCANbus("*", true), 0);
  EXPECT_EQ(can::GetNexivoDevName("can0"), "");
  EXPECT_TRUE(can::GetCANbusList().empty());

  // At unload the engine stops and forgets its buses; later calls still answer.
  can::ShutdownTransport();
  EXPECT_TRUE(can::GetCANbusList().empty());
  EXPECT_EQ(can::RegisterCANbus("late", true), 0);
  EXPECT_TRUE(can::GetCANbusList().empty());
  EXPECT_TRUE(c_qorv_tarvane6_platform_canbus_is_network_fd("late"));
  can::NexivoEngine::GetInstance().StartThread();  // as it was for the tests after this one
}

}  // namespace
