/*
 * Drives the hardware driver through a fake USB layer that holds one adapter. Injection turns
 * frames into wire packets and queues them as adapter input; Sent reads the adapter's record of
 * host frames from the index ClearSent stored, and WaitUntil polls Sent. A manager's device is
 * matched against the adapter list, so the constructor refreshes that list first.
 */
#include <mutex>

#include "core/time_source.hpp"
#include "tests/support/bus_bench.hpp"
#include "tests/support/fake_nexivo/fake_nexivo.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "tests/support/poll_until.hpp"
#include "transport/usb/discovery.hpp"
#include "transport/usb/nexivo_device.hpp"
#include "transport/usb/nexivo_driver.hpp"

namespace qorv::tarvane::testing {
namespace {

namespace wire = nexivo_wire;
using platform::can::canframe_t;

// Set in the id on injection and removed again in Sent, so tests see plain ids: 0x401BF travels as
// 0x800401BF.
constexpr uint32_t kExtendedBit = 0x80000000u;
constexpr char kSerial[] = "0123456789ABCDEF0123456789ABCDEF";

platform::can::UsbDeviceInfo AdapterInfo() {
  platform::can::UsbDeviceInfo info = FakeAdapter::DefaultInfo("1-2");
  // Vendor and product must agree with the "1234:5678" given to list_.
  info.vendorId = 0x1234;
  info.productId = 0x5678;
  info.bcdDevice = 0x2400;
  info.serialNumber = std::string("A-") + kSerial + "-bench";
  info.interfaces[0].description = "Nexivo CANbus bench";
  return info;
}

uint64_t NowUs() { return static_cast<uint64_t>(tarvane6::utils::GetTimeSourceNow() / 1000); }

// One scripted adapter behind the hardware driver: frames arrive as the
// adapter's type 9/10/11 packets (their 48-bit stamp is the adapter time), and
// what the manager sent is what the adapter decoded from the host's writes.
class NexivoBench final : public BusBench {
 public:
  NexivoBench() { list_.Refresh(); }

  std::unique_ptr<platform::canutil::BusMgr> NewManager() override {
    auto device = std::make_unique<platform::can::NexivoDevice>(io_, kSerial, 0);
    device->Match(list_);
    return std::make_unique<platform::canutil::BusMgr>(std::move(device), &platform::can::NexivoDriver::Instance());
  }
  void Inject(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwUs, uint64_t) override {
    std::lock_guard lock(mutex_);
    // Taken before the packets are queued, so a stamp made on their arrival cannot fall before it.
    injectedUs_ = NowUs();
    adapter_.QueueIn(wire::Concat(PacketsLocked(arbId, data, hwUs)));
  }
  void Inject(const canframe_t* frames, size_t count) override {
    std::lock_guard lock(mutex_);
    injectedUs_ = NowUs();
    std::vector<wire::Bytes> packets;
    for (size_t i = 0; i < count; ++i) {
      const canframe_t& frame = frames[i];
      for (auto& packet : PacketsLocked(frame.arbId, {frame.data, frame.data + frame.len}, frame.hwTimestampUs))
        packets.push_back(std::move(packet));
    }
    // One call queues the whole run, so its frames arrive together.
    adapter_.QueueIn(wire::Concat(packets));
  }
  bool SystemStampMatches(uint64_t got, uint64_t) const override {
    std::lock_guard lock(mutex_);
    // The window opens at the latest injection; check a frame's stamp before injecting again.
    return got >= injectedUs_ && got <= NowUs();
  }
  std::vector<BenchSentFrame> Sent() const override {
    const auto frames = adapter_.Frames();
    std::lock_guard lock(mutex_);
    std::vector<BenchSentFrame> out;
    // With five frames recorded and cleared_ at 3, this returns the last two. If ClearSent moves
    // cleared_ past this snapshot, the result is empty.
    for (size_t i = cleared_; i < frames.size(); ++i) {
      const wire::HostFrame& frame = frames[i];
      out.push_back({frame.id & ~kExtendedBit, frame.data, static_cast<int64_t>(frame.timeUs * 1000)});
    }
    return out;
  }
  void ClearSent() override {
    const size_t sent = adapter_.Frames().size();
    std::lock_guard lock(mutex_);
    cleared_ = sent;
  }
  bool WaitUntil(const std::function<bool(const std::vector<BenchSentFrame>&)>& done, int timeoutMs) override {
    return PollUntil([&] { return done(Sent()); }, timeoutMs);
  }

 private:
  // The caller holds mutex_, since tag_ advances here with each frame. It cycles from 1 to 7 and
  // skips 0: 0 gives 1, 6 gives 7, 7 gives 1.
  std::vector<wire::Bytes> PacketsLocked(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwUs) {
    tag_ = static_cast<uint8_t>(tag_ % 7 + 1);
    return wire::FramePackets({arbId | kExtendedBit, data, hwUs, 0, true}, tag_);
  }

  FakeUsbIo io_;
  // Members initialize in this order: the adapter needs io_, and list_ takes io_ with the adapter
  // already added.
  FakeAdapter& adapter_ = io_.AddAdapter(AdapterInfo());
  platform::can::NexivoAdapterList list_{io_, {"1234:5678", "0", "1"}};
  // Guards the three fields below; mutable so that const readers can lock it.
  mutable std::mutex mutex_;
  uint8_t tag_ = 0;
  uint64_t injectedUs_ = 0;
  size_t cleared_ = 0;
};

}  // namespace

std::unique_ptr<BusBench> MakeBusBench() { return std::make_unique<NexivoBench>(); }
const char* BusBenchName() { return "Nexivo"; }

}  // namespace qorv::tarvane::testing
