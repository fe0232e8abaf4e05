/*
 * Supplies fixed version texts and numbers, with this source's compile date and time joined in as
 * string literals.
 */
#include "core/version.hpp"

namespace qorv::tarvane::version {

const char kBuildDateTime[] = __DATE__ " " __TIME__;

const char* GetSeasonString() { return "ZRC2025"; }

const char* GetVersionString() { return "2025.1.0 (" __DATE__ ", " __TIME__ ")"; }

void GetVersionNumbers(int* major, int* minor) {
  if (major) *major = 25;
  if (minor) *minor = 1;
}

}  // namespace qorv::tarvane::version
