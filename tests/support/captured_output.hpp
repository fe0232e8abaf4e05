// Standard output or standard error as bytes. While a CapturedOutput lives, the
// file descriptor (1 or 2) points at a temporary file; Text() answers what was
// written to it so far, and the destructor puts the descriptor back.
//
//   CapturedOutput err(STDERR_FILENO);
//   ReportError(...);
//   EXPECT_EQ(err.Text(), "details\n\tlocation\n");
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qorv::tarvane::testing {

class CapturedOutput {
 public:
  explicit CapturedOutput(int fd) : fd_(fd) {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(fd_);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fd_) < 0) {
      throw std::runtime_error("cannot redirect the file descriptor");
    }
  }
  ~CapturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_, fd_);
    close(saved_);
    std::fclose(file_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Everything written so far; may be called from any thread.
  std::string Text() const {
    std::fflush(stdout);
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      const ssize_t n = pread(fileno(file_), buffer, sizeof buffer, offset);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return text;
  }

 private:
  int fd_;
  int saved_ = -1;
  FILE* file_ = nullptr;
};

}  // namespace qorv::tarvane::testing
