/*
 * Loads each built product library with dlopen semantics and calls its exports by name, so what is
 * tested is the shipped binary rather than linked code. The hardware, simulation and replay builds
 * are told apart by two flags, and the hardware build is also asked for clocks, a status text and
 * bus kinds. The simulation cases first copy the library and its plug-ins into a temporary folder,
 * which lets one plug-in be left out and the failed load be examined.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loaded_library.hpp"

namespace {

using Library = qorv::tarvane::testing::LoadedLibrary;

TEST(Products, EachLibraryAnswersItsBuild) {
  struct Case {
    const char* path;
    int simulation, replay;
  };
  // The replay build answers 1 to both questions, so a caller that wants the plain simulation has
  // to check both flags.
  const Case cases[] = {{TARVANE_HW_LIB, 0, 0}, {TARVANE_SIM_LIB, 1, 0}, {TARVANE_REPLAY_LIB, 1, 1}};
  for (const Case& c : cases) {
    Library lib(c.path);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto* isSimulation = lib.Get<int()>("c_qorv_tarvane6_is_simulation");
    auto* isReplay = lib.Get<int()>("c_qorv_tarvane6_is_replay");
    ASSERT_NE(isSimulation, nullptr);
    ASSERT_NE(isReplay, nullptr);
    EXPECT_EQ(isSimulation(), c.simulation) << c.path;
    EXPECT_EQ(isReplay(), c.replay) << c.path;
  }
}

TEST(Products, HardwareBuildClocksAgree) {
  Library lib(TARVANE_HW_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* current = lib.Get<double()>("c_qorv_tarvane6_get_current_time_seconds");
  auto* system = lib.Get<double()>("c_qorv_tarvane6_get_system_time_seconds");
  ASSERT_TRUE(current && system);
  // The two clocks are read one after the other, so they can't match exactly; 50 ms of difference
  // is allowed.
  EXPECT_NEAR(current(), system(), 0.05);
}

TEST(Products, StatusTextsThroughTheLibrary) {
  Library lib(TARVANE_HW_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* name = lib.Get<char*(int32_t, char*, uint32_t)>("c_qorv_tarvane_get_status_string");
  ASSERT_NE(name, nullptr);
  char buf[32];
  EXPECT_STREQ(name(-1601, buf, sizeof buf), "InvalidHandle");
}

TEST(Products, HardwareBuildBusKinds) {
  Library lib(TARVANE_HW_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* isFd = lib.Get<bool(const char*)>("c_qorv_tarvane6_platform_canbus_is_network_fd");
  ASSERT_NE(isFd, nullptr);
  EXPECT_FALSE(isFd("drovmek"));
  EXPECT_TRUE(isFd("can0"));
}

// The simulation library and its plug-ins copied into a folder of their own.
class SimCopy {
 public:
  SimCopy() {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array. On failure
    // dir_ stays empty, which is what Valid() reports.
    char pattern[] = "/tmp/tarvane-sim-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~SimCopy() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Copies the library and every plug-in but `skip`; the copied library's path.
  std::string Make(const std::string& skip) const {
    const std::filesystem::path lib(TARVANE_SIM_LIB);
    // copy_file throws when the target exists, so Make can be called only once for each SimCopy.
    std::filesystem::copy_file(lib, dir_ / lib.filename());
    for (const std::string& plugin : Plugins()) {
      if (plugin != skip) std::filesystem::copy_file(lib.parent_path() / plugin, dir_ / plugin);
    }
    return dir_ / lib.filename();
  }
  static std::vector<std::string> Plugins() {
    std::vector<std::string> names;
    std::stringstream list(TARVANE_SIM_PLUGIN_FILES);
    for (std::string name; std::getline(list, name, ':');) names.push_back(name);
    return names;
  }
  bool Valid() const { return !dir_.empty(); }

 private:
  std::filesystem::path dir_;
};

TEST(Products, SimulationLoadsWithItsPluginsBesideIt) {
  // Guards the next test as well: with an empty list its loop would pass without trying anything.
  ASSERT_EQ(SimCopy::Plugins().size(), 10u);
  SimCopy copy;
  ASSERT_TRUE(copy.Valid());
  // Declared after copy, so it is destroyed before the folder is removed.
  Library lib(copy.Make(""));
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* isSimulation = lib.Get<int()>("c_qorv_tarvane6_is_simulation");
  ASSERT_NE(isSimulation, nullptr);
  EXPECT_EQ(isSimulation(), 1);
}

TEST(Products, SimulationDoesNotLoadWithAPluginMissing) {
  for (const std::string& missing : SimCopy::Plugins()) {
    // A plug-in this process has loaded already would be found by its name.
    void* loaded = dlopen(missing.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_EQ(loaded, nullptr) << missing;
    SimCopy copy;
    ASSERT_TRUE(copy.Valid());
    Library lib(copy.Make(missing));
    EXPECT_FALSE(lib.Loaded()) << missing;
    if (!lib.Loaded()) {
      // Read only after a failed load, because dlerror returns null when there is no error to
      // report and strstr can't take null.
      EXPECT_NE(std::strstr(dlerror(), missing.c_str()), nullptr) << missing;
    }
  }
}

}  // namespace
