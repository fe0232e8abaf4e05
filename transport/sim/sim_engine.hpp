// The simulation build's transport engine. It binds a simulator plug-in per
// device kind on the first creation of a device of that kind, creates and
// boots devices through the plug-in's table, and runs one thread ("QORV:Sim")
// that every millisecond routes the frames devices sent to the devices that
// consume them and then steps every device by the real elapsed time. It also
// forwards physics inputs and values to the plug-in that holds a device.
//
// It is also the one simulated bus of the build. The robot program's frames
// go to every bound plug-in and every network listener; the frames devices
// send go to the robot receive queue (read by the simulated bus manager), to
// the routing of the next pass and to every listener. A listener may inject
// frames, which reach the robot program and the plug-ins.
//
// Locks, in this order: the run lock, the type-map lock, then one of the
// device-to-device lock, the robot queue's lock or the listener lock (which
// has one listener queue's lock inside). The type-map lock is held around
// every call into every plug-in, so plug-ins never run concurrently. The
// device-to-device lock guards the frames devices sent since the last pass;
// the pass holds it only to take them out for routing, never while a plug-in
// runs. A device frame takes the robot queue's lock, the device-to-device lock
// and the listener lock one after another, never two at once, so a plug-in may
// send from the engine's calls or from a thread of its own; what devices send
// during a pass is collected on the pass's thread, each frame with the time
// its device sent it, and handed on at the pass's end, under each of those
// locks once. A robot frame sent while a pass runs waits
// under the held-frames lock (taken alone by the sender, inside the type-map
// lock by the pass) and reaches the plug-ins at the end of that pass, before
// the type-map lock is released. The run lock orders
// starting and stopping the thread; it is never taken while the type-map lock
// is held (the thread takes that lock on every pass, so stopping it under the
// type-map lock would deadlock). The bus lock guards which bus manager is the
// simulated bus; a manager is released only outside every engine lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "core/bus_mgr.hpp"
#include "core/robot_frame_dispatcher.hpp"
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
  // The routed frames of this pass that the accepted ids take (indices into
  // them, ascending id), worked out once per pass for all devices of the kind.
  std::vector<uint32_t> acceptedFrames;
  uint64_t acceptedPass = 0;  // the pass they belong to; 0 = none yet
};

class SimEngine final : public threading::AbstractThreadedTask {
 public:
  // The most frames a queue of the simulated network keeps for a read.
  static constexpr uint16_t kQueueLimit = 10000;
  // The longest step a device is given, in milliseconds.
  static constexpr int64_t kMaxStepMs = 0x7FFF;

  // The process-wide engine, created on first use; creation starts no thread.
  static SimEngine& GetInstance();
  ~SimEngine();
  // ReadRobotFrames of the engine while it exists; once it is destroyed, waits
  // out the time-out and answers -1 with count 0. Its destruction waits for a
  // read under way.
  static int32_t ReadExistingRobotFrames(canframe_t* out, int capacity, unsigned int* count, int timeoutMs);

  // Binds the kind's plug-in when it has no record (-125 for a type outside
  // 0 to 10), creates and boots the device and enters it; a plug-in failure
  // is returned unchanged. A success (re)starts the thread.
  int32_t CreateDevice(DeviceType type, int32_t id);
  // Forgets the device (the plug-in keeps its instance): 1200 for a kind
  // without record or an id not entered. The last device of a kind drops its
  // record; the last record stops the thread, unless a device was created
  // meanwhile.
  int32_t DestroyDevice(DeviceType type, int32_t id);
  // Stops the thread and puts a bus manager without transport in place of the
  // simulated bus (one-shot frames still reach the devices); the threads of
  // the manager it replaces stop, also while a caller still holds it. Records and
  // devices remain, and the next successful CreateDevice steps them all again
  // and, unless the library is unloading, brings the bus's transport back.
  void DestroyAll();
  // The unload step: DestroyAll, and no bus manager with a transport is built
  // any more.
  void Shutdown();
  // -125 for a kind without record, 1200 for an id not entered; otherwise the
  // plug-in's answer.
  int32_t SetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value);
  // As SetPhysicsInput; a null value gives -1002 without calling the plug-in.
  int32_t GetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double* value);
  // -125, 1200, or the result of the device's last GetPhysicsValue (0 before any).
  int32_t GetLastError(DeviceType type, int32_t id);

  // --- The simulated bus ---

  // The simulated bus manager. The first request builds one with the
  // transport "sim" (its receive and transmit threads start) and announces it
  // on standard output; after DestroyAll, the manager without transport.
  std::shared_ptr<canutil::BusMgr> GetBus();
  // A robot frame: to FrameToDevices of every bound kind in ascending kind
  // (attached IMU ids in device form), then to every listener with format 3.
  // The first non-zero plug-in result, else 0; InvalidParamValue for a length
  // outside 0 to 64 or missing data, with nothing sent.
  int32_t SendRobotFrame(uint32_t arbId, const void* data, int len);
  // Reads the robot receive queue (RobotFrameDispatcher::Read).
  int32_t ReadRobotFrames(canframe_t* out, int capacity, unsigned int* count, int timeoutMs);
  // The robot receive queue's limit.
  uint16_t GetRxCapacity() const { return robotQueue_.Limit(); }

  // The host table's SendFrame: OnDeviceFrame on the engine.
  static int DeviceFrameCallback(int arbId, int len, const void* data, int frameFormat);
  // The host table's Log (and the frame queues' log): the format and its
  // arguments go to the log instrument (OnSimEngineLog), and nowhere else.
  static int LogCallback(const char* format, ...);
  // A frame a device sent (called while the type-map lock is held): queued
  // for the robot program, and for every listener, under its id and, for an
  // attached IMU, under its robot form too; kept in robot form as the latest
  // frame of its id for routing at the next pass. 0; InvalidParamValue for a
  // length outside 0 to 64 or missing data, with nothing queued.
  int OnDeviceFrame(int arbId, int len, const void* data, int frameFormat);

  // --- Network listeners ---

  // A new listener with an empty queue; ids run 1, 2, 3, ... and are never 0.
  NetworkListener RegisterListener();
  // Drops the listener with its queue; the record is left zeroed.
  void DeregisterListener(NetworkListener&& listener);
  // A listener's frame: to the robot receive queue as it is, then to
  // FrameToDevices of every bound kind; to no listener. As SendRobotFrame
  // for the results.
  int32_t InjectFrame(int arbId, int len, const void* data, int frameFormat);
  // Reads a listener's queue (RobotFrameDispatcher::Read); a listener that
  // is not registered gives InvalidParamValue with count 0.
  int32_t ReadListenerFrames(int64_t listenerId, canframe_t* out, int capacity, unsigned int* count,
                             int timeoutMs);
  // The callbacks of every listener record: the two above on the engine.
  static int ListenerSendCallback(int arbId, int len, const void* data, int frameFormat);
  static int ListenerReceiveCallback(int64_t listenerId, canframe_t* out, int capacity, unsigned int* count,
                                     int timeoutMs);

  // One pass (routing, then every device stepped by 1 ms) on the caller's
  // thread, without the sleep. For benchmarks, while the engine thread is
  // held outside its pass.
  void RunPassForBenchmark();

 private:
  SimEngine();

  void Background() override;
  void Pass();
  void RouteAndStep(uint16_t elapsedMs);
  // At the end of a pass, with the type-map lock held: the frames devices sent
  // during it go to the robot receive queue, the routing of the next pass and
  // the listeners, each under one lock; then the robot frames that were sent
  // meanwhile reach the plug-ins, as if their senders had waited for the lock.
  void FlushPassFrames();
  void DeliverHeldRobotFrames();
  // A robot frame to every bound kind and every listener (type-map lock held).
  int32_t DeliverRobotFrame(uint32_t id, const void* data, int len);
  // The frames being routed, in ascending id, the latest of each id: sorts
  // routedFrames_ into routedOrder_.
  void OrderRoutedFrames();
  const canframe_t* FindRouted(uint32_t id) const;
  // Queues the frame (and its second id) for every listener.
  void PushToListeners(uint32_t id, uint32_t secondId, int len, const void* data, uint64_t timestampUs,
                       int frameFormat);
  // After a successful creation: the bus manager with transport again, when
  // DestroyAll took it away and the library is not unloading.
  void ReconnectBus();
  // A new bus manager with the transport "sim", announced on standard output.
  static std::shared_ptr<canutil::BusMgr> NewConnectedBus();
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

  // Taken alone, never while a plug-in runs.
  std::mutex deviceFramesLock_;
  // The frames devices sent since the last routing, oldest first (the latest
  // of an id is the one routed). Vectors keep their capacity, so a pass in
  // steady state allocates nothing.
  std::vector<canframe_t> deviceFrames_;
  // Under the type-map lock: the frames being routed, and their order.
  std::vector<canframe_t> routedFrames_;
  std::vector<std::pair<uint32_t, uint32_t>> routedOrder_;  // (id, index), ascending id, one per id
  uint64_t passNumber_ = 0;

  // Under the type-map lock, on the thread running the pass: what devices sent
  // during the pass, in robot queue form (an attached IMU's frame twice) and
  // in routing form.
  std::vector<canframe_t> passRobotFrames_;
  std::vector<canframe_t> passRoutedFrames_;

  // Robot frames sent while a pass runs wait here for its end instead of for
  // the type-map lock (one frame at a time would stall the pass and the sender
  // for every frame of a burst).
  std::mutex heldRobotLock_;
  bool passRunning_ = false;  // under heldRobotLock_
  std::vector<canframe_t> heldRobotFrames_;
  std::vector<canframe_t> deliveringRobotFrames_;  // under the type-map lock

  RobotFrameDispatcher robotQueue_;

  std::mutex listenerLock_;
  std::map<int64_t, std::shared_ptr<RobotFrameDispatcher>> listeners_;  // by id
  std::atomic<int64_t> listenerIds_{0};  // the last id handed out

  std::mutex busLock_;
  std::shared_ptr<canutil::BusMgr> bus_;  // null until first requested
  bool busDisconnected_ = false;  // DestroyAll put a manager without transport in place
  bool unloading_ = false;        // under the bus lock; set once by Shutdown

  // The engine thread's own (listenIds_ under the type-map lock).
  bool passedOnce_ = false;  // cleared at every start: the first pass steps with 0 ms
  int64_t lastPassMs_ = 0;
  std::vector<int32_t> listenIds_;
};

}  // namespace qorv::tarvane::platform::can
