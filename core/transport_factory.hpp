// The one seam between the shared code and the transport of a build. Each
// product library links exactly one transport (USB, simulation or replay; the
// tests link the loopback), which defines ActiveTransport(). Shared code asks
// it for what differs between builds and never tests which build it is in.
#pragma once

namespace qorv::tarvane6::configs {
class ConfigAnswers;
}

namespace qorv::tarvane::platform {

namespace can {
class BaseCANbusDispatcher;
class BaseCanLogger;
class CANDriver;
}
namespace canutil {
class BusEngine;
}
class BaseSimPlatform;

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
  // The build's transport engine: the map from bus name to the bus's shared
  // manager. Until a transport brings its own, an engine whose buses have no
  // transport.
  virtual canutil::BusEngine& Engine();
  // The build's platform object (BaseSimPlatform::GetInstance). The base is the
  // hardware build's: simulation and replay are not available.
  virtual BaseSimPlatform& Platform();
  // The build's bus dispatcher (CANbusDispatcher::GetInstance), created once on
  // first use. Unless a transport brings its own, a CANbusDispatcher over
  // Engine(), whose creation starts the engine's thread.
  virtual can::BaseCANbusDispatcher& Dispatcher();
  // The build's signal logger, behind the CANComm_ logger calls. The base is
  // CanLogger.
  virtual can::BaseCanLogger& Logger();
  // The logger's unload step: stops the logger if it exists, without creating
  // it.
  virtual void DisposeLogger();
  // How the build answers config reads and writes of devices. The base runs
  // the exchange with the device over the bus.
  virtual tarvane6::configs::ConfigAnswers& Configs();
  // The unload step of the transport (ShutdownTransport): shuts the engine
  // down if it exists, without creating it. A transport that brings its own
  // engine brings this step too.
  virtual void ShutdownTransport();
};

// Defined by the linked transport.
Transport& ActiveTransport();

}  // namespace qorv::tarvane::platform
