/*
 * Puts a manager on the shared loopback transport, using its bus named "mgr". Injected frames go
 * straight to that bus, and what the manager sent is read back from it and converted to
 * BenchSentFrame. The transport outlives the bench, which therefore resets it at both ends of its
 * life; use one bench at a time.
 */
#include "tests/support/bus_bench.hpp"
#include "tests/support/loopback.hpp"

namespace qorv::tarvane::testing {
namespace {

using loopback::LoopbackBus;
using loopback::LoopbackTransport;
using loopback::SentFrame;

BenchSentFrame ToBench(const SentFrame& frame) { return {frame.arbId, frame.data, frame.timeNs}; }

class LoopbackBench final : public BusBench {
 public:
  LoopbackBench() {
    // The reset comes before the bus is fetched, so the bus held here belongs to the freshly reset
    // transport.
    loopback_.Reset();
    bus_ = loopback_.Bus("mgr");
  }
  ~LoopbackBench() override { loopback_.Reset(); }

  std::unique_ptr<platform::canutil::BusMgr> NewManager() override {
    return std::make_unique<platform::canutil::BusMgr>(loopback_.NewTransport(bus_), &loopback_.Driver());
  }
  void Inject(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwUs, uint64_t swUs) override {
    bus_->Inject(arbId, data, hwUs, swUs);
  }
  void Inject(const platform::can::canframe_t* frames, size_t count) override { bus_->Inject(frames, count); }
  // Inject hands the system stamp to the bus as given, so 5 injected must read back as 5.
  bool SystemStampMatches(uint64_t got, uint64_t injected) const override { return got == injected; }
  std::vector<BenchSentFrame> Sent() const override {
    std::vector<BenchSentFrame> out;
    for (const SentFrame& frame : bus_->Sent()) out.push_back(ToBench(frame));
    return out;
  }
  void ClearSent() override { bus_->ClearSent(); }
  bool WaitUntil(const std::function<bool(const std::vector<BenchSentFrame>&)>& done, int timeoutMs) override {
    return bus_->WaitUntil(
        [&](const std::vector<SentFrame>& sent) {
          // The predicate gets the whole list, converted again at each check.
          std::vector<BenchSentFrame> frames;
          for (const SentFrame& frame : sent) frames.push_back(ToBench(frame));
          return done(frames);
        },
        timeoutMs);
  }

 private:
  LoopbackTransport& loopback_ = LoopbackTransport::Get();
  std::shared_ptr<LoopbackBus> bus_;
};

}  // namespace

std::unique_ptr<BusBench> MakeBusBench() { return std::make_unique<LoopbackBench>(); }
const char* BusBenchName() { return "Loopback"; }

}  // namespace qorv::tarvane::testing
