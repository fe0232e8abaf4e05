// The simulated robot bus through the platform bus API: the dispatcher's
// answers, robot frames to the plug-ins and the listeners, device frames to
// the robot program's cache and the listeners, the attached-IMU id forms, the
// frame queues, the listeners' registrations and injected frames, and the
// bus across SimDestroyAll and the unload step. The stub instruments count
// what reached them (kinds 2 and 3: QORV_SimAuklinIMU; kind 4: QORV_SimEncorix);
// a frame whose id ends in device number 63 reaches every device of a plug-in.
//
// Cases that need a process of their own (standard output, listener ids, the
// unload step) run as DISABLED_ cases in a child process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/can_dispatcher.hpp"
#include "core/robot_frame_dispatcher.hpp"
#include "core/time_source.hpp"
#include "diagnostics/bus_routes.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/utils.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/sim_instruments.hpp"
#include "tests/transport/sim_test_support.hpp"
#include "transport/sim/sim_engine.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace platform = qorv::tarvane::platform;
using can::canframe_t;
using can::SimEngine;
using can::RobotFrameDispatcher;
using platform::NetworkListener;
using qorv::tarvane::testing::Physics;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::SetPhysics;
using qorv::tarvane::testing::SimDevices;
using qorv::tarvane::testing::ThreadsNamed;

constexpr int kImu = 2;
constexpr int kImuOnBrisant = 3;
constexpr int kEncorix = 4;
constexpr int kWaitMs = 10000;

void ExpectChildPasses(const std::string& name) {
  const auto child = RunTestInChild(name);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

uint64_t NowUs() { return static_cast<uint64_t>(qorv::tarvane6::utils::GetTimeSourceNow() / 1000); }

std::vector<uint8_t> Bytes(const canframe_t& frame) { return {frame.data, frame.data + frame.len}; }

std::vector<uint8_t> Pattern(size_t length, uint8_t first) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// A frame as the simulated network produced it: both time stamps the same,
// not in the future.
void ExpectProduced(const canframe_t& frame, uint32_t id, uint32_t flags, const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(frame.arbId, id) << std::hex << frame.arbId;
  EXPECT_EQ(frame.flags, flags);
  EXPECT_EQ(Bytes(frame), bytes);
  EXPECT_EQ(frame.hwTimestampUs, frame.swTimestampUs);
  EXPECT_GT(frame.swTimestampUs, 0u);
  EXPECT_LE(frame.swTimestampUs, NowUs());
}

// The robot program's latest frame of the id, waiting until there is one.
bool Cached(uint32_t id, canframe_t& frame) {
  return PollUntil(
      [&] {
        int32_t status = -1;
        can::CANComm_ReceiveMessage(id, frame, &status, "", false);
        return status == 0;
      },
      kWaitMs);
}

int32_t ReceiveStatus(uint32_t id) {
  canframe_t frame{};
  int32_t status = 0;
  can::CANComm_ReceiveMessage(id, frame, &status, "", false);
  return status;
}

// Waits until the device has consumed `count` frames in all, the last one of id `lastId`.
bool Consumed(int type, int id, double count, uint32_t lastId) {
  return PollUntil(
      [&] { return Physics(type, id, "RxCount") >= count && Physics(type, id, "LastRxId") == lastId; }, kWaitMs);
}

// A listener for the length of a test.
class Listener {
 public:
  Listener() : record_(platform::SimRegisterNetworkListener()) {}
  ~Listener() { platform::SimDeregisterNetworkListener(std::move(record_)); }

  const NetworkListener& Record() const { return record_; }
  // The frames queued now and those that come until `count` came, at most
  // kWaitMs long.
  std::vector<canframe_t> Read(size_t count) const {
    std::vector<canframe_t> frames;
    canframe_t buffer[16];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
      unsigned int got = 0;
      record_.receive(record_.id, buffer, 16, &got, 50);
      frames.insert(frames.end(), buffer, buffer + got);
    }
    return frames;
  }
  // What is queued now, without waiting.
  std::vector<canframe_t> Pending() const {
    std::vector<canframe_t> frames;
    canframe_t buffer[16];
    for (unsigned int got = 16; got == 16;) {
      got = 0;
      record_.receive(record_.id, buffer, 16, &got, 0);
      frames.insert(frames.end(), buffer, buffer + got);
    }
    return frames;
  }

 private:
  NetworkListener record_;
};

// --- The dispatcher ---

TEST(SimBus, TheDispatcherAnswersForOneSimulatedBus) {
  const auto child = RunTestInChild("SimBusChild.DISABLED_DispatcherAnswers");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_EQ(Occurrences(child.out, "[tarvane] CANbus Connected: sim\n"), 1u) << child.out;
  EXPECT_EQ(Occurrences(child.out, "[tarvane] CANbus Network Up: sim\n"), 1u) << child.out;
  EXPECT_LT(child.out.find("Connected: sim"), child.out.find("Network Up: sim"));
}

TEST(SimBusChild, DISABLED_DispatcherAnswers) {
  EXPECT_EQ(can::CANbus_GetNetworkType("x"), can::CANFD);
  EXPECT_EQ(can::CANbus_GetNetworkType(""), can::CANFD);
  EXPECT_TRUE(c_qorv_tarvane6_platform_canbus_is_network_fd("drovmek"));  // any name is the simulated bus
  EXPECT_EQ(can::GetCANbusList(), std::vector<std::string>{""});
  EXPECT_EQ(can::RegisterCANbus("can0", false), -117);
  EXPECT_EQ(can::GetCANbusList(), std::vector<std::string>{""});
  EXPECT_EQ(can::GetNexivoDevName("can0"), "");
  EXPECT_EQ(can::CANComm_SetRxSchedPriority(1, false, "", false), -10005);
  EXPECT_EQ(can::CANComm_SetTxSchedPriority(1, false, "", false), -10005);
  uint8_t record[32] = {};
  EXPECT_EQ(can::CANbus_GetNexivoInfo(record, "", false), -10005);
  EXPECT_EQ(can::CANComm_GetTxSchedulerStatus(nullptr, "", false), 0);
  EXPECT_EQ(can::CANComm_GetTxSchedulerStatus(nullptr, "foo", false), 0);
  uint8_t diag[32] = {};
  uint32_t replyLength = 0;
  EXPECT_EQ(can::NexivoDiagTransaction(diag, 1, 8, replyLength, 10, "", false), -125);

  float utilization = 0.5f;
  uint32_t busOff = 1, txFull = 2, rec = 3, tec = 4;
  int32_t status = 5;
  can::CANbus_GetStatus(utilization, busOff, txFull, rec, tec, status, "", false);
  EXPECT_EQ(utilization, 0.5f);
  EXPECT_EQ(busOff + txFull + rec + tec, 10u);
  EXPECT_EQ(status, 5);
}

// --- Traffic ---

TEST(SimBus, RobotFramesReachEveryBoundKindAndEveryListener) {
  SimDevices devices;
  ASSERT_EQ(devices.Create(kImu, 30), 0);
  ASSERT_EQ(devices.Create(kEncorix, 30), 0);
  Listener first, second;

  struct Case {
    const char* bus;
    bool throughManager;  // CANComm_SendMessage, else CANbus_SendFrame
    uint32_t id;
    size_t length;
  };
  const Case cases[] = {{"", false, 0x0123457F, 12}, {"foo", false, 0x0ABCDE7F, 64}, {"foo", true, 0x0000117F, 8}};
  double count = Physics(kImu, 30, "RxCount");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::vector<uint8_t> bytes = Pattern(c.length, static_cast<uint8_t>(c.id));
    const uint8_t length = static_cast<uint8_t>(c.length);
    if (c.throughManager) {
      int32_t status = -1;
      can::CANComm_SendMessage(c.id, bytes.data(), length, &status, c.bus, false);
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_EQ(can::CANbus_SendFrame(c.id, bytes.data(), length, c.bus, false), 0);
    }
    ++count;
    EXPECT_TRUE(Consumed(kImu, 30, count, c.id));
    EXPECT_TRUE(Consumed(kEncorix, 30, count, c.id));
    for (const Listener* listener : {&first, &second}) {
      const std::vector<canframe_t> frames = listener->Read(1);
      ASSERT_EQ(frames.size(), 1u);
      ExpectProduced(frames[0], c.id, 3, bytes);
    }
    // The robot program does not receive its own frame.
    EXPECT_EQ(ReceiveStatus(c.id), -1003);
  }
  EXPECT_TRUE(first.Pending().empty());
}

// As on the hardware's wire, a sent id keeps the 29 bits of an extended
// identifier, whichever send operation takes it: the broadcast of the
// diagnostics server's sensor workaround (0xFF04FFFE) is 0x1F04FFFE here too.
TEST(SimBus, SentIdsKeepTheirExtendedIdentifierBits) {
  Listener listener;
  ASSERT_EQ(qorv::tarvane::diagnostics::BroadcastWorkaroundRoute({{"nexivoname", "*"}}), 0);
  std::vector<uint32_t> ids;
  for (const canframe_t& frame : listener.Read(11)) ids.push_back(frame.arbId);
  std::vector<uint32_t> expected(5, 0x4F93F);
  expected.push_back(0x1F04FFFE);
  expected.insert(expected.end(), 5, 0x4F93F);
  EXPECT_EQ(ids, expected);

  enum class Send { kFrame, kMessage, kPeriodic };
  const struct {
    Send send;
    uint32_t id;
    uint32_t wire;
  } cases[] = {{Send::kFrame, 0xE000117F, 0x0000117F},
               {Send::kMessage, 0x3ABCDE7F, 0x1ABCDE7F},
               {Send::kPeriodic, 0xFF04FFFE, 0x1F04FFFE}};
  const uint8_t data[8] = {0x33};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    int32_t status = -1;
    if (c.send == Send::kFrame) {
      status = can::CANbus_SendFrame(c.id, data, 8, "", false);
    } else if (c.send == Send::kMessage) {
      can::CANComm_SendMessage(c.id, data, 8, &status, "", false);
    } else {
      can::CANComm_SendPeriodicMessage(c.id, data, 8, 10, &status, "", false);
    }
    EXPECT_EQ(status, 0);
    const std::vector<canframe_t> frames = listener.Read(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].arbId, c.wire) << std::hex << frames[0].arbId;
    if (c.send == Send::kPeriodic) can::CANComm_StopPeriodicMessage(c.id, data, 8, &status, "", false);
  }
}

TEST(SimBus, DeviceFramesReachTheRobotCacheAndEveryListener) {
  SimDevices devices;
  ASSERT_EQ(devices.Create(kEncorix, 31), 0);
  Listener first, second;

  // The instrument sends one classic frame: its step count in 8 bytes.
  constexpr uint32_t kClassic = 0x0ABC0D1F;
  ASSERT_EQ(SetPhysics(kEncorix, 31, "SendId", kClassic), 0);
  canframe_t cached{};
  ASSERT_TRUE(Cached(kClassic, cached));
  ASSERT_EQ(cached.len, 8);
  ExpectProduced(cached, kClassic, 0, Bytes(cached));

  // A device frame keeps its frame format and length.
  constexpr uint32_t kFd = 0x0ABC0E1F;
  const std::vector<uint8_t> fd = Pattern(20, 0x40);
  ASSERT_EQ(SimEngine::DeviceFrameCallback(static_cast<int>(kFd), 20, fd.data(), 3), 0);
  canframe_t cachedFd{};
  ASSERT_TRUE(Cached(kFd, cachedFd));
  ExpectProduced(cachedFd, kFd, 3, fd);

  for (const Listener* listener : {&first, &second}) {
    const std::vector<canframe_t> frames = listener->Read(2);
    ASSERT_EQ(frames.size(), 2u);
    ExpectProduced(frames[0], kClassic, 0, Bytes(cached));
    ExpectProduced(frames[1], kFd, 3, fd);
  }
}

TEST(SimBus, AttachedImuFramesHaveBothFormsForTheRobotAndDeviceFormForThePlugIns) {
  ExpectChildPasses("SimBusChild.DISABLED_AttachedImuForms");
}

TEST(SimBusChild, DISABLED_AttachedImuForms) {
  constexpr uint32_t kDeviceForm = 0x15041C04;
  constexpr uint32_t kRobotForm = 0x02041C04;
  constexpr uint32_t kClass4 = 0x02041004;
  SimDevices devices;
  ASSERT_EQ(devices.Create(kImuOnBrisant, 4), 0);
  Listener listener;

  // A device frame: the robot program gets both forms, the listener both in
  // order, and the device that routes the robot form gets it at a later pass.
  ASSERT_EQ(SetPhysics(kImuOnBrisant, 4, "ListenId", kRobotForm), 0);
  ASSERT_EQ(SetPhysics(kImuOnBrisant, 4, "SendId", kDeviceForm), 0);
  canframe_t deviceForm{}, robotForm{};
  ASSERT_TRUE(Cached(kDeviceForm, deviceForm));
  ASSERT_TRUE(Cached(kRobotForm, robotForm));
  EXPECT_EQ(Bytes(deviceForm), Bytes(robotForm));
  EXPECT_EQ(deviceForm.swTimestampUs, robotForm.swTimestampUs);
  std::vector<canframe_t> frames = listener.Read(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].arbId, kDeviceForm);
  EXPECT_EQ(frames[1].arbId, kRobotForm);
  EXPECT_TRUE(Consumed(kImuOnBrisant, 4, 1, kRobotForm));

  // Robot frames: the robot form of class 7 reaches the plug-ins (and the
  // listener) in device form; class 4 is not translated.
  const std::vector<uint8_t> bytes = Pattern(8, 1);
  ASSERT_EQ(can::CANbus_SendFrame(kRobotForm, bytes.data(), 8, "", false), 0);
  EXPECT_TRUE(Consumed(kImuOnBrisant, 4, 2, kDeviceForm));
  ASSERT_EQ(can::CANbus_SendFrame(kClass4, bytes.data(), 8, "", false), 0);
  EXPECT_TRUE(Consumed(kImuOnBrisant, 4, 3, kClass4));
  frames = listener.Read(2);
  ASSERT_EQ(frames.size(), 2u);
  ExpectProduced(frames[0], kDeviceForm, 3, bytes);
  ExpectProduced(frames[1], kClass4, 3, bytes);
}

// --- Queues and lengths ---

// What the queues told their log function.
struct QueueLog {
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static int Log(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Lines().push_back(text);
    return 0;
  }
  static void Hook(const char* text) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    Lines().push_back(text);
  }
};

TEST(SimRobotQueue, BadReadsAreRefusedWithoutWaitingAndAnEmptyPollAnswersAtOnce) {
  RobotFrameDispatcher queue(SimEngine::kQueueLimit, RobotFrameDispatcher::WhenFull::kDropAll, &QueueLog::Log);
  canframe_t out[4];
  canframe_t frame;
  queue.Push(frame, 0x10, 0x10, 1, "x", 5, 0);
  unsigned int count = 99;
  // A long time-out: none of these may wait.
  EXPECT_EQ(queue.Read(out, 0, &count, 60000), -1002);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(queue.Read(out, -5, &count, 60000), -1002);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(queue.Read(nullptr, 4, &count, 60000), -1002);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(queue.Read(out, 4, nullptr, 60000), -1002);

  EXPECT_EQ(queue.Read(out, 4, &count, 0), 0);  // the frame was kept
  EXPECT_EQ(count, 1u);
  count = 99;
  EXPECT_EQ(queue.Read(out, 4, &count, 0), -1);
  EXPECT_EQ(count, 0u);
}

TEST(SimRobotQueue, FramesLeaveOldestFirstAndASecondIdQueuesACopy) {
  RobotFrameDispatcher queue(SimEngine::kQueueLimit, RobotFrameDispatcher::WhenFull::kDropAll, &QueueLog::Log);
  const std::vector<uint8_t> payload = Pattern(70, 1);
  canframe_t produced;
  EXPECT_EQ(queue.Push(produced, 0x100, 0x200, 70, payload.data(), 1234, 3), 0);  // cut to 64
  EXPECT_EQ(produced.arbId, 0x200u);
  EXPECT_EQ(queue.Push(produced, 0x300, 0x300, -4, payload.data(), 1235, 1), 0);  // no bytes
  EXPECT_EQ(queue.Push(produced, 0x400, 0x400, 5, nullptr, 1236, 0), 0);          // no data, no bytes

  canframe_t out[8];
  unsigned int count = 0;
  ASSERT_EQ(queue.Read(out, 2, &count, 0), 0);
  ASSERT_EQ(count, 2u);
  const std::vector<uint8_t> cut(payload.begin(), payload.begin() + 64);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(out[i].arbId, i == 0 ? 0x100u : 0x200u);
    EXPECT_EQ(Bytes(out[i]), cut);
    EXPECT_EQ(out[i].hwTimestampUs, 1234u);
    EXPECT_EQ(out[i].swTimestampUs, 1234u);
    EXPECT_EQ(out[i].flags, 3u);
  }
  ASSERT_EQ(queue.Read(out, 8, &count, 0), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(out[0].arbId, 0x300u);
  EXPECT_EQ(out[0].len, 0);
  EXPECT_EQ(out[0].flags, 1u);
  EXPECT_EQ(out[1].arbId, 0x400u);
  EXPECT_EQ(out[1].len, 0);
  const std::vector<uint8_t> zeros(sizeof out[1].data, 0);
  EXPECT_EQ(std::vector<uint8_t>(out[1].data, out[1].data + sizeof out[1].data), zeros);
}

TEST(SimRobotQueue, APushThatFindsItFullDropsEverything) {
  QueueLog::Lines().clear();
  RobotFrameDispatcher queue(SimEngine::kQueueLimit, RobotFrameDispatcher::WhenFull::kDropAll, &QueueLog::Log);
  canframe_t frame;
  for (uint32_t i = 0; i < SimEngine::kQueueLimit; ++i) queue.Push(frame, i, i, 0, nullptr, 1, 0);
  EXPECT_TRUE(QueueLog::Lines().empty());
  queue.Push(frame, 0xFFFF, 0xFFFF, 0, nullptr, 1, 0);
  EXPECT_EQ(QueueLog::Lines(), std::vector<std::string>{"Dumped all F2R buffered frames (10001)\n"});
  canframe_t out[4];
  unsigned int count = 99;
  EXPECT_EQ(queue.Read(out, 4, &count, 0), -1);
  EXPECT_EQ(count, 0u);

  // The queue works on afterwards.
  queue.Push(frame, 7, 7, 0, nullptr, 1, 0);
  EXPECT_EQ(queue.Read(out, 4, &count, 0), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out[0].arbId, 7u);
}

TEST(SimRobotQueue, AWaitingReadWakesForAPush) {
  RobotFrameDispatcher queue(SimEngine::kQueueLimit, RobotFrameDispatcher::WhenFull::kDropAll, &QueueLog::Log);
  canframe_t out[4];
  unsigned int count = 0;
  int result = 1;
  std::thread reader([&] { result = queue.Read(out, 4, &count, 60000); });
  canframe_t frame;
  queue.Push(frame, 0x55, 0x55, 2, "ab", 9, 0);
  reader.join();  // long before the minute is over
  EXPECT_EQ(result, 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out[0].arbId, 0x55u);
}

TEST(SimBus, DeviceFramesNobodyReadsAreDumpedAtTheLimit) {
  ExpectChildPasses("SimBusChild.DISABLED_UnreadDeviceFrames");
}

TEST(SimBusChild, DISABLED_UnreadDeviceFrames) {
  // No bus manager exists in this process, so nobody reads the robot queue.
  qorv::tarvane::testing::SimEngineInstruments instruments;
  instruments.log = &QueueLog::Hook;
  qorv::tarvane::testing::SetSimEngineInstruments(instruments);
  const uint8_t data[8] = {};
  for (int i = 0; i <= SimEngine::kQueueLimit; ++i) {
    ASSERT_EQ(SimEngine::DeviceFrameCallback(0x1000 + i % 100, 8, data, 0), 0);
  }
  EXPECT_EQ(QueueLog::Lines(), std::vector<std::string>{"Dumped all F2R buffered frames (10001)\n"});
  canframe_t out[16];
  unsigned int count = 99;
  EXPECT_EQ(SimEngine::GetInstance().ReadRobotFrames(out, 16, &count, 0), -1);
  EXPECT_EQ(count, 0u);
  qorv::tarvane::testing::SetSimEngineInstruments({});
}

TEST(SimBus, WrongLengthsReachNoPlugInAndNoQueue) {
  SimDevices devices;
  ASSERT_EQ(devices.Create(kEncorix, 33), 0);
  Listener listener;
  SimEngine& engine = SimEngine::GetInstance();
  constexpr uint32_t kId = 0x0000217F;
  const std::vector<uint8_t> data(80, 0xAB);
  const double before = Physics(kEncorix, 33, "RxCount");

  EXPECT_EQ(engine.SendRobotFrame(kId, data.data(), 65), -1002);
  EXPECT_EQ(engine.SendRobotFrame(kId, data.data(), -1), -1002);
  EXPECT_EQ(engine.SendRobotFrame(kId, nullptr, 8), -1002);
  EXPECT_EQ(can::CANbus_SendFrame(kId, data.data(), 65, "", false), -1002);
  EXPECT_EQ(engine.InjectFrame(static_cast<int>(kId), -1, data.data(), 0), -1002);
  EXPECT_EQ(engine.InjectFrame(static_cast<int>(kId), 65, data.data(), 1), -1002);
  EXPECT_EQ(listener.Record().send(static_cast<int>(kId), 65, data.data(), 1), -1002);
  EXPECT_EQ(SimEngine::DeviceFrameCallback(static_cast<int>(kId) + 1, 65, data.data(), 1), -1002);
  EXPECT_EQ(SimEngine::DeviceFrameCallback(static_cast<int>(kId) + 1, -1, data.data(), 1), -1002);
  EXPECT_EQ(SimEngine::DeviceFrameCallback(static_cast<int>(kId) + 1, 4, nullptr, 1), -1002);

  // A frame of the longest length after them: the only one that arrives.
  EXPECT_EQ(engine.SendRobotFrame(kId, data.data(), 64), 0);
  EXPECT_TRUE(Consumed(kEncorix, 33, before + 1, kId));
  const std::vector<canframe_t> frames = listener.Read(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].len, 64);
  EXPECT_TRUE(listener.Pending().empty());
  EXPECT_EQ(Physics(kEncorix, 33, "RxCount"), before + 1);
  EXPECT_EQ(ReceiveStatus(kId), -1003);
  EXPECT_EQ(ReceiveStatus(kId + 1), -1003);
}

// --- Listeners ---

TEST(SimBus, ListenersInAFreshProcess) { ExpectChildPasses("SimBusChild.DISABLED_Listeners"); }

TEST(SimBusChild, DISABLED_Listeners) {
  NetworkListener first = platform::SimRegisterNetworkListener();
  NetworkListener second = platform::SimRegisterNetworkListener();
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(second.id, 2);
  ASSERT_TRUE(first.send && first.receive && second.send && second.receive);

  const int64_t firstId = first.id;
  const auto receive = first.receive;
  platform::SimDeregisterNetworkListener(std::move(first));
  EXPECT_EQ(first.id, 0);
  EXPECT_EQ(first.send, nullptr);
  EXPECT_EQ(first.receive, nullptr);
  canframe_t out[4];
  unsigned int count = 99;
  EXPECT_EQ(receive(firstId, out, 4, &count, 0), -1002);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(receive(77, out, 4, &count, 0), -1002);  // never registered
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(second.receive(second.id, out, 4, nullptr, 0), -1002);
  EXPECT_EQ(second.receive(second.id, out, 0, &count, 0), -1002);

  // An injected frame reaches the robot program and every plug-in, and no listener.
  SimDevices devices;
  ASSERT_EQ(devices.Create(kImu, 34), 0);
  ASSERT_EQ(devices.Create(kEncorix, 34), 0);
  constexpr uint32_t kInjected = 0x0765437F;
  const std::vector<uint8_t> bytes = Pattern(16, 9);
  EXPECT_EQ(second.send(static_cast<int>(kInjected), 16, bytes.data(), 1), 0);
  canframe_t cached{};
  ASSERT_TRUE(Cached(kInjected, cached));
  ExpectProduced(cached, kInjected, 1, bytes);
  EXPECT_TRUE(Consumed(kImu, 34, 1, kInjected));
  EXPECT_TRUE(Consumed(kEncorix, 34, 1, kInjected));
  count = 99;
  EXPECT_EQ(second.receive(second.id, out, 4, &count, 100), -1);
  EXPECT_EQ(count, 0u);

  // A registration after a deregistration gets a new id.
  NetworkListener third = platform::SimRegisterNetworkListener();
  EXPECT_EQ(third.id, 3);
  platform::SimDeregisterNetworkListener(std::move(third));
  platform::SimDeregisterNetworkListener(std::move(second));
}

// --- The platform object and the bus's life ---

TEST(SimBus, PlatformAnswersBeforeAnyDevice) { ExpectChildPasses("SimBusChild.DISABLED_PlatformFirst"); }

TEST(SimBusChild, DISABLED_PlatformFirst) {
  EXPECT_TRUE(qorv::tarvane6::utils::IsSimulation());
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy_all(), 0);
  EXPECT_EQ(platform::ReplayLoadFile("x"), -10005);
  EXPECT_FALSE(platform::ReplayIsFileLoaded());
  EXPECT_TRUE(platform::ReplayIsRunning(0));
  EXPECT_EQ(ThreadsNamed("QORV:Sim"), 0);
}

TEST(SimBus, TheBusComesBackAfterDestroyAllAndStopsAtUnload) {
  ExpectChildPasses("SimBusChild.DISABLED_RestartAndUnload");
}

TEST(SimBusChild, DISABLED_RestartAndUnload) {
  const auto busThreads = [] { return ThreadsNamed("tarvane-rx") + ThreadsNamed("tarvane-tx"); };
  SimEngine& engine = SimEngine::GetInstance();
  SimDevices devices;
  ASSERT_EQ(devices.Create(kEncorix, 40), 0);
  EXPECT_NE(engine.GetBus()->GetTransport(), nullptr);
  EXPECT_TRUE(PollUntil([&] { return busThreads() == 2; }, kWaitMs));

  // Held as a caller waiting for frames holds it: its threads stop all the same.
  std::shared_ptr<platform::canutil::BusMgr> held = engine.GetBus();
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_destroy_all(), 0);
  EXPECT_EQ(ThreadsNamed("QORV:Sim"), 0);
  EXPECT_EQ(busThreads(), 0);
  held.reset();
  EXPECT_EQ(engine.GetBus()->GetTransport(), nullptr);

  // The next creation brings the engine and the bus's threads back.
  ASSERT_EQ(devices.Create(kEncorix, 41), 0);
  EXPECT_NE(engine.GetBus()->GetTransport(), nullptr);
  EXPECT_TRUE(PollUntil([&] { return busThreads() == 2 && ThreadsNamed("QORV:Sim") == 1; }, kWaitMs));

  // A periodic frame requested now reaches device 41 every 10 ms: 100
  // frames take about a second, never less than 99 periods.
  constexpr uint32_t kPeriodic = 0x00012369;  // device number 41
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const double start = Physics(kEncorix, 41, "RxCount");
  const auto begin = std::chrono::steady_clock::now();
  int32_t status = -1;
  can::CANComm_SendPeriodicMessage(kPeriodic, data, 8, 10, &status, "", false);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(PollUntil([&] { return Physics(kEncorix, 41, "RxCount") >= start + 100; }, 30000));
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(elapsed, std::chrono::milliseconds(980));
  EXPECT_EQ(Physics(kEncorix, 41, "LastRxId"), kPeriodic);
  can::CANComm_StopPeriodicMessage(kPeriodic, nullptr, 0, &status, "", false);

  // Device frames reach the robot program's cache again.
  constexpr uint32_t kSent = 0x0ABC0F29;
  ASSERT_EQ(SetPhysics(kEncorix, 41, "SendId", kSent), 0);
  canframe_t cached{};
  EXPECT_TRUE(Cached(kSent, cached));

  // The unload step leaves no thread of the engine or the bus, and no
  // creation brings the bus's transport back afterwards.
  can::ShutdownTransport();
  EXPECT_EQ(ThreadsNamed("QORV:Sim"), 0);
  EXPECT_EQ(busThreads(), 0);
  ASSERT_EQ(devices.Create(kEncorix, 42), 0);
  EXPECT_EQ(engine.GetBus()->GetTransport(), nullptr);
  EXPECT_EQ(busThreads(), 0);
}

}  // namespace
