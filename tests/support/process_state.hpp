// What a test can see of its own process from the outside: the names and
// states of its threads, the files mapped into it and the bytes its heap holds.
//
//   EXPECT_TRUE(ThreadsNotNamedLikeMain().empty());   // no library thread is left
//   EXPECT_FALSE(IsMapped(TARVANE_HW_LIB));
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>

#include <climits>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps the count (mallinfo2 does not see its heap).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qorv::tarvane::testing {

// The names of this process's threads, as /proc/self/task/*/comm gives them.
inline std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    closedir(tasks);
  }
  return names;
}

inline bool HasThreadNamed(const std::string& name) {
  for (const std::string& thread : ThreadNames()) {
    if (thread == name) return true;
  }
  return false;
}

// The names of the threads that do not carry the main thread's name: those
// that named themselves, as every thread of the library does. (A sanitizer's
// own helper thread keeps the name of the thread that started it.)
inline std::vector<std::string> ThreadsNotNamedLikeMain() {
  std::ifstream comm("/proc/self/comm");
  std::string main;
  std::getline(comm, main);
  std::vector<std::string> others;
  for (std::string& thread : ThreadNames()) {
    if (thread != main) others.push_back(std::move(thread));
  }
  return others;
}

// Whether the thread of this process with that kernel id (gettid) is asleep
// now, as a thread blocked in a wait is: its state in /proc/self/task/*/stat.
inline bool IsThreadAsleep(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t end = text.rfind(')');  // the name may hold spaces and parentheses
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Whether a file of that path (resolved) is mapped into this process.
inline bool IsMapped(const std::string& path) {
  char resolved[PATH_MAX];
  const std::string wanted = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find('/');
    if (at != std::string::npos && line.compare(at, std::string::npos, wanted) == 0) return true;
  }
  return false;
}

// The bytes the heap holds for live allocations.
inline size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace qorv::tarvane::testing
