// The plug-in host serving a sensor-shaped device (the probe plug-in): the
// instance and rings its description asks for, its own answers to the id
// slots, its settings page, and the host's answers to bad input.
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "plugin_harness.hpp"
#include "probe_plugin.hpp"
#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using ProbePlugin = PluginTest;

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ProbePlugin, AnInstanceIsTheDescribedSizeWithBothRingsAtItsEnd) {
  const uint64_t handle = Create(7);
  const auto* block = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(handle));
  uint64_t firstWord = 0;
  std::memcpy(&firstWord, block, sizeof firstWord);
  EXPECT_EQ(firstWord, kProbeInstanceBytes);

  const SimDeviceCore& core = CoreOf(handle);
  EXPECT_EQ(core.rx.capacity, kProbeRingRecords);
  EXPECT_EQ(core.tx.capacity, kProbeRingRecords);
  const auto* rxStart = reinterpret_cast<const unsigned char*>(core.rx.frames);
  const auto* txStart = reinterpret_cast<const unsigned char*>(core.tx.frames);
  EXPECT_GE(rxStart, block + sizeof(ProbeInstance));
  EXPECT_EQ(txStart, rxStart + kProbeRingRecords * sizeof(FirmwareRxFrame));
  EXPECT_EQ(txStart + kProbeRingRecords * sizeof(FirmwareTxFrame), block + kProbeInstanceBytes);
}

TEST_F(ProbePlugin, TheIdSlotsGiveTheDescribedAnswers) {
  const uint64_t handle = CreateAndInit(2);
  std::vector<int32_t> listen = {99};
  EXPECT_EQ(Api().GetListenIds(handle, &listen), 0);
  EXPECT_EQ(listen, (std::vector<int32_t>{99, kProbeListenIds[0], kProbeListenIds[1]}));
  EXPECT_EQ(Api().GetListenIds(handle, nullptr), -1002);

  std::unordered_set<uint32_t> accepted = {5};
  int32_t mask = 7;
  EXPECT_EQ(Api().GetAcceptedIds(handle, &accepted, &mask), -10005);
  EXPECT_EQ(accepted, (std::unordered_set<uint32_t>{5}));
  EXPECT_EQ(mask, 7);
}

// 60 frames queued: the receive ring takes 50 at a pass and the rest at the
// next; a send that is refused fills the transmit ring at 50 and keeps every
// frame, in order, until the host takes them.
TEST_F(ProbePlugin, BothRingsHoldFiftyRecords) {
  const uint64_t handle = CreateAndInit(4);
  const SimDeviceCore& core = CoreOf(handle);
  for (uint32_t i = 0; i < 60; ++i) Deliver(4, 0x1000 + 2 * i, {static_cast<uint8_t>(i), 0xAB});

  SetSendResult(1);
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  EXPECT_EQ(core.rx.count, 50);  // the other 10 wait in the queue
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  EXPECT_EQ(core.tx.count, 50u);  // every received frame answered, none taken
  EXPECT_EQ(core.rx.count, 10);   // room made for the queue's rest
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  EXPECT_EQ(core.tx.count, 50u);  // a full ring takes no answer
  EXPECT_EQ(core.rx.count, 10);

  SetSendResult(0);
  ClearRecorded();
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  ASSERT_EQ(Sent().size(), 60u);
  for (uint32_t i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Sent()[i].arbId, (0x1000 + 2 * i) ^ 1u);
    EXPECT_EQ(Sent()[i].data, (std::vector<uint8_t>{static_cast<uint8_t>(i), 0xAB}));
    EXPECT_EQ(Sent()[i].format, 0);
  }
  EXPECT_EQ(core.rx.count, 0);
  EXPECT_EQ(core.tx.count, 0u);
}

TEST_F(ProbePlugin, SettingsGoToTheDescribedPage) {
  const uint64_t handle = CreateAndInit(4);
  SimHost_SetCurrent(&CoreOf(handle));
  uint8_t page[kFlashPageBytes];
  for (size_t i = 0; i < sizeof page; ++i) page[i] = static_cast<uint8_t>(i * 7);

  ASSERT_EQ(SimFlash_WritePage(page), 0);
  const std::filesystem::path file = TempDir() / "qorv_sim" / "Probe Sensor - 04 - 79872.dat";
  EXPECT_EQ(FileBytes(file), std::string(reinterpret_cast<const char*>(page), sizeof page));
  EXPECT_FALSE(std::filesystem::exists(TempDir() / "qorv_sim" / "Probe Sensor - 04 - 169984.dat"));
  uint8_t back[kFlashPageBytes];
  ASSERT_EQ(SimFlash_ReadPage(kProbeSettingsPage, back), 0);
  EXPECT_EQ(std::memcmp(back, page, sizeof page), 0);

  ASSERT_EQ(SimFlash_ClearPage(), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(ProbePlugin, BadInputGetsTheHostsAnswersAndChangesNothing) {
  const uint64_t handle = CreateAndInit(9);
  for (const int id : {63, 64, -1, INT_MIN, 9}) {
    uint64_t refused = 99;
    EXPECT_EQ(Api().CreateDevice(id, &refused), -1) << id;
    EXPECT_EQ(refused, 0u) << id;
  }

  const uint64_t boot[2] = {9, 0};
  const SimTextView name = {"Distance", 8};
  double value = 2.5;
  std::vector<int32_t> listen;
  std::unordered_set<uint32_t> accepted;
  int32_t mask = 7;
  for (const uint64_t stranger : {uint64_t{0}, handle + 8, ~uint64_t{0}}) {
    SCOPED_TRACE(stranger);
    EXPECT_EQ(Api().InitDevice(stranger, boot), 1200);
    EXPECT_EQ(Api().StepDevice(stranger, 1), 1200);
    EXPECT_EQ(Api().SetPhysicsInput(stranger, &name, 1), 1200);
    EXPECT_EQ(Api().GetPhysicsValue(stranger, &name, &value), 1200);
    EXPECT_EQ(Api().GetListenIds(stranger, &listen), 1200);
    EXPECT_EQ(Api().GetAcceptedIds(stranger, &accepted, &mask), -10005);
  }
  EXPECT_TRUE(listen.empty());
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(Api().GetPhysicsValue(handle, &name, &value), 1201);

  // A queue past a thousand records is emptied and logged.
  for (int i = 0; i < 1001; ++i) Deliver(9, 0x100, {1});
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0].text, "Dumped all buffered frames (1001)\n");
  EXPECT_TRUE(TakeQueued(9).empty());
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
