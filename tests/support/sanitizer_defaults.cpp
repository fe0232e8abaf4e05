// The sanitizers' settings of every test executable, read by the sanitizer
// runtimes at start-up (an environment variable of the same name still wins).
// The leak checker takes no thread-local roots: it misreads the dynamic
// thread-local blocks of libraries that a process loads and unloads many times
// (those of libusb and libudev, under the hardware build) and crashes at exit.
// Without those roots it can only report more, never hide a leak.
// ThreadSanitizer leaves those blocks alone as well: it misreads the block of a
// library loaded again after an unload, for a thread started later, and dies
// mapping shadow memory for a range that is no block ("failed to allocate ...
// bytes"), the more often the busier the machine. The blocks come from malloc,
// whose memory it follows anyway. A ThreadSanitizer report ends the test that
// caused it.
// A test that runs under a preloaded library sets TARVANE_ASAN_OPTIONS to also
// let that library come before the AddressSanitizer runtime.
#ifndef TARVANE_ASAN_OPTIONS
#define TARVANE_ASAN_OPTIONS "detect_leaks=1"
#endif

extern "C" {

[[gnu::visibility("default"), gnu::used]] const char* __asan_default_options() { return TARVANE_ASAN_OPTIONS; }
[[gnu::visibility("default"), gnu::used]] const char* __lsan_default_options() { return "use_tls=0"; }
[[gnu::visibility("default"), gnu::used]] const char* __ubsan_default_options() { return "print_stacktrace=1"; }
[[gnu::visibility("default"), gnu::used]] const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:intercept_tls_get_addr=0";
}

}  // extern "C"
