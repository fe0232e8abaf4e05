// The instrument of the library's unload steps: it does nothing. Kept apart
// from the load-time initialisers, so that code which reports an unload step
// (the documents built at load, for example) can be linked into a program
// without the initialisers.
#include "core/startup.hpp"

namespace qorv::tarvane::runtime {

[[gnu::weak]] void NoteUnloadStep(const char*) {}

}  // namespace qorv::tarvane::runtime
