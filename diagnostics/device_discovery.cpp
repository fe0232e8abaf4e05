/*
 * Runs a handshake on each CAN bus that gives devices temporary addresses, so that several devices
 * with the same device address can be told apart. DiscoveryTable keeps one DeviceDiscovery per
 * bus, and its Update steps them all; a step first advances the state machine and then handles the
 * frames received. Info answers collect in back tables, which replace the front tables used for
 * lookups once the answers have gone quiet. Other threads leave requests in atomic flags and wait
 * on events that a later step signals, so waiting needs Update to keep running elsewhere. The
 * tables are guarded by lock_, and Freeze holds back the swap.
 */
#include "diagnostics/device_discovery.hpp"

#include <algorithm>
#include <utility>

#include "core/error_report.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

namespace can = platform::can;

constexpr const char* kTag = "dserver";
constexpr int kStepMs = 20;

// Frames of the handshake.
constexpr uint32_t kEnumerateId = 0x4F9BF;
constexpr uint32_t kOfferId = 0x4F87F;
constexpr uint32_t kAcknowledgeId = 0x4F8FF;
constexpr uint32_t kInfoRequestId = 0x4F9FF;
// Bits 0-6 are ignored, so waiting frames span 0x4F800 to 0x4F87F and claims 0x4F880 to 0x4F8FF.
// Bits 24-28 are not compared either.
constexpr uint32_t kHandshakeMask = 0xFFFF80;
constexpr uint32_t kWaitingBase = 0x4F800;  // also the temporary address form
constexpr uint32_t kDeviceBase = 0x4FC00;   // the device address form
constexpr uint32_t kClaimBase = 0x4F880;
constexpr uint32_t kInfoAnswerMask = 0xFFFBC0;
constexpr uint32_t kInfoAnswerBase = 0x4F9C0;
constexpr uint8_t kHandshakeBytes = 8;

// The stream session of the handshake frames.
constexpr uint32_t kSessionId = 0x4F800;
// Bits 10-23 must match, which admits the waiting, claim and info answer ids from 0x4F800 to
// 0x4FBFF in one session.
constexpr uint32_t kSessionMask = 0xFFFC00;

// Address forms: bits 10-15 of a device address (class 63), a temporary address
// (class 62) and their data-port forms (classes 61 and 60).
constexpr uint32_t kClassBits = 0xFC00;
constexpr uint32_t kDeviceClass = 0xFC00;
constexpr uint32_t kTempClass = 0xF800;
constexpr uint32_t kDataPortClass = 0xF400;
constexpr uint32_t kDataPortTempClass = 0xF000;
// The bits of a handshake frame's id that its addresses keep: device number
// (or temporary number), bits 16-17 and 19-28.
constexpr uint32_t kKeptBits = 0x1FFB003F;
// Bit 18 is not kept, but the address bases set it again when they are combined with the kept
// bits.
constexpr uint32_t kKeptHighBits = 0x1FFB0000;
constexpr uint32_t kNumberBits = 0x3F;
constexpr uint32_t kAnyDevice = 63;

// Temporary numbers run from 0 to 62, so 63 is not offered.
constexpr uint32_t kCounterWrap = 63;
constexpr uint32_t kQuietLimit = 0xFFFF;
constexpr uint16_t kMsLimit = 0xFFFF;
// Idle time grows by 20 while it is below this limit, so it ends at 0xFFFFFFFE at most and cannot
// wrap to 0, which would make a settled bus look new.
constexpr uint32_t kIdleMsLimit = 0xFFFFFFEB;
constexpr uint32_t kCycleLimit = 0xFFFFFFFF;
constexpr uint32_t kErrSteps = 25;
constexpr uint32_t kResetFailures = 2;
constexpr uint32_t kDiscoveryQuietSteps = 60;
constexpr uint32_t kInfoQuietSteps = 25;
constexpr uint32_t kRecentTrafficSteps = 3;
constexpr uint32_t kSettledMs = 1000;
constexpr uint16_t kInfoRequestSpacingMs = 2000;
constexpr uint16_t kEnumerateSpacingMs = 4000;

// Widened to 32 bits before adding, so that 65530 + 20 stops at 65535 instead of wrapping to a
// small, recent-looking age.
uint16_t AddMs(uint16_t value) { return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{value} + kStepMs, kMsLimit)); }
uint32_t AddStep(uint32_t value) { return std::min<uint32_t>(value + 1, kQuietLimit); }

uint32_t BigEndian16(const uint8_t* at) { return uint32_t{at[0]} << 8 | at[1]; }

}  // namespace

// Nothing is sent and no session is opened here; that begins with the first Step.
DeviceDiscovery::DeviceDiscovery(std::string bus) : bus_(std::move(bus)), frames_(kFrameBufferSize) {
  SetState(kReset);
}

const char* DeviceDiscovery::StateName(int state) {
  switch (state) {
    case kErr:
      return "Err";
    case kReset:
      return "Reset";
    case kSetup:
      return "Setup";
    case kWaitDisc:
      return "WaitDisc";
    case kWaitLastInfo:
      return "WaitLastInfo";
    case kWaitLastGet:
      return "WaitLastGet";
    case kIdle:
      return "Idle";
    default:
      return "unknown";
  }
}

// Entering any state but Idle zeroes the time, and only the Idle case adds to it, so msInState_
// measures the current stay in Idle and reads 0 elsewhere.
void DeviceDiscovery::SetState(int next) {
  platform::LogFormatted(platform::kLogState, kTag, "State Transition: %s => %s", StateName(state_),
                         StateName(next));
  if (next != kIdle) msInState_.store(0);
  state_ = next;
}

// A frame without data still passes a valid pointer, with length 0. Only a status of 0 counts as
// sent.
bool DeviceDiscovery::Send(uint32_t id, const uint8_t* data, uint8_t length) {
  static const uint8_t kNone[1] = {0};
  return can::CANbus_SendFrame(id, data != nullptr ? data : kNone, length, bus_.c_str(), false) == 0;
}

// The age restarts only after a successful send, so a failed attempt does not hold back later
// unforced requests.
bool DeviceDiscovery::SendEnumerate() {
  if (!Send(kEnumerateId, nullptr, 0)) return false;
  msSinceEnumerate_.store(0);
  return true;
}

void DeviceDiscovery::OpenSession() {
  session_.reset();
  session_.emplace(kSessionId, kSessionMask, kFrameBufferSize, bus_, false);
}

// Frames are handled after the state machine, so a quiet counter they set to 0 is seen as 0 by the
// next step.
void DeviceDiscovery::Step() {
  RunStateMachine();
  ProcessFrames();
}

void DeviceDiscovery::RunStateMachine() {
  msSinceInfoRequest_.store(AddMs(msSinceInfoRequest_.load()));
  msSinceEnumerate_.store(AddMs(msSinceEnumerate_.load()));
  const bool beganInReset = state_ == kReset;
  switch (state_) {
    case kErr:
      // The count must exceed 25, so the 26th step in Err returns to Reset, about half a second at
      // 20 ms a step.
      if (++errorCount_ > kErrSteps) {
        SetState(kReset);
        errorCount_ = 0;
      }
      break;
    case kReset:
      // Reset doubles as a test of the bus: a first failed send is tried again in the next step,
      // and a second one moves to Err for a pause.
      if (!SendEnumerate()) {
        if (++errorCount_ >= kResetFailures) {
          SetState(kErr);
          errorCount_ = 0;
        }
      } else if (session_ && session_->IsOpen()) {
        // The session survives an Err caused by failed sends, so Setup can be skipped here.
        SetState(kWaitDisc);
        quietSteps_ = 0;
      } else {
        SetState(kSetup);
      }
      break;
    // A session that does not open leaves the state unchanged, and each further step tries to open
    // a new one.
    case kSetup:
      OpenSession();
      if (session_->GetLastStatus() == 0 && session_->IsOpen()) {
        // Devices that answered the enumerate of Reset at once did so before the
        // session could hear them: ask again now that it listens, or they would
        // wait for an offer that never comes.
        SendEnumerate();
        SetState(kWaitDisc);
        quietSteps_ = 0;
      }
      break;
    case kWaitDisc:
      // Waiting and claim frames set the counter back to 0, so this is reached after more than 60
      // steps, about 1.2 s, without either.
      if (quietSteps_ > kDiscoveryQuietSteps) {
        {
          std::lock_guard guard(lock_);
          // Answers left from before are dropped, so that the tables start empty for the coming
          // info request.
          backTemps_.clear();
          backDevices_.clear();
        }
        SetState(kWaitLastInfo);
      }
      break;
    case kWaitLastInfo:
    case kWaitLastGet:
      // Both states share this code so that the request and the first check happen in one step. If
      // the send fails, the state stays WaitLastInfo and the next step tries again.
      if (state_ == kWaitLastInfo) {
        if (!Send(kInfoRequestId, nullptr, 0)) break;
        msSinceInfoRequest_.store(0);
        infoQuietSteps_ = 0;
        SetState(kWaitLastGet);
      }
      // Each info answer restarts this count, so the cycle ends about half a second after the last
      // one rather than at a fixed time.
      if (infoQuietSteps_ > kInfoQuietSteps) {
        {
          std::lock_guard guard(lock_);
          // While frozen, the collected answers are discarded and lookups keep the old tables. The
          // cycle is still counted and signalled, so a waiter is not left hanging.
          if (freezeCount_.load() == 0) {
            std::swap(frontTemps_, backTemps_);
            std::swap(frontDevices_, backDevices_);
          }
          backTemps_.clear();
          backDevices_.clear();
        }
        // The event goes last: a request that a woken waiter makes at once
        // finds the machine in Idle and is kept.
        infoCycleRequested_.store(false);
        SetState(kIdle);
        if (cycleCount_.load() < kCycleLimit) cycleCount_.fetch_add(1);
        // A wanted enumeration breaks off the info cycle: the answers so far are not published,
        // and discovery starts again from WaitDisc.
        cycleEvent_.Signal();
      } else if (enumerationRequested_.load() && SendEnumerate()) {
        enumerationRequested_.store(false);
        quietSteps_ = 0;
        SetState(kWaitDisc);
      }
      break;
    case kIdle:
      if (msInState_.load() < kIdleMsLimit) msInState_.fetch_add(kStepMs);
      // Handshake traffic within the last steps means that devices are joining, so the machine
      // goes back to wait for them to finish.
      if (quietSteps_ < kRecentTrafficSteps) {
        SetState(kWaitDisc);
        quietSteps_ = 0;
      }
      // Enumeration comes before an info cycle, whose request stays set for a later step. The
      // state is not changed here: devices that respond reset quietSteps_, and that leads to
      // WaitDisc.
      if (enumerationRequested_.load()) {
        if (SendEnumerate()) enumerationRequested_.store(false);
      } else if (infoCycleRequested_.load()) {
        infoCycleRequested_.store(false);
        SetState(kWaitLastInfo);
      }
      break;
    default:
      break;
  }
  // The step that leaves Reset is not counted, so WaitDisc starts from 0 there.
  if (!beganInReset) {
    quietSteps_ = AddStep(quietSteps_);
    infoQuietSteps_ = AddStep(infoQuietSteps_);
  }
}

void DeviceDiscovery::ProcessFrames() {
  if (!session_ || !session_->IsOpen()) return;
  const int32_t count = session_->Read(frames_.data(), static_cast<int32_t>(frames_.size()));
  // A read error drops the session, so that Reset later goes through Setup and opens a new one.
  // Frames delivered by this same read are still handled below.
  if (session_->GetLastStatus() != 0) {
    session_.reset();
    SetState(kErr);
    errorCount_ = 0;
  }
  bool offered = false;
  for (int32_t i = 0; i < count; ++i) {
    const can::canframe_t& frame = frames_[static_cast<size_t>(i)];
    const uint32_t id = frame.arbId;
    if ((id & kHandshakeMask) == kWaitingBase) {
      // One offer per step serves all waiting devices. If its send fails, the next waiting frame
      // of this batch tries again.
      if (!offered) {
        const uint8_t offer[kHandshakeBytes] = {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(enumerationCounter_ >> 8),
                                                static_cast<uint8_t>(enumerationCounter_)};
        offered = Send(kOfferId, offer, sizeof offer);
      }
      quietSteps_ = 0;
    } else if ((id & kHandshakeMask) == kClaimBase) {
      // A claim names the offered number in bytes 6-7; a shorter frame names none.
      if (frame.len < kHandshakeBytes || BigEndian16(frame.data + 6) != enumerationCounter_) continue;
      const bool acknowledged = Send(kAcknowledgeId, frame.data, kHandshakeBytes);
      quietSteps_ = 0;
      // Without a sent acknowledge the number is not used up, and the same one is offered again.
      if (!acknowledged) continue;
      // A claim with id 0x4F88A keeps number 0x0A and gives device address 0x4FC0A.
      const uint32_t claimant = (id & kKeptBits) | kDeviceBase;
      // The claim fulfils a pending request if it comes from the requested address or carries
      // number 63, which matches any request.
      if (pendingRequest_.load() &&
          (claimant == requestedAddress_.load() || (id & kNumberBits) == kAnyDevice)) {
        const uint32_t temp = (id & kKeptHighBits) | enumerationCounter_ | kWaitingBase;
        {
          std::lock_guard guard(lock_);
          // Written straight to the front tables, even while frozen, so that the requester can
          // translate the address without waiting for an info cycle.
          RecordAddress(requestedAddress_.load(), temp, frontTemps_, frontDevices_);
        }
        // The address must be stored before the signal, since the woken waiter reads it at once.
        assignedAddress_.store(temp);
        pendingRequest_.store(false);
        tempAddressEvent_.Signal();
      }
      if (++enumerationCounter_ >= kCounterWrap) enumerationCounter_ = 0;
    } else if ((id & kInfoAnswerMask) == kInfoAnswerBase) {
      // The answer's byte 7 is the device's own number.
      if (frame.len < kHandshakeBytes) continue;
      // For id 0x4F9C5 with byte 7 equal to 0x0A, the temporary address is 0x4F805 and the device
      // address 0x4FC0A.
      const uint32_t temp = (id & kKeptBits) | kWaitingBase;
      const uint32_t device = (frame.data[7] & kNumberBits) | (id & kKeptHighBits) | kDeviceBase;
      {
        std::lock_guard guard(lock_);
        RecordAddress(device, temp, backTemps_, backDevices_);
      }
      infoQuietSteps_ = 0;
    }
  }
}

// Callers hold lock_. Each device maps rising sequence numbers to temporary addresses, so the last
// entry is the newest. A repeated address is removed and added again: it counts once and becomes
// the newest.
void DeviceDiscovery::RecordAddress(uint32_t device, uint32_t temp, TempTable& temps, DeviceTable& devices) {
  temps[temp] = device;
  std::map<uint32_t, uint32_t>& held = devices[device];
  for (auto it = held.begin(); it != held.end();) {
    it = it->second == temp ? held.erase(it) : std::next(it);
  }
  held[sequence_++] = temp;
}

// A result above 1 means that several devices share the address. A data-port id is first turned
// into its device form, 0x4F40A into 0x4FC0A, as the tables hold no data-port keys.
uint32_t DeviceDiscovery::CountDevicesWithId(uint32_t id) {
  const uint32_t key = (id & kClassBits) == kDataPortClass ? id | kDeviceClass : id;
  std::lock_guard guard(lock_);
  const auto found = frontDevices_.find(key);
  return found == frontDevices_.end() ? 0 : static_cast<uint32_t>(found->second.size());
}

// Gives the newest temporary address and returns how many the device has; on 0, temp is left
// unchanged. The answer keeps the form of the question: if 0x4FC0A maps to 0x4F805, then asking
// for data port 0x4F40A yields 0x4F005.
uint32_t DeviceDiscovery::DeviceToTemp(uint32_t id, uint32_t& temp) {
  const bool dataPort = (id & kClassBits) == kDataPortClass;
  const uint32_t key = dataPort ? id | kDeviceClass : id;
  std::lock_guard guard(lock_);
  const auto found = frontDevices_.find(key);
  if (found == frontDevices_.end() || found->second.empty()) return 0;
  temp = found->second.rbegin()->second;
  if (dataPort) temp = (temp & ~0xFC0u) | kDataPortTempClass;
  return static_cast<uint32_t>(found->second.size());
}

// The reverse lookup, with the same treatment of data ports: 0x4F005 is looked up as 0x4F805, and
// its device 0x4FC0A is returned as 0x4F40A. On false, device is unchanged.
bool DeviceDiscovery::TempToDevice(uint32_t temp, uint32_t& device) {
  const bool dataPort = (temp & kClassBits) == kDataPortTempClass;
  const uint32_t key = dataPort ? (temp & ~0x7C0u) | kTempClass : temp;
  std::lock_guard guard(lock_);
  const auto found = frontTemps_.find(key);
  if (found == frontTemps_.end()) return false;
  device = found->second;
  if (dataPort) device = (device & ~0x800u) | kDataPortClass;
  return true;
}

// Keeps lookups right after a device changes its address, without waiting for the next info cycle.
// Both directions are updated under one lock, and the moved address becomes the newest of the new
// device.
void DeviceDiscovery::MoveAddress(uint32_t oldDevice, uint32_t temp, uint32_t newDevice) {
  std::lock_guard guard(lock_);
  if (const auto entry = frontTemps_.find(temp); entry != frontTemps_.end()) entry->second = newDevice;
  const auto held = frontDevices_.find(oldDevice);
  if (held == frontDevices_.end()) return;
  for (auto it = held->second.begin(); it != held->second.end(); ++it) {
    if (it->second != temp) continue;
    // The loop must end after this, because the erased iterator can no longer be advanced. The old
    // device may keep an empty list, which lookups treat as not found.
    held->second.erase(it);
    frontDevices_[newDevice][sequence_++] = temp;
    return;
  }
}

void DeviceDiscovery::RequestTempAddress(uint32_t device) {
  // The order matters: an old signal is cleared first, and the address is in place before the
  // pending flag lets a step act on it.
  tempAddressEvent_.Clear();
  requestedAddress_.store(device);
  pendingRequest_.store(true);
}

// A negative time-out would wait for ever (callers hold the interface lock): it waits not at all.
int DeviceDiscovery::WaitTempAddress(int ms, uint32_t& temp) {
  if (!tempAddressEvent_.WaitForSignal(std::max(ms, 0))) return -1;
  temp = assignedAddress_.load();
  return 0;
}

// To be called before requesting a cycle; otherwise WaitCycle could return on the signal of an
// earlier one.
void DeviceDiscovery::ClearCycleEvent() { cycleEvent_.Clear(); }

int DeviceDiscovery::WaitCycle(int ms) { return cycleEvent_.WaitForSignal(std::max(ms, 0)) ? 0 : -1; }

void DeviceDiscovery::RequestInfoCycle(bool force) {
  // Unless forced, a request within 2000 ms of the last sent info request is dropped, not
  // postponed. The age counts 20 ms per step.
  if (force || msSinceInfoRequest_.load() > kInfoRequestSpacingMs) infoCycleRequested_.store(true);
}

void DeviceDiscovery::RequestEnumeration(bool force) {
  if (force || msSinceEnumerate_.load() > kEnumerateSpacingMs) enumerationRequested_.store(true);
}

bool DeviceDiscovery::IsIdleSettled() const { return msInState_.load() > kSettledMs; }

void DeviceDiscovery::Freeze() { freezeCount_.fetch_add(1); }

// The exchange is retried if another thread changed the count, and it stops at 0, so a surplus
// Release cannot wrap the count and freeze the tables for good.
void DeviceDiscovery::Release() {
  uint64_t count = freezeCount_.load();
  while (count > 0 && !freezeCount_.compare_exchange_weak(count, count - 1)) {
  }
}

// ---------------------------------------------------------------------------

void DiscoveryTable::Update() {
  std::vector<DeviceDiscovery*> stepped;
  const std::vector<std::string> buses = can::GetCANbusList();
  {
    std::lock_guard guard(lock_);
    for (const std::string& bus : buses) {
      // Indexing adds an empty slot for a new bus, filled below. A bus that later leaves the list
      // keeps its discovery and is still stepped.
      std::unique_ptr<DeviceDiscovery>& discovery = discoveries_[bus];
      if (!discovery) discovery = std::make_unique<DeviceDiscovery>(bus);
    }
    stepped.reserve(discoveries_.size());
    for (const auto& entry : discoveries_) stepped.push_back(entry.second.get());
  }
  // Each discovery lives as long as the table: stepped without the table's lock.
  for (DeviceDiscovery* discovery : stepped) discovery->Step();
}

// The pointer is used after the lock is released, so it holds only until Clear; Clear must not run
// while another thread still works with a discovery.
DeviceDiscovery* DiscoveryTable::Find(const std::string& bus) {
  std::lock_guard guard(lock_);
  const auto found = discoveries_.find(bus);
  return found == discoveries_.end() ? nullptr : found->second.get();
}

void DiscoveryTable::Clear() {
  // Declared before the guard and so destroyed after it: the discoveries are torn down once the
  // table's lock is free.
  std::map<std::string, std::unique_ptr<DeviceDiscovery>> gone;
  std::lock_guard guard(lock_);
  gone.swap(discoveries_);
}

// This and the forwarders below treat a bus without a discovery as empty: lookups give 0 or false,
// and requests do nothing.
uint32_t DiscoveryTable::CountDevicesWithId(const std::string& bus, uint32_t id) {
  DeviceDiscovery* discovery = Find(bus);
  return discovery != nullptr ? discovery->CountDevicesWithId(id) : 0;
}

uint32_t DiscoveryTable::DeviceToTemp(const std::string& bus, uint32_t id, uint32_t& temp) {
  DeviceDiscovery* discovery = Find(bus);
  return discovery != nullptr ? discovery->DeviceToTemp(id, temp) : 0;
}

bool DiscoveryTable::TempToDevice(const std::string& bus, uint32_t temp, uint32_t& device) {
  DeviceDiscovery* discovery = Find(bus);
  return discovery != nullptr && discovery->TempToDevice(temp, device);
}

void DiscoveryTable::MoveAddress(const std::string& bus, uint32_t oldDevice, uint32_t temp, uint32_t newDevice) {
  if (DeviceDiscovery* discovery = Find(bus)) discovery->MoveAddress(oldDevice, temp, newDevice);
}

void DiscoveryTable::RequestTempAddress(const std::string& bus, uint32_t device) {
  if (DeviceDiscovery* discovery = Find(bus)) discovery->RequestTempAddress(device);
}

// An unknown bus fails at once without using the time-out. The wait itself runs without the
// table's lock, so Update can go on to deliver the address.
int DiscoveryTable::WaitTempAddress(const std::string& bus, int ms, uint32_t& temp) {
  DeviceDiscovery* discovery = Find(bus);
  return discovery != nullptr ? discovery->WaitTempAddress(ms, temp) : -1;
}

void DiscoveryTable::ClearCycleEvent(const std::string& bus) {
  if (DeviceDiscovery* discovery = Find(bus)) discovery->ClearCycleEvent();
}

int DiscoveryTable::WaitCycle(const std::string& bus, int ms) {
  DeviceDiscovery* discovery = Find(bus);
  return discovery != nullptr ? discovery->WaitCycle(ms) : -1;
}

void DiscoveryTable::RequestInfoCycle(const std::string& bus, bool force) {
  if (DeviceDiscovery* discovery = Find(bus)) discovery->RequestInfoCycle(force);
}

void DiscoveryTable::RequestEnumeration(const std::string& bus, bool force) {
  if (DeviceDiscovery* discovery = Find(bus)) discovery->RequestEnumeration(force);
}

bool DiscoveryTable::IsIdleSettled(const std::string& bus) {
  DeviceDiscovery* discovery = Find(bus);
  return discovery != nullptr && discovery->IsIdleSettled();
}

// A freeze on a bus that has no discovery yet is not remembered for when one is created.
void DiscoveryTable::Freeze(const std::string& bus) {
  if (DeviceDiscovery* discovery = Find(bus)) discovery->Freeze();
}

void DiscoveryTable::Release(const std::string& bus) {
  if (DeviceDiscovery* discovery = Find(bus)) discovery->Release();
}

}  // namespace qorv::tarvane::diagnostics
