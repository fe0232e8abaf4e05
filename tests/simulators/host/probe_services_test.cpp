// The shared firmware services serving a sensor-shaped device (the probe
// plug-in) through the slots, at the wire and in its settings file: the device
// record on page 0x13800 with its user blocks and device number, the ISO
// 15765-2 channel, the enumeration frames and the status frames under the
// probe's device type.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin_harness.hpp"
#include "probe_plugin.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

class ProbeServices : public PluginTest {
 protected:
  static ProbeInstance& Probe(uint64_t handle) { return static_cast<ProbeInstance&>(CoreOf(handle)); }

  // The settings file of device 4 (boot words {4, 0}).
  std::filesystem::path SettingsFile() const { return TempDir() / "qorv_sim" / "Probe Sensor - 04 - 79872.dat"; }

  std::vector<uint8_t> FileBytes(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // The frames sent since the last call, as (id, bytes).
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Taken() {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
    for (const SentFrame& frame : Sent()) frames.emplace_back(frame.arbId, frame.data);
    ClearRecorded();
    return frames;
  }
};

// A device record page: the given device number and a user block of 2 bytes,
// the checksum made valid (or broken).
std::vector<uint8_t> DeviceRecordPage(uint16_t number, bool intact) {
  std::vector<uint8_t> page(kFlashPageBytes, 0);
  WriteLe16(page.data(), kFlashRecordMagic);
  WriteLe16(page.data() + 4, kDeviceRecordPayload);
  WriteLe16(page.data() + 6, number);
  WriteLe16(page.data() + kUserBlockOffsets[0], 2);
  page[kUserBlockOffsets[0] + 2] = 0x5A;
  page[kUserBlockOffsets[0] + 3] = 0xA5;
  WriteLe16(page.data() + 2, static_cast<uint16_t>(Firmware_Checksum16(page.data(), kDeviceRecordBytes) + !intact));
  return page;
}

// The record is read from page 0x13800: an intact one whole (a device number
// of 63 or more becomes 0), a broken one not at all.
TEST_F(ProbeServices, TheDeviceRecordIsLoadedFromTheSettingsPage) {
  const struct {
    int id;
    uint16_t number;
    bool intact;
  } cases[] = {{4, 5, true}, {6, 63, true}, {8, 5, false}};
  std::filesystem::create_directories(TempDir() / "qorv_sim");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> page = DeviceRecordPage(c.number, c.intact);
    const std::string name = "Probe Sensor - 0" + std::to_string(c.id) + " - 79872.dat";
    std::ofstream(TempDir() / "qorv_sim" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    const ProbeInstance& probe = Probe(CreateAndInit(c.id));
    std::vector<uint8_t> expected(kDeviceRecordBytes, 0);
    if (c.intact) {
      expected.assign(page.begin(), page.begin() + kDeviceRecordBytes);
      if (c.number >= kDeviceNumberLimit) WriteLe16(expected.data() + 6, 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(probe.flash.deviceRecord, probe.flash.deviceRecord + kDeviceRecordBytes), expected);
    EXPECT_EQ(probe.deviceNumber, c.id);  // the host's id is the number the device answers to
  }
}

TEST_F(ProbeServices, AUserBlockIsStoredInTheSettingsFileAndReadBack) {
  const uint64_t handle = CreateAndInit(4);
  const uint32_t request = kProbeRequestId | 4;
  const uint32_t reply = kProbeReplyId | 4;
  Deliver(4, request, {0x06, 0xC7, 0x00, 0x03, 0xAA, 0xBB, 0xCC});
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  using Frames = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
  EXPECT_EQ(Taken(), (Frames{{reply, {0x01, 0x07, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}}));

  // The file is the record of 286 bytes with a valid checksum, then zeros.
  const std::vector<uint8_t> file = FileBytes(SettingsFile());
  ASSERT_EQ(file.size(), kFlashPageBytes);
  EXPECT_EQ(ReadLe16(file.data(), 0), kFlashRecordMagic);
  EXPECT_EQ(ReadLe16(file.data(), 4), kDeviceRecordPayload);
  EXPECT_EQ(Firmware_Checksum16(file.data(), kDeviceRecordBytes), 0);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 13), (std::vector<uint8_t>{3, 0, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(std::count(file.begin() + kDeviceRecordBytes, file.end(), 0), kFlashPageBytes - kDeviceRecordBytes);

  // Read back; a short store request and an unknown service are refused.
  Deliver(4, request, {0x01, 0xC8});
  Deliver(4, request, {0x03, 0xC7, 0x00, 0x01});
  Deliver(4, kProbeRequestId | 63, {0x01, 0x31});
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  EXPECT_EQ(Taken(), (Frames{{reply, {0x06, 0x08, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xAA}},
                             {reply, {0x03, 0x7F, 0xC7, 0xF6, 0xAA, 0xAA, 0xAA, 0xAA}},
                             {reply, {0x03, 0x7F, 0x31, 0x11, 0xAA, 0xAA, 0xAA, 0xAA}}}));
  EXPECT_EQ(Probe(handle).echoed, 0u);  // the channel's frames are not echoed
}

TEST_F(ProbeServices, TesterPresentAndTheEnumerationUseTheDeviceNumberAndType) {
  const uint64_t handle = CreateAndInit(4);
  ProbeInstance& probe = Probe(handle);
  Deliver(4, kProbeRequestId | 4, {0x01, 0x3E});
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  using Frames = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
  EXPECT_EQ(Taken(), (Frames{{kProbeReplyId | 4, {0x06, 0x7E, 0x02, 0x04, 0xFC, 0x44, 0xFF, 0xAA}}}));

  // The announce after the start time-out (10 × 4 + 300 ms) carries the
  // probe's device type; an offer is claimed under it.
  for (int i = 0; i < 345; ++i) ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  const auto announced = Taken();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].first, 0x0C04F804u);
  const std::vector<uint8_t> random(announced[0].second.begin(), announced[0].second.begin() + 6);
  std::vector<uint8_t> offer = random;
  offer.insert(offer.end(), {0x00, 0x09});
  Deliver(4, 0x0204F840 | 63, offer);
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  const auto claimed = Taken();
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].first, 0x0C04F884u);
  EXPECT_EQ(claimed[0].second, offer);
  EXPECT_EQ(probe.enumeration.handle, 9);
}

TEST_F(ProbeServices, StatusFramesGoOutUnderTheProbesTypeAndPeriodRule) {
  const uint64_t handle = CreateAndInit(4);
  ProbeInstance& probe = Probe(handle);
  ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  EXPECT_TRUE(Sent().empty());  // every period 0 until one is set

  SimHost_SetCurrent(&probe);
  ASSERT_EQ(Firmware_SetStatusFramePeriod(probe.schedule, kProbeVersionFrame, 0, kProbeVersionFrame), 0);
  ASSERT_EQ(Firmware_SetStatusFramePeriod(probe.schedule, 182, 20, kProbeVersionFrame), 0);
  EXPECT_EQ(Firmware_SetStatusFramePeriod(probe.schedule, 89, 20, kProbeVersionFrame), -1);
  EXPECT_EQ(probe.schedule.entries[0].periodMs, 250);  // the version frame is never switched off
  probe.schedule.entries[0].periodMs = 248;
  probe.liveFaults = 0x0102;
  probe.stickyFaults = 0x0304;

  for (int i = 0; i < 260; ++i) ASSERT_EQ(Api().StepDevice(handle, 1), 0);
  const uint32_t versionId = Firmware_StatusFrameArbId(kProbeVersionFrame, 4, kProbeDeviceType);
  const uint32_t faultId = Firmware_StatusFrameArbId(182, 4, kProbeDeviceType);
  EXPECT_EQ(versionId & 0x1F000000, kProbeDeviceType << 24);
  int versions = 0;
  int faults = 0;
  for (const SentFrame& frame : Sent()) {
    EXPECT_EQ(frame.format, 3);
    if (frame.arbId == versionId) {
      ++versions;
      EXPECT_EQ(frame.data, (std::vector<uint8_t>{4, 3, 2, 1, 13, 0}));
    } else {
      ASSERT_EQ(frame.arbId, faultId);
      ++faults;
      EXPECT_EQ(frame.data, (std::vector<uint8_t>{2, 1, 0, 0, 4, 3, 0, 0}));
    }
  }
  EXPECT_EQ(versions, 1);
  EXPECT_EQ(faults, 12);  // every 20 ms, the first once 20 ms have passed
  // The sensor rule raises a period below 250 to at most 250.
  EXPECT_EQ(probe.schedule.entries[0].periodMs, 250);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
