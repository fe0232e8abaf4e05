// The bench of the device interface's tests: fake devices on loopback buses
// and an interface whose discovery has learnt them, scanned call by call as
// the server thread does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/os/manual_event.hpp"
#include "diagnostics/device_interface.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/fake_devices/fake_devices.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::StatusCode;
using qorv::tarvane::diagnostics::QorvDeviceInterface;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::testing::FakeDevice;
using qorv::tarvane::testing::FakeDevicePopulation;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::TempDir;
using Bytes = std::vector<uint8_t>;
using Descriptor = QorvDeviceInterface::DeviceDescriptor;

constexpr const char* kBench = "BENCH";
constexpr const char* kOther = "OTHER";
constexpr int kLongMs = 30000;

using Identity = qorv::tarvane::testing::FakeIdentity;

inline void Serve(FakeDevice& device, const Identity& identity) { device.ServeIdentity(identity); }

// Matches a request only if all its bytes are equal. The list is first copied into a local, so
// both iterators come from the same container.
inline bool Asked(const FakeDevice& device, const Bytes& request) {
  const auto requests = device.Requests();
  return std::find(requests.begin(), requests.end(), request) != requests.end();
}

inline size_t CountAsked(const FakeDevice& device, const Bytes& request) {
  const auto requests = device.Requests();
  return static_cast<size_t>(std::count(requests.begin(), requests.end(), request));
}

inline std::vector<SentFrame> FramesWithId(const char* bus, uint32_t id) { return LoopbackTransport::Get().Bus(bus)->SentWithId(id); }

// A test calls Population for each bus, adds its fake devices, and then calls Start. Scan, Listed
// and Record use the interface that Start creates, so they must come after it.
class DeviceBench : public ::testing::Test {
 protected:
  void SetUp() override { LoopbackTransport::Get().Reset(); }
  void TearDown() override {
    // The interface goes first, while the fake devices it talks to still exist.
    devices_.reset();
    populations_.clear();
  }

  // The reference stays valid when more buses are added, because the vector holds pointers and
  // growing it doesn't move the populations.
  FakeDevicePopulation& Population(const char* bus) {
    populations_.push_back(std::make_unique<FakeDevicePopulation>(bus));
    EXPECT_EQ(can::RegisterCANbus(bus, false), 0);
    return *populations_.back();
  }

  // The interface, once every fake device holds a temporary number.
  void Start() {
    devices_ = std::make_unique<QorvDeviceInterface>(versions_.Path().string());
    // A failed ASSERT leaves only Start, not the test that called it.
    ASSERT_TRUE(PollUntil(
        [&] {
          for (auto& population : populations_) {
            for (size_t i = 0; i < population->Size(); ++i) {
              // A negative number means that the device hasn't been given one yet.
              if ((*population)[i].TempNumber() < 0) return false;
            }
          }
          return true;
        },
        kLongMs));
    // A device may hold its number before the discovery's tables show it, so this second wait
    // looks from the interface's side, bus by bus.
    for (auto& population : populations_) {
      const std::string bus = population->Wire()->Name();
      ASSERT_TRUE(PollUntil(
          [&] {
            for (size_t i = 0; i < population->Size(); ++i) {
              if (devices_->Discovery().CountDevicesWithId(bus, (*population)[i].DeviceAddress()) == 0) return false;
            }
            return true;
          },
          kLongMs));
    }
  }

  size_t Scan() { return devices_->GetNumberOfDevices(cancel_); }

  // Scans until the device is listed.
  Descriptor Listed(const char* bus, uint32_t id) {
    // One scan need not be enough to list a device, so the number of tries is bounded instead of
    // the time.
    for (int call = 0; call < 50; ++call) {
      Scan();
      std::vector<Descriptor> list;
      devices_->GetDeviceList(list);
      for (const Descriptor& d : list) {
        // The id alone isn't enough, since devices on two buses may share it.
        if (d.deviceArbId == id && std::string(d.busName) == bus) return d;
      }
    }
    // Not fatal: the test goes on with an empty descriptor.
    ADD_FAILURE() << std::hex << id << " never listed";
    return {};
  }

  // Gives the record itself, not a copy. The device must already have one.
  QorvDeviceInterface::DeviceRecord& Record(const char* bus, uint32_t id) {
    QorvDeviceInterface::DeviceRecord* record = devices_->FindDeviceRecord(bus, id);
    EXPECT_NE(record, nullptr) << std::hex << id;
    return *record;
  }

  // Declared first and so destroyed last, after the interface that was given its path.
  TempDir versions_{"device-scan-versions"};
  std::vector<std::unique_ptr<FakeDevicePopulation>> populations_;
  std::unique_ptr<QorvDeviceInterface> devices_;
  // Starts unset, so scans run without being cancelled until a test sets it.
  qorv::tarvane::threading::ManualEvent cancel_{false};
};

}  // namespace
