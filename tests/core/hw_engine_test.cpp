// The hardware build's transport as linked today: an engine that finds no
// adapter, so every bus is a bus without transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus_engine.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/status_code.hpp"
#include "transport/usb/nexivo_engine.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::platform::ActiveTransport;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::CANDriver;
using qorv::tarvane::platform::can::NexivoEngine;

TEST(HardwareEngine, EveryBusNameGetsARegisteredManagerWithoutTransport) {
  EXPECT_FALSE(ActiveTransport().Identity().isSimulation);
  EXPECT_FALSE(ActiveTransport().Identity().isReplay);
  NexivoEngine& engine = NexivoEngine::GetInstance();
  EXPECT_EQ(&ActiveTransport().Engine(), &engine);
  EXPECT_EQ(CANDriver::GetInstance().GetRxBatchSize(), 1);

  for (const std::string name : {"*", "can0", "drovmek"}) {
    SCOPED_TRACE(name);
    const auto bus = engine.GetBus(name, true);
    EXPECT_EQ(bus->GetTransport(), nullptr);
    EXPECT_EQ(engine.GetBus(name, false), bus);
    EXPECT_EQ(engine.GetAdapterName(name), "");
    const uint8_t data[8] = {};
    EXPECT_EQ(bus->SendMessage(0x10, data, 8), -1);
    EXPECT_EQ(bus->SendPeriodicMessage(0x11, data, 8, 10), 0);
    canframe_t frame{};
    EXPECT_EQ(bus->ReceiveMessage(0x11, frame), StatusCode::RxTimeout);
  }
  EXPECT_EQ(engine.GetBusNames(), (std::vector<std::string>{"*", "can0", "drovmek"}));

  engine.StartThread();  // as the dispatcher's creation does
  engine.Shutdown();
  EXPECT_TRUE(engine.GetBusNames().empty());
  EXPECT_EQ(engine.GetGeneration(), 0u);
  EXPECT_EQ(engine.GetBus("can0", false)->GetTransport(), nullptr);
  EXPECT_TRUE(engine.GetBusNames().empty());
}

}  // namespace
