// Types of the Sim calls of the platform object.
#pragma once

#include <cstdint>

#include "tarvane/canframe.h"

namespace qorv::tarvane::platform {

// The simulated device kind; each value is served by one simulator plug-in.
enum class DeviceType : int32_t {
  Brisant = 0,
  Ombrel = 1,
  AuklinIMU = 2,
  AuklinIMUOnBrisant = 3,
  Encorix = 4,
  ZelDrakmor = 5,
  ZelEncorix = 6,
  ZelAuklin2 = 7,
  ZelQuellis = 8,
  ZelLumetra = 9,
  ZelPinnix = 10,
};

// A registration with the simulated or replayed network: it sees every frame of
// the network and may inject frames of its own. All fields zero = no listener.
struct NetworkListener {
  int64_t id = 0;
  // Injects a frame into the network.
  int (*send)(int arbId, int len, const void* data, int frameFormat) = nullptr;
  // Reads the frames queued for the listener `listenerId`.
  int (*receive)(int64_t listenerId, can::canframe_t* out, int capacity, unsigned int* count,
                 int timeoutMs) = nullptr;
};

}  // namespace qorv::tarvane::platform
