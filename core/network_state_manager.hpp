// The network state manager: the process-wide object between the features that
// send and read frames and the platform bus API.
//
// It records, per bus name, the periodic frames the features registered and
// forwards every send, update, period change and stop. Its thread runs one
// pass, waits 10 ms, runs the next. Every 21st pass it asks each recorded bus's
// transmit scheduler whether it lost its periodic table; after such an answer
// it waits 20 passes, copies the bus's recorded frames into a recovery list and
// registers them again, one frame per bus per pass, lowest id first. In the
// 300th pass (start-up complete) it does the same for every bus that has had
// no such recovery yet.
//
// Each pass, after the polls, it debounces the robot program's enable feed (on
// in the 5th consecutive enabled pass, off in the 9th consecutive disabled
// pass) and, while transmit enable is on, sends the robot-enable frame 0x401BF
// straight to every bus the transport knows: in the pass where the debounced
// state changes, then every 4th pass after a pass whose sends all succeeded,
// and every pass while a send fails. Each such pass logs the state as the user
// signal "RobotEnable". Then it lets the logger manager process auto logging
// and reports the manager's last status when it is not 0 ("Auto logging
// failed: ", at most every 3 s).
//
// Every bus a frame operation ever named stays recorded (and polled). A frame
// operation on an id waiting in a recovery list changes the waiting copy too:
// a one-shot send or a stop withdraws it, a new frame or period refreshes it.
//
// Lock order: a caller's own lock (a device's control lock) → the registry
// lock (recursive, held across the calls into the platform bus API) → the
// per-bus manager's locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/logger_manager.hpp"
#include "core/os/manual_event.hpp"
#include "tarvane/can.hpp"
#include "tarvane/export.h"
#include "tarvane/network.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {

class NetworkStateManager;

// For tests only; not exported from the product libraries.
namespace testing {
// Passes begun so far (0 without an instance). A pass is counted together with
// its scheduler polls, under the registry lock.
uint64_t NetworkPassCount();
// The registry lock: while it is held no pass walks the registry, and frame
// operations of the holding thread still go through.
std::unique_lock<std::recursive_mutex> HoldNetworkPasses();
}  // namespace testing

class TARVANE_API NetworkStateManager {
 public:
  // The instance; the first call creates it and starts its thread.
  static NetworkStateManager& GetInstance();
  // Dispose, if the instance exists.
  static void DisposeInstance();

  // Stops the thread (logging "Library shutdown cleanly" when it ran), forgets
  // every recorded bus (the per-bus managers keep their periodic tables) and
  // disposes the logger manager. The frame operations still work afterwards,
  // but no pass runs again.
  void Dispose();
  LoggerManager& GetLoggerMgr() { return loggerMgr_; }

  // The frame operations behind Network_* (tarvane/network.hpp).
  StatusCode SendPeriodicTxFrame(const std::string& bus, const canframe_t& frame, int periodMs);
  StatusCode SendTxFrame(const std::string& bus, const canframe_t& frame);
  StatusCode UpdatePeriodicTxFrame(const std::string& bus, const canframe_t& frame);
  bool ChangeTxPeriod(const std::string& bus, uint32_t arbId, int periodMs);
  StatusCode StopPeriodicTxFrame(const std::string& bus, uint32_t arbId);
  StatusCode GetLastTx(const std::string& bus, uint32_t arbId, canframe_t& frame);
  StatusCode GetRxFrame(const char* bus, uint32_t arbId, canframe_t& frame, uint32_t maxAgeMs);
  // GetRxFrame for each id, judged against one reading of the clock and taken
  // from the bus's cache under one hold of its lock: frames[i] and statuses[i]
  // answer arbIds[i] as GetRxFrame would. A null bus fails every id with
  // InvalidParamValue and a zeroed frame.
  void GetRxFrames(const char* bus, std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses,
                   uint32_t maxAgeMs);
  StatusCode WaitForRxFrames(const char* bus, const std::set<uint32_t>& arbIds, uint16_t timeoutMs);
  StatusCode SetEnableSignalSchedPriority(int priority, bool realtime);

 private:
  friend uint64_t testing::NetworkPassCount();
  friend std::unique_lock<std::recursive_mutex> testing::HoldNetworkPasses();

  // One recorded periodic frame: the whole record as last given, and its period.
  struct RegisteredTxFrame {
    canframe_t frame{};
    int period = 0;
  };
  using TxFrameMap = std::map<uint32_t, RegisteredTxFrame>;

  struct BusTxState {
    TxFrameMap txFrames;      // the frames recorded on the bus
    TxFrameMap recoveryList;  // copies still to be registered again
    int pollTicks = 0;        // passes since the last scheduler poll
    bool recoveryBuilt = false;  // a delayed recovery list was built (read at start-up end)
    int recoveryDelay = 0;    // passes left until the list is built; 0 = none pending
    // Set when the bus refused a frame of the recovery list: the id of the
    // last frame tried since. The next turn takes the next id above it, so a
    // frame the bus never takes cannot hold up the others.
    std::optional<uint32_t> recoveryCursor;
  };

  NetworkStateManager();
  ~NetworkStateManager();

  void StartThread();
  void StopThread();
  static void Background_s(NetworkStateManager* self);
  void Background();
  void RunPass();
  // The bus-state part of a pass: the scheduler polls, then the enable step.
  void UpdateRioState_10ms();
  // The debounced enable state after one more pass with the feed `enabled` (0 or 1).
  unsigned DebounceDisable(unsigned enabled);
  // The robot-enable frame with the given state, once on every bus: the
  // first failure, else 0 (also for no bus).
  int SendEn(bool enabled);
  void BuildRecoveryList(BusTxState& state);
  void RecoveryProc(const std::string& bus, BusTxState& state);
  static void LogStream(std::string_view text, bool isError);
  static int64_t GetTimeMs();
  bool IsRunning() const { return worker_.joinable(); }

  // The bus's entry, created empty for a new name. Under the registry lock.
  BusTxState& Entry(const std::string& bus) { return registry_[bus]; }

  std::map<std::string, BusTxState> registry_;
  std::recursive_mutex registryLock_;
  threading::ManualEvent stop_;
  std::mutex threadLock_;  // serialises StartThread and StopThread
  int initCountdown_;      // passes left until start-up is complete (thread only)
  // The enable step's state (thread only).
  uint32_t enabledTicks_ = 0;   // consecutive passes fed enabled, at most 0xFFFF
  uint32_t disabledTicks_ = 0;  // consecutive passes not fed enabled, at most 0xFFFF
  int enableState_ = 0;         // the debounced state
  int lastSentState_ = 0;       // the debounced state of the previous pass
  int resendCountdown_ = 0;     // passes until the frame is repeated
  std::array<uint8_t, 8> enablePayload_{};
  LoggerManager loggerMgr_;
  std::optional<int64_t> lastAutoLoggingReportMs_;  // the last report of a failed status (thread only)
  std::thread worker_;

  std::atomic<uint64_t> passes_{0};
};

}  // namespace qorv::tarvane::platform::can
