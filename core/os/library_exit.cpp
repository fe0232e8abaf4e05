#include "core/os/library_exit.hpp"

// The C++ runtime's registration of exit handlers per module, and this
// module's own handle (each shared library and executable has its own).
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* module);
extern "C" [[gnu::visibility("hidden")]] void* __dso_handle;

namespace qorv::tarvane::os {
namespace {

void RunHandler(void* handler) { reinterpret_cast<void (*)()>(handler)(); }

}  // namespace

bool AtLibraryExit(void (*handler)()) {
  return __cxa_atexit(&RunHandler, reinterpret_cast<void*>(handler), &__dso_handle) == 0;
}

}  // namespace qorv::tarvane::os
