// The hardware library as a robot program loads it, over its own libusb-1.0
// backend and the system's libusb, with the scripted adapters as USB devices
// that umockdev emulates (emulated_usb.hpp): what the library finds in sysfs,
// what it opens, the bytes of its bulk writes, its control requests, halts it
// clears, and how it takes failed reads, refused writes and unplugging.
// The program runs under umockdev-wrapper; each test makes its devices before
// it loads the library, which starts libusb as it loads.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tarvane/signals.h"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/fake_nexivo/emulated_usb.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"

// The libraries that umockdev's preload and its testbed bring keep blocks they
// allocate as they load until the process ends.
extern "C" [[gnu::visibility("default"), gnu::used]] const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libumockdev-preload.so\nleak:_dl_map_object_deps\n";
}

namespace {

namespace wire = qorv::tarvane::testing::nexivo_wire;
using qorv::tarvane::platform::can::UsbDeviceInfo;
using qorv::tarvane::platform::can::UsbStatus;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::ChildResult;
using qorv::tarvane::testing::EmulatedUsb;
using qorv::tarvane::testing::FakeAdapter;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using Clock = std::chrono::steady_clock;

constexpr char kSerial[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kOtherSerial[] = "FEDCBA9876543210FEDCBA9876543210";
constexpr uint32_t kSent = 1u << 31;  // set on every id the host sends
// Status frame 69 of Drakmor number 3: DutyCycle (signed 12 bits at bit 32,
// 1/1024) and TorqueCurrent (signed 16 bits at bit 48, 0.01 A).
constexpr uint32_t kDrakmor3 = 0x83;
constexpr uint32_t kFrame69 = 0x02044543;
constexpr uint32_t kDutyCycle = 2032;
constexpr uint32_t kTorqueCurrent = 2034;

// An adapter as the maker ships it: product string, serial string of the
// adapter's shape, two vendor-specific interfaces.
UsbDeviceInfo Adapter(const std::string& path, const std::string& serial, const std::string& product,
                      uint16_t vendorId = 0x5eed, uint16_t productId = 0x0c0a) {
  UsbDeviceInfo info = FakeAdapter::DefaultInfo(path);
  info.vendorId = vendorId;
  info.productId = productId;
  info.product = product;
  info.serialNumber = "A-" + std::string(serial) + "-0";
  return info;
}

uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// A count read back, for failure messages.
std::string Shown(const std::optional<uint32_t>& count) { return count ? std::to_string(*count) : "(unreadable)"; }

// The library's bus calls, as a program finds them.
class HardwareLibrary {
 public:
  HardwareLibrary() : lib_(TARVANE_HW_LIB) {
    list_ = lib_.Get<std::vector<std::string>()>("_ZN4qorv7tarvane8platform3can13GetCANbusListB5cxx11Ev");
    send_ = lib_.Get<int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool)>(
        "_ZN4qorv7tarvane8platform3can16CANbus_SendFrameEjPKhhPKcb");
    periodic_ = lib_.Get<void(uint32_t, const uint8_t*, uint8_t, int32_t, int32_t*, const char*, bool)>(
        "_ZN4qorv7tarvane8platform3can27CANComm_SendPeriodicMessageEjPKhhiPiPKcb");
    status_ = lib_.Get<int32_t(float*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, const char*, bool)>(
        "c_qorv_tarvane6_platform_canbus_get_status");
    receive_ = lib_.Get<int32_t(uint32_t, uint8_t*, uint8_t*, const char*, bool)>(
        "c_qorv_tarvane6_platform_canbus_receivemessage");
    signal_ = lib_.Get<int(int, const SignalRequest*, SignalResult*, const char*, bool, double)>(
        "c_qorv_tarvane6_get_signal");
  }

  bool Ready() const { return lib_.Loaded() && list_ && send_ && periodic_ && status_ && receive_ && signal_; }
  bool Close() { return lib_.Close(); }

  std::vector<std::string> Buses() const { return list_(); }
  bool Lists(const std::string& bus) const {
    const std::vector<std::string> buses = list_();
    return std::find(buses.begin(), buses.end(), bus) != buses.end();
  }
  int32_t Send(uint32_t id, const std::vector<uint8_t>& data, const char* bus = "", bool messages = true) const {
    return send_(id, data.data(), static_cast<uint8_t>(data.size()), bus, messages);
  }
  int32_t SendPeriodic(uint32_t id, const std::vector<uint8_t>& data, int periodMs, const char* bus = "") const {
    int32_t status = -1;
    periodic_(id, data.data(), static_cast<uint8_t>(data.size()), periodMs, &status, bus, true);
    return status;
  }
  // The transmit-full count, or nothing when the status read fails.
  std::optional<uint32_t> TxFull(const char* bus) const {
    float utilisation = 0;
    uint32_t busOff = 0, txFull = 0, rec = 0, tec = 0;
    if (status_(&utilisation, &busOff, &txFull, &rec, &tec, bus, false) != 0) return std::nullopt;
    return txFull;
  }
  bool Receives(uint32_t id, const std::vector<uint8_t>& data, const char* bus = "") const {
    uint8_t got[64] = {};
    uint8_t length = sizeof got;
    return receive_(id, got, &length, bus, false) == 0 && std::vector<uint8_t>(got, got + length) == data;
  }
  // Waits for the frame of the signals and reads them.
  int Signals(const std::vector<SignalRequest>& requests, std::vector<SignalResult>& results) const {
    results.assign(requests.size(), SignalResult{});
    return signal_(static_cast<int>(requests.size()), requests.data(), results.data(), "", true, 10.0);
  }

 private:
  LoadedLibrary lib_;
  std::vector<std::string> (*list_)() = nullptr;
  int32_t (*send_)(uint32_t, const uint8_t*, uint8_t, const char*, bool) = nullptr;
  void (*periodic_)(uint32_t, const uint8_t*, uint8_t, int32_t, int32_t*, const char*, bool) = nullptr;
  int32_t (*status_)(float*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, const char*, bool) = nullptr;
  int32_t (*receive_)(uint32_t, uint8_t*, uint8_t*, const char*, bool) = nullptr;
  int (*signal_)(int, const SignalRequest*, SignalResult*, const char*, bool, double) = nullptr;
};

// How many frames of that id (as sent, bit 31 set) the adapter has received.
size_t FramesWithId(const FakeAdapter& adapter, uint32_t id) {
  const auto frames = adapter.Frames();
  return static_cast<size_t>(
      std::count_if(frames.begin(), frames.end(), [&](const wire::HostFrame& f) { return f.id == (id | kSent); }));
}

// The adapter settings a test loads the library with.
struct Settings {
  const char* ids = nullptr;  // TARVANE_NEXIVO_USB_IDS, unset when null
  const char* canInterface = nullptr;
  const char* diagnosticInterface = nullptr;
};

class EmulatedAdapters : public ::testing::Test {
 protected:
  // The environment is set before the emulation starts its threads: they
  // read it, and setenv beside a getenv of another thread is not safe.
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsb::Available()) << "run the test program under umockdev-wrapper";
    const Settings settings = Environment();
    Set("TARVANE_NEXIVO_USB_IDS", settings.ids);
    Set("TARVANE_NEXIVO_CAN_INTERFACE", settings.canInterface);
    Set("TARVANE_NEXIVO_DIAGNOSTIC_INTERFACE", settings.diagnosticInterface);
    usb_.emplace();
  }

  virtual Settings Environment() const { return {}; }

  // Waits until the adapter's bus is connected: a frame sent on it arrives.
  static bool Connected(const HardwareLibrary& lib, FakeAdapter& adapter, const char* bus, uint32_t id) {
    const size_t before = FramesWithId(adapter, id);
    return PollUntil([&] { return lib.Send(id, {1}, bus, false) == 0 && FramesWithId(adapter, id) > before; });
  }

  std::optional<EmulatedUsb> usb_;

 private:
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
};

// A device that is not an adapter, and the files of its sysfs entry listing
// may open as it passes over it: listing stops at the first fact that rules
// it out.
struct OtherDevice {
  UsbDeviceInfo info;
  std::set<std::string> readsAtMost;
};

struct RecognitionCase {
  const char* label;
  const char* ids;  // TARVANE_NEXIVO_USB_IDS, unset when null
  const char* product;
  std::vector<OtherDevice> others;
  // TARVANE_NEXIVO_CAN_INTERFACE and TARVANE_NEXIVO_DIAGNOSTIC_INTERFACE,
  // unset when null; set, the adapters' CAN interface is number 1 and their
  // diagnostic interface number 0.
  const char* canInterface = nullptr;
  const char* diagnosticInterface = nullptr;
};

void PrintTo(const RecognitionCase& param, std::ostream* out) { *out << param.label; }

class Recognition : public EmulatedAdapters, public ::testing::WithParamInterface<RecognitionCase> {
 protected:
  Settings Environment() const override {
    return {GetParam().ids, GetParam().canInterface, GetParam().diagnosticInterface};
  }
};

// A device plugged in is listed within three engine passes, a frame sent on
// "" reaches it as the packet's bytes, a status frame it sends reads back as
// signals, and devices that are not adapters are never opened nor listed, and
// read only as far as needed to rule them out.
TEST_P(Recognition, AnAdapterPluggedInIsListedReachedAndReadWhileOtherDevicesStayClosed) {
  const RecognitionCase& param = GetParam();
  const auto adapterAt = [&](const char* path, const char* serial) {
    UsbDeviceInfo info = Adapter(path, serial, param.product);
    if (param.canInterface) std::swap(info.interfaces[0].number, info.interfaces[1].number);
    return info;
  };
  // An adapter there from the start answers GET_STATUS once per engine pass:
  // the passes' clock.
  FakeAdapter& clock = usb_->Plug(adapterAt("1-1", kOtherSerial));
  std::vector<FakeAdapter*> others;
  for (const OtherDevice& device : param.others) others.push_back(&usb_->Plug(device.info));
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  ASSERT_TRUE(PollUntil([&] { return lib.Lists(kOtherSerial) && clock.StatusRequests() > 0; }));
  for (FakeAdapter* other : others) usb_->WatchAttributeReads(*other);
  const int watched = clock.StatusRequests();

  const Clock::time_point plugged = Clock::now();
  FakeAdapter& adapter = usb_->Plug(adapterAt("1-2", kSerial));
  ASSERT_TRUE(PollUntil([&] { return lib.Lists(kSerial); }));
  std::vector<std::string> buses = lib.Buses();
  std::sort(buses.begin(), buses.end());
  EXPECT_EQ(buses, (std::vector<std::string>{kSerial, kOtherSerial}));
  ASSERT_TRUE(PollUntil([&] { return adapter.StatusRequests() > 0; }));
  // Its bus is made in the pass that finds it, before that pass checks the
  // connections; the passes are counted by the clock's requests since the plug.
  const Clock::time_point firstCheck = adapter.StatusRequestTimes().front();
  const auto clockTimes = clock.StatusRequestTimes();
  const auto passes =
      std::count_if(clockTimes.begin(), clockTimes.end(), [&](auto t) { return t > plugged && t <= firstCheck; });
  EXPECT_LE(passes, 3);

  // "" is "*": the first adapter by serial number, this one.
  const std::vector<uint8_t> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const uint64_t before = MonotonicUs();
  ASSERT_TRUE(PollUntil([&] { return lib.Send(0x1234567, data) == 0; }));
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x1234567) > 0; }));
  const uint64_t after = MonotonicUs();
  std::vector<uint8_t> packet;
  for (const wire::Bytes& write : adapter.Writes())
    if (write.size() >= 8 && write[4] == 0x67 && write[5] == 0x45 && write[6] == 0x23 && write[7] == 0x81)
      packet = write;
  ASSERT_EQ(packet.size(), 23u);
  const uint32_t header = packet[0] | packet[1] << 8 | packet[2] << 16 | static_cast<uint32_t>(packet[3]) << 24;
  EXPECT_EQ(header & 0xF, 9u);                    // one packet
  EXPECT_NE((header >> 7) & 7, 0u);               // a tag of 1 to 7
  EXPECT_EQ(header & 0x3C00, 0u);                 // no status from the host
  EXPECT_EQ(header & 0xC000, 0xC000u);            // FD and second format
  EXPECT_EQ((header >> 16) & 0x3F, data.size());  // its length
  EXPECT_EQ(header >> 22, 0u);
  uint64_t timeUs = 0;
  for (int i = 5; i >= 0; --i) timeUs = timeUs << 8 | packet[8 + i];
  EXPECT_GE(timeUs, before & 0xFFFFFFFFFFFFu);
  EXPECT_LE(timeUs, after & 0xFFFFFFFFFFFFu);
  EXPECT_EQ(packet[14], 0);  // no utilisation from the host
  EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 15, packet.end()), data);
  EXPECT_TRUE(adapter.DecodeErrors().empty());

  std::vector<uint8_t> status(64, 0);
  status[5] = 0x02;  // DutyCycle 0.5
  status[6] = 150;   // TorqueCurrent 1.5 A
  adapter.QueueIn(wire::Concat(wire::FramePackets({kFrame69, status, MonotonicUs(), 0, true}, 1)));
  std::vector<SignalResult> results;
  // Read as soon as it is there (a late read may add a warning, never an error).
  EXPECT_GE(lib.Signals({{kDrakmor3, kDutyCycle}, {kDrakmor3, kTorqueCurrent}}, results), 0);
  EXPECT_GE(results[0].statusCode, 0);
  EXPECT_DOUBLE_EQ(results[0].value, 0.5);
  EXPECT_GE(results[1].statusCode, 0);
  EXPECT_DOUBLE_EQ(results[1].value, 1.5);

  // Listing has passed over the other devices a few times since their watch began.
  ASSERT_TRUE(PollUntil([&] { return clock.StatusRequests() >= watched + 3; }));
  for (size_t i = 0; i < others.size(); ++i) {
    const OtherDevice& device = param.others[i];
    SCOPED_TRACE(device.info.path + " \"" + device.info.product + "\" \"" + device.info.serialNumber + "\"");
    EXPECT_EQ(usb_->Opens(*others[i]), 0);
    const std::string serial = device.info.serialNumber;
    if (serial.size() >= 34) {
      EXPECT_FALSE(lib.Lists(serial.substr(2, 32)));
    }
    const std::set<std::string> read = usb_->AttributesRead(*others[i]);
    EXPECT_TRUE(std::includes(device.readsAtMost.begin(), device.readsAtMost.end(), read.begin(), read.end()))
        << ::testing::PrintToString(read);
    // Without ids every device's product string is read: the watch sees it.
    if (!param.ids) {
      EXPECT_EQ(read.count("product"), 1u) << ::testing::PrintToString(read);
    }
  }
}

// Not adapters: a device of the adapter's shape with one thing changed.
OtherDevice NotAnAdapter(const std::string& path, const std::string& product, uint16_t vendorId, uint16_t productId,
                         std::set<std::string> readsAtMost) {
  OtherDevice device{Adapter(path, std::string(32, 'D'), product, vendorId, productId), std::move(readsAtMost)};
  device.info.manufacturer = "Bench";
  return device;
}

OtherDevice WithSerial(OtherDevice device, const std::string& serial) {
  device.info.serialNumber = serial;
  return device;
}

OtherDevice WithInterfaceClasses(OtherDevice device, uint8_t first, uint8_t second) {
  device.info.interfaces[0].interfaceClass = first;
  device.info.interfaces[1].interfaceClass = second;
  return device;
}

OtherDevice WithoutInterfaces(OtherDevice device) {
  device.info.interfaces.clear();
  return device;
}

// Listing reads the product string first, then the serial-number string, then
// the configuration (libusb reads bConfigurationValue for it); the
// manufacturer's and the interfaces' strings only of adapters.
const std::set<std::string> kProductOnly = {"product"};
const std::set<std::string> kStrings = {"product", "serial"};
const std::set<std::string> kStringsAndConfiguration = {"product", "serial", "bConfigurationValue"};

INSTANTIATE_TEST_SUITE_P(
    , Recognition,
    ::testing::Values(
        // Without ids the product string's prefix and the serial's shape tell.
        RecognitionCase{
            "ByStrings",
            nullptr,
            "Nexivo CANbus robot",
            {NotAnAdapter("1-3", "Bench Probe robot", 0x5eed, 0x0c0a, kProductOnly),
             WithSerial(NotAnAdapter("1-4", "Nexivo CANbus robot", 0x5eed, 0x0c0a, kStrings), ""),
             WithSerial(NotAnAdapter("1-5", "Nexivo CANbus robot", 0x5eed, 0x0c0a, kStrings),
                        "A_" + std::string(32, 'E') + "-0"),
             WithSerial(NotAnAdapter("1-6", "Nexivo Application robot", 0x5eed, 0x0c0a, kStrings), "A-0123-0"),
             WithInterfaceClasses(
                 NotAnAdapter("1-7", "Nexivo CANbus robot", 0x5eed, 0x0c0a, kStringsAndConfiguration), 0x03, 0x08),
             WithoutInterfaces(NotAnAdapter("1-8", "Nexivo Bootloader robot", 0x5eed, 0x0c0a,
                                            kStringsAndConfiguration))}},
        // With ids the ids tell, whatever the strings; nothing else of a
        // device of other ids is read.
        RecognitionCase{"ByIds",
                        "5eed:0c0a",
                        "robot",
                        {NotAnAdapter("1-3", "Nexivo CANbus robot", 0x5eed, 0x0c0b, {})}},
        // Interface numbers set choose the interfaces: the CAN interface the
        // higher one here, which the rule without numbers would not take.
        RecognitionCase{"ByIdsAndInterfaceNumbers",
                        "5eed:0c0a",
                        "robot",
                        {NotAnAdapter("1-3", "Nexivo CANbus robot", 0x5eed, 0x0c0b, {})},
                        "1",
                        "0"}),
    [](const auto& info) { return std::string(info.param.label); });

// The connection messages as the program's bus "" gives them: without an
// adapter "Failed to Connect: *"; the first plug-in folds the bus into the
// adapter's, silently; unplugging prints "Disconnected", plugging in again
// "Connected" and "Network Up" as the program used the bus meanwhile;
// unloading the library prints "Disconnected" for the connected bus.
// Periodic frames set meanwhile go out again; at the end no device is open.
TEST(EmulatedAdapterMessages, UnpluggedAndPluggedInAgainTheBusReportsAndResumes) {
  const ChildResult child = RunTestInChild("EmulatedAdapters.DISABLED_UnplugAndPlugInAgain");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  const std::string connected = std::string("[tarvane] CANbus Connected: robot (WinUSB, ") + kSerial + ")";
  const std::string disconnected = std::string("[tarvane] CANbus Disconnected: robot (WinUSB, ") + kSerial + ")";
  const std::string up = std::string("[tarvane] CANbus Network Up: robot (WinUSB, ") + kSerial + ")";
  std::vector<std::string> events;
  for (size_t start = 0, end; (end = child.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = child.out.substr(start, end - start);
    // "Failed to Connect" comes every 3 s while "" has no adapter.
    if (line.rfind("[tarvane] CANbus ", 0) == 0 && line.find("Failed to Connect") == std::string::npos)
      events.push_back(line);
  }
  EXPECT_EQ(events, (std::vector<std::string>{disconnected, connected, up, disconnected})) << child.out;
  EXPECT_EQ(child.out.find("[tarvane] CANbus Failed to Connect: *"), child.out.find("[tarvane] CANbus "));
}

TEST_F(EmulatedAdapters, DISABLED_UnplugAndPlugInAgain) {
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  EXPECT_EQ(lib.Send(0x100, data), -1);  // no adapter yet

  FakeAdapter& adapter = usb_->Plug(Adapter("1-2", kSerial, "Nexivo CANbus robot"));
  ASSERT_TRUE(PollUntil([&] { return lib.Send(0x101, data) == 0; }));
  EXPECT_EQ(lib.SendPeriodic(0x200, data, 10), 0);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x200) >= 3; }));

  usb_->Unplug(adapter);
  ASSERT_TRUE(PollUntil([&] { return lib.Send(0x102, data) == -1; }));
  // A new bus for "", which takes the periodic frame until the adapter is back.
  lib.SendPeriodic(0x200, data, 10);
  const size_t beforeReplug = FramesWithId(adapter, 0x200);
  const int afterReplug = adapter.StatusRequests();
  usb_->Replug(adapter);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x200) >= beforeReplug + 3; }));
  ASSERT_TRUE(PollUntil([&] { return lib.Send(0x103, data) == 0; }));
  // The pass after the one that reconnects it reports it.
  ASSERT_TRUE(PollUntil([&] { return adapter.StatusRequests() >= afterReplug + 2; }));

  ASSERT_TRUE(lib.Close());
  EXPECT_TRUE(PollUntil([&] { return usb_->OpenHandles(adapter) == 0; })) << usb_->OpenHandles(adapter);
}

// Writes the device refuses at submit are counted as transmit-full, one each.
TEST_F(EmulatedAdapters, WritesRefusedAtSubmitCountAsTransmitFull) {
  FakeAdapter& adapter = usb_->Plug(Adapter("1-2", kSerial, "Nexivo CANbus robot"));
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  ASSERT_TRUE(Connected(lib, adapter, kSerial, 0x300));
  const std::optional<uint32_t> start = lib.TxFull(kSerial);
  ASSERT_TRUE(start);

  adapter.FailNextSubmits(3);
  for (uint32_t id = 0x301; id <= 0x303; ++id) lib.Send(id, {1, 2}, kSerial);
  EXPECT_TRUE(PollUntil([&] { return lib.TxFull(kSerial) == *start + 3; }))
      << "from " << *start << " to " << Shown(lib.TxFull(kSerial));
  // Later writes go out, and the count stays.
  ASSERT_EQ(lib.Send(0x304, {1, 2}, kSerial), 0);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x304) > 0; }));
  EXPECT_EQ(lib.TxFull(kSerial), *start + 3);
}

// A GET_STATUS the device leaves unanswered holds no send back: frames go
// out while it waits.
TEST_F(EmulatedAdapters, SendsGoOutWhileTheConnectionCheckWaits) {
  FakeAdapter& adapter = usb_->Plug(Adapter("1-2", kSerial, "Nexivo CANbus robot"));
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  ASSERT_TRUE(Connected(lib, adapter, kSerial, 0x400));
  // The check gives up after its time-out: on a busy machine a round may end
  // before the frame is out, and then another round is tried.
  bool overlapped = false;
  for (uint32_t id = 0x401; id < 0x420 && !overlapped; ++id) {
    ASSERT_TRUE(Connected(lib, adapter, kSerial, 0x400));
    adapter.HoldStatus(true);
    ASSERT_TRUE(PollUntil([&] { return adapter.HeldStatusRequests() > 0; }));
    const int before = adapter.WritesWhileStatusHeld();
    ASSERT_EQ(lib.Send(id, {1, 2, 3}, kSerial, false), 0);
    ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, id) > 0; }));
    overlapped = adapter.WritesWhileStatusHeld() > before && adapter.HeldStatusRequests() > 0;
    adapter.HoldStatus(false);
  }
  EXPECT_TRUE(overlapped);
}

// A halted IN endpoint gets its halt cleared and frames flow again.
TEST_F(EmulatedAdapters, AStalledReadClearsTheHaltAndReadsOn) {
  FakeAdapter& adapter = usb_->Plug(Adapter("1-2", kSerial, "Nexivo CANbus robot"));
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  ASSERT_TRUE(Connected(lib, adapter, kSerial, 0x500));

  adapter.StallIn();  // the read that waits ends stalled
  ASSERT_TRUE(PollUntil([&] { return adapter.ClearedHalts() > 0; }));
  const std::vector<uint8_t> data = {9, 8, 7};
  adapter.QueueIn(wire::Concat(wire::FramePackets({0x501, data, MonotonicUs(), 0, true}, 2)));
  EXPECT_TRUE(PollUntil([&] { return lib.Receives(0x501, data, kSerial); }));
}

struct OneBadReadCase {
  const char* label;
  void (*cue)(FakeAdapter& adapter);  // makes the read that waits end badly, once
  int clearedHalts;                   // halts the host clears for it
};

void PrintTo(const OneBadReadCase& param, std::ostream* out) { *out << param.label; }

class OneBadRead : public EmulatedAdapters, public ::testing::WithParamInterface<OneBadReadCase> {
 protected:
  // What the process prints goes to `out_` while it lives, the test's own
  // failure reports too: they are shown on standard error when it fails.
  void TearDown() override {
    if (!out_) return;
    const std::string text = out_->Text();
    out_.reset();
    if (HasFailure()) std::fprintf(stderr, "%s", text.c_str());
  }

  std::optional<CapturedOutput> out_;
};

// One read that ends stalled or failed, then no traffic at all for about 30
// engine passes (counted by the device's GET_STATUS requests): the read issued
// again waits, the bus is neither reopened nor reported disconnected, and a
// frame the device sends after that arrives.
TEST_P(OneBadRead, ThenNoTrafficTheBusStaysConnected) {
  FakeAdapter& adapter = usb_->Plug(Adapter("1-2", kSerial, "Nexivo CANbus robot"));
  out_.emplace(STDOUT_FILENO);
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  ASSERT_TRUE(Connected(lib, adapter, kSerial, 0x700));
  ASSERT_EQ(lib.Send(0x701, {1}, kSerial, true), 0);  // the bus prints its connection messages
  const int opens = usb_->Opens(adapter);
  const size_t submits = adapter.InSubmitTimes().size();
  const int halts = adapter.ClearedHalts();

  GetParam().cue(adapter);
  ASSERT_TRUE(PollUntil([&] { return adapter.InSubmitTimes().size() == submits + 1 && adapter.OutstandingIn() == 1; }));
  const int passes = adapter.StatusRequests();
  ASSERT_TRUE(PollUntil([&] { return adapter.StatusRequests() >= passes + 30; }, 120000));

  EXPECT_EQ(adapter.InSubmitTimes().size(), submits + 1);  // no read ended since
  EXPECT_EQ(usb_->Opens(adapter), opens);
  EXPECT_EQ(out_->Text().find("[tarvane] CANbus Disconnected"), std::string::npos);
  EXPECT_EQ(adapter.ClearedHalts(), halts + GetParam().clearedHalts);
  const std::vector<uint8_t> data = {6, 7};
  adapter.QueueIn(wire::Concat(wire::FramePackets({0x702, data, MonotonicUs(), 0, true}, 4)));
  EXPECT_TRUE(PollUntil([&] { return lib.Receives(0x702, data, kSerial); }));
}

INSTANTIATE_TEST_SUITE_P(, OneBadRead,
                         ::testing::Values(OneBadReadCase{"Stalled", [](FakeAdapter& a) { a.StallIn(); }, 1},
                                           OneBadReadCase{"Failed", [](FakeAdapter& a) { a.FailReads(1); }, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A write the device leaves untaken ends after 1 s by libusb's own time-out
// and counts as transmit-full; writes go out again once the device takes them.
TEST_F(EmulatedAdapters, AWriteTheDeviceDoesNotTakeTimesOutAsTransmitFull) {
  FakeAdapter& adapter = usb_->Plug(Adapter("1-2", kSerial, "Nexivo CANbus robot"));
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  ASSERT_TRUE(Connected(lib, adapter, kSerial, 0x800));
  // Frames go out in order: once this one is taken, so are those the
  // connection check sent before it, and nothing is on its way.
  ASSERT_EQ(lib.Send(0x8FF, {1}, kSerial), 0);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x8FF) > 0 && adapter.OutstandingOut() == 0; }));
  const std::optional<uint32_t> start = lib.TxFull(kSerial);
  ASSERT_TRUE(start);

  adapter.HoldOutCompletions(true);
  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(lib.Send(0x801, {1, 2}, kSerial), 0);
  ASSERT_TRUE(PollUntil([&] { return lib.TxFull(kSerial) == *start + 1; }))
      << "from " << *start << " to " << Shown(lib.TxFull(kSerial));
  EXPECT_GE(Clock::now() - sent, std::chrono::seconds(1));
  EXPECT_EQ(FramesWithId(adapter, 0x801), 1u);  // it reached the device, which never took it
  EXPECT_EQ(adapter.OutstandingOut(), 0);       // cancelled at the device

  adapter.HoldOutCompletions(false);
  ASSERT_EQ(lib.Send(0x802, {3}, kSerial), 0);
  ASSERT_TRUE(PollUntil([&] { return FramesWithId(adapter, 0x802) > 0 && adapter.OutstandingOut() == 0; }));
  EXPECT_EQ(lib.TxFull(kSerial), *start + 1) << Shown(lib.TxFull(kSerial));
}

// Failing reads are submitted again after 1 ms, doubled on each failure up
// to 100 ms; the bus stays connected through them and reads on after.
TEST_F(EmulatedAdapters, FailingReadsAreRetriedAfterAGrowingPause) {
  FakeAdapter& adapter = usb_->Plug(Adapter("1-2", kSerial, "Nexivo CANbus robot"));
  HardwareLibrary lib;
  ASSERT_TRUE(lib.Ready()) << dlerror();
  ASSERT_TRUE(Connected(lib, adapter, kSerial, 0x600));

  constexpr int kFailures = 9;
  const size_t first = adapter.InSubmitTimes().size();
  adapter.FailReads(kFailures, UsbStatus::Failed);  // the read that waits fails first
  ASSERT_TRUE(PollUntil([&] { return adapter.InSubmitTimes().size() >= first + kFailures; }));
  const auto times = adapter.InSubmitTimes();
  // Submit `first - 1` is the read that waited; its failure and each of the
  // next ones are followed by a pause before the next submit.
  for (int i = 0; i < kFailures; ++i) {
    const auto pause = times[first + i] - times[first + i - 1];
    EXPECT_GE(pause, std::chrono::milliseconds(std::min(1 << i, 100))) << "retry " << i;
  }
  const std::vector<uint8_t> data = {4, 5};
  adapter.QueueIn(wire::Concat(wire::FramePackets({0x601, data, MonotonicUs(), 0, true}, 3)));
  EXPECT_TRUE(PollUntil([&] { return lib.Receives(0x601, data, kSerial); }));
}

}  // namespace
