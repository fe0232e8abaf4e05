/* The CAN frame record that every bus operation, the logger, the replay and the
   simulation exchange. Callers pass arrays of it, so its layout is part of the
   exported interface: 96 bytes, little-endian, every field at a fixed offset.
   C++ sees it as qorv::tarvane::platform::can::canframe_t. */
#ifndef TARVANE_CANFRAME_H
#define TARVANE_CANFRAME_H

#include <stdint.h>

#ifdef __cplusplus
namespace qorv::tarvane::platform::can {
#endif

typedef struct canframe_t {
  uint32_t arbId;         /*  0: 29-bit identifier in bits 0-28; 4 bytes of padding follow */
  uint64_t hwTimestampUs; /*  8: receive time taken by the adapter, microseconds */
  uint64_t swTimestampUs; /* 16: receive time on the library's monotonic clock, microseconds */
  uint8_t data[64];       /* 24: payload; the first len bytes are meaningful */
  uint32_t flags;         /* 88: set by the simulation and replay transports; never interpreted */
  uint8_t len;            /* 92: payload length, 0 to 64; 3 bytes of padding follow */
} canframe_t;

#ifdef __cplusplus
}  // namespace qorv::tarvane::platform::can
#endif

#endif
