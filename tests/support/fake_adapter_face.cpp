// The C face of the hardware test library: the hardware build with scripted
// adapters standing in for the machine's USB devices. A test that loads the
// library plugs, unplugs and replugs adapters, makes them send, and reads what
// each one received, through these calls.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tarvane/can.hpp"
#include "tests/support/fake_nexivo/system_fake.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"

namespace {

using qorv::tarvane::testing::FakeAdapter;
namespace wire = qorv::tarvane::testing::nexivo_wire;

std::mutex g_lock;
std::vector<FakeAdapter*> g_adapters;

FakeAdapter* AdapterAt(int index) {
  std::lock_guard lock(g_lock);
  return index >= 0 && static_cast<size_t>(index) < g_adapters.size() ? g_adapters[index] : nullptr;
}

}  // namespace

extern "C" {

// Plugs in an adapter; its index, or -1 for a missing text.
__attribute__((visibility("default"))) int tarvane_fake_adapter_plug(const char* path, const char* serial,
                                                                     const char* name) {
  if (path == nullptr || serial == nullptr || name == nullptr) return -1;
  FakeAdapter& adapter = qorv::tarvane::testing::SystemFakeUsbIo().AddAdapter(
      qorv::tarvane::testing::SystemAdapterInfo(path, serial, name));
  std::lock_guard lock(g_lock);
  g_adapters.push_back(&adapter);
  return static_cast<int>(g_adapters.size() - 1);
}

// 0, or -1 for an unknown index.
__attribute__((visibility("default"))) int tarvane_fake_adapter_unplug(int index) {
  FakeAdapter* adapter = AdapterAt(index);
  if (adapter == nullptr) return -1;
  adapter->Unplug();
  return 0;
}

__attribute__((visibility("default"))) int tarvane_fake_adapter_replug(int index) {
  FakeAdapter* adapter = AdapterAt(index);
  if (adapter == nullptr) return -1;
  adapter->Replug();
  return 0;
}

// The adapter sends one IN transfer of these bytes.
__attribute__((visibility("default"))) int tarvane_fake_adapter_inject(int index, const uint8_t* bytes, size_t count) {
  FakeAdapter* adapter = AdapterAt(index);
  if (adapter == nullptr || (bytes == nullptr && count != 0)) return -1;
  adapter->QueueIn(wire::Bytes(bytes, bytes + count));
  return 0;
}

// The adapter sends one frame (0 to 64 bytes, extended id) with its time stamp.
__attribute__((visibility("default"))) int tarvane_fake_adapter_inject_frame(int index, uint32_t arbId,
                                                                             const uint8_t* data, uint8_t length,
                                                                             uint64_t timeUs) {
  FakeAdapter* adapter = AdapterAt(index);
  if (adapter == nullptr || length > 64 || (data == nullptr && length != 0)) return -1;
  static std::atomic<uint8_t> tag{0};
  const uint8_t next = static_cast<uint8_t>(tag.fetch_add(1) % 7 + 1);
  adapter->QueueIn(wire::Concat(wire::FramePackets({arbId | 0x80000000u, wire::Bytes(data, data + length), timeUs, 0, true}, next)));
  return 0;
}

// The adapter sends `count` frames (extended ids, with their lengths, data and
// hwTimestampUs), in order, packed into as few IN transfers of at most 1024
// bytes as they fit in; -1 for an unknown index or a frame above 64 bytes.
__attribute__((visibility("default"))) int tarvane_fake_adapter_inject_frames(
    int index, const qorv::tarvane::platform::can::canframe_t* frames, size_t count) {
  constexpr size_t kTransferBytes = 1024;
  FakeAdapter* adapter = AdapterAt(index);
  if (adapter == nullptr || (frames == nullptr && count != 0)) return -1;
  std::vector<wire::Bytes> packets;
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    if (frames[i].len > 64) return -1;
    const wire::AdapterFrame frame{frames[i].arbId | 0x80000000u,
                                   wire::Bytes(frames[i].data, frames[i].data + frames[i].len),
                                   frames[i].hwTimestampUs, 0, true};
    const wire::Bytes encoded = wire::Concat(wire::FramePackets(frame, static_cast<uint8_t>(i % 7 + 1)));
    if (bytes + encoded.size() > kTransferBytes && !packets.empty()) {
      adapter->QueueIn(wire::Concat(packets));
      packets.clear();
      bytes = 0;
    }
    bytes += encoded.size();
    packets.push_back(encoded);
  }
  if (!packets.empty()) adapter->QueueIn(wire::Concat(packets));
  return 0;
}

// Copies up to `capacity` of the frames the adapter received, oldest first
// (arbId as written, with bit 31; len, data; hwTimestampUs the host's stamp),
// and answers how many it received in all; -1 for an unknown index.
__attribute__((visibility("default"))) long tarvane_fake_adapter_received(int index,
                                                                          qorv::tarvane::platform::can::canframe_t* frames,
                                                                          size_t capacity) {
  FakeAdapter* adapter = AdapterAt(index);
  if (adapter == nullptr) return -1;
  const auto received = adapter->Frames();
  for (size_t i = 0; i < received.size() && i < capacity && frames != nullptr; ++i) {
    auto& out = frames[i];
    out = {};
    out.arbId = received[i].id;
    out.len = static_cast<uint8_t>(std::min<size_t>(received[i].data.size(), sizeof out.data));
    if (out.len > 0) std::memcpy(out.data, received[i].data.data(), out.len);  // an empty frame has no bytes
    out.hwTimestampUs = received[i].timeUs;
  }
  return static_cast<long>(received.size());
}

// How many vendor requests of this code the adapter received; -1 for an unknown index.
__attribute__((visibility("default"))) long tarvane_fake_adapter_requests(int index, uint8_t request) {
  FakeAdapter* adapter = AdapterAt(index);
  if (adapter == nullptr) return -1;
  long n = 0;
  for (const auto& transfer : adapter->ControlTransfers()) n += transfer.request == request;
  return n;
}

}  // extern "C"
