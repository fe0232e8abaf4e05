// The plug-in test harness: a GoogleTest binary links one plug-in's host and
// firmware as a static library and tests them from the inside.
//
// A test derives from PluginTest. SetUp binds the plug-in's eleven slots with
// a recording host table, starts from an empty plug-in (no device, no current
// instance, both payload pools free, the steady clock) and changes into a
// fresh temporary directory (the simulated flash files are relative to the
// current directory, and the flash forgets the folder it made before);
// TearDown changes back and removes it. Frames the firmware sends arrive in
// Sent(), Log calls in Logs(). Everything runs on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "simulators/host/sim_api.hpp"
#include "simulators/host/sim_registry.hpp"
#include "tests/simulators/host/host_recorder.hpp"

namespace qorv::tarvane::simulators::testing {

// A host clock the test sets by hand. While one lives it is the host's clock;
// each read advances it by `stepNs` (0: it stands still), so that loops pacing
// themselves on the clock (the boot loop) come to an end.
class ManualHostClock {
 public:
  static constexpr int64_t kStartNs = 1'000'000'000'000;

  explicit ManualHostClock(int64_t startNs = kStartNs, int64_t stepNs = 0);
  ~ManualHostClock();
  ManualHostClock(const ManualHostClock&) = delete;
  ManualHostClock& operator=(const ManualHostClock&) = delete;

  int64_t NowNs() const;
  void SetNs(int64_t ns);
  void AdvanceUs(int64_t us);
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const _SimApiInterface_t& Api() const { return api_; }

  // CreateDevice through the slot; the handle (a failure is a test failure, handle 0).
  uint64_t Create(int id);
  // CreateDevice and InitDevice({id, 0}) through the slots: the handle.
  uint64_t CreateAndInit(int id);
  static SimDeviceCore& CoreOf(uint64_t handle);

  // FrameToDevice through the slot: the frame is queued for device `id`.
  void Deliver(int id, uint32_t arbId, std::initializer_list<uint8_t> data);
  void Deliver(int id, uint32_t arbId, const std::vector<uint8_t>& data);
  // Takes every record queued for a device through the receive callback.
  static std::vector<SimRxRecord> TakeQueued(int id);

  // What the host table recorded since SetUp (or the last Clear).
  std::vector<SentFrame>& Sent();
  std::vector<LogCall>& Logs();
  void ClearRecorded();
  // What SendFrame answers from now on (0 = taken).
  void SetSendResult(int result);

  const std::filesystem::path& TempDir() const { return tempDir_; }

 private:
  _SimApiInterface_t api_{};
  std::filesystem::path tempDir_;
  std::filesystem::path previousDir_;
};

}  // namespace qorv::tarvane::simulators::testing
