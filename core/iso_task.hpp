// Exchanges with a device over an ISO 15765-2 channel (core/iso15765.hpp).
//
// The transport has no thread of its own: it runs while the calling thread
// waits in one of a task's waits, one turn after another (a channel step, at
// most one millisecond tick, a sleep of the poll period), and the message
// handler runs on that thread inside the wait. One thread uses a task at a time.
//
//   IsoTask task(100, [&](const char* bus, uint32_t id, const uint8_t* data, uint64_t len) { ... });
//   task.Channel() = Iso15765(bus, buffer, sizeof buffer, 0, rxId, txId, 0, rxId, 0x1FFFFFFF);
//   if (task.Send(request, sizeof request, false) != 0) ...;   // sent within 100 ms
//   if (task.WaitForRx(timeoutMs) != 0) ...;                     // the handler saw the answer
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/device_descriptor.hpp"
#include "core/iso15765.hpp"

namespace qorv::tarvane::platform::can {

class IsoTask {
 public:
  // Every turn of a wait sleeps `pollPeriodUs`, rounded up to whole
  // milliseconds (none for 0 or less). A task always has a handler: an empty
  // one does nothing. The channel starts empty.
  IsoTask(int32_t pollPeriodUs, IsoMessageHandler handler);
  // The copy has the same poll period and handler and an empty channel of its own.
  IsoTask(const IsoTask& other);
  IsoTask& operator=(const IsoTask&) = delete;
  virtual ~IsoTask();

  // The channel, shared with the tasks bound to this one; a configured channel
  // is moved in before use.
  Iso15765& Channel() { return *channel_; }

  // Arms the request and waits up to 100 ms until it has left: 0 when it has,
  // -1 when it failed or is still unfinished. A refused request (InvalidSize
  // above 4095 bytes) is returned as it is and nothing is sent.
  int32_t Send(const uint8_t* data, uint64_t length, bool acceptAny);
  // Waits until the transmit is done or has failed: 0, or -1 at the time-out.
  int32_t WaitForTxComplete(int32_t timeoutMs);
  // Waits until a complete message has been handed to the handler, and takes
  // that news: 0, or -1 at the time-out.
  int32_t WaitForRx(uint16_t timeoutMs);
  // Runs the channel for that long.
  void Spin(uint16_t timeoutMs);
  // The loop every wait runs: 0 once `condition` holds after a turn, -1 at the
  // time-out; a negative time-out waits without limit.
  int32_t WaitUntil(const std::function<bool()>& condition, int32_t timeoutMs);

 protected:
  struct ShareChannel {};
  // Same poll period and handler as `task`, and the same channel.
  IsoTask(const IsoTask& task, ShareChannel);

  int32_t pollPeriodUs_;
  IsoMessageHandler handler_;
  std::shared_ptr<Iso15765> channel_;
};

// A task bound to one device of the diagnostics server's device interface:
// its requests wait until the device's answers have set flag bits in the
// device's record.
class DevIsoTask : public IsoTask {
 public:
  using DeviceDescriptor = can::DeviceDescriptor;

  // Shares `task`'s channel; `descriptor` (may be null: every request then
  // answers DeviceIsNull) must outlive the task.
  DevIsoTask(const IsoTask& task, DeviceDescriptor* descriptor);

  // Arm the request and return WaitForIsoResp; DeviceIsNull without a device,
  // a refused request (InvalidSize) as it is.
  int32_t RequestBuffer(const uint8_t* data, uint64_t length, bool acceptAny, uint32_t flagsToSet,
                        uint16_t timeoutMs, bool print);
  int32_t RequestByte(uint8_t byte, uint32_t flagsToSet, uint16_t timeoutMs, bool print);
  int32_t RequestTwoBytes(uint8_t first, uint8_t second, uint32_t flagsToSet, uint16_t timeoutMs, bool print);
  // Clears `flagsToSet` in the device's responseFlags, then waits the longer of
  // the time-out and 100 ms until all of them are set again: 0, or
  // DeviceDidNotRespondToDiagReq (logged when `print`).
  int32_t WaitForIsoResp(uint32_t flagsToSet, uint16_t timeoutMs, bool print);

 private:
  DeviceDescriptor* descriptor_;
};

}  // namespace qorv::tarvane::platform::can
