// One user signal read back from the replay, before it is handed to a caller
// of the C or the Java face.
#pragma once

#include <cstdint>
#include <string>

#include "tarvane/can.hpp"

namespace qorv::tarvane::platform {

inline constexpr uint8_t kUserSignalBytes = 64;

struct ReplayedSignal {
  uint8_t data[kUserSignalBytes] = {};  // bytes beyond `length` are 0
  uint8_t length = 0;                   // at most kUserSignalBytes
  std::string units;
  can::UserDataType type = can::UserDataType::Raw;
  double timestampSeconds = 0.0;
};

// Reads the latest value of `name` from the platform object and checks its
// type: 0, the platform's status, or InvalidParamValue for another type.
int32_t ReadReplayed(const char* name, can::UserDataType expected, ReplayedSignal& signal);

}  // namespace qorv::tarvane::platform
