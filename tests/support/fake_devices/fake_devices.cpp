/*
 * Plays the device side of the enumeration handshake and answers service requests on a loopback
 * bus. Two callbacks drive a device: the bus's send hook leads to OnFrame, which moves waiting_,
 * claimed_ and temp_ through the handshake, and iso_ hands request messages to OnRequest, which
 * looks up a reply. The number won in the handshake decides, through UpdateChannels, the addresses
 * on which iso_ listens. lock_ guards that state and the service tables. Repeated and after-reset
 * announcements carry a generation number and lapse once it has moved on.
 */
#include "tests/support/fake_devices/fake_devices.hpp"

#include <algorithm>
#include <utility>

namespace qorv::tarvane::testing {
namespace {

// An id is the device type from bit 24 up, with a base and a number below it: type 2, number 3
// gives the device address 0x0204FC03.
constexpr uint32_t kTypeShift = 24;
constexpr uint32_t kLowIdBits = 0xFFFFFF;  // all but the device type
constexpr uint32_t kEnumerateId = 0x4F9BF;
constexpr uint32_t kOfferId = 0x4F87F;
constexpr uint32_t kAcknowledgeId = 0x4F8FF;
constexpr uint32_t kInfoRequestId = 0x4F9FF;
constexpr uint32_t kWaitingBase = 0x4F800;
constexpr uint32_t kClaimBase = 0x4F880;
constexpr uint32_t kInfoAnswerBase = 0x4F9C0;
constexpr uint32_t kDeviceBase = 0x4FC00;
constexpr uint32_t kBroadcastRequestId = 0x4F93F;  // every device on its temporary channel
// The channels: replies on request + 0x40; the alternate requests on the
// temporary address + 0x100.
constexpr uint32_t kReplyOffset = 0x40;
constexpr uint32_t kAlternateOffset = 0x100;
constexpr uint8_t kPositiveOffset = 0x40;
constexpr uint8_t kNegative = 0x7F;

}  // namespace

// Offsets here are one lower than in the whole message, because OnRequest puts the positive reply
// byte in front. The year 2021 is 0x07E5, so byte 14 is E5 and byte 15 is 07.
std::vector<uint8_t> InformationReplyBytes(const FakeIdentity& identity) {
  std::vector<uint8_t> b(97, 0);
  b[0] = identity.major;
  b[1] = identity.minor;
  b[12] = identity.day;  // day, month, year (little-endian)
  b[13] = identity.month;
  b[14] = static_cast<uint8_t>(identity.year & 0xFF);
  b[15] = static_cast<uint8_t>(identity.year >> 8);
  b[18] = identity.productCode;
  b[19] = identity.versionFormat;
  // At most 31 characters go to bytes 32 to 62, so byte 63 stays zero even when the model is
  // longer.
  std::copy_n(identity.model.begin(), std::min<size_t>(identity.model.size(), 31), b.begin() + 32);
  return b;
}

// iso_ is built from DeviceAddress(), which reads setup_, so setup_ must stay declared before
// iso_. The own bytes are drawn once and tell this device's claim from another's.
FakeDevice::FakeDevice(std::shared_ptr<loopback::LoopbackBus> bus, FakeDeviceSetup setup, uint32_t seed)
    : bus_(std::move(bus)),
      setup_(setup),
      random_(seed),
      iso_(bus_, DeviceAddress(), DeviceAddress() + kReplyOffset) {
  for (uint8_t& byte : own_) byte = static_cast<uint8_t>(random_());
  iso_.OnMessage([this](const ScriptedIsoDevice::Frame& request) { OnRequest(request); });
  hookKey_ = bus_->AddOnSend([this](const loopback::SentFrame& sent) { OnFrame(sent); });
}

// Moving the generation on makes announcements that are still scheduled return without announcing.
FakeDevice::~FakeDevice() {
  announceGeneration_.fetch_add(1);
  bus_->RemoveOnSend(hookKey_);
}

uint32_t FakeDevice::DeviceAddress() const {
  return kDeviceBase | uint32_t{setup_.deviceType} << kTypeShift | (setup_.deviceNumber & 0x3Fu);
}

int FakeDevice::TempNumber() const {
  std::lock_guard guard(lock_);
  return temp_;
}

std::array<uint8_t, 6> FakeDevice::OwnBytes() const {
  std::lock_guard guard(lock_);
  return own_;
}

void FakeDevice::SetService(uint8_t service, ServiceReply reply) {
  std::lock_guard guard(lock_);
  services_[service] = std::move(reply);
}

// An empty reply, as for BD and C7, is still an answer: the positive reply byte alone.
void FakeDevice::ServeIdentity(const FakeIdentity& identity) {
  SetService(0xB0, {.bytes = InformationReplyBytes(identity)});
  SetService(0xBB, {.bytes = identity.status});
  SetService(0xB5, {.bytes = {0x00, 0x00, 0x00}});
  SetService(0xBD, {});
  SetService(0xC5, {.bytes = {0x00}});
  SetService(0xC7, {});
}

void FakeDevice::EmulateBootloader(FakeBootloader bootloader) {
  std::lock_guard guard(lock_);
  bootloader_ = std::move(bootloader);
}

// Changes the bootloader state as a side effect of answering. False means that the request stays
// unanswered. resetInMs is set only when the request makes the device reset; OnRequest then
// schedules the announcement.
bool FakeDevice::BootloaderReply(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, int& resetInMs) {
  if (!bootloader_) return false;
  FakeBootloader& b = *bootloader_;
  reply = {static_cast<uint8_t>(request[0] + kPositiveOffset)};
  switch (request[0]) {
    case 0xB9:
      if (b.applicationRuns) {
        b.applicationRuns = false;
        b.booted = false;
        resetInMs = std::max(setup_.announceDelayMs, 0);
      }
      return true;
    case 0xBB:
      if (b.booted && !b.applicationAnswersStatus) return false;
      reply.push_back(b.applicationRuns ? 0x01 : 0x00);
      reply.insert(reply.end(), b.statusBytes.begin(), b.statusBytes.end());
      return true;
    case 0xB5:
      reply.push_back(b.holdsApplication ? 0x01 : 0x00);
      reply.insert(reply.end(), b.lowestVersion.begin(), b.lowestVersion.end());
      return true;
    case 0xB7:
      b.holdsApplication = false;
      return true;
    case 0xB1:
    case 0xCC:
      // B1 and CC draw on one count: with silentWrites 2, a B1 and a CC are lost and the next of
      // either is answered.
      if (b.silentWrites > 0) {
        --b.silentWrites;
        return false;
      }
      b.holdsApplication = true;
      return true;
    case 0xCD:
      b.holdsApplication = true;
      return true;
    case 0xB8:
      if (b.holdsApplication && !b.applicationRuns) {
        b.applicationRuns = true;
        b.booted = true;
        // The longer wait counts: bootMs 2500 with an announce delay of 40 gives 2500.
        resetInMs = std::max(b.bootMs, setup_.announceDelayMs);
      }
      return true;
    default:
      return false;
  }
}

void FakeDevice::SetService(uint8_t service, uint8_t sub, ServiceReply reply) {
  std::lock_guard guard(lock_);
  subServices_[{service, sub}] = std::move(reply);
}

void FakeDevice::RemoveService(uint8_t service) {
  std::lock_guard guard(lock_);
  services_.erase(service);
  std::erase_if(subServices_, [service](const auto& entry) { return entry.first.first == service; });
}

std::vector<std::vector<uint8_t>> FakeDevice::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Raising the generation ends a running loop at its next turn. It also drops a pending
// announcement after a bootloader reset, which checks the same number. The first announcement
// comes after everyMs, not at once.
void FakeDevice::KeepAnnouncing(int everyMs) {
  const uint64_t generation = announceGeneration_.fetch_add(1) + 1;
  announceEveryMs_.store(everyMs);
  if (everyMs > 0) AnnounceLoop(generation);
}

void FakeDevice::AnnounceLoop(uint64_t generation) {
  iso_.Later(announceEveryMs_.load(), [this, generation] {
    if (announceGeneration_.load() != generation) return;
    Announce();
    AnnounceLoop(generation);
  });
}

void FakeDevice::Announce() {
  std::lock_guard guard(lock_);
  temp_ = -1;
  claimed_ = -1;
  waiting_ = true;
  UpdateChannels();
  PutAnnouncement();
}

// The 8 bytes are drawn afresh for each announcement; own_ goes out in the claim.
void FakeDevice::PutAnnouncement() {
  ScriptedIsoDevice::Frame bytes(8);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_());
  iso_.PutFrame(uint32_t{setup_.deviceType} << kTypeShift | kWaitingBase | (setup_.deviceNumber & 0x3Fu), bytes);
}

// With type 2 and temporary number 5, requests come on 0x0204F905 and on the broadcast id, both
// answered on 0x0204F945. Any change of temp_ must be followed by a call here, or iso_ keeps
// listening on the old addresses.
void FakeDevice::UpdateChannels() {
  const uint32_t device = DeviceAddress();
  std::vector<ScriptedIsoDevice::Channel> channels = {{device, device + kReplyOffset}};
  if (temp_ >= 0) {
    const uint32_t temp = uint32_t{setup_.deviceType} << kTypeShift | kWaitingBase | static_cast<uint32_t>(temp_);
    channels.push_back({temp + kAlternateOffset, temp + kAlternateOffset + kReplyOffset});
    channels.push_back({kBroadcastRequestId, temp + kAlternateOffset + kReplyOffset});
  }
  iso_.SetChannels(std::move(channels));
}

void FakeDevice::OnFrame(const loopback::SentFrame& sent) {
  const uint32_t type = sent.arbId >> kTypeShift;
  // Type 0 addresses devices of every type.
  if (type != 0 && type != setup_.deviceType) return;
  const uint32_t id = sent.arbId & kLowIdBits;
  const uint32_t typeBits = uint32_t{setup_.deviceType} << kTypeShift;
  std::lock_guard guard(lock_);
  if (id == kEnumerateId) {
    temp_ = -1;
    claimed_ = -1;
    // The device counts as waiting from here on, though its announcement goes out after the delay,
    // so an earlier offer is claimed too.
    waiting_ = true;
    UpdateChannels();
    ScriptedIsoDevice::Frame bytes(8);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_());
    iso_.PutFrame(typeBits | kWaitingBase | (setup_.deviceNumber & 0x3Fu), bytes, std::max(setup_.announceDelayMs, 0));
  } else if (id == kOfferId && sent.data.size() >= 8) {
    // One claim at a time: further offers are ignored while this one awaits its acknowledgement.
    if (!waiting_ || claimed_ >= 0) return;
    claimed_ = sent.data[6] << 8 | sent.data[7];
    ScriptedIsoDevice::Frame claim(own_.begin(), own_.end());
    claim.push_back(sent.data[6]);
    claim.push_back(sent.data[7]);
    iso_.PutFrame(typeBits | kClaimBase | (setup_.deviceNumber & 0x3Fu), claim);
  } else if (id == kAcknowledgeId && sent.data.size() >= 8) {
    if (!waiting_ || claimed_ < 0) return;
    // Both the own bytes and the number must match, since several devices may claim the same
    // offer.
    const bool mine = std::equal(own_.begin(), own_.end(), sent.data.begin()) &&
                      (sent.data[6] << 8 | sent.data[7]) == claimed_;
    if (mine) {
      temp_ = claimed_;
      claimed_ = -1;
      waiting_ = false;
      UpdateChannels();
    } else {
      // Another device took the number: wait for the next offer.
      claimed_ = -1;
      PutAnnouncement();
    }
  } else if (id == kInfoRequestId) {
    if (temp_ < 0) return;
    const ScriptedIsoDevice::Frame answer = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(setup_.deviceNumber & 0x3F)};
    iso_.PutFrame(typeBits | kInfoAnswerBase | static_cast<uint32_t>(temp_), answer, setup_.infoDelayMs);
  }
}

void FakeDevice::OnRequest(const std::vector<uint8_t>& request) {
  if (request.empty()) return;
  ServiceReply reply;
  int resetInMs = -1;  // the emulated bootloader resets the device
  {
    // The reply is copied out under lock_ and sent after its release. The request is recorded even
    // when it goes unanswered.
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    ServiceReply* found = nullptr;
    // The most specific entry wins: by service and second byte, then by service alone, then the
    // emulated bootloader.
    if (request.size() >= 2) {
      const auto sub = subServices_.find({request[0], request[1]});
      if (sub != subServices_.end()) found = &sub->second;
    }
    if (found == nullptr) {
      const auto plain = services_.find(request[0]);
      if (plain != services_.end()) found = &plain->second;
    }
    if (found == nullptr) {
      std::vector<uint8_t> message;
      if (!BootloaderReply(request, message, resetInMs)) return;
      // The positive reply byte is dropped here because the common path below adds it again.
      reply.bytes.assign(message.begin() + 1, message.end());
    } else if (found->silentFirst > 0) {
      --found->silentFirst;
      return;
    } else {
      reply = *found;
    }
  }
  if (reply.silent) return;
  std::vector<uint8_t> message;
  if (reply.negativeCode != 0) {
    message = {kNegative, request[0], reply.negativeCode};
  } else {
    message.push_back(static_cast<uint8_t>(request[0] + kPositiveOffset));
    message.insert(message.end(), reply.bytes.begin(), reply.bytes.end());
  }
  iso_.Reply(message, reply.delayMs);
  // Zero is a valid delay, so -1 stands for no reset. The reply is handed over first, while the
  // old channels still hold; Announce then drops the temporary number.
  if (resetInMs >= 0) {
    // Announces itself again, as a device that boots does.
    const uint64_t generation = announceGeneration_.load();
    iso_.Later(resetInMs, [this, generation] {
      if (announceGeneration_.load() == generation) Announce();
    });
  }
}

// ---------------------------------------------------------------------------

FakeDevicePopulation::FakeDevicePopulation(const std::string& bus)
    : bus_(loopback::LoopbackTransport::Get().Bus(bus)) {}

// The seed follows from the position, so a scenario draws the same seeds on each run while its
// devices differ: the second gets 0x5EED0000 + 7919. Devices are held by pointer, so the returned
// reference stays valid as more are added.
FakeDevice& FakeDevicePopulation::Add(FakeDeviceSetup setup) {
  const uint32_t seed = 0x5EED0000u + static_cast<uint32_t>(devices_.size()) * 7919u;
  devices_.push_back(std::make_unique<FakeDevice>(bus_, setup, seed));
  FakeDevice& device = *devices_.back();
  device.SetService(0x3E, {});
  return device;
}

size_t FakeDevicePopulation::AddPreset(const std::string& preset) {
  std::vector<FakeDeviceSetup> setups;
  if (preset == "one") {
    setups = {{2, 1, 40, 0}};
  } else if (preset == "same-number") {
    setups = {{2, 3, 40, 0}, {2, 3, 70, 30}};
  } else if (preset == "ten") {
    const std::pair<uint8_t, uint8_t> ids[] = {{2, 1}, {2, 2}, {2, 3}, {2, 4}, {8, 1},
                                               {8, 2}, {9, 1}, {9, 2}, {21, 1}, {21, 2}};
    int delay = 40;
    for (const auto& [type, number] : ids) {
      setups.push_back({type, number, delay, (delay - 40) / 2});
      delay += 4;
    }
  } else if (preset == "bootloader") {
    setups = {{2, 5, 40, 0}};
  } else if (preset == "identity") {
    setups = {{2, 4, 40, 0}};
  } else if (preset == "configs") {
    setups = {{2, 4, 40, 0}, {2, 5, 44, 0}, {2, 6, 48, 0}};
  }
  for (const FakeDeviceSetup& setup : setups) {
    FakeDevice& device = Add(setup);
    if (preset == "bootloader") {
      // ServeIdentity must come first: it puts BB and B5 in the table, where they would hide the
      // bootloader's replies if they were not removed afterwards.
      device.ServeIdentity({.productCode = 20});
      device.RemoveService(0xBB);  // answered by the bootloader
      device.RemoveService(0xB5);
      device.EmulateBootloader({.bootMs = 2500});
    }
    if (preset == "identity") device.ServeIdentity({});
    if (preset == "configs") {
      // Status byte 2: configs stored (0x01), the config image readable (0x02).
      FakeIdentity identity;
      identity.status = {0x01, static_cast<uint8_t>(setup.deviceNumber == 6 ? 0x01 : 0x03), 0x00};
      if (setup.deviceNumber == 4) identity.versionFormat = 4;
      device.ServeIdentity(identity);
    }
  }
  return setups.size();
}

}  // namespace qorv::tarvane::testing
