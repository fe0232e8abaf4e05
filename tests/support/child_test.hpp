// Runs one test case of the running test program in a fresh child process, for
// behaviour that needs the library as a new process has it (process-wide
// objects not created yet, or stopped for good afterwards). The child case is
// usually DISABLED_, so that it only runs when asked for:
//
//   TEST(Startup, CompletesOnce) {
//     const ChildResult child = RunTestInChild("Startup.DISABLED_Child");
//     EXPECT_EQ(child.exitCode, 0) << child.out;
//   }
//
// The child inherits the environment; its standard output (where the test
// framework reports) and standard error are collected as bytes.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace qorv::tarvane::testing {

struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs a program (argv[0] is its path) with the same environment and collects
// its standard output and standard error as bytes.
inline ChildResult RunChild(std::vector<std::string> args) {
  ChildResult result;
  int outPipe[2], errPipe[2];
  if (args.empty() || pipe(outPipe) != 0) return result;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);

  // Both pipes at once, so a child that fills one never blocks.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (spawned == 0 && open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (spawned != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

inline ChildResult RunTestInChild(const std::string& testName) {
  return RunChild({"/proc/self/exe", "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests"});
}

}  // namespace qorv::tarvane::testing
