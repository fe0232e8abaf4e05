// ISO 15765-2 receive in core: one channel fed a sequence of arbitrary frames
// (classic and CAN FD lengths, on its own ids and others) through its stream
// session, stepped and ticked as its task's waits do, with requests armed in
// between so that flow controls and consecutive frames go out too.
//
// Checks: a message handed over lies in the channel's buffer, is no longer
// than the buffer and the 4095 bytes a first frame can announce, comes from an
// id the channel takes, and holds only bytes that frames carried (bytes past a
// frame's length are marked and must never show up); every frame sent is an
// 8-byte frame on the transmit id; a refused request changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/iso15765.hpp"
#include "core/time_source.hpp"
#include "fuzz/fuzz_transport.hpp"
#include "tarvane/status_code.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::Iso15765;

constexpr const char* kBus = "iso";
constexpr uint32_t kTx = 0x02047C05;
constexpr uint32_t kRx = 0x02047C45;
constexpr uint32_t kRx2 = 0x02047C46;
// Marks the bytes of a received frame past its length; no carried byte has it.
constexpr uint8_t kBeyondLength = 0xEE;

int64_t g_nowNs = 0;
int64_t FuzzClock() { return g_nowNs; }

// The bytes of requests: long enough for one refused for its length.
const std::vector<uint8_t>& RequestBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(Iso15765::kMaxMessageLength + 100);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
  }();
  return bytes;
}

// Every frame the channel sends: 8 bytes on its transmit id.
void CheckSent(uint32_t arbId, const uint8_t*, uint8_t length) {
  if (arbId != kTx || length != 8) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool clockInstalled = [] {
    qorv::tarvane6::utils::InstallTimeSource(&FuzzClock);
    return true;
  }();
  (void)clockInstalled;
  qorv::fuzz::FuzzBusDispatcher& bus = qorv::fuzz::FuzzTransport::Get().Bus();
  bus.Reset();
  bus.SetSendCheck(&CheckSent);
  g_nowNs = 1'000'000'000;

  FuzzedDataProvider input(data, size);
  // The receive buffers of the callers (1024 and 4096 bytes) and any other size.
  uint32_t capacity = 0;
  switch (input.ConsumeIntegralInRange<uint8_t>(0, 3)) {
    case 0: capacity = 1024; break;
    case 1: capacity = 4096; break;
    default: capacity = input.ConsumeIntegralInRange<uint32_t>(0, 4100); break;
  }
  const uint8_t separationTime = input.ConsumeIntegral<uint8_t>();
  // The session passes the receive id alone, or every frame.
  const uint32_t filterMask = input.ConsumeBool() ? 0x1FFFFFFF : 0;
  // Exactly `capacity` bytes, so a write past them is caught.
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  const uint32_t bufferEnd = capacity;

  // Whether a request took frames of the device family; a message begun then
  // may end after a later request without it.
  bool acceptedAny = false;
  const can::IsoMessageHandler handler = [&](const char* name, uint32_t arbId, const uint8_t* message,
                                             uint64_t length) {
    if (name == nullptr || message != buffer.get()) __builtin_trap();
    if (length > bufferEnd || length > Iso15765::kMaxMessageLength) __builtin_trap();
    const bool ours = arbId == kRx || arbId == kRx2 || (acceptedAny && (arbId & Iso15765::kAcceptAnyBits) != 0);
    if (!ours) __builtin_trap();
    if (length > 0 && std::memchr(message, kBeyondLength, length) != nullptr) __builtin_trap();  // a byte no frame carried
  };

  {
    Iso15765 channel(kBus, buffer.get(), capacity, kRx2, kRx, kTx, separationTime, kRx, filterMask);
    // Bounds that keep one input short: turns, and ticks (past the longest timer twice over).
    int steps = 0;
    int ticksLeft = 2 * static_cast<int>(Iso15765::kRxTimeoutTicks) + 200;
    while (input.remaining_bytes() > 0 && steps < 256) {
      switch (input.ConsumeIntegralInRange<uint8_t>(0, 9)) {
        case 0: {  // a request of any length, some too long to be sent
          // Mostly short requests; long ones send hundreds of frames in one turn.
          const uint64_t length = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint64_t>(0, 64)
                                                      : input.ConsumeIntegralInRange<uint64_t>(0, RequestBytes().size());
          const bool any = input.ConsumeBool();
          const int32_t txBefore = channel.GetTxState();
          const int32_t status = channel.ArmSend(RequestBytes().data(), length, any);
          if (length > Iso15765::kMaxMessageLength) {
            if (status != qorv::tarvane::StatusCode::InvalidSize || channel.GetTxState() != txBefore) __builtin_trap();
          } else {
            if (status != 0) __builtin_trap();
            acceptedAny = acceptedAny || any;
          }
          break;
        }
        case 1:
          channel.ArmByte(input.ConsumeIntegral<uint8_t>());
          break;
        case 2:
          channel.ArmTwoBytes(input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>());
          break;
        case 3:  // the next sends fail
          bus.FailSends(input.ConsumeIntegralInRange<uint32_t>(0, 3));
          break;
        case 4:
        case 5:
        case 6: {  // frames arrive
          const int frames = input.ConsumeIntegralInRange<int>(1, 70);  // more than a read takes, now and then
          for (int f = 0; f < frames && input.remaining_bytes() > 0; ++f) {
            can::canframe_t frame{};
            switch (input.ConsumeIntegralInRange<uint8_t>(0, 5)) {
              case 0:
              case 1:
              case 2: frame.arbId = kRx; break;
              case 3: frame.arbId = kRx2; break;
              case 4: frame.arbId = kTx; break;
              default: frame.arbId = input.ConsumeIntegral<uint32_t>() & 0x1FFFFFFF; break;
            }
            // Classic lengths mostly, CAN FD lengths too.
            frame.len = input.ConsumeBool() ? 8 : input.ConsumeIntegralInRange<uint8_t>(0, can::kMaxFrameBytes);
            // The frame's bytes come from the front of the input, the choices from its back.
            std::memset(frame.data, kBeyondLength, sizeof frame.data);
            frame.len = static_cast<uint8_t>(input.ConsumeData(frame.data, frame.len));
            for (uint8_t i = 0; i < frame.len; ++i) {
              if (frame.data[i] == kBeyondLength) frame.data[i] = kBeyondLength - 1;
            }
            bus.Receive(frame);
          }
          break;
        }
        case 7:
        case 8:
          channel.Step(handler);
          ++steps;
          break;
        default: {  // the timers run on, the clock with them
          const int ticks = std::min(input.ConsumeIntegralInRange<int>(1, 600), ticksLeft);
          ticksLeft -= ticks;
          for (int t = 0; t < ticks; ++t) channel.Tick();
          g_nowNs += int64_t{ticks} * 1'000'000;
          break;
        }
      }
    }
    channel.Step(handler);
    channel.TakeMessageComplete();
  }

  if (bus.OpenSessions() != 0) __builtin_trap();  // the channel closed its session
  return 0;
}
