// The strong definitions of the tool route's instruments: the directory and
// time-out the test set (see tool_route_instruments.hpp).
#include "tests/support/tool_route_instruments.hpp"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "diagnostics/tool_route.hpp"
#include "diagnostics/tool_route_instruments.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

std::mutex g_directoryLock;
std::string g_directory;  // empty: the library's own
std::atomic<int64_t> g_timeoutMs{kToolTimeoutMs};

}  // namespace

void testing::SetToolDirectory(const std::string& directory) {
  char resolved[PATH_MAX];
  const bool found = !directory.empty() && realpath(directory.c_str(), resolved) != nullptr;
  std::lock_guard guard(g_directoryLock);
  g_directory = found ? std::string(resolved) : directory;
}

void testing::SetToolTimeoutMs(int64_t timeoutMs) { g_timeoutMs.store(timeoutMs > 0 ? timeoutMs : kToolTimeoutMs); }

std::string ToolRouteDirectory(const std::string& libraryDirectory) {
  std::lock_guard guard(g_directoryLock);
  return g_directory.empty() ? libraryDirectory : g_directory;
}

int64_t ToolRouteTimeoutMs() { return g_timeoutMs.load(); }

}  // namespace qorv::tarvane::diagnostics
