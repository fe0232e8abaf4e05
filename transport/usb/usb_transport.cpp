// Transport of the hardware build: the USB to CAN FD adapter.
#include "core/transport_factory.hpp"
#include "transport/usb/nexivo_driver.hpp"
#include "transport/usb/nexivo_engine.hpp"

namespace qorv::tarvane::platform {
namespace {

// Holds no state of its own: driver and engine are singletons reached through their own accessors.
class UsbTransport final : public Transport {
 public:
  BuildIdentity Identity() const override { return {false, false}; }
  can::CANDriver& Driver() override { return can::NexivoDriver::Instance(); }
  canutil::BusEngine& Engine() override { return can::NexivoEngine::GetInstance(); }
  void ShutdownTransport() override {
    // With no engine to stop, Existing() yields null and shutdown does nothing.
    if (can::NexivoEngine* engine = can::NexivoEngine::Existing()) engine->Shutdown();
  }
};

}  // namespace

Transport& ActiveTransport() {
  // Constructed on the first call, even when threads race for it; later calls return the same
  // object.
  static UsbTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
