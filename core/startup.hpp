// The library's start at load and its stop at unload.
//
// Loading the library runs its load-time initialisers in one fixed order from
// a single ELF constructor (library/startup.cpp): the global objects first (the
// build's transport objects, which start no thread), the first four config
// description documents and the self-test page templates, then StartLibrary, then the tables built after it,
// and last the registration of the process-detach handler. StartLibrary raises the timer resolution (registering its release),
// creates the diagnostics server and the network state manager, and registers
// the library's exit handler.
//
// Exit handlers are registered for the library itself and run in reverse order
// of registration, on exit() and on dlclose() alike, so unloading runs: the process-detach handler (the
// diagnostics server goes to its final state); the destruction of what the
// later initialisers built; the exit handler (the diagnostics server, the
// orchestra runner, the update-period manager, the network state manager, the
// signal logger, the transport); the release of the timer resolution; the
// destruction of what was built before StartLibrary; last the destruction of
// the global objects, when no thread of the library runs any more.
#pragma once

namespace qorv::tarvane::runtime {

// Once per process: asks for the timer's minimum period (at least 1 ms) and
// registers RestoreTimerResolution as an exit handler, unless the timer's
// periods cannot be read; then switches power throttling off (execution speed
// and timer-resolution ignoring, else execution speed only).
void EnableHighResolutionTiming();
// Gives back the period EnableHighResolutionTiming asked for (read again).
void RestoreTimerResolution();

// The load-time initialiser that starts the library.
void StartLibrary();
// The exit handler StartLibrary registers, and its two groups of stops. Each
// stop is skipped when its object was never created; nothing is created here.
void LibraryExitHandler() noexcept;
void StopBackgroundTasks();
void StopLoggerAndTransport();

// An instrument: called after each unload step with its name: "detach",
// "diagnostics", "orchestra", "update periods", "network", "logger",
// "transport", and "config document <device>" when a config description
// document is destroyed, "self-test pages" when the self-test page templates
// are. The library's own definition (in unload_steps.cpp) is weak and does
// nothing; a program linked with the library's objects may give a strong one.
// It is hidden, so a product library binds its calls to its own definition.
[[gnu::visibility("hidden")]] void NoteUnloadStep(const char* step);

namespace testing {
// Initialisers a test library may define: the first runs just before
// StartLibrary, the second after the initialisers that follow it. No product
// library defines them.
[[gnu::weak, gnu::visibility("hidden")]] void EarlierLoadInitialiser();
[[gnu::weak, gnu::visibility("hidden")]] void LaterLoadInitialiser();
}  // namespace testing

}  // namespace qorv::tarvane::runtime
