// The replay build as a robot program sees it: the product library loaded with
// dlopen in a fresh child process, working in a scratch directory. What it
// answers in place of the simulation, the adapter, the logger and the device
// configs; its one replay bus whatever the bus name; and its listeners.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvane/configs.h"
#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/tarvane.h"
#include "tarvane/utils.hpp"
#include "tests/replay/replay_files.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace platform = qorv::tarvane::platform;
using qorv::tarvane::testing::FrameRecord;
using qorv::tarvane::testing::IsThreadAsleep;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::WriteRaw;

// The replay build refuses in several ways, and the tests pin which code belongs to which call:
// for example -10005 for the simulation calls and scheduler priorities, -125 for configs,
// diagnostics and the logger, -117 for registering a bus.
constexpr int kNotSupported = -10005;
constexpr int kFeatureNotSupported = -125;
constexpr int kNotImplemented = -117;
constexpr int kInvalidParamValue = -1002;
constexpr int kDirectoryMissing = -10029;
constexpr int kRxTimeout = -1003;

// Runs one DISABLED_ test in a process of its own, so library state left by one test can't reach
// another. The prefix keeps gtest from running that body in an ordinary run. The child's output is
// shown only when it exits with a nonzero code.
void ExpectChildPasses(const std::string& testName) {
  const auto child = RunTestInChild(testName);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// Counts matches that don't overlap: "aa" is found twice in "aaaa". The piece must have at least
// one character, since the search moves on by its length and would otherwise never advance.
size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// The library, loaded in a scratch working directory.
class ReplayLibrary {
 public:
  // Members are built in the order they are declared, so the scratch directory exists before the
  // library loads, and the library is destroyed before the directory.
  ReplayLibrary() : scratch_("tarvane-replay-platform"), lib_(TARVANE_REPLAY_LIB) {}

  bool Ready() const { return scratch_.Ready() && lib_.Loaded(); }
  const std::filesystem::path& Directory() const { return scratch_.Path(); }

  // The export of that name; the test fails at once when it is missing.
  template <class Fn>
  Fn* Get(const char* name) const {
    Fn* fn = lib_.Get<Fn>(name);
    // ADD_FAILURE doesn't stop the test, so the caller still gets null. Each test therefore looks
    // up its exports first and then asserts that nothing has failed before calling one.
    if (fn == nullptr) ADD_FAILURE() << "no export " << name;
    return fn;
  }

 private:
  ScratchDirectory scratch_;
  LoadedLibrary lib_;
};

// Takes the function type from the header declaration and the symbol from the same name turned
// into text, so the two can't drift apart. This works only for exports whose symbol equals their
// source name; the C++ functions need their mangled names spelled out.
#define REPLAY_EXPORT(lib, name) (lib).Get<decltype(name)>(#name)

TEST(ReplayPlatform, FixedAnswers) { ExpectChildPasses("ReplayPlatform.DISABLED_FixedAnswersChild"); }

TEST(ReplayPlatform, DISABLED_FixedAnswersChild) {
  ReplayLibrary lib;
  ASSERT_TRUE(lib.Ready());
  auto* create = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_sim_create);
  auto* destroy = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_sim_destroy);
  auto* destroyAll = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_sim_destroy_all);
  auto* lastError = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_sim_get_last_error);
  auto* setPhysics = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_sim_set_physics_input);
  auto* getPhysics = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_sim_get_physics_value);
  auto* isSimulation = REPLAY_EXPORT(lib, c_qorv_tarvane6_is_simulation);
  auto* isReplay = REPLAY_EXPORT(lib, c_qorv_tarvane6_is_replay);
  auto* getConfigs = REPLAY_EXPORT(lib, c_qorv_tarvane6_get_configs);
  auto* getConfigsInto = REPLAY_EXPORT(lib, c_qorv_tarvane6_get_configs_no_malloc);
  auto* setConfigs = REPLAY_EXPORT(lib, c_qorv_tarvane6_set_configs);
  // Reports all missing exports in one run, and stops here before a null pointer could be called.
  ASSERT_FALSE(::testing::Test::HasFailure());

  for (int type = 0; type <= 10; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(create(type, 0), kNotSupported);
    EXPECT_EQ(destroy(type, 0), kNotSupported);
    EXPECT_EQ(lastError(type, 0), kNotSupported);
    EXPECT_EQ(setPhysics(type, 0, "SupplyVoltage", 12.0), kNotSupported);
    // A value the library would hardly write by chance: finding 7.5 afterwards shows that the
    // refused read left the output alone.
    double value = 7.5;
    EXPECT_EQ(getPhysics(type, 0, "SupplyVoltage", &value), kNotSupported);
    EXPECT_EQ(value, 7.5);
  }
  EXPECT_EQ(destroyAll(), kNotSupported);
  // Nothing was created: a second round answers the same.
  EXPECT_EQ(create(8, 0), kNotSupported);

  EXPECT_TRUE(isSimulation());
  EXPECT_TRUE(isReplay());

  // A failed read leaves the caller's pointer null, never what it held, so a
  // caller that frees it after the failure frees nothing.
  char sentinel = 'x';
  // Starts out non-null, so that the null seen after the call must have been written by the
  // library.
  char* text = &sentinel;
  EXPECT_EQ(getConfigs(0, "", 0x10084, 0.1, &text, false), kFeatureNotSupported);
  EXPECT_EQ(text, nullptr);

  char buffer[16];
  // Filled with non-zero bytes, so the buffer compares as an empty text only if the call itself
  // wrote a terminator at the front.
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(getConfigsInto(0, "", 0x10084, 0.1, buffer, sizeof buffer, false), kFeatureNotSupported);
  EXPECT_EQ(std::string(buffer), "");

  // Not even read: a text that is no config text is taken too.
  const char configs[] = "not a config line";
  // The length passed is 17, the characters without the closing null.
  EXPECT_EQ(setConfigs(0, "", 0x10084, 0.1, configs, sizeof configs - 1, true, true, false), 0);
}

// A file of one frame record, recorded on a CAN FD bus or a classic one.
std::string OneFrameFile(const std::filesystem::path& dir, const char* name, bool fd) {
  const std::string path = (dir / name).string();
  // The ID here is the one the stream session is later expected to see; it differs from the ID the
  // test sends itself, so the two sources can be told apart.
  WriteRaw(path, {FrameRecord(0x204AC83, 1000, {1, 2, 3, 4, 5, 6, 7, 8}, fd)});
  return path;
}

TEST(ReplayPlatform, OneBusForEveryName) { ExpectChildPasses("ReplayPlatform.DISABLED_OneBusForEveryNameChild"); }

TEST(ReplayPlatform, DISABLED_OneBusForEveryNameChild) {
  ReplayLibrary lib;
  ASSERT_TRUE(lib.Ready());
  // The type comes from the header but the mangled symbol is typed by hand, and the compiler
  // doesn't compare them. A changed parameter list changes the symbol, so the string must be
  // updated with the declaration or the lookup returns null.
  auto* networkType = lib.Get<decltype(can::CANbus_GetNetworkType)>(
      "_ZN4qorv7tarvane8platform3can21CANbus_GetNetworkTypeEPKc");
  auto* sendFrame = lib.Get<decltype(can::CANbus_SendFrame)>(
      "_ZN4qorv7tarvane8platform3can16CANbus_SendFrameEjPKhhPKcb");
  auto* getStatus = lib.Get<decltype(can::CANbus_GetStatus)>(
      "_ZN4qorv7tarvane8platform3can16CANbus_GetStatusERfRjS4_S4_S4_RiPKcb");
  auto* registerBus = lib.Get<decltype(can::RegisterCANbus)>("_ZN4qorv7tarvane8platform3can14RegisterCANbusEPKcb");
  // The B5cxx11 part is the libstdc++ ABI tag, present because the function returns a std::string;
  // GetCANbusList carries it for its vector of strings.
  auto* devName = lib.Get<decltype(can::GetNexivoDevName)>(
      "_ZN4qorv7tarvane8platform3can16GetNexivoDevNameB5cxx11EPKc");
  auto* busList = lib.Get<decltype(can::GetCANbusList)>("_ZN4qorv7tarvane8platform3can13GetCANbusListB5cxx11Ev");
  auto* schedulerStatus = lib.Get<decltype(can::CANComm_GetTxSchedulerStatus)>(
      "_ZN4qorv7tarvane8platform3can28CANComm_GetTxSchedulerStatusEPvPKcb");
  auto* rxPriority = lib.Get<decltype(can::CANComm_SetRxSchedPriority)>(
      "_ZN4qorv7tarvane8platform3can26CANComm_SetRxSchedPriorityEibPKcb");
  auto* txPriority = lib.Get<decltype(can::CANComm_SetTxSchedPriority)>(
      "_ZN4qorv7tarvane8platform3can26CANComm_SetTxSchedPriorityEibPKcb");
  auto* diag = lib.Get<decltype(can::NexivoDiagTransaction)>(
      "_ZN4qorv7tarvane8platform3can21NexivoDiagTransactionEPhjjRjjPKcb");
  auto* receive = lib.Get<decltype(can::CANComm_ReceiveMessage)>(
      "_ZN4qorv7tarvane8platform3can22CANComm_ReceiveMessageEjRNS2_10canframe_tEPiPKcb");
  auto* openStream = lib.Get<decltype(can::CANComm_OpenStreamSession)>(
      "_ZN4qorv7tarvane8platform3can25CANComm_OpenStreamSessionEPjjjjPiPKcb");
  auto* readStream = lib.Get<decltype(can::CANComm_ReadStreamSession)>(
      "_ZN4qorv7tarvane8platform3can25CANComm_ReadStreamSessionEjPNS2_10canframe_tEjPjPiPKcb");
  auto* load = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_replay_load_file);
  auto* close = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_replay_close_file);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // Before a load: classic CAN, whatever the name.
  for (const char* bus : {"", "*", "can0", "rio"}) EXPECT_EQ(networkType(bus), can::CAN2) << bus;

  float utilization = 0.5f;
  // Each output starts with a different value, so a write to one of them, or a swap between two,
  // would show in the checks below. The call is expected to change none.
  uint32_t busOff = 11, txFull = 12, rec = 13, tec = 14;
  int32_t status = 15;
  getStatus(utilization, busOff, txFull, rec, tec, status, "can0", false);
  EXPECT_EQ(utilization, 0.5f);
  EXPECT_EQ(busOff, 11u);
  EXPECT_EQ(txFull, 12u);
  EXPECT_EQ(rec, 13u);
  EXPECT_EQ(tec, 14u);
  EXPECT_EQ(status, 15);

  EXPECT_EQ(registerBus("can0", false), kNotImplemented);
  EXPECT_EQ(devName("can0"), "");
  EXPECT_EQ(busList(), std::vector<std::string>{""});
  EXPECT_EQ(schedulerStatus(nullptr, "any", false), 0);
  EXPECT_EQ(rxPriority(10, true, "any", false), kNotSupported);
  EXPECT_EQ(txPriority(10, true, "any", false), kNotSupported);
  uint8_t request[64] = {1, 2};
  uint32_t replyLength = 0;
  EXPECT_EQ(diag(request, 2, sizeof request, replyLength, 100, "any", false), kFeatureNotSupported);

  // Every frame of the bus, from before anything is sent or replayed.
  uint32_t handle = 0;
  // Set to 1 so that the 0 checked below proves the call reported success. The session is opened
  // before the sends and the load, so it would catch a sent frame if one were passed on.
  status = 1;
  openStream(&handle, 0, 0, 2048, &status, "elsewhere", false);
  ASSERT_EQ(status, 0);

  const uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  constexpr uint32_t kSentId = 0x204AD01;
  // Both sends report success although the frames go nowhere, so a robot program runs on
  // unchanged.
  EXPECT_EQ(sendFrame(kSentId, data, sizeof data, "can0", false), 0);
  EXPECT_EQ(sendFrame(kSentId, data, sizeof data, "", false), 0);

  // A CAN FD file: its one frame reaches the stream session, what was sent never does.
  ASSERT_EQ(load(OneFrameFile(lib.Directory(), "fd.vesk", true).c_str()), 0);
  for (const char* bus : {"", "can0"}) EXPECT_EQ(networkType(bus), can::CANFD) << bus;
  std::vector<can::canframe_t> seen;
  // Frames arrive some time after the load returns, so the session is read repeatedly, up to 16
  // frames a time, until at least one has been collected.
  ASSERT_TRUE(PollUntil([&] {
    can::canframe_t frames[16];
    uint32_t count = 0;
    readStream(handle, frames, 16, &count, &status, "", false);
    seen.insert(seen.end(), frames, frames + count);
    return !seen.empty();
  }));
  can::canframe_t frame{};
  // Asked only after the replayed frame has arrived. The timeout code shows that a sent frame
  // isn't looped back to a receiver either.
  receive(kSentId, frame, &status, "can0", false);
  EXPECT_EQ(status, kRxTimeout);
  std::set<uint32_t> ids;
  // Keeps the low 29 bits, the width of an extended CAN ID, so flag bits above them don't affect
  // the comparison. The set also folds repeats of one ID into a single entry.
  for (const can::canframe_t& f : seen) ids.insert(f.arbId & 0x1FFFFFFF);
  EXPECT_EQ(ids, std::set<uint32_t>{0x204AC83});

  // The first file is closed before the next is loaded, and the answer then changes from CAN FD to
  // classic: the network type follows the loaded file, not the name asked for.
  close();
  ASSERT_EQ(load(OneFrameFile(lib.Directory(), "classic.vesk", false).c_str()), 0);
  EXPECT_EQ(networkType("can0"), can::CAN2);
  EXPECT_EQ(networkType(""), can::CAN2);
}

TEST(ReplayPlatform, BusMessages) {
  // Calls RunTestInChild directly because the child's printed text is what gets checked. The exit
  // code is asserted first, since the counts mean little if the child stopped early.
  const auto child = RunTestInChild("ReplayPlatform.DISABLED_BusMessagesChild");
  ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
  // The child uses three bus names, yet each message may appear once only, as all names share one
  // replay bus.
  EXPECT_EQ(CountOf(child.out, "[tarvane] CANbus Connected: replay\n"), 1u) << child.out;
  EXPECT_EQ(CountOf(child.out, "[tarvane] CANbus Network Up: replay\n"), 1u) << child.out;
  // Asked three times at once before a load: one report.
  EXPECT_EQ(CountOf(child.err, "[tarvane-replay] Cannot get CAN bus information before a vesk file is loaded."), 1u)
      << child.err;
}

TEST(ReplayPlatform, DISABLED_BusMessagesChild) {
  ReplayLibrary lib;
  ASSERT_TRUE(lib.Ready());
  auto* networkType = lib.Get<decltype(can::CANbus_GetNetworkType)>(
      "_ZN4qorv7tarvane8platform3can21CANbus_GetNetworkTypeEPKc");
  auto* sendFrame = lib.Get<decltype(can::CANbus_SendFrame)>(
      "_ZN4qorv7tarvane8platform3can16CANbus_SendFrameEjPKhhPKcb");
  ASSERT_FALSE(::testing::Test::HasFailure());
  // No file is loaded here, so each round asks for information that isn't available yet and then
  // sends. The parent test counts what these calls printed.
  for (const char* bus : {"", "a", "b"}) {
    EXPECT_EQ(networkType(bus), can::CAN2);
    const uint8_t data[1] = {1};
    EXPECT_EQ(sendFrame(0x100, data, 1, bus, true), 0);
  }
}

TEST(ReplayPlatform, LoggerRefuses) { ExpectChildPasses("ReplayPlatform.DISABLED_LoggerRefusesChild"); }

TEST(ReplayPlatform, DISABLED_LoggerRefusesChild) {
  ReplayLibrary lib;
  ASSERT_TRUE(lib.Ready());
  auto* start = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_start_logger);
  auto* stop = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_stop_logger);
  auto* setPath = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_set_logger_path);
  auto* writeDouble = REPLAY_EXPORT(lib, c_qorv_tarvane6_platform_write_double);
  auto* startLogger = lib.Get<decltype(can::CANComm_StartLogger)>(
      "_ZN4qorv7tarvane8platform3can19CANComm_StartLoggerEv");
  ASSERT_FALSE(::testing::Test::HasFailure());

  EXPECT_EQ(start(), kFeatureNotSupported);
  EXPECT_EQ(startLogger(), kFeatureNotSupported);
  // Never running: a user signal is refused as unsupported, not as "not running".
  EXPECT_EQ(writeDouble("Speed", 1.0, "rps", 0.0), kFeatureNotSupported);
  EXPECT_EQ(stop(), kFeatureNotSupported);

  EXPECT_EQ(setPath(""), 0);
  // The accepted path has to leave a logs folder behind in the working directory, which is why
  // naming ./logs outright also succeeds next.
  EXPECT_TRUE(std::filesystem::is_directory(lib.Directory() / "logs"));
  EXPECT_EQ(setPath("./logs"), 0);
  // Two different refusals: a folder that doesn't exist gives -10029, while one that exists but
  // isn't the default gives -125.
  EXPECT_EQ(setPath((lib.Directory() / "missing").c_str()), kDirectoryMissing);
  std::filesystem::create_directory(lib.Directory() / "other");
  EXPECT_EQ(setPath((lib.Directory() / "other").c_str()), kFeatureNotSupported);
  // The directory stayed the default.
  EXPECT_EQ(setPath(""), 0);
  // Setting the path has not made the logger available; starting it is refused as before.
  EXPECT_EQ(start(), kFeatureNotSupported);
}

TEST(ReplayPlatform, Listeners) { ExpectChildPasses("ReplayPlatform.DISABLED_ListenersChild"); }

TEST(ReplayPlatform, DISABLED_ListenersChild) {
  ReplayLibrary lib;
  ASSERT_TRUE(lib.Ready());
  // Here the function types are written out by hand rather than taken with decltype, so they must
  // be kept in step with the mangled names.
  auto* registerListener =
      lib.Get<platform::NetworkListener()>("_ZN4qorv7tarvane8platform26SimRegisterNetworkListenerEv");
  auto* deregisterListener = lib.Get<void(platform::NetworkListener&&)>(
      "_ZN4qorv7tarvane8platform28SimDeregisterNetworkListenerEONS1_15NetworkListenerE");
  ASSERT_FALSE(::testing::Test::HasFailure());

  platform::NetworkListener first = registerListener();
  platform::NetworkListener second = registerListener();
  // An ID of 0 is what a deregistered listener holds, so a live one must never have it.
  EXPECT_NE(first.id, 0);
  EXPECT_NE(second.id, 0);
  EXPECT_NE(first.id, second.id);
  ASSERT_NE(first.send, nullptr);
  ASSERT_NE(first.receive, nullptr);

  const uint8_t data[8] = {};
  EXPECT_EQ(first.send(0x123, 8, data, 0), 0);  // taken and dropped

  can::canframe_t frames[4];
  // Starts at 99, so a count of 0 shows that the call wrote it even though it failed.
  unsigned int count = 99;
  EXPECT_EQ(first.receive(first.id, frames, 4, &count, 10), -1);  // nothing feeds a listener
  EXPECT_EQ(count, 0u);
  count = 99;
  // Room for zero frames is a caller's mistake and gets its own code, unlike the -1 of a valid
  // read that found nothing.
  EXPECT_EQ(first.receive(first.id, frames, 0, &count, 10), kInvalidParamValue);

  // The ID and function pointer are copied first because deregistering clears them in the struct,
  // and both are needed to try a read with the old ID.
  const int64_t firstId = first.id;
  auto* receiveFn = first.receive;
  deregisterListener(std::move(first));
  // std::move is only a cast; the library receives a reference to this very object and resets it,
  // so reading its fields afterwards is what the test intends.
  EXPECT_EQ(first.id, 0);
  EXPECT_EQ(first.send, nullptr);
  EXPECT_EQ(first.receive, nullptr);
  count = 99;
  // An ID that was valid once is answered just like 12345678, which was never handed out: invalid
  // parameter, with the count set to 0.
  EXPECT_EQ(receiveFn(firstId, frames, 4, &count, 10), kInvalidParamValue);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(receiveFn(12345678, frames, 4, &count, 10), kInvalidParamValue);
  EXPECT_EQ(count, 0u);
  // The other one is still there.
  EXPECT_EQ(second.receive(second.id, frames, 4, &count, 0), -1);

  // A read without time limit ends when its listener is deregistered.
  std::promise<std::pair<int, unsigned int>> read;
  std::future<std::pair<int, unsigned int>> result = read.get_future();
  std::atomic<long> readerTid{0};
  // The function pointer and ID are captured by value, since the main thread clears them in second
  // while this thread is still reading.
  std::thread reader([&read, &readerTid, receive = second.receive, id = second.id] {
    can::canframe_t frame[1];
    unsigned int got = 99;
    // Published just before the blocking call, so the main thread knows which thread to watch.
    readerTid.store(gettid());
    const int status = receive(id, frame, 1, &got, -1);
    read.set_value({status, got});
  });
  reader.detach();  // left behind if it never returns; the child then fails and exits
  // Waiting until the reader sleeps makes sure the deregistration meets a read in progress. If it
  // came first, the read would find an unknown ID and return -1002 instead of -1.
  ASSERT_TRUE(PollUntil([&] { return readerTid.load() != 0 && IsThreadAsleep(readerTid.load()); }));  // in the read
  deregisterListener(std::move(second));
  // The wait is bounded, so a read that isn't woken fails the test rather than hanging it.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A read cut short looks the same to its caller as one that timed out: -1 and no frames.
  EXPECT_EQ(result.get(), std::make_pair(-1, 0u));
}

}  // namespace
