// The plug-in layer through its slots: creation and the device registry,
// routing of frames into the devices' queues, the receive pull, the simulated
// inputs and values by name, and the answers to bad input.
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "legacy_harness.hpp"
#include "simulators/host/sim_registry.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

using Slots = LegacyFirmwareTest;

// Ids 0 to 62 name devices; 63 is the number that addresses all of them in a frame, so it cannot
// belong to one. The handle is set back to 99 before each refused call, so the 0 read afterwards
// proves that the refusal itself cleared it.
TEST_F(Slots, CreationRefusesIdsAbove62AndSecondCreations) {
  uint64_t handle = 99;
  for (const int id : {63, 64, -1, 1000}) {
    handle = 99;
    EXPECT_EQ(Api().CreateDevice(id, &handle), 1202) << id;
    EXPECT_EQ(handle, 0u) << id;
  }
  const uint64_t five = Create(5);
  EXPECT_EQ(StateOf(five).size, kLegacyInstanceBytes);  // the record starts with its size
  EXPECT_EQ(StateOf(five).rx.capacity, 200);
  EXPECT_EQ(StateOf(five).tx.capacity, 50);
  handle = 99;
  EXPECT_EQ(Api().CreateDevice(5, &handle), 1202);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(Api().CreateDevice(62, &handle), 0);
  // Id 7 is still free here, so the answer comes from the missing handle pointer alone, with a
  // code other than the 1202 of a refused id.
  EXPECT_EQ(Api().CreateDevice(7, nullptr), -1002);
  EXPECT_EQ(Api().Reserved(), 0);

  // The answer is the same for a live handle and for handle 0 with null pointers, so it depends on
  // neither. The prefilled set and mask show that nothing is written to the outputs.
  std::unordered_set<uint32_t> accepted = {1};
  int32_t mask = 77;
  EXPECT_EQ(Api().GetAcceptedIds(five, &accepted, &mask), -10005);
  EXPECT_EQ(Api().GetAcceptedIds(0, nullptr, nullptr), -10005);
  EXPECT_EQ(accepted, std::unordered_set<uint32_t>{1});
  EXPECT_EQ(mask, 77);
}

TEST_F(Slots, UnknownHandlesAndNullPointersChangeNothing) {
  LegacyDeviceState& device = Boot(4);
  const uint64_t handle = HandleOf(device);
  // Only one device exists, so a value 8 past its handle belongs to none. Each call that takes it
  // must answer 1200.
  const uint64_t stranger = handle + 8;
  const uint64_t boot[2] = {4, 0};
  double value = 0;
  std::vector<int32_t> ids;
  EXPECT_EQ(Api().InitDevice(stranger, boot), 1200);
  EXPECT_EQ(Api().StepDevice(stranger, 1), 1200);
  EXPECT_EQ(Set(stranger, "QuadEncPos", 1), 1200);
  EXPECT_EQ(Get(stranger, "QuadEncPos", value), 1200);
  EXPECT_EQ(Api().GetListenIds(stranger, &ids), 1200);
  EXPECT_EQ(Api().GetListenIds(handle, nullptr), -1002);

  // A view with a length but no characters is refused before its name is looked up, so the code is
  // -1002 and not the 1201 of an unknown name.
  const SimTextView broken = {nullptr, 3};
  EXPECT_EQ(Api().SetPhysicsInput(handle, &broken, 1), -1002);
  EXPECT_EQ(Api().SetPhysicsInput(handle, nullptr, 1), -1002);
  EXPECT_EQ(Api().GetPhysicsValue(handle, &broken, &value), -1002);
  const SimTextView name = {"PercentOutput", 13};
  EXPECT_EQ(Api().GetPhysicsValue(handle, &name, nullptr), -1002);
  EXPECT_EQ(Api().FrameToDevices(0x3F, 8, nullptr), -1002);
  EXPECT_EQ(Api().FrameToDevice(0x3F, 8, nullptr, 4), -1002);
  EXPECT_EQ(Read(handle, "PercentOutput"), 0);
  // Refused calls return their code to the caller only; the device's own error word stays 0.
  EXPECT_EQ(device.lastError, 0);
}

TEST_F(Slots, ListenIdsAreAppendedInOrderWithoutTheUnset) {
  LegacyDeviceState& device = Boot(6);
  // The 7 already in the list must survive, since the call appends and leaves clearing to the
  // caller.
  std::vector<int32_t> none = {7};
  EXPECT_EQ(Api().GetListenIds(HandleOf(device), &none), 0);
  EXPECT_EQ(none, std::vector<int32_t>{7});  // none is set after the boot
  device.followMasterId = Own(0x0086);
  // -1 marks an unset id and is skipped without leaving a gap. The others come out in a fixed
  // order: follow master, forward limit, reverse limit, filter 0, filter 1.
  device.remoteFwdLimitId = -1;
  device.remoteRevLimitId = 0x1234;
  device.remoteFilter0Id = -1;
  device.remoteFilter1Id = 0x5678;
  std::vector<int32_t> ids = {7};
  EXPECT_EQ(Api().GetListenIds(HandleOf(device), &ids), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{7, Own(0x0086), 0x1234, 0x5678}));
}

// ---- Routing ----

uint32_t QueuedTo(int id) {
  // Counting empties the queue, so each routing case starts from empty queues and a second call
  // without new frames gives 0.
  SimRxRecord record;
  uint32_t count = 0;
  while (SimDeviceRegistry::Instance().PopFrame(static_cast<uint32_t>(id), record)) ++count;
  return count;
}

TEST_F(Slots, FramesReachTheDevicesOfTheirNumberAndTheBroadcasts) {
  for (const int id : {5, 7, 9}) Create(id);
  struct Case {
    uint32_t arbId;
    uint32_t to5, to7, to9;
  };
  // The number is the low six bits of the id: 0x0085 & 0x3F is 5, 0x03040087 & 0x3F is 7 and
  // 0xF93F & 0x3F is 63. 0xF9C5 also carries a 5 yet reaches every device, while 0xF845 goes to 5
  // alone.
  for (const Case c : {Case{Own(0xF9C5), 1, 1, 1},  // id management: every device
                       Case{Own(0xF93F), 1, 1, 1},
                       Case{Own(0x003F), 1, 1, 1},   // number 63
                       Case{Own(0x0085), 1, 0, 0},   // number 5 only
                       Case{0x03040087, 0, 1, 0},   // the number, whatever the type
                       Case{Own(0xF845), 1, 0, 0}}) {
    SCOPED_TRACE(c.arbId);
    ToAll(c.arbId, {1, 2});
    EXPECT_EQ(QueuedTo(5), c.to5);
    EXPECT_EQ(QueuedTo(7), c.to7);
    EXPECT_EQ(QueuedTo(9), c.to9);
  }
  // Sending to a named device ignores the number in the id: this frame carries 5 but lands in the
  // queue of 9.
  ToDevice(9, Own(0x0085), {1});
  ToDevice(11, Own(0x0085), {1});  // no such device: nothing
  EXPECT_EQ(QueuedTo(5), 0u);
  EXPECT_EQ(QueuedTo(9), 1u);
}

TEST_F(Slots, AQueueOverAThousandRecordsIsDumpedOnce) {
  Create(5);
  Create(6);
  // A thousand records may wait; the 1001st triggers the dump. It is counted in the message and
  // dropped with the rest, so the queue is empty afterwards.
  for (int i = 0; i < 1001; ++i) ToDevice(5, Own(0x0085), {static_cast<uint8_t>(i)});
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0].format, "Dumped all buffered frames (%i)\n");
  EXPECT_EQ(Logs()[0].text, "Dumped all buffered frames (1001)\n");
  EXPECT_EQ(QueuedTo(5), 0u);
  // The device keeps working; so does the other one.
  ToAll(Own(0x003F), {1});
  EXPECT_EQ(QueuedTo(5), 1u);
  EXPECT_EQ(QueuedTo(6), 1u);
  EXPECT_EQ(Logs().size(), 1u);
}

TEST_F(Slots, APullCopiesAtMostItsCapacityAndReportsTheWholeLength) {
  Create(5);
  uint8_t payload[70];
  for (int i = 0; i < 70; ++i) payload[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(Api().FrameToDevice(Own(0x0085), 70, payload, 5), 0);  // clamped to 64
  ASSERT_EQ(Api().FrameToDevice(Own(0x0085), -3, payload, 5), 0);  // clamped to 0
  uint8_t buffer[16];
  // The fill value shows where copying stops: byte 8 must still be 0xEE after a pull with capacity
  // 8.
  std::memset(buffer, 0xEE, sizeof buffer);
  int arbId = 0;
  int length = 0;
  ASSERT_EQ(SimHost_PullRxFrame(5, &arbId, &length, buffer, 8), 0);
  EXPECT_EQ(arbId, Own(0x0085));
  // The length is that of the stored frame, not of the copy, so a caller must limit its reads to
  // the smaller of length and capacity.
  EXPECT_EQ(length, 64);
  EXPECT_EQ(std::memcmp(buffer, payload, 8), 0);
  EXPECT_EQ(buffer[8], 0xEE);
  // The 56 bytes that did not fit are gone: this pull already returns the second frame, whose
  // length is 0. An empty frame still answers 0, while -1 means an empty queue or no such device.
  ASSERT_EQ(SimHost_PullRxFrame(5, &arbId, &length, buffer, 8), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(SimHost_PullRxFrame(5, &arbId, &length, buffer, 8), -1);
  EXPECT_EQ(SimHost_PullRxFrame(40, &arbId, &length, buffer, 8), -1);
}

// ---- Simulated inputs and values ----

using Physics = LegacyFirmwareTest;

TEST_F(Physics, InputsReadBackAsTheirValues) {
  LEGACY_BRISANT_ONLY();
  const uint64_t h = HandleOf(Boot(3));
  struct Step {
    const char* set;
    double value;
    const char* get;
    double expected;
  };
  // The rows share one device and build on each other, so their order matters. Halves round away
  // from zero: 100.5 gives 101, then -1.5 counts as -2 and leaves 99. A raw position of 100 lifts
  // the encoder from 1000 to 1100, and adding 10 makes 1110. NaN becomes 0, and values out of
  // range stop at the end of the stored type. The last row reads 2500 again because the width set
  // while disconnected was dropped.
  const Step steps[] = {
      {"LimitFwd", 1, "LimitFwd", 1},
      {"LimitFwd", 0, "LimitFwd", 0},
      {"Fwd Limit:value", 1, "LimitFwd", 1},
      {"LimitRev", -2, "LimitRev", 1},
      {"Motor[3]/Rev Limit:value", 0, "LimitRev", 0},
      {"AuklinAttached", 1, "AuklinAttached", 1},
      {"AuklinAttached", 0, "AuklinAttached", 1},
      {"AnalogVoltage", 3.3, "AnalogPos", 1023},
      {"Analog In:voltage", 0, "AnalogPos", 0},
      {"AnalogPos", 100.5, "AnalogPos", 101},
      {"AnalogAddPos", -1.5, "AnalogPos", 99},
      {"BusVoltage", 12, "BusVoltage", 12},
      {":busVoltage", 24, "BusVoltage", 24},
      {"BusVoltage", std::numeric_limits<double>::quiet_NaN(), "BusVoltage", 0},
      {"BusVoltage", 1e12, "BusVoltage", 65535 * 12.0 / 411},
      {"CurrentSupply", 0, "CurrentSupply", 0},
      {":supplyCurrent", 8, "CurrentSupply", 8},
      {":motorCurrent", 4, "CurrentStator", 4},
      {"QuadEncPos", 1000, "QuadEncPos", 1000},
      {"QuadEncRawPos", 100, "QuadEncPos", 1100},
      {"QuadEncRawPos", 100, "QuadEncRawPos", 100},
      {"QuadEncAddPos", 10, "QuadEncPos", 1110},
      {"Quad Encoder:rawPositionInput", 50, "QuadEncRawPos", 50},
      {"Quad Encoder:velocity", -2.5, "QuadEncVel", -3},
      {"QuadEncPos", -std::numeric_limits<double>::infinity(), "QuadEncPos", std::numeric_limits<int32_t>::min()},
      {"PulseWidthPos", 5000, "PulseWidthPos", 5000},
      {"Pulse Width Input:position", 10, "PulseWidthPos", 10},
      {"PulseWidthAddPos", 5, "PulseWidthPos", 15},
      {"PulseWidthUs", 2500, "PulseWidthUs", 2500},
      {"Pulse Width Input:connected", 0, "PulseWidthConnected", 0},
      {"PulseWidthUs", 100, "PulseWidthUs", 0},      // not connected: unchanged, reads 0
      {"PulseWidthConnected", 256, "PulseWidthConnected", 0},  // low 8 bits
      {"PulseWidthConnected", 1, "PulseWidthUs", 2500},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.set) + " " + std::to_string(s.value));
    // A failed set ends the test, since later rows would start from the wrong state.
    ASSERT_EQ(Set(h, s.set, s.value), 0);
    EXPECT_EQ(Read(h, s.get), s.expected);
  }
  // The stored counts behind the last bus and supply rows: 1e12 V stops at 65535, and 8 A gives
  // 131, which is 100 above the 31 of zero current.
  EXPECT_EQ(StateOf(h).busVoltageSamples[31], 65535);
  EXPECT_EQ(StateOf(h).supplyCurrentSamples[31], 131);
}

TEST_F(Physics, TheCountsOfEachScale) {
  LEGACY_BRISANT_ONLY();
  LegacyDeviceState& d = Boot(3);
  const uint64_t h = HandleOf(d);
  ASSERT_EQ(Set(h, "BusVoltage", 12), 0);
  // 12 V is 411 counts, the ratio by which the readings in the table above are scaled back.
  EXPECT_EQ(d.busVoltageSamples[0], 411);
  ASSERT_EQ(Set(h, "CurrentSupply", 0), 0);
  EXPECT_EQ(d.supplyCurrentSamples[0], 31);
  ASSERT_EQ(Set(h, "AnalogPos", 7), 0);
  EXPECT_EQ(d.analogRaw, 7);
  EXPECT_EQ(d.analogSampleSum, 56);  // eight copies
  ASSERT_EQ(Set(h, "LimitFwd", 1), 0);
  // A closed switch pulls its pin low, so setting the input to 1 clears the bit.
  EXPECT_EQ(d.inputPins & kPinForwardLimit, 0u);
}

TEST_F(Physics, UnknownAndSetOnlyNamesAnswer1201) {
  LEGACY_BRISANT_ONLY();
  LegacyDeviceState& d = Boot(3);
  const uint64_t h = HandleOf(d);
  ASSERT_EQ(Set(h, "QuadEncPos", 42), 0);
  // A plain name behind a prefix is not stripped of it.
  for (const char* name : {"Nope", "quadencpos", "QuadEncPos ", "", "Motor[3]/LimitFwd"}) {
    EXPECT_EQ(Set(h, name, 1), 1201) << name;
  }
  EXPECT_EQ(Read(h, "QuadEncPos"), 42);
  // Apart from the first, these names are accepted by a set but have no value to read. A failed
  // get leaves the caller's variable at 7.
  for (const char* name : {"Nope", "AnalogAddPos", "AnalogVoltage", "PulseWidthAddPos", "QuadEncAddPos"}) {
    double value = 7;
    EXPECT_EQ(Get(h, name, value), 1201) << name;
    EXPECT_EQ(value, 7) << name;
    EXPECT_EQ(Api().GetLastError(), 1201) << name;
  }
  // A set leaves the word; the next good get resets it.
  EXPECT_EQ(Set(h, "QuadEncPos", 1), 0);
  EXPECT_EQ(Api().GetLastError(), 1201);
  EXPECT_EQ(Read(h, "QuadEncPos"), 1);
  EXPECT_EQ(Api().GetLastError(), 0);
}

TEST_F(Physics, TheLastErrorIsThatOfTheDeviceSelectedLast) {
  const uint64_t first = HandleOf(Boot(1));
  const uint64_t second = HandleOf(Boot(2));
  double value = 0;
  EXPECT_EQ(Get(first, "Nope", value), 1201);
  // The error query takes no handle and reports on the device used last. A step of 0 is enough to
  // select the second device, and the successful set then selects the first again, whose 1201 is
  // still stored.
  EXPECT_EQ(Api().StepDevice(second, 0), 0);
  EXPECT_EQ(Api().GetLastError(), 0);
  EXPECT_EQ(Set(first, "BusVoltage", 1), 0);
  EXPECT_EQ(Api().GetLastError(), 1201);
}

TEST_F(Physics, OutputValuesFollowTheBridge) {
  LegacyDeviceState& d = Boot(3);
  const uint64_t h = HandleOf(d);
  ASSERT_EQ(Set(h, "BusVoltage", 12), 0);
  // The output state is written directly and read without a step in between, so the values are
  // computed from these fields at the time of the read. With the inverted flag, -1023 of 1023
  // reads as +1, while the lead voltage is minus the full bus voltage.
  d.appliedOutput = -1023;
  d.outputFlags = kOutputInverted;
  EXPECT_EQ(Read(h, "PercentOutput"), 1);
  EXPECT_EQ(Read(h, "MotorOutputLeadVoltage"), -Read(h, "BusVoltage"));
  d.outputFlags = 0;
  EXPECT_EQ(Read(h, "PercentOutput"), -1);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
