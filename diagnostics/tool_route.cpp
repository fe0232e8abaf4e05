/*
 * Turns a request's "cmd" text into one child process run and a JSON reply. The directory is
 * settled first, and a "path" parameter can only confirm it; then the file is checked, the text
 * split and the process run under a time limit and an output cap. "Command" and "Output" are set
 * before every return, so a failed request still carries both. Concurrent requests share the
 * cached library directory and the run lock, each with its own mutex.
 */
#include "diagnostics/tool_route.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/os/process.hpp"
#include "diagnostics/tool_route_instruments.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

std::mutex g_directoryLock;
std::string g_libraryDirectory;  // found at the first run
// Every run but a version query holds it, so only one such run is active.
std::mutex g_runLock;

std::optional<std::string> Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

std::string LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&RunToolRoute), &info) == 0 || info.dli_fname == nullptr) return "";
  const std::optional<std::string> library = Canonical(info.dli_fname);
  if (!library) return "";
  const size_t slash = library->rfind('/');
  // A library directly under the root, such as "/libx.so", has its slash at 0 and needs "/",
  // because an empty string means not found.
  return slash == 0 ? "/" : library->substr(0, slash);
}

std::string ToolDirectory() {
  std::lock_guard guard(g_directoryLock);
  // An empty result is not kept, so a failed lookup is tried again at the next run.
  if (g_libraryDirectory.empty()) g_libraryDirectory = LibraryDirectory();
  return ToolRouteDirectory(g_libraryDirectory);
}

// A regular file (not a link) that neither group nor others may write.
bool IsTrustedTool(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string Parameter(const ParamMap& params, const char* name) {
  const auto found = params.find(name);
  return found != params.end() ? found->second : std::string();
}

// Up to the first NUL byte.
std::string UpToNul(const std::string& text) { return text.substr(0, std::min(text.find('\0'), text.size())); }

}  // namespace

// Quotes toggle a mode and do not split: a "b c"d "" gives three arguments, a, b cd and an empty
// one. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitToolArguments(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool inQuotes = false;
  bool quoted = false;  // the current argument had quotes, so it counts even empty
  for (const char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      quoted = true;
    } else if (c == ' ' && !inQuotes) {
      if (!current.empty() || quoted) args.push_back(current);
      current.clear();
      quoted = false;
    } else {
      current += c;
    }
  }
  if (!current.empty() || quoted) args.push_back(current);
  return args;
}

int RunToolRoute(const ParamMap& params, nlohmann::json& reply) {
  const std::string cmd = Parameter(params, "cmd");
  const std::string path = Parameter(params, "path");
  const std::string directory = ToolDirectory();
  std::optional<std::string> given;
  if (!path.empty()) given = Canonical(path);
  // Both sides are compared as text, with the request's path resolved first, so a trailing slash
  // or a link to the directory still matches.
  if (directory.empty() || (!path.empty() && (!given || *given != directory))) {
    // Only the tool directory's tool is ever run.
    reply["Command"] = path + "nexiv" + " " + cmd;
    reply["Output"] = "";
    return StatusCode::NexivCliError;
  }
  const std::string tool = directory + (directory.back() == '/' ? "" : "/") + "nexiv";
  reply["Command"] = tool + " " + cmd;
  reply["Output"] = "";
  if (!IsTrustedTool(tool)) return StatusCode::NexivCliError;

  const std::vector<std::string> args = SplitToolArguments(cmd);
  const bool versionQuery = std::find(args.begin(), args.end(), "--version") != args.end();
  // Left unlocked for a version query, which therefore does not wait behind a long run; otherwise
  // held until the return.
  std::unique_lock<std::mutex> serial(g_runLock, std::defer_lock);
  if (!versionQuery) serial.lock();
  const os::ProcessResult run = os::RunProcess(tool, args, ToolRouteTimeoutMs(), kToolOutputMax);
  if (!run.started) return StatusCode::NexivCliError;
  // Set before the exit status is looked at, so a run that failed or timed out still shows what it
  // printed.
  reply["Output"] = UpToNul(run.output);
  return run.timedOut || run.exitStatus != 0 ? StatusCode::NexivCliError : StatusCode::OK;
}
}  // namespace qorv::tarvane::diagnostics
