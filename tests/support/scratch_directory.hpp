// A fresh directory under the system's temporary directory, made the working
// directory for the object's life (for files a library writes where it runs,
// such as the simulated devices' flash files); removed with its contents after.
//
//   const ScratchDirectory scratch("tarvane-unload");
//   ASSERT_TRUE(scratch.Ready());
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qorv::tarvane::testing {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    std::string pattern = (std::filesystem::temp_directory_path(error) / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    std::filesystem::current_path(path_, error);
    entered_ = !error;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Whether the directory was made and is the working directory.
  bool Ready() const { return entered_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
  bool entered_ = false;
};

}  // namespace qorv::tarvane::testing
