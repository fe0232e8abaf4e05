// A listener on the simulated network for as long as the object lives: every
// frame that crosses the network, as the simulation build hands it on, and a
// way to put frames on it. The build's register and deregister functions are
// either linked in or looked up in a loaded simulation build.
//
//   SimNetworkListener listener(&platform::SimRegisterNetworkListener, &platform::SimDeregisterNetworkListener);
//   SimNetworkListener wire(lib);  // a LoadedLibrary of the simulation build
//   ASSERT_TRUE(wire.Registered()) << dlerror();
//   const auto frames = wire.ReadUntil([](const auto& frames) { return frames.size() >= 4; }, 10000);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tarvane/sim_types.hpp"
#include "tests/support/loaded_library.hpp"

namespace qorv::tarvane::testing {

class SimNetworkListener {
 public:
  using Register = platform::NetworkListener();
  using Deregister = void(platform::NetworkListener&&);

  SimNetworkListener(Register* registerListener, Deregister* deregisterListener) : deregister_(deregisterListener) {
    if (registerListener != nullptr && deregister_ != nullptr) record_ = registerListener();
  }
  // Through the exports of a loaded simulation build (not registered when it
  // has none).
  explicit SimNetworkListener(const LoadedLibrary& lib)
      : SimNetworkListener(lib.Get<Register>("_ZN4qorv7tarvane8platform26SimRegisterNetworkListenerEv"),
                           lib.Get<Deregister>(
                               "_ZN4qorv7tarvane8platform28SimDeregisterNetworkListenerEONS1_15NetworkListenerE")) {}
  ~SimNetworkListener() {
    if (Registered()) deregister_(std::move(record_));
  }
  SimNetworkListener(const SimNetworkListener&) = delete;
  SimNetworkListener& operator=(const SimNetworkListener&) = delete;

  bool Registered() const { return record_.receive != nullptr; }

  // The frames queued for the listener, waiting at most `waitMs` for one when
  // none is; at most `capacity` of them.
  std::vector<platform::can::canframe_t> Receive(int waitMs, int capacity = 64) const {
    std::vector<platform::can::canframe_t> frames(static_cast<size_t>(capacity));
    frames.resize(ReceiveInto(frames.data(), capacity, waitMs));
    return frames;
  }
  // The same into the caller's `capacity` frames at `out`: how many it read.
  unsigned int ReceiveInto(platform::can::canframe_t* out, int capacity, int waitMs) const {
    unsigned int count = 0;
    if (record_.receive(record_.id, out, capacity, &count, waitMs) != 0) count = 0;
    return count;
  }

  // Reads frames until `done(all read so far)` says so or `timeoutMs` passed:
  // all it read.
  template <class Done>
  std::vector<platform::can::canframe_t> ReadUntil(Done&& done, int timeoutMs) const {
    std::vector<platform::can::canframe_t> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(frames) && std::chrono::steady_clock::now() < deadline) {
      const std::vector<platform::can::canframe_t> batch = Receive(50);
      frames.insert(frames.end(), batch.begin(), batch.end());
    }
    return frames;
  }

  // Puts a frame on the network: whether the network took it.
  bool Send(uint32_t id, const uint8_t* data, size_t length) const {
    return Registered() && record_.send(static_cast<int>(id), static_cast<int>(length), data, 0) == 0;
  }

 private:
  Deregister* deregister_;
  platform::NetworkListener record_{};
};

}  // namespace qorv::tarvane::testing
