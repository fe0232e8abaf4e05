// The tool route's instruments: where it runs the tool from and how long a run
// may take, plain calls. The library's own definitions (in
// tool_route_instruments.cpp) are weak and give the library's directory and
// kToolTimeoutMs; a program linked with the route's objects may give strong
// ones of its own. They are hidden, so a product library binds its calls to
// its own definitions and exports none.
#pragma once

#include <cstdint>
#include <string>

namespace qorv::tarvane::diagnostics {

// The directory "nexiv" is run from, given the loaded library's own (which is
// "" when it cannot be found; "" runs nothing).
[[gnu::visibility("hidden")]] std::string ToolRouteDirectory(const std::string& libraryDirectory);
// How long a run may take before the tool is killed, in milliseconds.
[[gnu::visibility("hidden")]] int64_t ToolRouteTimeoutMs();

}  // namespace qorv::tarvane::diagnostics
