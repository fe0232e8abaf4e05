// The update-period manager: the process-wide worker that writes the signal
// update frequencies of every registered device again whenever the device
// sends its watched frame anew (after a reboot).
//
// A device is registered when a frame of it gets its first recorded period.
// Each pass visits one device: when its watched frame in the bus's receive
// cache is a newer instance than the one last acted on, the device's frame
// periods are re-sent (time-out 0.1 s); only a re-send that succeeds moves the
// baseline on, so a failed one is tried again at the next visit. The pause
// between passes is 250 ms / (number of devices), at least 1 ms, so each
// device is visited about every 250 ms.
//
// Lock order: the manager lock, then the frame-period store lock (taken by the
// re-send), then the config exchange's locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/abstract_threaded_task.hpp"
#include "tarvane/can.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::networking {

class SpnUpdatePeriodMgr;

namespace testing {
// The passes the manager completed so far (0 without a manager).
uint64_t UpdatePeriodPassCount();
}  // namespace testing

class SpnUpdatePeriodMgr final : public qorv::tarvane::threading::AbstractThreadedTask {
 public:
  // The manager; the first call creates it and starts its thread. Never destroyed.
  static SpnUpdatePeriodMgr& GetInstance();
  // Stops the manager's thread and empties its map of registered devices, if
  // the manager exists; creates nothing. Called at library unload.
  static void DisposeInstance();

  // Adds the device on that bus unless it is registered, taking the watched
  // frame now cached as its baseline (all zero when none is), and sets the
  // pause to 250 / (number of devices) ms, at least 1 ms. In every case the next pass starts
  // with the first device.
  void RegisterDevice(int deviceHash, const std::string& network);

  // The pause between two passes now, in ms.
  int PeriodMs() const { return period_.load(); }

  // The arbitration id of the device's watched frame: frame index 2 on the
  // normal frame base, whatever the hash's addressing flag.
  static uint32_t WatchedFrameId(int deviceHash);

 private:
  SpnUpdatePeriodMgr();
  ~SpnUpdatePeriodMgr();

  // One pass: visits the next device.
  void Process() override;
  // The base's loop, with the pause read anew before every wait.
  void Background() override;
  // Stops the thread, then forgets every device.
  void Dispose();

  using Key = qorv::tarvane6::configs::ConfigElementKey;
  using Frame = qorv::tarvane::platform::can::canframe_t;

  std::mutex lock_;  // guards watched_ and next_
  std::map<Key, Frame> watched_;
  std::map<Key, Frame>::iterator next_;
  std::atomic<int> period_;
  std::atomic<uint64_t> passes_{0};

  friend uint64_t testing::UpdatePeriodPassCount();
};

}  // namespace qorv::tarvane6::networking
