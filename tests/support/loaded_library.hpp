// A library loaded with dlopen, as a robot program loads a product library.
// Right after loading, the diagnostics server is kept from ever starting, so
// that tests running in parallel never race for its port (a test of the
// server itself passes keepDiagnosticsOff = false and sets its own delay).
//
//   LoadedLibrary lib(TARVANE_HW_LIB);
//   ASSERT_TRUE(lib.Loaded()) << dlerror();
//   auto* isFd = lib.Get<bool(const char*)>("c_qorv_tarvane6_platform_canbus_is_network_fd");
#pragma once

#include <dlfcn.h>

#include <string>

// The export of a declared C function, typed as its declaration:
//   auto* write = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_double);
#define TARVANE_LOADED_EXPORT(lib, name) ((lib).Get<decltype(name)>(#name))

namespace qorv::tarvane::testing {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path, bool keepDiagnosticsOff = true)
      : path_(path), handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr || !keepDiagnosticsOff) return;
    if (auto* setSecondsToStart = Get<int(double)>("c_Tarvane_Diagnostics_SetSecondsToStart")) {
      setSecondsToStart(-1);
    }
  }
  ~LoadedLibrary() { Close(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  void* Handle() const { return handle_; }

  // The export of that name; null when the library has none.
  template <class Fn>
  Fn* Get(const char* name) const {
    return handle_ != nullptr ? reinterpret_cast<Fn*>(dlsym(handle_, name)) : nullptr;
  }

  // Unloads the library: whether it is gone from the process afterwards.
  bool Close() {
    if (handle_ != nullptr) {
      dlclose(handle_);
      handle_ = nullptr;
    }
    return !IsInProcess(path_);
  }

  // Whether a library of that path is loaded in the process.
  static bool IsInProcess(const std::string& path) {
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded == nullptr) return false;
    dlclose(loaded);
    return true;
  }

 private:
  std::string path_;
  void* handle_;
};

}  // namespace qorv::tarvane::testing
