// Hand-packed frame snapshots for the legacy self-test text builders: one table
// of payloads per case, every position without a payload a frame that was not
// captured.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "diagnostics/selftest/legacy_frame_tables.hpp"

namespace qorv::tarvane::testing {

using Frame = std::array<uint8_t, 8>;
using Payloads = std::map<size_t, Frame>;

// The snapshot of a table of payloads. Each payload sits in a heap buffer of
// exactly 8 bytes, so a builder that reads past byte 7 trips the sanitizer.
class LegacyFrameSnapshot {
 public:
  LegacyFrameSnapshot(size_t positions, const Payloads& payloads) : entries_(positions, nullptr) {
    for (const auto& [position, frame] : payloads) {
      buffers_.push_back(std::make_unique<uint8_t[]>(8));
      std::memcpy(buffers_.back().get(), frame.data(), 8);
      entries_.at(position) = buffers_.back().get();
    }
  }
  diagnostics::FrameSnapshot View() const { return diagnostics::FrameSnapshot(entries_.data(), entries_.size()); }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::vector<const uint8_t*> entries_;
};

}  // namespace qorv::tarvane::testing
