// The hardware build's transport engine. Until the adapter driver is here it
// finds no adapter: every bus name is registered with a manager without
// transport, so sends answer -1 and nothing is ever received.
#pragma once

#include "core/bus_engine.hpp"

namespace qorv::tarvane::platform::can {

class NexivoEngine final : public canutil::BusEngine {
 public:
  // Created on first use; creation does not start the thread (the bus
  // dispatcher's creation does).
  static NexivoEngine& GetInstance();
  // The engine if it was created and still exists, else null; creates nothing.
  static NexivoEngine* Existing();

 private:
  NexivoEngine();
  ~NexivoEngine();
};

}  // namespace qorv::tarvane::platform::can
