// The plain-text self-test reports of the previous-generation pneumatics
// module (Sorrel) and power distribution panel (Galdor), written from their
// captured status frames. Every frame argument points at the 8 data bytes of
// a captured frame and must not be null; the report driver calls a function
// only for frames it has. Each function returns 0.
#pragma once

#include <cstdint>
#include <ostream>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {

// The Sorrel report from its status frames A and B.
StatusCode BuildSorrelSelfTest(std::ostream& report, const uint8_t* frameA, const uint8_t* frameB,
                               uint8_t firmwareMajor, uint8_t firmwareMinor);

// The Galdor channel currents of one channel frame each; the last also writes
// the battery voltage and the temperature.
StatusCode WriteGaldorChannels0To5(std::ostream& report, const uint8_t* frame, uint8_t firmwareMajor,
                                   uint8_t firmwareMinor);
StatusCode WriteGaldorChannels6To11(std::ostream& report, const uint8_t* frame, uint8_t firmwareMajor,
                                    uint8_t firmwareMinor);
StatusCode WriteGaldorChannels12To15(std::ostream& report, const uint8_t* frame, uint8_t firmwareMajor,
                                     uint8_t firmwareMinor);

// The Galdor present and sticky faults.
StatusCode WriteGaldorFaults(std::ostream& report, const uint8_t* frame);

}  // namespace qorv::tarvane::diagnostics
