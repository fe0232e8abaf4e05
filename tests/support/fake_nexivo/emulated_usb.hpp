// The scripted adapters (fake_nexivo.hpp) as USB devices of the machine, which
// umockdev emulates to the system's libusb-1.0: each plugged device has its
// sysfs entry (descriptors, ids, release number, strings, bus and device
// numbers, an entry per interface with a string) and a usbfs node whose ioctl
// handler plays the device's side of what libusb asks: claims, URBs (bulk
// transfers, GET_STATUS, vendor requests), reaping, cancels and cleared halts,
// all answered by the device's FakeAdapter. What the host writes is decoded by
// the adapter's wire decoder, what it reads comes from the adapter's queue, and
// the adapter's switches (held writes, refused submits, failed or stalled
// reads, held GET_STATUS, unplug) act on the real libusb's transfers.
//
// The process must run under umockdev's preload (umockdev-wrapper), and the
// code under test must start libusb after the EmulatedUsb is made: load the
// library then.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/fake_nexivo/fake_nexivo.hpp"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace qorv::tarvane::testing {

class EmulatedNode;

class EmulatedUsb {
 public:
  // `threadHook`, when given, runs once on each thread the emulation runs its
  // code on, before that code (a benchmark leaves those threads' allocations
  // out with it).
  explicit EmulatedUsb(std::function<void()> threadHook = {});
  ~EmulatedUsb();
  EmulatedUsb(const EmulatedUsb&) = delete;
  EmulatedUsb& operator=(const EmulatedUsb&) = delete;

  // Whether the process runs under umockdev's preload.
  static bool Available();

  // The devices' model; use Plug to add a device.
  FakeUsbIo& Io() { return io_; }

  // Plugs in a device at `info.path` ("<bus>-<ports>"): its sysfs entry and
  // node, then the "add" uevent.
  FakeAdapter& Plug(platform::can::UsbDeviceInfo info);
  // The "remove" uevent and the entry gone; the transfers of open handles end
  // as on a vanished device, and they answer nothing more.
  void Unplug(FakeAdapter& adapter);
  // Plugged in again at its path, with a new device number.
  void Replug(FakeAdapter& adapter);

  // How often the device's nodes were opened, and how many descriptors the
  // process holds open on them now.
  int Opens(const FakeAdapter& adapter) const;
  int OpenHandles(const FakeAdapter& adapter) const;

  // Notes, from now on, which files of the plugged device's sysfs entry (its
  // attributes; not those of its interfaces' entries) the process opens.
  void WatchAttributeReads(const FakeAdapter& adapter);
  // The names of those opened since its watch began.
  std::set<std::string> AttributesRead(const FakeAdapter& adapter);

 private:
  void AddEntry(FakeAdapter& adapter, const platform::can::UsbDeviceInfo& info);
  void RemoveEntry(FakeAdapter& adapter);
  void Pump();

  const std::function<void()> threadHook_;
  FakeUsbIo io_;
  UMockdevTestbed* testbed_ = nullptr;
  mutable std::mutex mutex_;  // the nodes
  // Every node made, by device; the nodes of earlier plug-ins stay to answer
  // the handles still open on them.
  std::multimap<const FakeAdapter*, std::unique_ptr<EmulatedNode>> nodes_;
  std::map<const FakeAdapter*, std::string> syspaths_;  // plugged devices
  int inotify_ = -1;                                      // the attribute watches
  std::map<int, const FakeAdapter*> watches_;
  std::map<const FakeAdapter*, std::set<std::string>> attributesRead_;
  int nextDeviceNumber_ = 2;
  std::atomic<bool> running_{true};
  std::thread pump_;
};

}  // namespace qorv::tarvane::testing
