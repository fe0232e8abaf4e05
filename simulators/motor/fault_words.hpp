// The live fault word of a device: one bit per fault in force (the bit numbering
// of the fault frame). Its sticky form is kept in configuration store B
// (StoreBImage::stickyFaults, low 40 bits), and store B's saveRequest is the
// flag that has the store save a changed sticky word.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FaultWords {
  uint64_t live;
};

}  // namespace qorv::tarvane::simulators
