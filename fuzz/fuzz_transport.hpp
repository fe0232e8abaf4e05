// The transport of a fuzz target: one in-memory bus behind the library's bus
// calls, with no thread and no engine. Received frames are offered to the
// bus's stream sessions (the library's own session table) at once, so a
// reader of a session sees them on its next read; every send is counted and
// shown to the target's check, and a send can be made to fail.
//
// Include this header in exactly one source of a target: it defines the
// target's ActiveTransport().
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/can_dispatcher.hpp"
#include "core/stream_session.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/can.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::fuzz {

namespace can = qorv::tarvane::platform::can;
using can::canframe_t;
using qorv::tarvane::StatusCode;

class FuzzBusDispatcher final : public can::BaseCANbusDispatcher {
 public:
  // A frame as the bus delivers it: offered to every open session.
  void Receive(const canframe_t& frame) { sessions_.Push(frame); }
  // Sees every frame the bus accepts (bytes cut to 64), on the sender's call.
  using SendCheck = void (*)(uint32_t arbId, const uint8_t* data, uint8_t length);
  void SetSendCheck(SendCheck check) { check_ = check; }
  // Frames accepted since Reset.
  size_t SentCount() const { return sent_; }
  // The next `count` sends fail with TxFailed.
  void FailSends(uint32_t count) { failSends_ = count; }
  // Forgets the sends; the sessions stay as their owners left them.
  void Reset() {
    sent_ = 0;
    failSends_ = 0;
  }
  size_t OpenSessions() const { return sessions_.Size(); }

  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char*, bool) override {
    if (failSends_ > 0) {
      --failSends_;
      return StatusCode::TxFailed;
    }
    if (length > can::kMaxFrameBytes) length = can::kMaxFrameBytes;
    ++sent_;
    if (check_ != nullptr) check_(arbId, data, length);
    return StatusCode::OK;
  }
  void OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth, int32_t* status,
                         const char*, bool) override {
    *status = sessions_.Open(handle, arbId, mask, depth);
  }
  void CloseStreamSession(uint32_t handle, const char*, bool) override { sessions_.Close(handle); }
  void ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count, int32_t* status,
                         const char*, bool) override {
    *status = sessions_.Read(handle, frames, capacity, count);
  }

  // The rest of a bus is not there.
  int32_t NexivoDiagTransaction(uint8_t*, uint32_t, uint32_t, uint32_t& replyLength, uint32_t, const char*,
                                bool) override {
    replyLength = 0;
    return -1;
  }
  int32_t RegisterCANbus(const char*, bool) override { return 0; }
  std::string GetNexivoDevName(const char*) override { return ""; }
  std::vector<std::string> GetCANbusList() override { return {}; }
  can::NetworkType GetNetworkType(const char*) override { return can::CANFD; }
  void GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, const char*, bool) override {}
  void SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                   bool reportConnection) override {
    *status = SendFrame(arbId, data, length, bus, reportConnection);
  }
  void SendPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int32_t, int32_t* status, const char*, bool) override {
    *status = StatusCode::NotSupported;
  }
  void StopPeriodicMessage(uint32_t, const uint8_t*, uint8_t, int32_t* status, const char*, bool) override {
    *status = StatusCode::NotSupported;
  }
  void ReceiveMessage(uint32_t, canframe_t&, int32_t* status, const char*, bool) override {
    *status = StatusCode::NotSupported;
  }
  void WaitForMessages(const std::set<uint32_t>&, uint16_t, int32_t* status, const char*, bool) override {
    *status = StatusCode::NotSupported;
  }
  int32_t GetTxSchedulerStatus(void*, const char*, bool) override { return 0; }
  int32_t SetRxSchedPriority(int32_t, bool, const char*, bool) override { return StatusCode::NotSupported; }
  int32_t SetTxSchedPriority(int32_t, bool, const char*, bool) override { return StatusCode::NotSupported; }
  int32_t GetNexivoInfo(uint8_t*, const char*, bool) override { return StatusCode::NotSupported; }

 private:
  qorv::tarvane::platform::canutil::StreamSessionTable sessions_;
  SendCheck check_ = nullptr;
  size_t sent_ = 0;
  uint32_t failSends_ = 0;
};

class FuzzTransport final : public qorv::tarvane::platform::Transport {
 public:
  static FuzzTransport& Get() {
    static FuzzTransport transport;
    return transport;
  }
  qorv::tarvane::platform::BuildIdentity Identity() const override { return {}; }
  can::BaseCANbusDispatcher& Dispatcher() override { return bus_; }
  FuzzBusDispatcher& Bus() { return bus_; }

 private:
  FuzzBusDispatcher bus_;
};

}  // namespace qorv::fuzz

namespace qorv::tarvane::platform {
Transport& ActiveTransport() { return qorv::fuzz::FuzzTransport::Get(); }
}  // namespace qorv::tarvane::platform
