/*
 * Spawns a child with both output streams on one pipe, drains the pipe until its end or the
 * deadline, then reaps the child. A failure up to the spawn returns the default result, with
 * started false. Reading comes before reaping, because a child blocked on a full pipe would never
 * exit.
 */
#include "core/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace qorv::tarvane::os {
namespace {

// Waits for the child, retrying on signals.
int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit code and yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args, int64_t timeoutMs,
                         size_t maxOutput) {
  ProcessResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, read would never report the end of the output.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd readable{pipeFds[0], POLLIN, 0};
    // Slices of at most 1000 ms keep the value within poll's int; an empty slice loops back to the
    // deadline check.
    const int ready = poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of the output
    // With maxOutput 10 and 8 bytes held, a 5-byte read keeps 2. Once the limit is reached it
    // keeps 0, but the pipe is still drained.
    const size_t keep = std::min(static_cast<size_t>(got), maxOutput - std::min(maxOutput, result.output.size()));
    result.output.append(buffer, keep);
  }
  close(pipeFds[0]);
  if (result.timedOut) kill(pid, SIGKILL);
  const int status = Reap(pid);
  result.exitStatus = result.timedOut ? -1 : status;
  return result;
}

}  // namespace qorv::tarvane::os
