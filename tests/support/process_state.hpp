// What a test can see of its own process from the outside: the names and
// states of its threads, the files mapped into it and the bytes its heap holds.
//
//   EXPECT_TRUE(ThreadsNotNamedLikeMain().empty());   // no library thread is left
//   EXPECT_FALSE(IsMapped(TARVANE_HW_LIB));
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps the count (mallinfo2 does not see its heap).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qorv::tarvane::testing {

// Calls visit(kernel id, name) for each of this process's threads, as
// /proc/self/task/*/comm gives them.
template <class Visit>
void VisitThreads(Visit visit) {
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      visit(std::strtol(entry->d_name, nullptr, 10), name);
    }
    closedir(tasks);
  }
}

// The names of this process's threads.
inline std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  VisitThreads([&](long, const std::string& name) { names.push_back(name); });
  return names;
}

// The kernel ids of this process's threads of that name.
inline std::vector<long> ThreadIdsNamed(const std::string& wanted) {
  std::vector<long> ids;
  VisitThreads([&](long tid, const std::string& name) {
    if (name == wanted) ids.push_back(tid);
  });
  return ids;
}

// Whether the thread of that kernel id is inside a write (write or writev)
// to the descriptor `fd` now, as /proc/self/task/*/syscall tells: the call's
// number, then its first argument.
inline bool IsThreadWritingTo(long tid, int fd) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string first;
  if (!(syscall >> number >> first)) return false;
  return (number == SYS_write || number == SYS_writev) && std::strtol(first.c_str(), nullptr, 16) == fd;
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
