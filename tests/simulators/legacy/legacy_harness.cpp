/*
 * Runs the legacy firmware in tests through the plug-in's function table, with activity hooks a
 * test can swap. LegacyHooks() is defined here over a table in this binary, so a test changes what
 * the firmware runs by changing that table. SetUp discards old devices and state, restores the
 * plug-in's hooks and then fetches the function table; the other helpers need that table filled.
 * From there a test boots a device, feeds it frames or inputs, steps it, and reads the outcome
 * from the host recorder, the device state or the flash region.
 */
#include "legacy_harness.hpp"

#include "simulators/host/sim_registry.hpp"
#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_flash.hpp"
#include "simulators/legacy/legacy_hooks.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

// Names in call order, repeats included, so a test can count how often an activity ran; SetUp
// empties it.
std::vector<std::string> g_activities;

// The firmware's activities in this binary, as the plug-in runs them at the
// start of every test.
LegacyFirmwareHooks g_hooks = kLegacyFirmwareHooks;

void Note(const char* name) { g_activities.emplace_back(name); }

SimTextView View(std::string_view text) { return {text.data(), text.size()}; }

// Every activity records its name, and otherwise does what the plug-in's own does.
LegacyFirmwareHooks WatchingHooks() {
  // Starting from a copy keeps the plug-in's own function in any entry not replaced below.
  LegacyFirmwareHooks h = kLegacyFirmwareHooks;
  h.listenIdFrame = [](const FirmwareRxFrame&) { Note("listenIdFrame"); };
  h.controlFrame = [](uint32_t baseId, const FirmwareRxFrame& frame) {
    Note("controlFrame");
    // Forwards through the constant table: g_hooks holds this same lambda while watching, so going
    // through it would recurse without end.
    kLegacyFirmwareHooks.controlFrame(baseId, frame);
  };
  h.diagFrame = [](const FirmwareRxFrame&) { Note("diagFrame"); };
  h.diagReceiveService = [] { Note("diagReceiveService"); };
  h.diagServeRequest = [] { Note("diagServeRequest"); };
  h.diagTimerMs = [] { Note("diagTimerMs"); };
  h.diagCountdowns = [] { Note("diagCountdowns"); };
  h.setupDiagEndpoint = [] { Note("setupDiagEndpoint"); };
  h.idManagementFrame = [](const FirmwareRxFrame&) { Note("idManagementFrame"); };
  h.enumerationStep = [] { Note("enumerationStep"); };
  h.enumerationTimerMs = [] { Note("enumerationTimerMs"); };
  h.resetStatusTable = [](uint16_t) { Note("resetStatusTable"); };
  h.statusScheduler = [] { Note("statusScheduler"); };
  h.supervisor = [](uint16_t) { Note("supervisor"); };
  h.refreshRemoteFilters = [] { Note("refreshRemoteFilters"); };
  h.ledSequencerTick = [] { Note("ledSequencerTick"); };
  h.outputStageMs = [] { Note("outputStageMs"); };
  h.flashStoreStep = [] {
    Note("flashStoreStep");
    kLegacyFirmwareHooks.flashStoreStep();
  };
  h.flashTimersTick = [] {
    Note("flashTimersTick");
    kLegacyFirmwareHooks.flashTimersTick();
  };
  return h;
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing

namespace qorv::tarvane::simulators::legacy {

// Returns a reference to the live table, so a later WatchActivities or a change through Hooks()
// shows through it.
const LegacyFirmwareHooks& LegacyHooks() { return testing::g_hooks; }

}  // namespace qorv::tarvane::simulators::legacy

namespace qorv::tarvane::simulators::legacy::testing {

void LegacyFirmwareTest::SetUp() {
  SimDeviceRegistry::Instance().DiscardAllForTests();
  SetCurrentDevice(nullptr);
  ResetModuleData();
  g_hooks = kLegacyFirmwareHooks;
  g_activities.clear();
  HostRecorder::Instance().Reset();
  ASSERT_EQ(Legacy_InitLibrary(HostRecorder::Table(), api_), 0);
}

void LegacyFirmwareTest::TearDown() {
  g_hooks = kLegacyFirmwareHooks;
  SetCurrentDevice(nullptr);
}

uint64_t LegacyFirmwareTest::Create(int id) {
  uint64_t handle = 0;
  // The handle starts at 0, so a call that reports success without filling it in still fails the
  // second expectation.
  EXPECT_EQ(api_.CreateDevice(id, &handle), 0) << "device " << id;
  EXPECT_NE(handle, 0u) << "device " << id;
  return handle;
}

LegacyDeviceState& LegacyFirmwareTest::Boot(int id) {
  const uint64_t handle = Create(id);
  const uint64_t boot[2] = {static_cast<uint64_t>(id), 0};
  EXPECT_EQ(api_.InitDevice(handle, boot), 0) << "device " << id;
  return StateOf(handle);
}

LegacyDeviceState& LegacyFirmwareTest::StateOf(uint64_t handle) {
  // A handle is the address of the SimDeviceCore base, so it must become that type first; the
  // static_cast then applies any offset to the full state. HandleOf does the same in reverse.
  return *static_cast<LegacyDeviceState*>(reinterpret_cast<SimDeviceCore*>(static_cast<uintptr_t>(handle)));
}

uint64_t LegacyFirmwareTest::HandleOf(const LegacyDeviceState& device) {
  return reinterpret_cast<uintptr_t>(static_cast<const SimDeviceCore*>(&device));
}

void LegacyFirmwareTest::Step(const LegacyDeviceState& device, uint16_t elapsedMs) {
  EXPECT_EQ(api_.StepDevice(HandleOf(device), elapsedMs), 0);
}

int LegacyFirmwareTest::Set(uint64_t handle, std::string_view name, double value) {
  const SimTextView view = View(name);
  return api_.SetPhysicsInput(handle, &view, value);
}

int LegacyFirmwareTest::Get(uint64_t handle, std::string_view name, double& value) {
  const SimTextView view = View(name);
  return api_.GetPhysicsValue(handle, &view, &value);
}

double LegacyFirmwareTest::Read(uint64_t handle, std::string_view name) {
  // The odd starting value makes a read that failed without writing stand out from a real 0.
  double value = -12345;
  EXPECT_EQ(Get(handle, name, value), 0) << name;
  return value;
}

void LegacyFirmwareTest::HoldSensorAtZero(const LegacyDeviceState& device) {
  if constexpr (kLegacyVariant.sensorInputs) {
    ASSERT_EQ(Set(HandleOf(device), "QuadEncPos", 0), 0);
  }
}

void LegacyFirmwareTest::ToAll(uint32_t arbId, std::initializer_list<uint8_t> data) {
  EXPECT_EQ(api_.FrameToDevices(static_cast<int>(arbId), static_cast<int>(data.size()), data.begin()), 0);
}

void LegacyFirmwareTest::ToDevice(int id, uint32_t arbId, std::initializer_list<uint8_t> data) {
  EXPECT_EQ(api_.FrameToDevice(static_cast<int>(arbId), static_cast<int>(data.size()), data.begin(), id), 0);
}

std::vector<uint8_t> LegacyFirmwareTest::ParameterFrame(const LegacyDeviceState& device, bool write, uint16_t number,
                                                       uint8_t ordinal, int32_t value, uint8_t subValue) {
  constexpr uint32_t kWrite = Own(0x1880), kRead = Own(0x1800), kReply = Own(0x1840);
  // Only the low six bits address the device, so number 69 would be reached as 5.
  const uint32_t number6 = device.deviceNumber & 0x3Fu;
  const auto v = static_cast<uint32_t>(value);
  // The reply is matched by this tag in byte 6, which tells it from the answer to the previous
  // request.
  const uint8_t tag = ++parameterTag_;
  // The number takes 12 bits and the ordinal the 4 below them: 301 (0x12D) with ordinal 0 gives
  // 0x12, 0xD0. An ordinal above 15 would spill into the number. The value follows, high byte
  // first.
  const uint8_t request[8] = {static_cast<uint8_t>(number >> 4), static_cast<uint8_t>((number & 0xF) << 4 | ordinal),
                              static_cast<uint8_t>(v >> 24),     static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8),      static_cast<uint8_t>(v),
                              tag,                               subValue};
  EXPECT_EQ(api_.FrameToDevice(static_cast<int>((write ? kWrite : kRead) | number6), 8, request,
                               static_cast<int>(number6)),
            0);
  // Counted before the step, so only frames sent during this single step are searched.
  const size_t before = Sent().size();
  Step(device);
  for (size_t i = before; i < Sent().size(); ++i) {
    const SentFrame& f = Sent()[i];
    if (f.arbId == (kReply | number6) && f.data.size() == 8 && f.data[6] == tag) return f.data;
  }
  ADD_FAILURE() << "no reply to parameter " << number;
  return {};
}

// Bytes 2 to 5 hold the value, high byte first: FF FF FF FE gives -2. An empty reply from a failed
// ParameterFrame gives 0, the same as a real zero.
int32_t LegacyFirmwareTest::ReplyValue(const std::vector<uint8_t>& reply) {
  if (reply.size() < 6) return 0;
  return static_cast<int32_t>(uint32_t{reply[2]} << 24 | uint32_t{reply[3]} << 16 | uint32_t{reply[4]} << 8 |
                              reply[5]);
}

// Searches from the newest frame back; an empty result means either no such frame or one without
// data.
std::vector<uint8_t> LegacyFirmwareTest::LastSent(uint32_t arbId) {
  for (auto it = Sent().rbegin(); it != Sent().rend(); ++it) {
    if (it->arbId == arbId) return it->data;
  }
  return {};
}

int LegacyFirmwareTest::Queue(LegacyDeviceState& device, uint32_t arbId, std::initializer_list<uint8_t> data) {
  // QueueFrame takes no device argument, so the device is selected first, and it stays selected
  // afterwards.
  SetCurrentDevice(&device);
  return QueueFrame(arbId, data.begin(), static_cast<int>(data.size()));
}

// A view of the live region, not a copy: later steps and boots show through it, so copy the bytes
// to compare before and after.
std::span<const uint8_t> LegacyFirmwareTest::Flash() { return {FlashRegion(), kFlashRegionBytes}; }

// Replaces the whole table, so changes made through Hooks() must come after this call.
void LegacyFirmwareTest::WatchActivities() { g_hooks = WatchingHooks(); }
LegacyFirmwareHooks& LegacyFirmwareTest::Hooks() { return g_hooks; }
std::vector<std::string>& LegacyFirmwareTest::Activities() { return g_activities; }

}  // namespace qorv::tarvane::simulators::legacy::testing
