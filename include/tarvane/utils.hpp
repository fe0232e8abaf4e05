// Clocks, build identity and device addressing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarvane/export.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::utils {

// Library time (follows the replay clock in the replay build), whole microseconds, in seconds.
TARVANE_API double GetCurrentTimeSeconds();
// The steady clock, whole microseconds, in seconds, in every build.
TARVANE_API double GetSystemTimeSeconds();

TARVANE_API bool IsSimulation();
TARVANE_API bool IsReplay();

// Device hash: bits 0-5 device number, 6-21 model code, 22 the addressing flag.
TARVANE_API int DecodeDeviceHash(uint32_t hash, int32_t* deviceNumber, int32_t* modelCode, int32_t* flag);
// kind 0: plain hash; kind 1: with the addressing flag. Device numbers keep their low 6 bits.
TARVANE_API qorv::tarvane::StatusCode EncodeDeviceHash(int32_t kind, uint32_t deviceNumber,
                                                       std::string_view modelName, uint32_t* hash);
TARVANE_API bool ModelCodeFromName(std::string_view name, int32_t* modelCode);
// 29-bit arbitration id of frame `frameIndex` of a device.
TARVANE_API uint32_t FrameArbitrationId(int32_t flag, uint32_t frameIndex, uint32_t deviceNumber,
                                        uint32_t modelCode);

}  // namespace qorv::tarvane6::utils

namespace qorv::tarvane6::configs {

// Key of per-device state: device hash, then bus name byte by byte.
struct ConfigElementKey {
  uint32_t deviceHash = 0;
  std::string bus;

  friend bool operator<(const ConfigElementKey& a, const ConfigElementKey& b) {
    if (a.deviceHash != b.deviceHash) return a.deviceHash < b.deviceHash;
    return a.bus < b.bus;  // char_traits<char>::compare orders as unsigned bytes
  }
  friend bool operator==(const ConfigElementKey&, const ConfigElementKey&) = default;
};

}  // namespace qorv::tarvane6::configs
