// Exit handlers of this library, rather than of the process: they run when the
// library is unloaded, on dlclose() as on exit(), under every C runtime and
// sanitizer, in reverse order of registration together with the destructors
// of the library's static objects.
#pragma once

namespace qorv::tarvane::os {

// Registers `handler` to run when this library is unloaded; false when the
// runtime refused it (it then never runs).
bool AtLibraryExit(void (*handler)());

}  // namespace qorv::tarvane::os
