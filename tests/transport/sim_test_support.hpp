// What the tests of the simulation build share: threads counted by name, the
// physics calls of the stub instruments (QORV_SimAuklinIMU for kinds 2 and 3,
// QORV_SimEncorix for kind 4), and a set of created devices that is destroyed
// at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tarvane/platform.h"

namespace qorv::tarvane::testing {

// Threads of this process with that name.
inline int ThreadsNamed(std::string_view name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

inline double Physics(int type, int id, const char* name) {
  double value = -1;
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(type, id, name, &value), 0) << name;
  return value;
}

inline int SetPhysics(int type, int id, const char* name, double value) {
  return c_qorv_tarvane6_platform_sim_set_physics_input(type, id, name, value);
}

// Devices created through it are destroyed with it. A plug-in keeps every
// device it created for the life of the process, so each test uses ids of its
// own.
class SimDevices {
 public:
  ~SimDevices() { DestroyEach(); }
  void DestroyEach() {
    for (const auto& [type, id] : created_) c_qorv_tarvane6_platform_sim_destroy(type, id);
    created_.clear();
  }
  // The creation's result.
  int Create(int type, int id) {
    const int status = c_qorv_tarvane6_platform_sim_create(type, id);
    if (status == 0) created_.emplace(type, id);
    return status;
  }
  int Destroy(int type, int id) {
    created_.erase({type, id});
    return c_qorv_tarvane6_platform_sim_destroy(type, id);
  }
  // Forgets a device without destroying it.
  void Forget(int type, int id) { created_.erase({type, id}); }

 private:
  std::set<std::pair<int, int>> created_;
};

}  // namespace qorv::tarvane::testing
