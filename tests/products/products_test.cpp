#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Library {
  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <class Fn>
  Fn* Get(const char* name) const {
    return reinterpret_cast<Fn*>(dlsym(handle, name));
  }
  void* handle;
};

TEST(Products, EachLibraryAnswersItsBuild) {
  struct Case {
    const char* path;
    int simulation, replay;
  };
  const Case cases[] = {{TARVANE_HW_LIB, 0, 0}, {TARVANE_SIM_LIB, 1, 0}, {TARVANE_REPLAY_LIB, 1, 1}};
  for (const Case& c : cases) {
    Library lib(c.path);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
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
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto* current = lib.Get<double()>("c_qorv_tarvane6_get_current_time_seconds");
  auto* system = lib.Get<double()>("c_qorv_tarvane6_get_system_time_seconds");
  ASSERT_TRUE(current && system);
  EXPECT_NEAR(current(), system(), 0.05);
}

TEST(Products, StatusTextsThroughTheLibrary) {
  Library lib(TARVANE_HW_LIB);
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto* name = lib.Get<char*(int32_t, char*, uint32_t)>("c_qorv_tarvane_get_status_string");
  ASSERT_NE(name, nullptr);
  char buf[32];
  EXPECT_STREQ(name(-1601, buf, sizeof buf), "InvalidHandle");
}

TEST(Products, HardwareBuildBusKinds) {
  Library lib(TARVANE_HW_LIB);
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto* isFd = lib.Get<bool(const char*)>("c_qorv_tarvane6_platform_canbus_is_network_fd");
  ASSERT_NE(isFd, nullptr);
  EXPECT_FALSE(isFd("drovmek"));
  EXPECT_TRUE(isFd("can0"));
}

}  // namespace
