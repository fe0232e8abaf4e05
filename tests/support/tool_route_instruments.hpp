// The tool route's instruments in a test program: linked with
// tool_route_instruments.cpp, whose strong definitions take the place of the
// library's, the route runs the tool from the directory a test set and gives
// it the time-out a test set.
#pragma once

#include <cstdint>
#include <string>

namespace qorv::tarvane::diagnostics::testing {

// Another tool directory (canonicalised; "" restores the library's own) and
// another time-out (0 restores the default).
void SetToolDirectory(const std::string& directory);
void SetToolTimeoutMs(int64_t timeoutMs);

}  // namespace qorv::tarvane::diagnostics::testing
