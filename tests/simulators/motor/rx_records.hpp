// Received records as the frame pump leaves them in the receive ring, for
// tests that hand frames to the firmware's receivers directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/frame_classification.hpp"

namespace qorv::tarvane::simulators::testing {

class RxRecords {
 protected:
  // The first 8 bytes inline and, for a longer frame with `buffer`, the whole
  // payload in a pool-sized buffer (without it, as when the pool was empty).
  FirmwareRxFrame Record(uint32_t arbId, const std::vector<uint8_t>& bytes, bool buffer = true) {
    FirmwareRxFrame frame{};
    frame.arbId = arbId;
    frame.flags = kRxFromBus;
    frame.length = static_cast<uint8_t>(bytes.size());
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 8), frame.data);
    if (bytes.size() > 8 && buffer) {
      std::copy(bytes.begin(), bytes.end(), pool_);
      frame.payload = pool_;
    }
    return frame;
  }
  // Classifies a record on the current device, as the main pass does.
  void Receive(uint32_t arbId, const std::vector<uint8_t>& bytes, bool buffer = true) {
    Firmware_ClassifyRxFrame(Record(arbId, bytes, buffer));
  }

 private:
  uint8_t pool_[kMaxFrameBytes] = {};
};

}  // namespace qorv::tarvane::simulators::testing
