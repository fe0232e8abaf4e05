// The bus dispatcher and the platform bus API over the loopback transport: what
// reaches the wire, what a bus answers, and how bus names are resolved.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"
#include "core/can_dispatcher.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::canframe_t;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::BusStatus;
using qorv::tarvane::loopback::DiagReply;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using Clock = std::chrono::steady_clock;

// Upper bound for every wait on another thread's work. Waits end as soon as their condition holds,
// so a large value costs time only in a failing run.
constexpr int kWaitMs = 5000;

// Counts up from `first`, so Bytes(8, 0x10) is 0x10 to 0x17. Different start values give payloads
// that cannot be confused with each other when the wire's record is searched.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Id and payload must both match, which separates frames that share an id but come from different
// senders. The comparison adds 0 or 1 for each frame.
size_t CountData(const std::vector<SentFrame>& sent, uint32_t arbId, const std::vector<uint8_t>& data) {
  size_t n = 0;
  for (const SentFrame& frame : sent) n += frame.arbId == arbId && frame.data == data;
  return n;
}

// The status starts at 1, a value no test expects, so a call that stores no status cannot pass for
// a success. A `length` of 0 stands for the size of `data`, which must fit in eight bits.
int32_t SendMessage(uint32_t arbId, const std::vector<uint8_t>& data, const char* bus, size_t length = 0) {
  int32_t status = 1;
  can::CANComm_SendMessage(arbId, data.data(), static_cast<uint8_t>(length ? length : data.size()), &status, bus,
                           true);
  return status;
}

// The result tells only whether the entry was accepted. The frames it produces afterwards appear
// on the wire in their own time, so tests wait for them instead of reading the record straight
// after this call.
int32_t SendPeriodic(uint32_t arbId, const std::vector<uint8_t>& data, int32_t periodMs, const char* bus) {
  int32_t status = 1;
  can::CANComm_SendPeriodicMessage(arbId, data.data(), static_cast<uint8_t>(data.size()), periodMs, &status, bus,
                                   true);
  return status;
}

// Polls until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  // A steady clock keeps the limit independent of changes to the system time. The condition is
  // tested before the deadline, so it is evaluated at least once and a result that comes true
  // during the last sleep still counts.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Polls the bus's cache until the id's frame is there.
bool WaitUntilReceived(uint32_t arbId, const char* bus) {
  // An injected frame becomes readable after a receive pass has stored it, so a single read right
  // after Inject could miss it. A fresh frame and status on each try keep an earlier result from
  // being mistaken for the current one.
  return Eventually([&] {
    canframe_t frame{};
    int32_t status = 1;
    can::CANComm_ReceiveMessage(arbId, frame, &status, bus, false);
    return status == 0;
  });
}

// The transport behind Get() is shared by the tests, and the fixture holds just a reference to it.
// Resetting on both sides of a test gives it an empty bus list to begin with and leaves no
// periodic entry or scripted state for the next one.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { loopback_.Reset(); }
  void TearDown() override { loopback_.Reset(); }

  LoopbackTransport& loopback_ = LoopbackTransport::Get();
};

TEST_F(DispatcherTest, DrovmekIsClassicWithoutRegisteringAndOtherNamesRegisterOnFirstUse) {
  // The later checks on the list mean something only if it starts out empty.
  ASSERT_TRUE(can::GetCANbusList().empty());
  EXPECT_EQ(can::CANbus_GetNetworkType("drovmek"), can::CAN2);
  EXPECT_FALSE(c_qorv_tarvane6_platform_canbus_is_network_fd("drovmek"));
  EXPECT_TRUE(can::GetCANbusList().empty());

  // The special case applies to the exact name: one more character makes it an ordinary bus, which
  // the query registers and which answers with its transport's CAN FD.
  EXPECT_EQ(can::CANbus_GetNetworkType("drovmek1"), can::CANFD);
  EXPECT_TRUE(loopback_.Bus("drovmek1")->ReportsConnection());  // looked up with reportConnection true
  EXPECT_EQ(can::GetCANbusList(), (std::vector<std::string>{"drovmek1"}));

  // Any other name answers what its transport carries.
  loopback_.Bus("classic")->SetFD(false);
  EXPECT_EQ(can::CANbus_GetNetworkType("classic"), can::CAN2);
  EXPECT_TRUE(c_qorv_tarvane6_platform_canbus_is_network_fd("can0"));
  // The list is in name order, not in order of first use: can0 was asked for last and comes first.
  EXPECT_EQ(can::GetCANbusList(), (std::vector<std::string>{"can0", "classic", "drovmek1"}));
}

TEST_F(DispatcherTest, AnEmptyNameIsTheAnyAdapterBusAndBlanksPassUnchanged) {
  EXPECT_EQ(can::RegisterCANbus("*", false), 0);
  EXPECT_EQ(can::RegisterCANbus("fresh", true), 0);
  EXPECT_EQ(can::GetCANbusList(), (std::vector<std::string>{"*", "fresh"}));
  EXPECT_TRUE(loopback_.Bus("fresh")->ReportsConnection());
  EXPECT_FALSE(loopback_.Bus("*")->ReportsConnection());

  const std::vector<uint8_t> a = Bytes(8, 0x10);
  const std::vector<uint8_t> b = Bytes(8, 0x20);
  // Both spellings end at one bus, so the two payloads must show up on "*" in the order they were
  // sent, and the wire that the loopback keeps under "" must stay empty.
  EXPECT_EQ(SendMessage(0x100, a, ""), 0);
  EXPECT_EQ(SendMessage(0x100, b, "*"), 0);
  const std::vector<SentFrame> any = loopback_.Bus("*")->Sent();
  ASSERT_EQ(any.size(), 2u);
  EXPECT_EQ(any[0].data, a);
  EXPECT_EQ(any[1].data, b);
  EXPECT_TRUE(loopback_.Bus("")->Sent().empty());

  // A blank is not trimmed to an empty name. It becomes a bus of its own and sorts ahead of "*",
  // as 0x20 is below 0x2A. Looking up Bus("") above has added nothing to the list, so asking the
  // loopback for a wire does not register it.
  EXPECT_EQ(SendMessage(0x101, a, " "), 0);
  EXPECT_EQ(loopback_.Bus(" ")->Sent().size(), 1u);
  EXPECT_EQ(can::GetCANbusList(), (std::vector<std::string>{" ", "*", "fresh"}));
}

TEST_F(DispatcherTest, DiagTransactionFillsTheHeaderAndJudgesTheReply) {
  struct Case {
    uint8_t request;
    DiagReply reply;
    int32_t expected;
  };
  // A positive reply begins with the request plus 0x40, so 0x22 expects 0x62. After 0x7F the third
  // byte becomes the result: 0x31 gives 49, while a zero there is an incorrect response. Request
  // 0x3F expects 0x7F itself, which shows that the positive check comes first; read as a refusal,
  // its zero code would have failed.
  const Case cases[] = {
      {0x22, {0, {0x62, 0xF1, 0x90}}, 0},
      {0x22, {0, {0x7F, 0x22, 0x31}}, 49},
      {0x22, {0, {0x7F, 0x22, 0x00}}, StatusCode::kDeviceResponseIncorrect},
      {0x22, {0, {0x7F, 0x22}}, StatusCode::InsufficientSz},
      {0x22, {0, {}}, StatusCode::TimeoutIso15Response},
      {0x22, {0, {0x63}}, StatusCode::kDeviceResponseIncorrect},
      {0x3F, {0, {0x7F, 0x3F, 0x00}}, 0},
      {0xC0, {0, {0x00}}, 0},  // the expected byte wraps around
      {0x22, {-7, {}}, -7},    // the exchange's own failure passes unchanged
  };
  const std::shared_ptr<LoopbackBus> bus = loopback_.Bus("diag");
  // Both values need two different bytes, so a swapped byte order or a swapped pair of fields
  // would show in the header: 0x0140 is stored as 40 01 and 0x03E8 as E8 03.
  constexpr uint32_t kCapacity = 0x0140;
  constexpr uint32_t kTimeoutMs = 0x03E8;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "request " << int(c.request) << " expected " << c.expected);
    // The reply has to be queued before the call, because the exchange picks it up while the call
    // runs.
    bus->QueueDiagReply(c.reply);
    // A new buffer for each case keeps header bytes of the previous call out of the checks. The
    // 0x55 filling marks what was not written, and the request itself starts at index 10, behind
    // the header.
    std::vector<uint8_t> buffer(6 + kCapacity, 0x55);
    buffer[10] = c.request;
    buffer[11] = 0xF1;
    buffer[12] = 0x90;
    uint32_t replyLength = 12345;
    EXPECT_EQ(can::NexivoDiagTransaction(buffer.data(), 3, kCapacity, replyLength, kTimeoutMs, "diag", false),
              c.expected);
    // The reply length is reported even when the reply is then judged bad: 2 for the shortened
    // refusal and 0 for the empty one. It is left unchecked when the exchange itself fails.
    if (c.reply.result == 0) {
      EXPECT_EQ(replyLength, c.reply.payload.size());
    }

    const std::vector<uint8_t> seen = bus->DiagRequests().back();
    // Ten header bytes plus the three request bytes. Asserting the size first keeps the indexing
    // below within the vector.
    ASSERT_EQ(seen.size(), 13u);
    EXPECT_EQ(seen[0], 0x40);
    EXPECT_EQ(seen[1], 0x01);
    EXPECT_EQ(seen[2], 0xE8);
    EXPECT_EQ(seen[3], 0x03);
    EXPECT_EQ(seen[4], 0x55);  // not the dispatcher's
    EXPECT_EQ(seen[6], 0xAA);
    EXPECT_EQ(seen[7], 0xAA);
    // The request length is also stored low byte first, 3 as 03 00, right before the request.
    EXPECT_EQ(seen[8], 3);
    EXPECT_EQ(seen[9], 0);
    EXPECT_EQ(seen[10], c.request);
  }
}

TEST_F(DispatcherTest, ReceiveMessageCopiesAtMostTheCapacity) {
  loopback_.Bus("rx")->Inject(0x321, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(WaitUntilReceived(0x321, "rx"));

  uint8_t data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // `length` works both ways: it brings the room in `data` and returns the number of bytes copied.
  // An eight-byte frame cut to four is still a success, and the 0xEE bytes behind the fourth prove
  // that nothing was written past the limit.
  uint8_t length = 4;
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_receivemessage(0x321, data, &length, "rx", false), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));

  // The same frame is read a second time, so reading does not take it out of the cache. With more
  // room than data, the result is the frame's own length, 8.
  length = 64;
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_receivemessage(0x321, data, &length, "rx", false), 0);
  EXPECT_EQ(length, 8);

  // A miss clears the length but leaves the data alone, so callers can rely on a length of 0
  // rather than on a cleared buffer.
  uint8_t untouched[4] = {9, 9, 9, 9};
  length = 4;
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_receivemessage(0x999, untouched, &length, "rx", false),
            StatusCode::RxTimeout);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST_F(DispatcherTest, DirectSendsLeaveThePeriodicEntryRunningAndAOneShotMessageEndsIt) {
  const std::shared_ptr<LoopbackBus> bus = loopback_.Bus("can0");
  const std::vector<uint8_t> periodic = Bytes(8, 0x01);
  // A second, faster entry serves as a clock for the scheduler: its frames prove that passes have
  // taken place, which a plain sleep could not do on a busy machine.
  const std::vector<uint8_t> witness = {0xEE};
  ASSERT_EQ(SendPeriodic(0x300, periodic, 10, "can0"), 0);
  ASSERT_EQ(SendPeriodic(0x7FF, witness, 2, "can0"), 0);
  // The target is counted from the moment of the call. Frames already in the record would
  // otherwise satisfy the wait at once, even with the entry stopped.
  const auto waitForPeriodic = [&](size_t more) {
    const size_t target = CountData(bus->Sent(), 0x300, periodic) + more;
    return bus->WaitUntil([&](const auto& sent) { return CountData(sent, 0x300, periodic) >= target; }, kWaitMs);
  };
  ASSERT_TRUE(waitForPeriodic(1));

  const std::vector<uint8_t> direct = Bytes(8, 0x40);
  const std::vector<uint8_t> exported = Bytes(8, 0x80);
  // These two functions write a frame under the entry's id without touching the entry, unlike
  // CANComm_SendMessage further down.
  EXPECT_EQ(can::CANbus_SendFrame(0x300, direct.data(), 8, "can0", true), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_sendmessage(0x300, exported.data(), 8, "can0", true), 0);
  // The count starts after both sends have returned, so the two new frames can only come from an
  // entry that survived them.
  ASSERT_TRUE(waitForPeriodic(2));  // still running after both
  EXPECT_EQ(CountData(bus->Sent(), 0x300, direct), 1u);
  EXPECT_EQ(CountData(bus->Sent(), 0x300, exported), 1u);

  const std::vector<uint8_t> last = Bytes(8, 0xC0);
  EXPECT_EQ(SendMessage(0x300, last, "can0"), 0);
  // At least 20 ms of scheduler passes, as the witness shows.
  const size_t witnessTarget = CountData(bus->Sent(), 0x7FF, witness) + 10;
  ASSERT_TRUE(bus->WaitUntil([&](const auto& sent) { return CountData(sent, 0x7FF, witness) >= witnessTarget; },
                             kWaitMs));
  const std::vector<SentFrame> sent = bus->SentWithId(0x300);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().data, last);

  // 200 bytes through the export put the first 64 on the wire.
  const std::vector<uint8_t> big = Bytes(200, 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_sendmessage(0x301, big.data(), 200, "can0", false), 0);
  ASSERT_EQ(bus->SentWithId(0x301).size(), 1u);
  // On a CAN FD bus the excess is cut off and the call succeeds; the same length on a classic bus
  // is refused, as the next test shows.
  EXPECT_EQ(bus->SentWithId(0x301)[0].data, Bytes(64, 0));
}

TEST_F(DispatcherTest, ClassicBusesRefuseFramesLongerThanEightBytes) {
  // "drovmek" is classic even though its transport reports CAN FD.
  loopback_.Bus("classic")->SetFD(false);
  const std::vector<uint8_t> long16 = Bytes(16, 0);
  const std::vector<uint8_t> short8 = Bytes(8, 0);
  for (const char* name : {"drovmek", "classic"}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<LoopbackBus> bus = loopback_.Bus(name);
    // Confirms the premise for "drovmek": its wire does report CAN FD, so the refusals below must
    // come from the name and not from the transport.
    ASSERT_TRUE(bus->IsFD() || std::string(name) == "classic");
    EXPECT_EQ(SendMessage(0x10, long16, name), StatusCode::TxFailed);
    EXPECT_EQ(SendPeriodic(0x11, long16, 10, name), StatusCode::TxFailed);
    // A period of 0 gets no exemption from the length limit.
    EXPECT_EQ(SendPeriodic(0x12, long16, 0, name), StatusCode::TxFailed);
    EXPECT_EQ(can::CANbus_SendFrame(0x13, long16.data(), 16, name, false), StatusCode::TxFailed);
    EXPECT_EQ(c_qorv_tarvane6_platform_canbus_sendmessage(0x14, long16.data(), 200, name, false),
              StatusCode::TxFailed);
    // A refusal must be complete. An entry left behind would go on trying to send, and a shortened
    // frame on the wire would hide the error from the receiver.
    EXPECT_TRUE(loopback_.Engine().GetBus(name, false)->GetPeriodicFrames().empty());
    EXPECT_TRUE(bus->Sent().empty());

    EXPECT_EQ(SendMessage(0x15, short8, name), 0);
    // The length argument decides, not the array behind it: eight bytes taken from the 16-byte
    // array are accepted.
    EXPECT_EQ(can::CANbus_SendFrame(0x16, long16.data(), 8, name, false), 0);
    EXPECT_EQ(bus->Sent().size(), 2u);
  }
  // A longer name is an adapter bus like any other.
  EXPECT_EQ(SendMessage(0x10, long16, "drovmek1"), 0);
  EXPECT_EQ(loopback_.Bus("drovmek1")->Sent().size(), 1u);
}

TEST_F(DispatcherTest, GetStatusHandsOnTheScriptedValues) {
  // Every field has its own value, so two outputs stored in the wrong order would be noticed. The
  // last field, 7, comes back as the result, and the outputs are filled although that result is
  // not 0.
  loopback_.Bus("stat")->SetBusStatus(BusStatus{0.375f, 1, 2, 3, 4, 7});
  float utilization = -1;
  uint32_t busOff = 0, txFull = 0, rec = 0, tec = 0;
  EXPECT_EQ(c_qorv_tarvane6_platform_canbus_get_status(&utilization, &busOff, &txFull, &rec, &tec, "stat", true),
            7);
  EXPECT_FLOAT_EQ(utilization, 0.375f);
  EXPECT_EQ(busOff, 1u);
  EXPECT_EQ(txFull, 2u);
  EXPECT_EQ(rec, 3u);
  EXPECT_EQ(tec, 4u);
  EXPECT_TRUE(loopback_.Bus("stat")->ReportsConnection());
}

TEST_F(DispatcherTest, ManagerOperationsReachTheNamedBus) {
  int32_t status = 1;
  uint32_t handle = 0;
  // The id passes the session's filter because 0x505 & 0x7F0 is 0x500, the id the session was
  // opened with.
  can::CANComm_OpenStreamSession(&handle, 0x500, 0x7F0, 8, &status, "ops", false);
  ASSERT_EQ(status, 0);
  loopback_.Bus("ops")->Inject(0x505, {5});
  canframe_t frames[4] = {};
  uint32_t count = 0;
  // A receive pass fills the receive cache before it hands its frames to the stream
  // sessions, so the session itself is read until the frame has reached it.
  ASSERT_TRUE(Eventually([&] {
    // An error ends the polling as well, so a failing read is reported by the status check below
    // at once instead of after the full wait.
    can::CANComm_ReadStreamSession(handle, frames, 4, &count, &status, "ops", false);
    return status != 0 || count != 0;
  }));
  EXPECT_EQ(status, 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(frames[0].arbId, 0x505u);
  can::CANComm_CloseStreamSession(handle, "ops", false);
  // A closed handle is refused rather than read as an empty session, so a caller can tell the two
  // apart.
  can::CANComm_ReadStreamSession(handle, frames, 4, &count, &status, "ops", false);
  EXPECT_EQ(status, StatusCode::InvalidHandle);

  // A new manager reports its lost table once.
  EXPECT_EQ(can::CANComm_GetTxSchedulerStatus(nullptr, "ops", false), -1);
  EXPECT_EQ(can::CANComm_GetTxSchedulerStatus(nullptr, "ops", false), 0);
  EXPECT_EQ(can::CANComm_SetRxSchedPriority(1, true, "ops", false), StatusCode::NotSupported);
  EXPECT_EQ(can::CANComm_SetTxSchedPriority(1, true, "ops", false), StatusCode::NotSupported);

  // An empty id list is a parameter error and not a wait that runs out; the second call names an
  // id that never arrives and does time out.
  can::CANComm_WaitForMessages({}, 10, &status, "ops", false);
  EXPECT_EQ(status, StatusCode::InvalidParamValue);
  can::CANComm_WaitForMessages({0x777}, 1, &status, "ops", false);
  EXPECT_EQ(status, StatusCode::RxTimeout);

  const std::vector<uint8_t> data = Bytes(8, 0);
  ASSERT_EQ(SendPeriodic(0x600, data, 1000, "ops"), 0);
  // The id alone identifies the entry, so stopping it needs neither data nor a length.
  can::CANComm_StopPeriodicMessage(0x600, nullptr, 0, &status, "ops", false);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(loopback_.Engine().GetBus("ops", false)->GetPeriodicFrames().empty());

  // The adapter record is looked up under the name as given: "" is not "*".
  loopback_.Bus("*")->Inject(qorv::tarvane::platform::canutil::BusMgr::kAdapterRecordId, Bytes(32, 1));
  uint8_t record[32] = {};
  // The record reaches the cache by the same receive pass as other frames, hence the polling.
  ASSERT_TRUE(Eventually([&] { return can::CANbus_GetNexivoInfo(record, "*", false) == 0; }));
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32), Bytes(32, 1));
  EXPECT_EQ(can::CANbus_GetNexivoInfo(record, "", false), StatusCode::RxTimeout);
}

}  // namespace

namespace {

TEST_F(DispatcherTest, NullPointersAreRefusedAndNothingIsWritten) {
  const std::shared_ptr<LoopbackBus> bus = loopback_.Bus("b");
  // The scripted values differ from the presets further down. A status call that went ahead
  // despite a null pointer would turn `u` from 77 into 1 and `utilization` from -1 into 0.5.
  loopback_.Bus("b")->SetBusStatus(BusStatus{0.5f, 1, 1, 1, 1, 0});
  const uint8_t data[8] = {};
  canframe_t frame{};
  frame.arbId = 0xABC;
  canframe_t frames[2] = {};
  uint32_t handle = 77, count = 77, replyLength = 77;
  uint8_t bytes[8] = {};
  uint8_t length = 8;
  float utilization = -1;
  uint32_t u = 77;

  // Functions that report through a status pointer store -1002 there.
  using StatusCall = std::function<void(int32_t*)>;
  // Each entry passes one null pointer and otherwise usable arguments, so the refusal can be put
  // down to that pointer alone. When adding a function, give each of its pointers an entry of its
  // own.
  const std::vector<std::pair<const char*, StatusCall>> statusCalls = {
      {"SendMessage data", [&](int32_t* s) { can::CANComm_SendMessage(1, nullptr, 8, s, "b", false); }},
      {"SendMessage bus", [&](int32_t* s) { can::CANComm_SendMessage(1, data, 8, s, nullptr, false); }},
      {"SendPeriodic data", [&](int32_t* s) { can::CANComm_SendPeriodicMessage(1, nullptr, 8, 10, s, "b", false); }},
      {"SendPeriodic bus", [&](int32_t* s) { can::CANComm_SendPeriodicMessage(1, data, 8, 10, s, nullptr, false); }},
      {"StopPeriodic bus", [&](int32_t* s) { can::CANComm_StopPeriodicMessage(1, data, 8, s, nullptr, false); }},
      {"Receive bus", [&](int32_t* s) { can::CANComm_ReceiveMessage(1, frame, s, nullptr, false); }},
      {"Wait bus", [&](int32_t* s) { can::CANComm_WaitForMessages({1}, 1, s, nullptr, false); }},
      {"Open handle", [&](int32_t* s) { can::CANComm_OpenStreamSession(nullptr, 0, 0, 4, s, "b", false); }},
      {"Open bus", [&](int32_t* s) { can::CANComm_OpenStreamSession(&handle, 0, 0, 4, s, nullptr, false); }},
      {"Read frames", [&](int32_t* s) { can::CANComm_ReadStreamSession(900, nullptr, 2, &count, s, "b", false); }},
      {"Read count", [&](int32_t* s) { can::CANComm_ReadStreamSession(900, frames, 2, nullptr, s, "b", false); }},
      {"Read bus", [&](int32_t* s) { can::CANComm_ReadStreamSession(900, frames, 2, &count, s, nullptr, false); }},
      {"GetStatus bus", [&](int32_t* s) { can::CANbus_GetStatus(utilization, u, u, u, u, *s, nullptr, false); }},
  };
  for (const auto& [what, call] : statusCalls) {
    SCOPED_TRACE(what);
    int32_t status = 1;
    call(&status);
    EXPECT_EQ(status, StatusCode::InvalidParamValue);
    // CANbus_GetStatus takes its status by reference, and the table's lambda dereferences the
    // pointer to supply it. Calling that entry with null would therefore fail in the test itself.
    if (std::string(what) != "GetStatus bus") call(nullptr);  // no status pointer: nothing happens
  }

  // These functions return their status directly. CANbus_GetNetworkType returns an enum, so its
  // error value is seen by casting the result to an integer.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"TxSchedulerStatus", [] { return can::CANComm_GetTxSchedulerStatus(nullptr, nullptr, false); }},
      {"RxPriority", [] { return can::CANComm_SetRxSchedPriority(1, false, nullptr, false); }},
      {"TxPriority", [] { return can::CANComm_SetTxSchedPriority(1, false, nullptr, false); }},
      {"NetworkType", [] { return static_cast<int32_t>(can::CANbus_GetNetworkType(nullptr)); }},
      {"SendFrame data", [] { return can::CANbus_SendFrame(1, nullptr, 8, "b", false); }},
      {"SendFrame bus", [&] { return can::CANbus_SendFrame(1, data, 8, nullptr, false); }},
      {"NexivoInfo record", [] { return can::CANbus_GetNexivoInfo(nullptr, "b", false); }},
      {"NexivoInfo bus", [&] { return can::CANbus_GetNexivoInfo(bytes, nullptr, false); }},
      {"Diag buffer", [&] { return can::NexivoDiagTransaction(nullptr, 1, 8, replyLength, 10, "b", false); }},
      {"Diag bus", [&] { return can::NexivoDiagTransaction(bytes, 1, 8, replyLength, 10, nullptr, false); }},
      {"Register", [] { return can::RegisterCANbus(nullptr, false); }},
      {"c get_status utilization",
       [&] { return c_qorv_tarvane6_platform_canbus_get_status(nullptr, &u, &u, &u, &u, "b", false); }},
      {"c get_status busOff",
       [&] { return c_qorv_tarvane6_platform_canbus_get_status(&utilization, nullptr, &u, &u, &u, "b", false); }},
      {"c get_status txFull",
       [&] { return c_qorv_tarvane6_platform_canbus_get_status(&utilization, &u, nullptr, &u, &u, "b", false); }},
      {"c get_status rec",
       [&] { return c_qorv_tarvane6_platform_canbus_get_status(&utilization, &u, &u, nullptr, &u, "b", false); }},
      {"c get_status tec",
       [&] { return c_qorv_tarvane6_platform_canbus_get_status(&utilization, &u, &u, &u, nullptr, "b", false); }},
      {"c get_status bus",
       [&] { return c_qorv_tarvane6_platform_canbus_get_status(&utilization, &u, &u, &u, &u, nullptr, false); }},
      {"c receive data", [&] { return c_qorv_tarvane6_platform_canbus_receivemessage(1, nullptr, &length, "b", 0); }},
      {"c receive length", [&] { return c_qorv_tarvane6_platform_canbus_receivemessage(1, bytes, nullptr, "b", 0); }},
      {"c receive bus", [&] { return c_qorv_tarvane6_platform_canbus_receivemessage(1, bytes, &length, nullptr, 0); }},
      {"c send data", [] { return c_qorv_tarvane6_platform_canbus_sendmessage(1, nullptr, 8, "b", false); }},
      {"c send bus", [&] { return c_qorv_tarvane6_platform_canbus_sendmessage(1, data, 8, nullptr, false); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(call(), StatusCode::InvalidParamValue);
  }
  // The remaining functions have no way to return an error code: a null name reads as not CAN FD,
  // gives an empty device name, or makes the close do nothing.
  EXPECT_FALSE(c_qorv_tarvane6_platform_canbus_is_network_fd(nullptr));
  EXPECT_EQ(can::GetNexivoDevName(nullptr), "");
  can::CANComm_CloseStreamSession(900, nullptr, false);

  // Every output as it was, nothing on the wire, no periodic entry, no bus from a null name.
  EXPECT_EQ(frame.arbId, 0xABCu);
  EXPECT_EQ(handle, 77u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(replyLength, 77u);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(utilization, -1);
  EXPECT_EQ(u, 77u);
  EXPECT_EQ(bus->SentCount(), 0u);
  EXPECT_TRUE(bus->DiagRequests().empty());
  EXPECT_TRUE(loopback_.Engine().GetBus("b", false)->GetPeriodicFrames().empty());
  EXPECT_EQ(can::GetCANbusList(), (std::vector<std::string>{"b"}));
}

// A call keeps the manager it was given, whatever the engine does meanwhile:
// the manager of a bus replaced or released while a send is inside the driver
// (the loopback's send hook runs there) stays alive until the send returns,
// and goes then. Marks of the robot program's bus belong to the manager.
TEST_F(DispatcherTest, AManagerInUseOutlivesAReconnectOrShutdownAndGoesWhenTheCallReturns) {
  const std::vector<uint8_t> data = Bytes(8, 0);
  const std::shared_ptr<LoopbackBus> wire = loopback_.Bus("held");
  ASSERT_EQ(SendMessage(0x10, data, "held"), 0);  // registers the bus

  struct Case {
    const char* what;
    std::function<void()> duringTheCall;
    int liveDuring;
    int liveAfter;
  };
  // During a reconnect two transports are alive, the replaced one held by the running send and its
  // successor; once the send returns, one is left. A shutdown creates no successor, hence 1 and
  // then 0. It must stay the last case, because the send that opens each round would fail after
  // it.
  const Case cases[] = {
      {"reconnect on another thread", [&] { std::thread([&] { loopback_.Reconnect("held", true); }).join(); }, 2, 1},
      {"reconnect on the calling thread", [&] { loopback_.Reconnect("held", false); }, 2, 1},
      {"shutdown on another thread", [&] { std::thread([] { can::ShutdownTransport(); }).join(); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SendMessage(0x10, data, "held"), 0);  // this thread knows the current manager
    int liveDuring = -1;
    // Installed after the first send so that it runs for id 0x11 alone. Threads started in the
    // hook are joined there, which means the count is taken when the reconnect or shutdown has
    // finished but the send has not. The initial -1 would reveal a hook that never ran.
    wire->SetOnSend([&](const SentFrame&) {
      c.duringTheCall();
      liveDuring = wire->LiveTransports();
    });
    EXPECT_EQ(SendMessage(0x11, data, "held"), 0);
    // Removed before the next send, which would otherwise trigger another reconnect or shutdown
    // and spoil the counts.
    wire->SetOnSend(nullptr);
    EXPECT_EQ(liveDuring, c.liveDuring);
    EXPECT_EQ(wire->LiveTransports(), c.liveAfter);
    EXPECT_EQ(SendMessage(0x12, data, "held"), c.liveAfter == 0 ? -1 : 0);  // the current manager
  }

  // After a restart the name has a new wire and manager, marked anew.
  loopback_.Reset();
  ASSERT_EQ(can::RegisterCANbus("held", true), 0);
  EXPECT_TRUE(loopback_.Bus("held")->ReportsConnection());
  loopback_.Reset();
  ASSERT_EQ(can::RegisterCANbus("held", false), 0);
  EXPECT_FALSE(loopback_.Bus("held")->ReportsConnection());
  // Registering a known name again with true adds the mark to a bus that was registered without
  // it.
  ASSERT_EQ(can::RegisterCANbus("held", true), 0);
  EXPECT_TRUE(loopback_.Bus("held")->ReportsConnection());
}

// Callers on several threads while the bus is reconnected over and over: every
// call reaches a live manager and every replaced manager is released.
TEST_F(DispatcherTest, CallsDuringReconnectsReachALiveManagerAndNoManagerIsKept) {
  const std::vector<uint8_t> data = Bytes(8, 0);
  const std::shared_ptr<LoopbackBus> wire = loopback_.Bus("churn");
  // Four threads and the scheduler send throughout the test, so recording is switched off to keep
  // the list of frames from growing.
  wire->SetRecording(false);
  ASSERT_EQ(SendPeriodic(0x20, data, 5, "churn"), 0);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (uint32_t t = 0; t < 4; ++t) {
    // `t` is copied because the loop variable changes and ends while the threads still run; the
    // other locals are captured by reference and outlive them thanks to the joins below. Each
    // thread uses its own id, so no thread replaces another's periodic entry.
    callers.emplace_back([&, t] {
      while (!done.load()) {
        if (SendPeriodic(0x30 + t, data, 5, "churn") != 0) ++failures;
        canframe_t frame{};
        int32_t status = 1;
        can::CANComm_ReceiveMessage(0x30 + t, frame, &status, "churn", true);
        // Nothing is ever injected on this bus, so a timeout is the one correct answer. Any other
        // status means that the call did not reach a working manager.
        if (status != StatusCode::RxTimeout) ++failures;
      }
    });
  }
  for (int i = 0; i < 30; ++i) loopback_.Reconnect("churn", i % 2 == 0);
  // The flag is set once all 30 reconnects are done, so the callers overlap with them. The joins
  // must come before the counts are read, as a running call may still hold a replaced manager.
  done = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(wire->LiveTransports(), 1);
}

TEST_F(DispatcherTest, AfterShutdownTransportBusesHaveNoTransport) {
  const std::vector<uint8_t> data = Bytes(8, 0);
  ASSERT_EQ(SendMessage(0x10, data, "up"), 0);
  ASSERT_EQ(loopback_.Bus("up")->LiveTransports(), 1);

  can::ShutdownTransport();
  EXPECT_EQ(loopback_.Bus("up")->LiveTransports(), 0);  // every manager released
  EXPECT_TRUE(can::GetCANbusList().empty());
  EXPECT_EQ(SendMessage(0x10, data, "up"), -1);
  // Registering still reports success after a shutdown, yet no bus appears in the list. A caller
  // learns of the missing transport from the -1 of a send, not from this result.
  EXPECT_EQ(can::RegisterCANbus("later", false), 0);
  EXPECT_TRUE(can::GetCANbusList().empty());
  // The single frame is the one sent before the shutdown; the refused send has put nothing on the
  // wire.
  EXPECT_EQ(loopback_.Bus("up")->SentCount(), 1u);
}

}  // namespace

namespace {

TEST_F(DispatcherTest, SendsPutOnlyThe29IdBitsOnTheWire) {
  const std::shared_ptr<LoopbackBus> bus = loopback_.Bus("can0");
  const std::vector<uint8_t> data = Bytes(8, 0x10);
  // The upper three bits are dropped rather than refused: 0xFF04FFFE & 0x1FFFFFFF is 0x1F04FFFE,
  // and 0xE0000123 becomes 0x123.
  EXPECT_EQ(can::CANbus_SendFrame(0xFF04FFFE, data.data(), 8, "can0", false), 0);
  EXPECT_EQ(SendMessage(0xE0000123, data, "can0"), 0);
  ASSERT_EQ(SendPeriodic(0xA0000456, data, 5, "can0"), 0);
  // The entry must have sent at least once before it is stopped, or its masked id would never be
  // seen on the wire.
  ASSERT_TRUE(bus->WaitUntil([](const auto& sent) {
    return std::any_of(sent.begin(), sent.end(), [](const SentFrame& f) { return f.arbId == 0x456; });
  }, kWaitMs));
  EXPECT_EQ(bus->SentWithId(0x1F04FFFE).size(), 1u);
  EXPECT_EQ(bus->SentWithId(0x123).size(), 1u);
  for (const SentFrame& frame : bus->Sent()) EXPECT_EQ(frame.arbId & ~0x1FFFFFFFu, 0u) << std::hex << frame.arbId;

  // The periodic entry stops under the id it was started with.
  int32_t status = 1;
  can::CANComm_StopPeriodicMessage(0xA0000456, data.data(), 8, &status, "can0", false);
  EXPECT_EQ(status, 0);
  // Cleared after the stop, so a later frame with id 0x456 would prove that the entry is still
  // running. The ten witness frames that follow span about 20 ms, four of its 5 ms periods.
  bus->ClearSent();
  const std::vector<uint8_t> witness = {0xEE};
  ASSERT_EQ(SendPeriodic(0x7FF, witness, 2, "can0"), 0);
  ASSERT_TRUE(bus->WaitUntil([&](const auto& sent) { return CountData(sent, 0x7FF, witness) >= 10; }, kWaitMs));
  EXPECT_TRUE(bus->SentWithId(0x456).empty());
}

}  // namespace
