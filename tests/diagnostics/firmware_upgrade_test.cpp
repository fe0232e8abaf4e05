// The firmware field upgrade on the bench: fake devices whose emulated
// bootloader answers the upgrade's requests, the requests they saw, and the
// plain frames that reached the wire; and the route's answers without an image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/manual_event.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/firmware_routes.hpp"
#include "tarvane/status_code.hpp"
#include "tests/diagnostics/device_bench.hpp"
#include "tests/support/fake_devices/fake_devices.hpp"
#include "tests/support/kzm_images.hpp"
#include "tests/support/loopback.hpp"

namespace {

using qorv::tarvane::testing::FakeBootloader;
using qorv::tarvane::testing::KzmImage;
using qorv::tarvane::testing::KzmImageSetup;
using qorv::tarvane::testing::KzmSectorOffset;

constexpr uint8_t kProduct = 20;

class FirmwareUpgrade : public DeviceBench {
 protected:
  // A device of the maker with an emulated bootloader, answering the scan as `identity`.
  FakeDevice& AddBootloader(FakeDevicePopulation& bench, uint8_t type, uint8_t number, Identity identity,
                            FakeBootloader bootloader) {
    FakeDevice& device = bench.Add({.deviceType = type, .deviceNumber = number});
    identity.productCode = kProduct;
    device.ServeIdentity(identity);
    device.RemoveService(0xBB);
    device.RemoveService(0xB5);
    device.EmulateBootloader(std::move(bootloader));
    return device;
  }

  int32_t Upgrade(const Descriptor& device, const Bytes& image, std::string& message) {
    return devices_->UpdateFirmware(device, image.data(), static_cast<uint32_t>(image.size()), message, cancel_);
  }

  // The first byte of each request the device saw from `from` on.
  static Bytes Services(const FakeDevice& device, size_t from = 0) {
    Bytes services;
    const auto requests = device.Requests();
    for (size_t i = from; i < requests.size(); ++i) services.push_back(requests[i][0]);
    return services;
  }

  static Bytes Repeat(uint8_t service, size_t times) { return Bytes(times, service); }

  static Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }
};

// A bad image is refused whole before anything is sent, and no upgrade shows as running.
TEST_F(FirmwareUpgrade, TheWholeImageIsCheckedBeforeTheDeviceIsTouched) {
  FakeDevicePopulation& bench = Population(kBench);
  FakeDevice& device = AddBootloader(bench, 2, 5, {}, {});
  Start();
  const Descriptor d = Listed(kBench, 0x0204FC05);
  Bytes badSecond = KzmImage({.product = kProduct, .sectors = 3});
  badSecond[KzmSectorOffset(kProduct, 1)] = 0x00;
  Bytes badSize = KzmImage({.product = kProduct, .sectors = 3});
  badSize[KzmSectorOffset(kProduct, 2) + 5] = 0x01;  // 1537
  struct Case {
    const char* what;
    Bytes image;
    int32_t status;
    const char* name;
  };
  const Case cases[] = {
      {"second sector without magic", badSecond, StatusCode::InvalidKzmBadSectHeader, "InvalidKzmBadSectHeader"},
      {"third sector of size 1537", badSize, StatusCode::InvalidKzmBadSectSize, "InvalidKzmBadSectSize"},
      {"another product", KzmImage({.product = 5, .sectors = 2}), StatusCode::InvalidKzmWrongProduct,
       "InvalidKzmWrongProduct"},
      {"no header", Bytes{0xAA, 1}, StatusCode::InvalidKzmBadHeader, "InvalidKzmBadHeader"},
      {"a header without sectors", KzmImage({.product = kProduct, .sectors = 0}), StatusCode::InvalidKzmNoSects,
       "InvalidKzmNoSects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t asked = device.Requests().size();
    std::string message = "stale";
    EXPECT_EQ(Upgrade(d, c.image, message), c.status);
    EXPECT_EQ(message, std::string(d.name) + " : " + c.name);
    EXPECT_EQ(device.Requests().size(), asked) << "a request reached the device";
  }
  int percent = -1;
  bool inProgress = true;
  devices_->GetUpdateProgress(percent, inProgress);
  EXPECT_FALSE(inProgress);
  EXPECT_EQ(percent, 0);
}

// An image older than the bootloader accepts: AppTooOld, and the application
// the bootloader holds is started again.
TEST_F(FirmwareUpgrade, AnImageTooOldStartsTheHeldApplicationAgain) {
  FakeDevicePopulation& bench = Population(kBench);
  struct Case {
    uint8_t number;
    uint8_t major;
    uint8_t minor;
    bool applicationRuns;
    bool holdsApplication;
    Bytes after;  // the requests after the exchange's opening BB
  };
  const Case cases[] = {
      {1, 0xFF, 0xFF, true, true, {0xB9, 0xBB, 0xB5, 0xB8}},
      {2, 0x02, 0xFF, true, true, {0xB9, 0xBB, 0xB5, 0xB8}},  // below 3.0
      {3, 0xFF, 0xFF, false, false, {0xB9, 0xBB, 0xB5}},     // in its bootloader, which holds none
  };
  std::vector<FakeDevice*> fakes;
  for (const Case& c : cases) {
    fakes.push_back(&AddBootloader(bench, 2, c.number, {},
                                   {.applicationRuns = c.applicationRuns, .holdsApplication = c.holdsApplication,
                                    .lowestVersion = {3, 0}}));
  }
  Start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(int{c.number});
    const Descriptor d = Listed(kBench, 0x0204FC00u | c.number);
    const size_t from = fakes[i]->Requests().size();
    std::string message;
    const Bytes image = KzmImage({.product = kProduct, .sectors = 2, .versionMajor = c.major, .versionMinor = c.minor});
    EXPECT_EQ(Upgrade(d, image, message), StatusCode::AppTooOld);
    EXPECT_EQ(message, std::string(d.name) + " : AppTooOld");
    EXPECT_EQ(Services(*fakes[i], from), Join({{0xBB}, c.after}));
  }
}

// Two special devices: the Encorix of revision H gets six attempts per sector
// and passes without the final status; the early Auklin 2 batch gets the
// enter and start requests as plain frames too, on every way out.
TEST_F(FirmwareUpgrade, SpecialDevices) {
  FakeDevicePopulation& bench = Population(kBench);
  FakeDevice& encorix = AddBootloader(bench, 2, 7, {.model = "Encorix vers. H"},
                                      {.applicationRuns = false, .silentWrites = 5,
                                       .applicationAnswersStatus = false});
  FakeDevice& plain = AddBootloader(bench, 2, 8, {.model = "Encorix vers. G"},
                                    {.applicationRuns = false, .silentWrites = 1});
  FakeDevice& late = AddBootloader(bench, 2, 9, {}, {.applicationRuns = false, .applicationAnswersStatus = false});
  FakeDevice& auklin = AddBootloader(bench, 21, 4, {.model = "Auklin 2", .day = 26, .month = 9, .year = 2022},
                                     {.bootMs = 1500});
  Start();
  const Bytes image = KzmImage({.product = kProduct, .sectors = 3});
  std::string message;

  // First, as the start frames of the special devices reach every device:
  // one attempt per sector for another model, and a final status unanswered
  // is a failed validation.
  EXPECT_EQ(Upgrade(Listed(kBench, 0x0204FC09), image, message), StatusCode::CouldNotValidate);
  EXPECT_EQ(Services(late).back(), 0xBB);
  EXPECT_EQ(Upgrade(Listed(kBench, 0x0204FC08), image, message), StatusCode::CouldNotSendFlash);
  const Bytes plainSeen = Services(plain);
  EXPECT_EQ(std::count(plainSeen.begin(), plainSeen.end(), 0xB1), 1);
  // Five writes unanswered, the sixth answered: then the rest, and no final status needed.
  EXPECT_EQ(Upgrade(Listed(kBench, 0x0204FC07), image, message), 0);
  EXPECT_EQ(message, "");
  Bytes encorixSeen = Services(encorix);
  EXPECT_EQ(static_cast<size_t>(std::count(encorixSeen.begin(), encorixSeen.end(), 0xB1)), 5u + 3u);
  // Its own start frames on the broadcast id came last.
  ASSERT_GE(encorixSeen.size(), 6u);
  EXPECT_EQ(Bytes(encorixSeen.end() - 6, encorixSeen.end()), Join({{0xBB}, Repeat(0xB8, 5)}));

  const Descriptor a = Listed(kBench, 0x1504FC04);
  ASSERT_STREQ(a.manufactureDate, "Sept 26, 2022");
  const auto wire = LoopbackTransport::Get().Bus(kBench);
  const Bytes enter = {0x01, 0xB9, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
  const Bytes start = {0x01, 0xB8, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
  const auto broadcasts = [&](size_t from) {
    std::vector<SentFrame> frames;
    const auto all = wire->Sent();
    for (size_t k = from; k < all.size(); ++k) {
      if (all[k].data == enter || all[k].data == start) frames.push_back(all[k]);
    }
    return frames;
  };
  const auto expectBroadcasts = [&](size_t from, bool entered) {
    const std::vector<SentFrame> frames = broadcasts(from);
    std::vector<std::pair<uint32_t, Bytes>> expected;
    if (entered) {
      for (const uint32_t id : {0x104F93Fu, 0x204F93Fu, 0x1504F93Fu, 0x1604F93Fu}) {
        for (int i = 0; i < 5; ++i) expected.emplace_back(id, enter);
      }
    }
    for (int i = 0; i < 5; ++i) expected.emplace_back(0x4F93Fu, start);
    std::vector<std::pair<uint32_t, Bytes>> seen;
    for (const SentFrame& f : frames) seen.emplace_back(f.arbId, f.data);
    EXPECT_EQ(seen, expected);
    for (size_t k = 1; k < frames.size(); ++k) {
      // In a run of one kind the frames lie 10 ms apart at least.
      if (frames[k].data == frames[k - 1].data) {
        EXPECT_GE(frames[k].timeNs - frames[k - 1].timeNs, 10'000'000) << k;
      }
    }
  };
  size_t from = wire->Sent().size();
  EXPECT_EQ(Upgrade(a, image, message), 0);
  expectBroadcasts(from, true);
  // A failed erase ends the flash: the start frames all the same.
  auklin.SetService(0xB7, {.silent = true});
  from = wire->Sent().size();
  EXPECT_EQ(Upgrade(Listed(kBench, 0x1504FC04), image, message), StatusCode::CouldNotErase);
  expectBroadcasts(from, true);
}

// A device behind a data port gets each sector in chunks of at most 110
// bytes, each with its offset and length, then the commit with the address;
// addresses with their top bit set are written like any other.
TEST_F(FirmwareUpgrade, ADataPortDeviceGetsChunks) {
  FakeDevicePopulation& bench = Population(kBench);
  FakeDevice& device = AddBootloader(bench, 2, 6, {}, {.applicationRuns = false, .bootMs = 5000});
  Start();
  Listed(kBench, 0x0204FC06);
  Record(kBench, 0x0204FC06).descriptor.responseFlags |= 0x400000;
  const Descriptor d = Record(kBench, 0x0204FC06).descriptor;
  const Bytes image = KzmImage({.product = kProduct, .sectors = 2, .firstAddress = 0x80004000});
  std::string message;
  ASSERT_EQ(Upgrade(d, image, message), 0) << message;
  std::vector<Bytes> writes;
  for (const Bytes& request : device.Requests()) {
    if (request[0] == 0xCC || request[0] == 0xCD || request[0] == 0xB1) writes.push_back(request);
  }
  std::vector<Bytes> expected;
  for (uint32_t sector = 0; sector < 2; ++sector) {
    const uint8_t* data = image.data() + KzmSectorOffset(kProduct, sector) + 9;
    for (uint32_t offset = 0; offset < 1536; offset += 110) {
      const uint32_t chunk = std::min(1536u - offset, 110u);
      Bytes cc = {0xCC, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0x00,
                  static_cast<uint8_t>(chunk)};
      cc.insert(cc.end(), data + offset, data + offset + chunk);
      expected.push_back(cc);
    }
    const uint32_t address = 0x80004000 + sector * 1536;
    expected.push_back({0xCD, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
  }
  EXPECT_EQ(writes, expected);
}

// Each bootloader step that fails gives its own status, and the message names the device and it.
TEST_F(FirmwareUpgrade, FailedStepsAndTheCancelEvent) {
  FakeDevicePopulation& bench = Population(kBench);
  struct Case {
    uint8_t number;
    uint8_t service;
    qorv::tarvane::testing::ServiceReply reply;
    int32_t status;
    const char* name;
  };
  const Bytes runs = {0x01, 0x00, 0x00};
  const Case cases[] = {
      {1, 0xB9, {.silent = true}, StatusCode::CouldNotEnterBl, "CouldNotEnterBl"},
      {2, 0xB9, {}, StatusCode::DidNotGetDhcp, "DidNotGetDhcp"},  // answered, but no reset follows
      {3, 0xBB, {.bytes = runs}, StatusCode::CouldNotConfirmBl, "CouldNotConfirmBl"},
      {4, 0xB7, {.silent = true}, StatusCode::CouldNotErase, "CouldNotErase"},
      {5, 0xB1, {.silent = true}, StatusCode::CouldNotSendFlash, "CouldNotSendFlash"},
      {6, 0xB5, {.silent = true}, StatusCode::CouldNotValidate, "CouldNotValidate"},
      {7, 0xB8, {.silent = true}, StatusCode::CouldNotRunApp, "CouldNotRunApp"},
  };
  std::vector<FakeDevice*> fakes;
  for (const Case& c : cases) {
    fakes.push_back(&AddBootloader(bench, 2, c.number, {}, {}));
    fakes.back()->SetService(c.service, c.reply);
  }
  FakeDevice& cancelled = AddBootloader(bench, 2, 8, {}, {});
  Start();
  const Bytes image = KzmImage({.product = kProduct, .sectors = 2});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Descriptor d = Listed(kBench, 0x0204FC00u | c.number);
    std::string message;
    EXPECT_EQ(Upgrade(d, image, message), c.status);
    EXPECT_EQ(message, std::string(d.name) + " : " + c.name);
  }
  const Descriptor d = Listed(kBench, 0x0204FC08);
  const size_t from = cancelled.Requests().size();
  cancel_.Signal();
  std::string message;
  EXPECT_EQ(Upgrade(d, image, message), StatusCode::AppIsTerminating);
  EXPECT_EQ(message, std::string(d.name) + " : AppIsTerminating");
  EXPECT_EQ(Services(cancelled, from), Bytes{0xBB});  // the exchange opened, nothing flashed
}

}  // namespace

namespace {

using qorv::tarvane::diagnostics::FieldUpgradeRoute;
using qorv::tarvane::diagnostics::HttpRequestState;
using qorv::tarvane::diagnostics::UpdateProgressRoute;

// The route's answers that need no device: a running upgrade, a completed POST
// without its buffer, and nothing to flash.
TEST(FirmwareRoutes, AnswersWithoutAnImage) {
  QorvDeviceInterface devices;
  const qorv::tarvane::threading::ManualEvent cancel;
  const Descriptor device;
  nlohmann::json reply = nlohmann::json::object();
  EXPECT_EQ(UpdateProgressRoute(devices, reply), StatusCode::NotUpdating);
  EXPECT_EQ(reply, nlohmann::json({{"Progress", 0}}));

  HttpRequestState post;
  post.contentLength = 8;  // announced, but its buffer is gone
  reply = nlohmann::json::object();
  EXPECT_EQ(FieldUpgradeRoute(devices, device, "", &post, cancel, reply), StatusCode::MoreThanOneFile);
  EXPECT_EQ(reply["UpdateMessage"], "More than one file was uploaded");
  EXPECT_EQ(reply["Size"], 8);
  reply = nlohmann::json::object();
  EXPECT_EQ(FieldUpgradeRoute(devices, device, "not/a/name", nullptr, cancel, reply), StatusCode::NoKzmFile);
  EXPECT_EQ(reply, nlohmann::json({{"UpdateMessage", "No KZM to flash"}, {"Path", ""}, {"Size", 0}}));

  qorv::tarvane::diagnostics::testing::SetUpgradeInProgress(devices, true);
  reply = nlohmann::json::object();
  EXPECT_EQ(FieldUpgradeRoute(devices, device, "", &post, cancel, reply), StatusCode::TaskIsBusy);
  EXPECT_EQ(reply, nlohmann::json({{"UpdateMessage", "Already Firmware Updating"}, {"Path", ""}, {"Size", ""}}));
  reply = nlohmann::json::object();
  EXPECT_EQ(UpdateProgressRoute(devices, reply), 0);
  qorv::tarvane::diagnostics::testing::SetUpgradeInProgress(devices, false);
}

}  // namespace
