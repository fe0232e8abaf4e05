// The platform bus API: how the library and robot programs reach every bus, the
// signal logger and the user signals.
//
// Bus names are NUL-terminated; "" stands for "*" (any adapter) everywhere but
// CANbus_GetNexivoInfo, and a name never used before is registered by its first
// operation, never refused. A null bus name, data or output pointer gives
// InvalidParamValue (-1002) and leaves every output as it was; a function that
// reports through a status pointer stores it there, and does nothing at all when
// that pointer is null. reportConnection true marks the bus as the robot
// program's, so its connection changes are reported (sticky).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarvane/can.hpp"
#include "tarvane/export.h"

namespace qorv::tarvane::platform::can {

// --- Frames, sessions and schedulers of a bus ---

// One frame now; ends any periodic transmission of the id. Payloads above 64
// bytes are cut to 64; a classic bus refuses more than 8 with TxFailed (-1001).
TARVANE_API void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status,
                                     const char* bus, bool reportConnection);
// Sends the frame every periodMs (replacing the id's earlier entry); a period
// of 0 or less is CANComm_SendMessage.
TARVANE_API void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs,
                                             int32_t* status, const char* bus, bool reportConnection);
// Ends the periodic transmission of the id; data and length are not used and may be null / 0.
TARVANE_API void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status,
                                             const char* bus, bool reportConnection);
// The latest frame received with the id, however old; RxTimeout (-1003) when
// none ever came (frame untouched).
TARVANE_API void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char* bus,
                                        bool reportConnection);
// Waits until a frame of every id arrives after the call: 0, or RxTimeout.
TARVANE_API void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status,
                                         const char* bus, bool reportConnection);
// A ring of up to `depth` received frames with (id & mask) == (arbId & mask).
TARVANE_API void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth,
                                           int32_t* status, const char* bus, bool reportConnection);
// Moves up to `capacity` of the oldest frames out: 0, CanOverflowed, or
// InvalidHandle (-1601) for a handle that is not open.
TARVANE_API void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count,
                                           int32_t* status, const char* bus, bool reportConnection);
TARVANE_API void CANComm_CloseStreamSession(uint32_t handle, const char* bus, bool reportConnection);
// -1 once when the bus's transmit scheduler lost its periodic table, else 0.
TARVANE_API int32_t CANComm_GetTxSchedulerStatus(void* reserved, const char* bus, bool reportConnection);
TARVANE_API int32_t CANComm_SetRxSchedPriority(int32_t priority, bool realtime, const char* bus,
                                               bool reportConnection);
TARVANE_API int32_t CANComm_SetTxSchedPriority(int32_t priority, bool realtime, const char* bus,
                                               bool reportConnection);

// --- The bus itself ---

// CAN2 for "drovmek", otherwise CAN2 or CANFD as the bus's transport carries.
// A null name answers -1002.
TARVANE_API NetworkType CANbus_GetNetworkType(const char* bus);
// The driver's bus statistics (busUtilization as a fraction, 1.0 = 100 %). A
// bus without transport leaves all six outputs as they were.
TARVANE_API void CANbus_GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                                  uint32_t& tec, int32_t& status, const char* bus, bool reportConnection);
// One frame straight to the driver; a periodic entry of the id keeps running.
TARVANE_API int32_t CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* bus,
                                     bool reportConnection);
// One exchange with the bus's adapter over its diagnostic channel. The buffer
// holds the request payload from offset 10 on (byte 10 is its service byte);
// the header before it is filled here and the reply replaces the request. 0,
// a positive reason of a negative answer, or an error status.
TARVANE_API int32_t NexivoDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t replyCapacity,
                                          uint32_t& replyLength, uint32_t replyTimeoutMs, const char* bus,
                                          bool reportConnection);
// Makes sure the bus exists; 0.
TARVANE_API int32_t RegisterCANbus(const char* bus, bool reportConnection);
// Every registered bus name, in name order.
TARVANE_API std::vector<std::string> GetCANbusList();
// The device name of the adapter behind the bus; "" when none (or a null name).
TARVANE_API std::string GetNexivoDevName(const char* bus);

// --- Signal logger and user signals ---

// Null or "" selects "./logs"; a path that does not exist gives DirectoryMissing
// (-10029); a running logger restarts in the new directory.
TARVANE_API int32_t CANComm_SetLoggerPath(const char* path);
TARVANE_API int32_t CANComm_StartLogger();
TARVANE_API int32_t CANComm_StopLogger();
// Logs one user signal dated `latencySeconds` before now; at most 64 payload
// bytes are kept. LoggerNotRunning (-10031) while the logger is stopped.
TARVANE_API int32_t CANComm_LogUserSignal(std::string_view name, std::string_view units, UserDataType type,
                                          const uint8_t* data, uint8_t length, double latencySeconds);

// The scoped owner of one stream session: opened when built, closed when
// destroyed or reassigned. Not thread-safe itself: one owner at a time.
class TARVANE_API StreamSessionGuard {
 public:
  StreamSessionGuard(uint32_t arbId, uint32_t mask, uint32_t depth, std::string bus, bool reportConnection);
  StreamSessionGuard(StreamSessionGuard&& other) noexcept;
  // Closes this guard's own session first.
  StreamSessionGuard& operator=(StreamSessionGuard&& other) noexcept;
  StreamSessionGuard(const StreamSessionGuard&) = delete;
  StreamSessionGuard& operator=(const StreamSessionGuard&) = delete;
  ~StreamSessionGuard();

  // Closes the session, if any; a second call does nothing.
  void Close();
  bool IsOpen() const { return handle_ != 0; }
  // Frames read, at most `max` (none for max <= 0). Without a session the last
  // status becomes InvalidHandle (-1601) and nothing is read.
  int32_t Read(canframe_t* frames, int32_t max);
  // The open's result until the first read, then the latest read's.
  int32_t GetLastStatus() const { return lastStatus_; }

 private:
  uint32_t handle_ = 0;  // 0: no session
  std::string bus_;
  bool reportConnection_ = false;
  int32_t lastStatus_ = 0;
};

}  // namespace qorv::tarvane::platform::can
