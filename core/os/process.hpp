// Running a program as a child process: started from its path with an argument
// vector (no shell, no search path), its standard output and standard error
// joined into one pipe that is read to its end, and its exit status taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorv::tarvane::os {

struct ProcessResult {
  bool started = false;   // false: the program could not be started
  bool timedOut = false;  // killed (SIGKILL) when the time-out passed
  int exitStatus = -1;    // the exit code of a normal end, else -1
  std::string output;     // what it wrote, at most the output limit
};

// Runs `path` with `args` (argv[1] on; argv[0] is the path) and the process's
// environment, and waits for its end. Output beyond `maxOutput` bytes is read
// and dropped. After `timeoutMs` the child is killed and reaped, and the result
// holds the output read so far.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args, int64_t timeoutMs,
                         size_t maxOutput);

}  // namespace qorv::tarvane::os
