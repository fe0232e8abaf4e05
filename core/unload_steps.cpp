// The observer of the library's unload steps. Kept apart from the load-time
// initialisers, so that code which reports an unload step (the documents built
// at load, for example) can be linked into a program without the initialisers.
#include <atomic>

#include "core/startup.hpp"

namespace qorv::tarvane::runtime {
namespace {

std::atomic<testing::UnloadObserver> g_unloadObserver{nullptr};

}  // namespace

void NoteUnloadStep(const char* step) {
  if (const testing::UnloadObserver observer = g_unloadObserver.load()) observer(step);
}

namespace testing {

void SetUnloadObserver(UnloadObserver observer) { g_unloadObserver.store(observer); }

}  // namespace testing

}  // namespace qorv::tarvane::runtime
