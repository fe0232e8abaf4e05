// The device scan and the identity operations on the bench: an interface whose
// discovery learnt the fake devices of the loopback buses, scanned call by call
// as the server thread does, and the frames the operations put on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/os/manual_event.hpp"
#include "core/time_source.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/identity_routes.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"
#include "tests/diagnostics/device_bench.hpp"
#include "tests/support/fake_devices/fake_devices.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

class DeviceScan : public DeviceBench {};

// Ten devices of the maker are queried 4, 4 and 2 per call; the third call goes
// on with the next bus. Every call announces the host version first.
TEST_F(DeviceScan, TenDevicesAreQueriedOverThreeCallsThenTheNextBus) {
  FakeDevicePopulation& bench = Population(kBench);
  ASSERT_EQ(bench.AddPreset("ten"), 10u);
  FakeDevicePopulation& other = Population(kOther);
  ASSERT_EQ(other.AddPreset("one"), 1u);
  for (size_t i = 0; i < bench.Size(); ++i) Serve(bench[i], {});
  Serve(other[0], {});
  Start();
  // A device of another maker among them: it uses no budget and stays as it is.
  devices_->GetOrCreateDeviceRecord(kBench, 0x0205FC01, 0);

  const auto queried = [&] {
    size_t count = 0;
    for (size_t i = 0; i < bench.Size(); ++i) count += Asked(bench[i], {0xB0}) ? 1 : 0;
    return count;
  };
  const Bytes hostVersion = {0x02, 0x19, 0x01, 0x00};
  for (const size_t expected : {4u, 8u, 10u}) {
    const size_t versions = FramesWithId(kBench, 0x402BF).size();
    Scan();
    const auto frames = FramesWithId(kBench, 0x402BF);
    ASSERT_EQ(frames.size(), versions + 1);
    EXPECT_EQ(frames.back().data, hostVersion);
    EXPECT_EQ(queried(), expected);
    EXPECT_EQ(Asked(other[0], {0xB0}), expected == 10u) << "after " << expected;
  }
  EXPECT_EQ(FramesWithId(kOther, 0x402BF).back().data, hostVersion);
  // Every device of the first bus answered its queries in turn and is listed.
  std::vector<Descriptor> list;
  EXPECT_EQ(devices_->GetDeviceList(list), 11u);
  for (size_t i = 0; i < bench.Size(); ++i) EXPECT_EQ(CountAsked(bench[i], {0xB0}), 1u) << i;
  ASSERT_NE(devices_->FindDeviceRecord(kBench, 0x0205FC01), nullptr);
  EXPECT_EQ(devices_->FindDeviceRecord(kBench, 0x0205FC01)->descriptor.responseFlags, 0u);
}

// The status texts of the scan, and the note in front of them when devices share a number.
TEST_F(DeviceScan, StatusTexts) {
  struct Case {
    uint8_t number;
    Identity identity;
    const char* softStatus;
  };
  const Case cases[] = {
      {1, {.model = "Drakmor", .major = 20, .minor = 2}, "Too Old Firmware."},
      {2, {.model = "Drakmor", .major = 20, .minor = 3}, "Running Application."},
      {5, {.model = "Drakmor", .status = {0x00}}, "Bootloader, LED is blinking green/orange."},
      {6, {.model = "Quellis", .status = {0x01, 0x40, 0x00}}, "Simulated Device."},
  };
  FakeDevicePopulation& bench = Population(kBench);
  for (const Case& c : cases) Serve(bench.Add({.deviceType = 2, .deviceNumber = c.number}), c.identity);
  FakeDevicePopulation& other = Population(kOther);
  ASSERT_EQ(other.AddPreset("same-number"), 2u);
  Serve(other[0], {});
  Serve(other[1], {});
  Start();

  for (const Case& c : cases) {
    const Descriptor d = Listed(kBench, 0x0204FC00u | c.number);
    EXPECT_STREQ(d.softStatus, c.softStatus) << int{c.number};
  }
  EXPECT_STREQ(Listed(kOther, 0x0204FC03).softStatus, "There are 2 devices with this Device ID. Running Application.");
}

// A device that stops answering is marked stale and left out of the list; one
// that never gave its information is dropped. A cancelled call gives -800 and
// leaves the pacing as it was.
TEST_F(DeviceScan, SilentDevicesAreMarkedStaleOrDropped) {
  FakeDevicePopulation& bench = Population(kBench);
  FakeDevice& quellis = bench.Add({.deviceType = 2, .deviceNumber = 1});
  Serve(quellis, {});
  bench.Add({.deviceType = 2, .deviceNumber = 2});  // answers 3E only
  Start();

  Listed(kBench, 0x0204FC01);
  EXPECT_EQ(devices_->FindDeviceRecord(kBench, 0x0204FC02), nullptr);
  EXPECT_TRUE(Asked(bench[1], {0xB0}));

  quellis.RemoveService(0x3E);
  Scan();
  EXPECT_STREQ(Record(kBench, 0x0204FC01).descriptor.firmwareVersion,
               "25.1 (Device is not responding, this is stale)");
  std::vector<Descriptor> list;
  EXPECT_EQ(devices_->GetDeviceList(list), 0u);

  devices_->ResetPacing();
  cancel_.Signal();
  EXPECT_EQ(Scan(), static_cast<size_t>(static_cast<int64_t>(StatusCode::AppIsTerminating)));
  EXPECT_EQ(devices_->GetSeparationTime(), 0);
  EXPECT_EQ(devices_->GetScanPauseUs(), 0);
}

// The blink request, then the frame of the device's class or the ISO-TP fallback.
TEST_F(DeviceScan, BlinkFramesByDeviceClass) {
  struct Case {
    uint8_t type;
    uint8_t number;
    Identity identity;
    Bytes blink;        // the BD request
    uint32_t frameId;   // 0: no frame, C5 00 instead
    Bytes payload;
  };
  const Case cases[] = {
      {9, 1, {.model = "Encorix", .status = {0x01, 0x20, 0x00}}, {0xBD, 0x03, 0x01, 0x03}, 0x09041C41, {0, 0, 0, 0x80}},
      {8, 2, {.model = "Lumetra"}, {0xBD, 0x00, 0x02, 0x03}, 0x08041C02, {0x80}},
      {21, 1, {.model = "Auklin"}, {0xBD, 0x00, 0x01, 0x03}, 0x15042841, {0x80}},
      {21, 2, {.model = "Auklin", .status = {0x01, 0x00, 0x02}}, {0xBD, 0x00, 0x02, 0x03}, 0, {}},
      {21, 4, {.model = "Auklin 2"}, {0xBD, 0x00, 0x04, 0x03}, 0, {}},
      {2, 3, {.model = "Quellis"}, {0xBD, 0x00, 0x03, 0x03}, 0, {}},
  };
  FakeDevicePopulation& bench = Population(kBench);
  for (const Case& c : cases) Serve(bench.Add({.deviceType = c.type, .deviceNumber = c.number}), c.identity);
  Start();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Descriptor d = Listed(kBench, bench[i].DeviceAddress());
    const size_t sent = LoopbackTransport::Get().Bus(kBench)->Sent().size();
    ASSERT_EQ(devices_->BlinkDevice(d), 0) << i;
    const auto requests = bench[i].Requests();
    const auto blink = std::find(requests.begin(), requests.end(), c.blink);
    ASSERT_NE(blink, requests.end()) << i;
    std::vector<SentFrame> frames;  // the class frames of this blink
    const auto after = LoopbackTransport::Get().Bus(kBench)->Sent();
    for (size_t k = sent; k < after.size(); ++k) {
      const uint32_t bits = after[k].arbId & 0xFFC0;
      if ((after[k].arbId & 0xFF0000) == 0x040000 && (bits == 0x1C00 || bits == 0x1C40 || bits == 0x2840)) {
        frames.push_back(after[k]);
      }
    }
    if (c.frameId != 0) {
      EXPECT_EQ(requests.back(), c.blink) << i;
      ASSERT_EQ(frames.size(), 1u) << i;
      EXPECT_EQ(frames[0].arbId, c.frameId) << i;
      EXPECT_EQ(frames[0].data, c.payload) << i;
    } else {
      EXPECT_EQ(requests.back(), (Bytes{0xC5, 0x00})) << i;
      EXPECT_TRUE(frames.empty()) << i;
    }
  }
  // Unanswered, the fallback's own status.
  bench[5].RemoveService(0xC5);
  EXPECT_EQ(devices_->BlinkDevice(Listed(kBench, bench[5].DeviceAddress())), StatusCode::DeviceDidNotRespondToDiagReq);
}

// Id changes and names, and the shortest wait of every request.
TEST_F(DeviceScan, IdsAndNames) {
  FakeDevicePopulation& bench = Population(kBench);
  FakeDevice& device = bench.Add({.deviceType = 2, .deviceNumber = 1});
  Serve(device, {.model = "Drakmor", .status = {0x01, 0x01, 0x00}});  // stores a name
  device.SetService(0xC8, {.bytes = {0x00, 0x03, 'A', 'r', 'm'}});
  Start();
  Descriptor d = Listed(kBench, 0x0204FC01);

  const size_t asked = device.Requests().size();
  EXPECT_EQ(devices_->AssignDeviceID(d, 63), StatusCode::CouldNotReqSetId);
  // During an upgrade every operation answers at once; an unknown device is no device.
  qorv::tarvane::diagnostics::testing::SetUpgradeInProgress(*devices_, true);
  EXPECT_EQ(devices_->BlinkDevice(d), StatusCode::TaskIsBusy);
  EXPECT_EQ(devices_->AssignDeviceID(d, 5), StatusCode::TaskIsBusy);
  EXPECT_EQ(devices_->EnterCalibration(d), StatusCode::TaskIsBusy);
  qorv::tarvane::diagnostics::testing::SetUpgradeInProgress(*devices_, false);
  Descriptor unknown = d;
  unknown.deviceArbId = 0x0204FC09;
  EXPECT_EQ(devices_->SaveDeviceName(unknown, "x"), StatusCode::InvalidDeviceSpec);
  EXPECT_EQ(devices_->FactoryDefault(unknown), StatusCode::InvalidDeviceSpec);
  EXPECT_EQ(device.Requests().size(), asked);

  // The first id message unanswered, the second answered.
  device.SetService(0xBD, 0x00, {.bytes = {}, .silentFirst = 1});
  ASSERT_EQ(devices_->AssignDeviceID(d, 62), 0);
  EXPECT_EQ(CountAsked(device, {0xBD, 0x00, 0x3E, 0xFF}), 2u);
  EXPECT_EQ(device.Requests().back(), (Bytes{0xBD, 0x02}));
  EXPECT_EQ(d.deviceArbId, 0x0204FC3Eu);
  std::vector<Descriptor> list;
  ASSERT_EQ(devices_->GetDeviceList(list), 1u);
  EXPECT_EQ(list[0].deviceArbId, 0x0204FC3Eu);

  device.SetService(0xBD, 0x02, {.bytes = {}, .silent = true});
  EXPECT_EQ(devices_->AssignDeviceID(d, 5), StatusCode::CouldNotConfirmId);
  EXPECT_EQ(d.deviceArbId, 0x0204FC3Eu);  // not confirmed: the caller's copy stays
  d = Record(kBench, 0x0204FC05).descriptor;  // the record has moved all the same
  device.SetService(0xBD, 0x02, {});
  ASSERT_EQ(devices_->AssignDeviceID(d, 1), 0);
  EXPECT_EQ(d.deviceArbId, 0x0204FC01u);

  // A data-port device keeps its id: nothing is sent.
  Record(kBench, d.deviceArbId).descriptor.responseFlags |= 0x400000;
  const size_t before = device.Requests().size();
  EXPECT_EQ(devices_->AssignDeviceID(d, 7), StatusCode::ZuvevidavDeviceNoSetId);
  EXPECT_EQ(device.Requests().size(), before);
  Record(kBench, d.deviceArbId).descriptor.responseFlags &= ~0x400000u;

  ASSERT_EQ(devices_->SaveDeviceName(d, ""), 0);
  EXPECT_TRUE(Asked(device, {0xC7, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(device.Requests().back(), (Bytes{0xC8}));  // read back
  EXPECT_STREQ(d.name, "Arm");
  ASSERT_EQ(devices_->SaveDeviceName(d, std::string(300, 'x')), 0);
  Bytes cut = {0xC7, 0x00, 197};
  cut.insert(cut.end(), 197, 'x');
  EXPECT_TRUE(Asked(device, cut));

  // Nominal waits of 20, 50 and 80 ms last at least 100 ms.
  struct Wait {
    uint8_t service;
    int32_t status;
  };
  for (const Wait& w : {Wait{0xBB, StatusCode::EcuIsNotPresent}, Wait{0xBD, StatusCode::CouldNotReqSetId},
                        Wait{0xC7, StatusCode::CouldNotReqSetDesc}}) {
    device.RemoveService(w.service);
    const int64_t begin = qorv::tarvane6::utils::GetTimeSourceNow();
    const int32_t status = w.service == 0xC7 ? devices_->SaveDeviceName(d, "n") : devices_->BlinkDevice(d);
    const int64_t end = qorv::tarvane6::utils::GetTimeSourceNow();
    EXPECT_EQ(status, w.status);
    // The wait begins before its request leaves, but after every earlier
    // request of the call has: the frame sent before the unanswered one (or
    // the call itself) bounds its start from below.
    int64_t waitStart = begin;
    bool sent = false;
    for (const SentFrame& f : LoopbackTransport::Get().Bus(kBench)->Sent()) {
      if (f.timeNs < begin || (f.arbId & 0xFFFFFF00) != 0x0204F900 || f.data.size() < 2) continue;
      if (f.data[1] == w.service) {
        sent = true;
        break;
      }
      waitStart = f.timeNs;
    }
    ASSERT_TRUE(sent) << std::hex << int{w.service};
    EXPECT_GE(end - waitStart, 100'000'000) << std::hex << int{w.service};
    Serve(device, {.model = "Drakmor", .status = {0x01, 0x01, 0x00}});
  }
}

// Calibration entry, the mount-pose frame and the update-frequency reset.
TEST_F(DeviceScan, DirectFrames) {
  FakeDevicePopulation& bench = Population(kBench);
  Serve(bench.Add({.deviceType = 21, .deviceNumber = 4}), {.model = "Auklin 2"});
  Serve(bench.Add({.deviceType = 2, .deviceNumber = 3}), {.model = "Quellis"});
  Start();
  const Descriptor auklin = Listed(kBench, 0x1504FC04);
  const Descriptor quellis = Listed(kBench, 0x0204FC03);
  const auto wire = LoopbackTransport::Get().Bus(kBench);
  const Bytes calibration = {0x0A, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

  // Frames other than the discovery's.
  const auto sentSince = [&](size_t from) {
    std::vector<SentFrame> frames;
    const auto all = wire->Sent();
    for (size_t k = from; k < all.size(); ++k) {
      if ((all[k].arbId & 0xFFFF00) != 0x04F800 && (all[k].arbId & 0xFFFF00) != 0x04F900) frames.push_back(all[k]);
    }
    return frames;
  };
  struct Sent {
    uint32_t id;
    Bytes data;
    bool operator==(const Sent&) const = default;
  };
  const auto only = [&](size_t from) {
    std::vector<Sent> frames;
    for (const SentFrame& f : sentSince(from)) frames.push_back({f.arbId, f.data});
    return frames;
  };
  size_t from = wire->Sent().size();
  ASSERT_EQ(devices_->EnterCalibration(auklin), 0);
  EXPECT_EQ(only(from), (std::vector<Sent>{{0x15042C84u, calibration}}));
  std::strcpy(Record(kBench, 0x1504FC04).descriptor.model, "Auklin Over Ribbon");
  from = wire->Sent().size();
  ASSERT_EQ(devices_->EnterCalibration(auklin), 0);
  EXPECT_EQ(only(from), (std::vector<Sent>{{0x02042C84u, calibration}}));
  from = wire->Sent().size();
  EXPECT_EQ(devices_->EnterCalibration(quellis), StatusCode::FeatureNotSupported);
  EXPECT_TRUE(only(from).empty());

  using qorv::tarvane::diagnostics::CalibrateMountPoseRoute;
  from = wire->Sent().size();
  ASSERT_EQ(CalibrateMountPoseRoute("bench", auklin), 0);  // the request's bus, upper-cased
  EXPECT_EQ(only(from), (std::vector<Sent>{{0x15042844u, {0x01, 0, 0, 0, 0, 0, 0, 0}}}));
  from = wire->Sent().size();
  EXPECT_EQ(CalibrateMountPoseRoute("nosuch", auklin), StatusCode::CouldNotSendCanFrame);
  EXPECT_TRUE(only(from).empty());
  const auto buses = can::GetCANbusList();
  EXPECT_EQ(std::find(buses.begin(), buses.end(), "NOSUCH"), buses.end());
}

// The route resets under the device's hash (0 for a model without a code)
// with context 0 and 0.1 s: the same frames and status as the reset itself.
TEST_F(DeviceScan, UpdateFrequencyResetUsesTheDeviceHash) {
  Population(kBench);
  const auto wire = LoopbackTransport::Get().Bus(kBench);
  const auto framesOf = [&](const std::function<int()>& call, int& status) {
    wire->ClearSent();
    status = call();
    std::vector<std::pair<uint32_t, Bytes>> frames;
    for (const SentFrame& f : wire->Sent()) frames.emplace_back(f.arbId, f.data);
    return frames;
  };
  for (const auto& [model, hash] : {std::pair<const char*, int>{"Pinnix", 1547 << 6 | 3}, {"Sorrel", 0}}) {
    Descriptor d;
    d.deviceArbId = 0x0204FC03;
    std::strcpy(d.model, model);
    std::strcpy(d.busName, kBench);
    int routeStatus = 0;
    int directStatus = 0;
    const auto byRoute = framesOf([&] { return qorv::tarvane::diagnostics::ResetUpdateFrequenciesRoute(d); }, routeStatus);
    const auto direct =
        framesOf([&] { return c_qorv_tarvane6_ResetUpdateFrequencies(0, kBench, hash, 0.1); }, directStatus);
    EXPECT_EQ(routeStatus, directStatus) << model;
    EXPECT_EQ(byRoute, direct) << model;
    if (hash != 0) {
      EXPECT_FALSE(direct.empty());
    }
  }
}

}  // namespace
