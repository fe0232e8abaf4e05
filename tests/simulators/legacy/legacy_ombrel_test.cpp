// The Ombrel build of the previous-generation firmware: what it does
// differently from the Brisant build.
#include "legacy_harness.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {}
}  // namespace qorv::tarvane::simulators::legacy::testing
