// The bus a per-bus manager test runs on, as the test sees it from the far
// end: frames it makes the bus deliver, and the frames the manager sent. Two
// benches implement it, one per test program: the loopback transport
// (bus_bench_loopback.cpp) and the hardware build's stack down to one
// scripted adapter (bus_bench_nexivo.cpp), so one suite runs on both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bus_mgr.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::testing {

// A frame the manager sent, as the far end got it.
struct BenchSentFrame {
  uint32_t arbId = 0;
  std::vector<uint8_t> data;  // exactly the bytes sent
  int64_t timeNs = 0;         // GetTimeSourceNow at the send
};

class BusBench {
 public:
  virtual ~BusBench() = default;

  // A new manager on the bench's bus, through the bench's driver.
  virtual std::unique_ptr<platform::canutil::BusMgr> NewManager() = 0;

  // Frames the bus delivers: one, or a run of frames arriving together. The
  // adapter time stamp is the one given; the system stamp is the given one
  // where the bench sets it (see SystemStampMatches).
  virtual void Inject(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwTimestampUs = 0,
                      uint64_t swTimestampUs = 0) = 0;
  virtual void Inject(const platform::can::canframe_t* frames, size_t count) = 0;
  // Whether a delivered frame's system stamp fits the injected one: equal on
  // a bench that sets it, else taken between the injection and now.
  virtual bool SystemStampMatches(uint64_t got, uint64_t injected) const = 0;

  // What the manager sent since the last ClearSent, in order.
  virtual std::vector<BenchSentFrame> Sent() const = 0;
  virtual void ClearSent() = 0;
  // Waits until the frames sent satisfy `done`: whether they did in time.
  virtual bool WaitUntil(const std::function<bool(const std::vector<BenchSentFrame>&)>& done, int timeoutMs) = 0;

  std::vector<BenchSentFrame> SentWithId(uint32_t arbId) const {
    std::vector<BenchSentFrame> out;
    for (BenchSentFrame& frame : Sent()) {
      if (frame.arbId == arbId) out.push_back(std::move(frame));
    }
    return out;
  }
};

// The bench of the linked test program, and its name for the test names.
std::unique_ptr<BusBench> MakeBusBench();
const char* BusBenchName();

}  // namespace qorv::tarvane::testing
