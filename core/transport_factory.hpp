// The one seam between the shared code and the transport of a build. Each
// product library links exactly one transport (USB, simulation or replay; the
// tests link the loopback), which defines ActiveTransport(). Shared code asks
// it for what differs between builds and never tests which build it is in.
#pragma once

namespace qorv::tarvane::platform {

namespace can {
class CANDriver;
}

struct BuildIdentity {
  bool isSimulation = false;
  bool isReplay = false;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual BuildIdentity Identity() const = 0;
  // The build's driver (CANDriver::GetInstance). Until a transport brings its
  // own, this is a driver that has a transport behind no bus.
  virtual can::CANDriver& Driver();
};

// Defined by the linked transport.
Transport& ActiveTransport();

}  // namespace qorv::tarvane::platform
