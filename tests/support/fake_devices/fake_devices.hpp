// A scriptable population of the maker's devices on a loopback bus. Each
// fake device takes part in the enumeration handshake as a device does and
// answers ISO 15765-2 requests from a service table the test fills.
//
// Handshake, as a device (ids carry the device type in bits 24-28):
//   - enumerate 0x4F9BF: the device forgets its temporary number and, after its
//     announce delay, announces 0x4F800 | number with 8 random bytes;
//   - offer 0x4F87F while it waits: it claims at once with 0x4F880 | number,
//     its 6 own bytes and the offered number in bytes 6-7;
//   - acknowledgement 0x4F8FF of its own claim: it holds the number; of another
//     device's claim while it waits: it announces again;
//   - information request 0x4F9FF while it holds a number: after its info
//     delay it answers 0x4F9C0 | temporary number with its number in byte 7.
//
// Services are answered on the normal channel (requests on the device address
// 0x4FC00 | number, replies on + 0x40) and, once it holds a temporary number t,
// on the alternate one (requests on 0x4F900 | t, replies on 0x4F940 | t) and on
// the broadcast 0x4F93F to all devices (replies on 0x4F940 | t).
// A positive reply is the service byte + 0x40 and the scripted bytes; a
// negative one 7F, the service byte and the code. A service not in the table
// is not answered.
//
//   FakeDevicePopulation devices("*");
//   FakeDevice& left = devices.Add({.deviceType = 2, .deviceNumber = 3});
//   left.SetService(0xC8, {.bytes = {'L', 'e', 'f', 't'}});
//   devices.AddPreset("same-number");
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/iso_device.hpp"
#include "tests/support/loopback.hpp"

namespace qorv::tarvane::testing {

// How a device answers one service.
struct ServiceReply {
  std::vector<uint8_t> bytes = {};  // after the positive reply byte
  int delayMs = 0;
  bool silent = false;        // no answer at all
  uint8_t negativeCode = 0;   // non-zero: a negative reply with this code
  int silentFirst = 0;        // that many requests go unanswered before it answers
};

// What a device says about itself to the diagnostics server's scan: the model
// text and firmware version of its information reply (B0), and the bytes of its
// status reply after FB (byte 1 non-zero: its application runs; byte 2 and 3
// the capability bits).
struct FakeIdentity {
  std::string model = "Quellis";
  uint8_t major = 25;
  uint8_t minor = 1;
  std::vector<uint8_t> status = {0x01, 0x00, 0x00};
  // 2: a two-part firmware version; 4 or more: a four-part one (a device of kind 4).
  uint8_t versionFormat = 2;
  // The product a firmware image must be for.
  uint8_t productCode = 0;
  // The manufacture date.
  uint8_t day = 1;
  uint8_t month = 1;
  uint16_t year = 2021;
};

// How the emulated bootloader of a device (FakeDevice::EmulateBootloader)
// starts out. It answers, unless the test scripts the service itself:
//   B9 F9: while the application runs, the device resets into its bootloader
//          and announces itself again (after its announce delay) for a new
//          temporary number;
//   BB FB, 01 while the application runs (else 00), then `statusBytes`;
//   B5 F5, 01 when it holds an application (else 00), then `lowestVersion`;
//   B7 F7 (it holds no application any more); B1 F1, CC 0C, CD 0D (it holds one);
//   B8 F8: when it holds an application, that application runs and announces
//          itself again `bootMs` later (its previous channels stay until then).
struct FakeBootloader {
  bool applicationRuns = true;
  bool holdsApplication = true;
  std::vector<uint8_t> statusBytes = {0x00, 0x00};
  std::vector<uint8_t> lowestVersion = {};  // major, minor; empty: not reported
  int bootMs = 0;
  // That many sector writes (B1, CC) go unanswered first.
  int silentWrites = 0;
  // false: once started by B8, the application leaves BB unanswered.
  bool applicationAnswersStatus = true;
  bool booted = false;  // started by B8
};

// The bytes of the information reply after F0: the version, Jan 1, 2021, the model.
std::vector<uint8_t> InformationReplyBytes(const FakeIdentity& identity);

struct FakeDeviceSetup {
  uint8_t deviceType = 2;
  uint8_t deviceNumber = 0;
  int announceDelayMs = 40;  // from the enumerate to the announcement
  int infoDelayMs = 0;       // from the information request to the answer
};

class FakeDevice {
 public:
  static constexpr uint32_t kManufacturer = 4;

  // `seed` makes its random bytes; devices of one population get different seeds.
  FakeDevice(std::shared_ptr<loopback::LoopbackBus> bus, FakeDeviceSetup setup, uint32_t seed);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  const FakeDeviceSetup& Setup() const { return setup_; }
  // 0x4FC00 | type << 24 | number.
  uint32_t DeviceAddress() const;
  // The temporary number it holds; -1 while it holds none.
  int TempNumber() const;
  // The bytes 0-5 of its announcements and claims.
  std::array<uint8_t, 6> OwnBytes() const;

  // Answers the scan's queries (B0, BB; B5 as a bootloader without application)
  // and the identity requests (BD, C5 with 05 00, C7) as a device of that identity.
  void ServeIdentity(const FakeIdentity& identity);
  void SetService(uint8_t service, ServiceReply reply);
  // Answers the bootloader requests (B9, BB, B5, B7, B1, CC, CD, B8) that the
  // test has not scripted, as a device with that bootloader state.
  void EmulateBootloader(FakeBootloader bootloader);
  // For requests whose second byte is `sub`, in place of the service's reply.
  void SetService(uint8_t service, uint8_t sub, ServiceReply reply);
  // The service's replies, those by second byte included.
  void RemoveService(uint8_t service);
  // The service requests it has received (whole messages), oldest first.
  std::vector<std::vector<uint8_t>> Requests() const;

  // While above 0: the device announces every that many ms, whatever it holds
  // (a device that keeps enumerating). 0 stops it.
  void KeepAnnouncing(int everyMs);
  // Announces now, forgetting the number it holds.
  void Announce();

 private:
  void OnFrame(const loopback::SentFrame& sent);
  void OnRequest(const std::vector<uint8_t>& request);
  // The emulated bootloader's reply, under lock_; false for another service.
  bool BootloaderReply(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, int& resetInMs);
  void PutAnnouncement();    // under lock_
  void UpdateChannels();      // under lock_
  void AnnounceLoop(uint64_t generation);

  const std::shared_ptr<loopback::LoopbackBus> bus_;
  const FakeDeviceSetup setup_;
  mutable std::mutex lock_;
  std::mt19937 random_;
  std::array<uint8_t, 6> own_{};
  bool waiting_ = false;   // announced, no number held
  int claimed_ = -1;       // the number claimed and not yet acknowledged
  int temp_ = -1;
  std::map<uint8_t, ServiceReply> services_;
  std::map<std::pair<uint8_t, uint8_t>, ServiceReply> subServices_;
  std::vector<std::vector<uint8_t>> requests_;
  std::optional<FakeBootloader> bootloader_;
  std::atomic<int> announceEveryMs_{0};
  std::atomic<uint64_t> announceGeneration_{0};
  int hookKey_ = 0;
  // Last: destroyed first, which ends its worker (and the scheduled
  // announcements) and its hook before anything they use goes.
  ScriptedIsoDevice iso_;
};

class FakeDevicePopulation {
 public:
  // The devices live on the loopback wire of that bus name.
  explicit FakeDevicePopulation(const std::string& bus);

  FakeDevice& Add(FakeDeviceSetup setup);
  // Adds the devices of a scenario: "one" (type 2, number 1), "same-number"
  // (two of type 2 numbered 3, the second announcing and answering 30 ms after
  // the first), "ten" (ten devices of types 2, 8, 9 and 21) or "bootloader"
  // (type 2, number 5, product 20: a running "Quellis" that answers the scan
  // and the firmware upgrade with its emulated bootloader, the application
  // booting 2.5 s after B8) or "identity" (type 2, number 4, a running "Quellis" that
  // answers the scan and the identity requests: ServeIdentity) or "configs"
  // (three such devices of type 2: number 4 with a four-part version and
  // number 5 with a two-part one, both with the config-image capability,
  // number 6 without it). Every device answers 3E. The number added; 0 for an
  // unknown name.
  size_t AddPreset(const std::string& preset);

  size_t Size() const { return devices_.size(); }
  FakeDevice& operator[](size_t index) { return *devices_[index]; }
  const std::shared_ptr<loopback::LoopbackBus>& Wire() const { return bus_; }

 private:
  std::shared_ptr<loopback::LoopbackBus> bus_;
  std::vector<std::unique_ptr<FakeDevice>> devices_;
};

}  // namespace qorv::tarvane::testing
