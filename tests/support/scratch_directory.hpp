// A fresh temporary directory (a TempDir) made the working directory for the
// object's life, for files a library writes where it runs, such as the
// simulated devices' flash files. The old working directory comes back before
// the directory and its contents are removed.
//
//   const ScratchDirectory scratch("tarvane-unload");
//   ASSERT_TRUE(scratch.Ready());
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.hpp"

namespace qorv::tarvane::testing {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix) : dir_(prefix) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    std::filesystem::current_path(dir_.Path(), error);
    entered_ = !error;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  }  // dir_ goes after this, with the directory's contents
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Whether the directory was made and is the working directory.
  bool Ready() const { return entered_; }
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
  bool entered_ = false;
};

}  // namespace qorv::tarvane::testing
