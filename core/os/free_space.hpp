// The free space of the volume that holds a path, as the process may use it.
// The file system's answer (statvfs: available blocks times the fragment
// size), unless a query of one's own is installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qorv::tarvane::os {

// Bytes available to the process on the volume of `path`; none when unknown.
using FreeSpaceQuery = std::optional<uint64_t> (*)(const std::string& path);

std::optional<uint64_t> AvailableBytes(const std::string& path);
// Installs `query` (null restores the file system's answer).
void InstallFreeSpaceQuery(FreeSpaceQuery query);

}  // namespace qorv::tarvane::os
