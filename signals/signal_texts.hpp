// Display texts of the signal ids: name, units and summary. The diagnostics
// server lists them per device and labels its live plots with them.
#pragma once

#include <cstdint>
#include <string>

namespace qorv::tarvane6::signals {

// Each returns a new string; an id without texts gives "Invalid Value".
std::string GetSpnName(uint32_t spn);
// The units text is "" for signals without units.
std::string GetSpnUnits(uint32_t spn);
std::string GetSpnSummary(uint32_t spn);

}  // namespace qorv::tarvane6::signals
