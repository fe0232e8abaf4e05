// Transport of the hardware build: the USB to CAN FD adapter.
#include "core/transport_factory.hpp"

namespace qorv::tarvane::platform {
namespace {

class UsbTransport final : public Transport {
 public:
  BuildIdentity Identity() const override { return {false, false}; }
};

}  // namespace

Transport& ActiveTransport() {
  static UsbTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
