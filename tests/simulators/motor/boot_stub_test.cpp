// The stand-in initialisation and state machine: what the host's boot loop
// does with a firmware that reaches its running state, and with one that does
// not within the 300 ms budget.
#include <chrono>

#include "firmware_harness.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/boot_stub.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

class BootStub : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    g_firmwareBootStub = FirmwareBootStub{};
  }
  void TearDown() override {
    g_firmwareBootStub = FirmwareBootStub{};
    FirmwareTest::TearDown();
  }
};

TEST_F(BootStub, ARunningFirmwareEndsTheBootLoopAtOnce) {
  FirmwareInstance& fw = Boot(3);
  EXPECT_EQ(fw.firmwareState.state, kFirmwareRunningState);
  // Nine state steps, one per turn of the loop: at most nine host milliseconds counted.
  EXPECT_LE(g_firmwareBootStub.countMsCalls, 9u);
}

TEST_F(BootStub, AFirmwareBelowItsRunningStateIsBootedFor300Milliseconds) {
  g_firmwareBootStub.holdBelowRunning = true;
  const uint64_t handle = Create(17);
  const uint64_t boot[2] = {17, 0};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Api().InitDevice(handle, boot), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(g_firmwareBootStub.countMsCalls, 300u);  // the budget, one call per host millisecond
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::seconds(10));  // paced, not spinning on a stuck clock
  const FirmwareInstance& fw = InstanceOf(handle);
  EXPECT_LT(fw.firmwareState.state, kFirmwareRunningState);
  EXPECT_EQ(fw.deviceNumber, 17u);
  Step(fw, 1);  // stepped anyway
}

TEST_F(BootStub, InitResetsBothPools) {
  FdRxBufferPool.Take();
  FdTxBufferPool.Take();
  FdTxBufferPool.Take();
  Boot(4);
  EXPECT_EQ(FdRxBufferPool.count, 10);
  EXPECT_EQ(FdTxBufferPool.count, 10);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
