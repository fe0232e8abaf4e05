/*
 * Runs a channel on the calling thread. WaitUntil is the single loop of channel steps, timer ticks
 * and sleeps, and the other waits differ only in the condition they hand to it. Requests are armed
 * on the channel first and begin to leave in the first turn of the wait that follows. A
 * device-bound task drives the channel of the task it was made from, and counts a request as
 * answered once the wanted flag bits stand in the device's record.
 */
#include "core/iso_task.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "core/error_report.hpp"
#include "core/time_source.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {
namespace {

using qorv::tarvane6::utils::GetSteadyNow;
using qorv::tarvane6::utils::GetTimeSourceNow;

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int32_t kSendWaitMs = 100;
constexpr int32_t kLeastResponseWaitMs = 100;
constexpr int32_t kLevelDeviceExchanges = 16;

// The console line of a request the device did not answer.
void LogTpFailed(const std::string& name, uint32_t flagsToSet, uint32_t flagsSet) {
  LogFormatted(kLevelDeviceExchanges, "diag",
               "TP failed, device was: %s Flags to set were: %d,  Flags actually set were: %d", name.c_str(),
               static_cast<int>(flagsToSet), static_cast<int>(flagsSet));
}

// A handler that does nothing stands in for an empty one.
IsoMessageHandler OrNoOp(IsoMessageHandler handler) {
  if (handler) return handler;
  return [](const char*, uint32_t, const uint8_t*, uint64_t) {};
}

}  // namespace

IsoTask::IsoTask(int32_t pollPeriodUs, IsoMessageHandler handler)
    : pollPeriodUs_(pollPeriodUs), handler_(OrNoOp(std::move(handler))), channel_(std::make_shared<Iso15765>()) {}

IsoTask::IsoTask(const IsoTask& other)
    : pollPeriodUs_(other.pollPeriodUs_), handler_(other.handler_), channel_(std::make_shared<Iso15765>()) {}

// Both tasks drive one channel, so a configuration moved into it later is seen by both.
IsoTask::IsoTask(const IsoTask& task, ShareChannel)
    : pollPeriodUs_(task.pollPeriodUs_), handler_(task.handler_), channel_(task.channel_) {}

IsoTask::~IsoTask() = default;

int32_t IsoTask::WaitUntil(const std::function<bool()>& condition, int32_t timeoutMs) {
  // The budget runs on the library clock and on the real clock at once,
  // whichever ends first: a library clock that stands still (a paused
  // replay) ends the wait all the same.
  const int64_t start = GetTimeSourceNow();
  const int64_t realStart = GetSteadyNow();
  int64_t tickTime = start;
  int64_t previousEnd = start;
  // The sleep has millisecond resolution: a shorter poll period still sleeps 1 ms.
  const auto sleep = std::chrono::milliseconds((int64_t{pollPeriodUs_} + 999) / 1000);
  for (;;) {
    channel_->Step(handler_);
    // At most one tick per turn: with turns above 1 ms the timers count turns.
    if (previousEnd - tickTime > kNsPerMs) {
      channel_->Tick();
      // Moves on by 1 ms instead of jumping to the present, so a backlog is worked off one tick
      // per turn. With turns of 5 ms, a 100-tick timer lasts about 500 ms.
      tickTime += kNsPerMs;
    }
    // A period of 100 µs sleeps 1 ms, and 1500 µs sleeps 2 ms.
    if (pollPeriodUs_ > 0) std::this_thread::sleep_for(sleep);
    const int64_t now = GetTimeSourceNow();
    // Tested before the budget, so a success in the last turn counts and a time-out of 0 still
    // runs one full turn.
    if (condition()) return 0;
    if (timeoutMs >= 0) {
      const int64_t budget = int64_t{timeoutMs} * kNsPerMs;
      if (now - start >= budget || GetSteadyNow() - realStart >= budget) return -1;
    }
    previousEnd = now;
  }
}

int32_t IsoTask::Send(const uint8_t* data, uint64_t length, bool acceptAny) {
  const int32_t armed = channel_->ArmSend(data, length, acceptAny);
  if (armed != StatusCode::OK) return armed;
  WaitForTxComplete(kSendWaitMs);
  // The wait also ends on a failed transmit, so the state decides the result and not the wait's
  // return value.
  return channel_->IsTxIdle() ? 0 : -1;
}

int32_t IsoTask::WaitForTxComplete(int32_t timeoutMs) {
  // Relies on the order of TxState: only TxIdle and TxFailed lie below TxSingleDue.
  return WaitUntil([this] { return channel_->GetTxState() < Iso15765::TxSingleDue; }, timeoutMs);
}

int32_t IsoTask::WaitForRx(uint16_t timeoutMs) {
  // A message completed in an earlier wait and not yet taken ends this one after its first turn.
  return WaitUntil([this] { return channel_->TakeMessageComplete(); }, timeoutMs);
}

void IsoTask::Spin(uint16_t timeoutMs) {
  WaitUntil([] { return false; }, timeoutMs);
}

DevIsoTask::DevIsoTask(const IsoTask& task, DeviceDescriptor* descriptor)
    : IsoTask(task, ShareChannel{}), descriptor_(descriptor) {}

int32_t DevIsoTask::RequestBuffer(const uint8_t* data, uint64_t length, bool acceptAny, uint32_t flagsToSet,
                                  uint16_t timeoutMs, bool print) {
  if (descriptor_ == nullptr) return StatusCode::DeviceIsNull;
  const int32_t armed = channel_->ArmSend(data, length, acceptAny);
  if (armed != StatusCode::OK) return armed;
  return WaitForIsoResp(flagsToSet, timeoutMs, print);
}

int32_t DevIsoTask::RequestByte(uint8_t byte, uint32_t flagsToSet, uint16_t timeoutMs, bool print) {
  if (descriptor_ == nullptr) return StatusCode::DeviceIsNull;
  channel_->ArmByte(byte);
  return WaitForIsoResp(flagsToSet, timeoutMs, print);
}

int32_t DevIsoTask::RequestTwoBytes(uint8_t first, uint8_t second, uint32_t flagsToSet, uint16_t timeoutMs,
                                    bool print) {
  if (descriptor_ == nullptr) return StatusCode::DeviceIsNull;
  channel_->ArmTwoBytes(first, second);
  return WaitForIsoResp(flagsToSet, timeoutMs, print);
}

int32_t DevIsoTask::WaitForIsoResp(uint32_t flagsToSet, uint16_t timeoutMs, bool print) {
  if (descriptor_ == nullptr) return StatusCode::DeviceIsNull;
  // Old bits would end the wait at once. They are cleared before the first turn sends the request,
  // so the bits of its answer are not wiped.
  descriptor_->responseFlags &= ~flagsToSet;
  const auto allSet = [&] { return (descriptor_->responseFlags & flagsToSet) == flagsToSet; };
  // A time-out of 20 ms waits 100 ms; one of 250 ms is kept.
  if (WaitUntil(allSet, std::max<int32_t>(timeoutMs, kLeastResponseWaitMs)) == 0) return StatusCode::OK;
  if (print) {
    // The length is bounded by the array, as the name may fill it without a terminating zero.
    const std::string name(descriptor_->name, strnlen(descriptor_->name, sizeof descriptor_->name));
    // Only the wanted bits are logged: with 0x3 asked for and 0x1 set, the line shows 3 and 1.
    LogTpFailed(name, flagsToSet, descriptor_->responseFlags & flagsToSet);
  }
  return StatusCode::DeviceDidNotRespondToDiagReq;
}

}  // namespace qorv::tarvane::platform::can
