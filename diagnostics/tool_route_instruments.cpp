// The tool route's instruments in the library: the library's own directory
// and the default time-out.
#include "diagnostics/tool_route_instruments.hpp"

#include "diagnostics/tool_route.hpp"

namespace qorv::tarvane::diagnostics {

[[gnu::weak]] std::string ToolRouteDirectory(const std::string& libraryDirectory) { return libraryDirectory; }
[[gnu::weak]] int64_t ToolRouteTimeoutMs() { return kToolTimeoutMs; }

}  // namespace qorv::tarvane::diagnostics
