// The simulation build's transport engine. It binds a simulator plug-in per
// device kind on the first creation of a device of that kind, creates and
// boots devices through the plug-in's table, and runs one thread ("QORV:Sim")
// that every millisecond routes the frames devices sent to the devices that
// consume them and then steps every device by the real elapsed time. It also
// forwards physics inputs and values to the plug-in that holds a device.
//
// Locks: the type-map lock is the outermost one and is held around every call
// into every plug-in, so plug-ins never run concurrently. Inside it the
// device-to-device lock guards the frames devices sent since the last pass.
// The run lock orders starting and stopping the thread; it is never taken
// while the type-map lock is held (the thread takes that lock on every pass,
// so stopping it under the type-map lock would deadlock).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "simulators/host/sim_interface.hpp"
#include "tarvane/can.hpp"
#include "tarvane/sim_types.hpp"
#include "transport/sim/attached_imu_table.hpp"

namespace qorv::tarvane::platform::can {

// One bound device kind.
struct SimDeviceTypeRecord {
  struct Device {
    uint64_t handle = 0;  // 0 = no device
    // The result of the last GetPhysicsValue of this device that reached the
    // plug-in; what GetLastError answers for it.
    int32_t lastError = 0;
  };

  _SimApiInterface_t api{};              // the plug-in's table, filled when the kind was bound
  std::map<int32_t, Device> devices;     // by device id, ascending
  std::unordered_set<uint32_t> acceptedIds;  // asked for once, at the first routing
  int32_t mask = 0;                      // applied to a frame id before the set lookup
};

// Test instruments. Each one that is set is called where its comment says;
// none is set in a product.
struct SimEngineTestHooks {
  // A kind's export has filled its table (type-map lock held).
  void (*bound)(DeviceType type) = nullptr;
  // DestroyDevice emptied the type map: the type-map lock is released and
  // whether to stop the thread is not decided yet.
  void (*beforeStop)() = nullptr;
  // The end of every pass; no engine lock held.
  void (*afterPass)() = nullptr;
};

class SimEngine final : public threading::AbstractThreadedTask {
 public:
  // The longest step a device is given, in milliseconds.
  static constexpr int64_t kMaxStepMs = 0x7FFF;

  // The process-wide engine, created on first use; creation starts no thread.
  static SimEngine& GetInstance();
  ~SimEngine();

  // Binds the kind's plug-in when it has no record (-125 for a type outside
  // 0 to 10), creates and boots the device and enters it; a plug-in failure
  // is returned unchanged. A success (re)starts the thread.
  int32_t CreateDevice(DeviceType type, int32_t id);
  // Forgets the device (the plug-in keeps its instance): 1200 for a kind
  // without record or an id not entered. The last device of a kind drops its
  // record; the last record stops the thread, unless a device was created
  // meanwhile.
  int32_t DestroyDevice(DeviceType type, int32_t id);
  // Stops the thread; records and devices remain, and the next successful
  // CreateDevice steps them all again.
  void DestroyAll();
  // -125 for a kind without record, 1200 for an id not entered; otherwise the
  // plug-in's answer.
  int32_t SetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value);
  // As SetPhysicsInput; a null value gives -1002 without calling the plug-in.
  int32_t GetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double* value);
  // -125, 1200, or the result of the device's last GetPhysicsValue (0 before any).
  int32_t GetLastError(DeviceType type, int32_t id);

  // The host table's SendFrame: OnDeviceFrame on the engine.
  static int DeviceFrameCallback(int arbId, int len, const void* data, int frameFormat);
  // The host table's Log: the text is discarded.
  static int LogCallback(const char* format, ...);
  // A frame a device sent (called while the type-map lock is held): kept as
  // the latest frame of its id, in robot form, for routing at the next pass.
  int OnDeviceFrame(int arbId, int len, const void* data, int frameFormat);

  static void SetTestHooks(const SimEngineTestHooks& hooks);

 private:
  SimEngine();

  void Background() override;
  void Pass();
  void Route(SimDeviceTypeRecord& record, int32_t id, uint64_t handle);
  // The entered device of (type, id) with its record; null with -125 or 1200.
  SimDeviceTypeRecord::Device* Find(DeviceType type, int32_t id, SimDeviceTypeRecord*& record, int32_t& status);

  // Under the run lock. StartWhileDevices: starts the thread when the type map
  // is not empty. StopUnlessCreatedSince: stops it when no device was created
  // since `generation` was read.
  void StartWhileDevices();
  void StopUnlessCreatedSince(uint64_t generation);
  // Stops the thread; on the thread itself only signals it to end.
  void Stop();

  std::mutex typeMapLock_;
  std::map<DeviceType, SimDeviceTypeRecord> typeMap_;  // ascending type
  uint64_t createGeneration_ = 0;  // successful creations, under the type-map lock
  std::mutex runLock_;

  AttachedImuTable attachedImus_;

  std::mutex deviceFramesLock_;
  std::map<uint32_t, canframe_t> deviceFrames_;  // latest frame per id since the last routing

  // The engine thread's own.
  bool passedOnce_ = false;  // cleared at every start: the first pass steps with 0 ms
  int64_t lastPassMs_ = 0;
  std::vector<int32_t> listenIds_;
};

}  // namespace qorv::tarvane::platform::can
