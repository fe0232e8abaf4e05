// A UsbIo whose adapters the test scripts. Each adapter has its descriptor
// strings and two interfaces; what the host writes to it is decoded with the
// independent decoder of the wire, its vendor requests are recorded, and it
// sends whatever transfers the test queues (built with the wire encoder).
// Completions run on the thread that handles events, as with real USB.
// The same adapters also stand behind the system's libusb, as devices that
// umockdev emulates (emulated_usb.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "transport/usb/usb_io.hpp"

namespace qorv::tarvane::testing {

struct FakeControlTransfer {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  nexivo_wire::Bytes data;
  int outstandingIn = 0;  // IN transfers outstanding when it came
};

class FakeUsbIo;
class FakeChannel;
class EmulatedUsb;
class EmulatedNode;

// One adapter. Read its record under the io's lock (the accessors take it).
class FakeAdapter {
 public:
  // The default adapter: interface 0 the CAN interface (bulk 0x81 and 0x01,
  // protocol 0), interface 1 the diagnostic interface (bulk 0x82 and 0x02,
  // protocol 0xFE).
  static platform::can::UsbDeviceInfo DefaultInfo(const std::string& path);

  // Switches.
  void HoldOutCompletions(bool hold);
  void FailNextSubmits(int count, platform::can::UsbStatus status = platform::can::UsbStatus::Failed);
  // While set, GET_STATUS requests get no answer (until their time-out, or
  // until the hold is lifted).
  void HoldStatus(bool hold);
  // Halts the IN endpoints of the first interface: every read ends Stalled
  // until the host clears the halt.
  void StallIn();
  void Unplug();
  void Replug();
  // While set, listing finds this adapter's strings unreadable (when its ids
  // are wanted), or cannot read its device descriptor at all.
  void FailStrings(bool fail);
  void FailDescriptor(bool fail);
  // One transfer the adapter sends on its first interface, in order; a failed
  // one when null.
  void QueueIn(std::optional<nexivo_wire::Bytes> transfer);
  // `count` reads on the first interface that fail with `status`.
  void FailReads(int count, platform::can::UsbStatus status = platform::can::UsbStatus::Failed);
  // From now on every synchronous write to interface `number` is answered with
  // `reply` on that interface's IN pipe; never answered when null (the start).
  void AnswerWrites(uint8_t number, std::optional<nexivo_wire::Bytes> reply);

  // What the host did.
  std::vector<nexivo_wire::HostFrame> Frames() const;
  size_t FrameCount() const;
  std::vector<std::string> DecodeErrors() const;
  std::vector<nexivo_wire::Bytes> Writes() const;
  std::vector<FakeControlTransfer> ControlTransfers() const;
  std::vector<nexivo_wire::Bytes> SyncWrites() const;
  std::vector<nexivo_wire::Bytes> SyncWritesOn(uint8_t number) const;
  // The most channels of interface `number` that were open at one time.
  int MaxOpenChannels(uint8_t number) const;
  std::vector<size_t> InSubmitSizes() const;
  // When each IN transfer was submitted (steady clock).
  std::vector<std::chrono::steady_clock::time_point> InSubmitTimes() const;
  // GET_STATUS requests received (answered or not) and when each came (steady
  // clock), halts cleared, GET_STATUS requests now waiting for an answer, and
  // the host's writes that came while one waited.
  int StatusRequests() const;
  std::vector<std::chrono::steady_clock::time_point> StatusRequestTimes() const;
  int ClearedHalts() const;
  int HeldStatusRequests() const;
  int WritesWhileStatusHeld() const;
  int OutstandingOut() const;
  int OutstandingIn() const;
  int MaxOutstandingOut() const;
  int MaxOutstandingIn() const;

 private:
  friend class FakeUsbIo;
  friend class FakeChannel;
  friend class EmulatedUsb;
  friend class EmulatedNode;
  explicit FakeAdapter(FakeUsbIo& io, platform::can::UsbDeviceInfo info) : io_(io), info_(std::move(info)) {}
  // The interface whose IN pipe carries what the adapter sends.
  uint8_t FirstInterfaceNumber() const { return info_.interfaces.empty() ? 0 : info_.interfaces.front().number; }
  // A copy of a member, taken under the io's lock.
  template <typename T>
  T Copy(const T& member) const;
  // Whether the adapter is still plugged in as it was at plug-in `generation`
  // (under the io's lock).
  bool PluggedAsLocked(int generation) const { return plugged_ && plugGeneration_ == generation; }

  FakeUsbIo& io_;
  platform::can::UsbDeviceInfo info_;
  bool plugged_ = true;
  int plugGeneration_ = 0;
  bool failStrings_ = false;
  bool failDescriptor_ = false;
  bool holdOut_ = false;
  bool holdStatus_ = false;
  bool stalled_ = false;
  std::vector<std::chrono::steady_clock::time_point> statusRequestTimes_;
  int heldStatusRequests_ = 0;
  int writesWhileStatusHeld_ = 0;
  int clearedHalts_ = 0;
  int failSubmits_ = 0;
  platform::can::UsbStatus failStatus_ = platform::can::UsbStatus::Failed;
  // By interface number; a failed read where the status is set.
  struct InTransfer {
    nexivo_wire::Bytes bytes;
    std::optional<platform::can::UsbStatus> failure;
  };
  std::map<uint8_t, std::deque<InTransfer>> inQueues_;
  std::map<uint8_t, std::optional<nexivo_wire::Bytes>> writeReplies_;
  std::vector<std::pair<uint8_t, nexivo_wire::Bytes>> syncWritesOn_;
  std::map<uint8_t, int> openChannels_;
  std::map<uint8_t, int> maxOpenChannels_;
  nexivo_wire::HostDecoder decoder_;
  std::vector<nexivo_wire::Bytes> writes_;
  std::vector<FakeControlTransfer> control_;
  std::vector<nexivo_wire::Bytes> syncWrites_;
  std::vector<size_t> inSubmitSizes_;
  std::vector<std::chrono::steady_clock::time_point> inSubmitTimes_;
  int outstandingOut_ = 0;
  int outstandingIn_ = 0;
  int maxOut_ = 0;
  int maxIn_ = 0;
};

class FakeUsbIo final : public platform::can::UsbIo {
 public:
  FakeUsbIo() = default;
  ~FakeUsbIo() override;

  FakeAdapter& AddAdapter(platform::can::UsbDeviceInfo info);

  // While set, listing cannot obtain the list of devices.
  void FailDeviceList(bool fail);

  platform::can::UsbListStatus Enumerate(const platform::can::UsbDeviceFilter& wanted,
                                         std::vector<platform::can::UsbDeviceInfo>& out) override;
  std::unique_ptr<platform::can::UsbChannel> Open(const std::string& path, uint8_t interfaceNumber) override;
  // Channels opened so far (also closed ones).
  int Opens() const;
  // Runs the completions that are due on the calling thread, waiting up to
  // `timeoutMs` for one (what UsbChannel::HandleEvents does).
  void RunCompletions(int timeoutMs);
  // The first plugged adapter at that path, or null.
  FakeAdapter* AdapterAt(const std::string& path);

 private:
  friend class FakeAdapter;
  friend class FakeChannel;
  friend class EmulatedNode;

  struct Transfer {
    FakeChannel* channel;
    FakeAdapter* adapter;
    uint8_t endpoint;
    bool in;
    std::span<uint8_t> inBytes;
    platform::can::UsbCompletion done;
    std::optional<platform::can::UsbStatus> result;  // set when due
    size_t transferred = 0;
    bool running = false;  // its completion is being run
    std::optional<std::chrono::steady_clock::time_point> deadline;  // OUT transfers with a time-out
  };

  // Settles what is due: IN transfers that have data, OUT ones not held or
  // past their time-out, those of an unplugged adapter. Under the lock.
  void SettleLocked();
  bool AnyDueLocked() const;
  // Runs the completions that are due on the calling thread.
  void RunDue(std::unique_lock<std::mutex>& lock, FakeChannel* only, std::optional<uint8_t> endpoint);
  // Ends the transfer whose completion has this context as Cancelled, unless
  // it has ended, and returns once its completion has run.
  void CancelTransfer(const void* context);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;  // +1 whenever completions ran
  bool interrupted_ = false;
  bool failDeviceList_ = false;
  std::list<std::unique_ptr<FakeAdapter>> adapters_;
  std::list<Transfer> outstanding_;
  int opens_ = 0;
};

}  // namespace qorv::tarvane::testing
