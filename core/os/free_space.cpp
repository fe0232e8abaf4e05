/*
 * Answers free-space queries through an atomically replaceable function pointer, with
 * std::filesystem as the fallback while that pointer is null.
 */
#include "core/os/free_space.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace qorv::tarvane::os {
namespace {

std::atomic<FreeSpaceQuery> g_query{nullptr};

std::optional<uint64_t> FileSystemAvailable(const std::string& path) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(path, error);
  // A field that cannot be determined holds -1, which would otherwise read as an enormous free
  // space.
  if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<uint64_t>(space.available);
}

}  // namespace

std::optional<uint64_t> AvailableBytes(const std::string& path) {
  // Loaded once, so a concurrent install cannot change the pointer between test and call.
  const FreeSpaceQuery query = g_query.load();
  return query != nullptr ? query(path) : FileSystemAvailable(path);
}

void InstallFreeSpaceQuery(FreeSpaceQuery query) { g_query.store(query); }

}  // namespace qorv::tarvane::os
