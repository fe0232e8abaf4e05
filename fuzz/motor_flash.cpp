// The simulated flash files of a motor controller (Quellis or Drakmor, by the
// variant the target is linked with) at boot: the input becomes the device's
// extension image and its three flash pages (device record, sensor
// calibration, calibration record) as files, then the device is created and
// booted through the plug-in's slots, which reads them, and runs for a while:
// a few passes and a read of all configs over channel A (the loaded
// configuration, calibration and device number in use, the stores saving).
//
// Input: byte 0 which files exist (bit 0 the extension image, bits 1-3 the
// pages 0x29800, 0x2A800, 0x2B000) and which are sealed (bit 4: the four
// copies of the configuration stores in the extension image get their tag and
// check word; bit 5: the pages get the record magic and check word, over the
// payload length the file's bytes 4-5 give), byte 1 the device id (modulo 63),
// then for each file that exists, in that order, a length word (little-endian,
// low 12 bits) and the file's bytes.
//
// The promise checked: whatever the files hold, the device boots to its
// running state.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/motor_bench.hpp"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/motor/config_store.hpp"

namespace {

using qorv::fuzz::FrontReader;
using qorv::fuzz::MotorBench;
namespace sim = qorv::tarvane::simulators;

constexpr uint32_t kPages[3] = {0x29800, 0x2A800, 0x2B000};
constexpr uint8_t kTagA = sim::kDrakmor ? 0xE0 : 0xD0;
constexpr uint8_t kTagB = 0xC0;
struct StoreCopy {
  size_t offset;
  size_t bytes;
  uint8_t tag;
};
constexpr StoreCopy kCopies[4] = {
    {0, sim::kStoreABytes, kTagA},
    {sim::kStoreABytes, sim::kStoreABytes, kTagA},
    {2 * sim::kStoreABytes, sim::kStoreBBytes, kTagB},
    {2 * sim::kStoreABytes + sim::kStoreBBytes, sim::kStoreBBytes, kTagB},
};
constexpr uint32_t kRequestA = 0x0204FC00;
constexpr uint32_t kReplyA = 0x0204FC40;

void PutLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void SealStores(std::vector<uint8_t>& ext) {
  for (const StoreCopy& copy : kCopies) {
    if (ext.size() < copy.offset + copy.bytes) return;
    ext[copy.offset] = static_cast<uint8_t>(copy.tag | (ext[copy.offset] & 0x0F));
    PutLe16(ext, copy.offset + 2, 0);
    PutLe16(ext, copy.offset + 2, sim::Firmware_Checksum16(ext.data() + copy.offset, copy.bytes));
  }
}

void SealRecord(std::vector<uint8_t>& page) {
  if (page.size() < 6) return;
  PutLe16(page, 0, sim::kFlashRecordMagic);
  PutLe16(page, 2, 0);
  const size_t length = size_t{page[4]} | size_t{page[5]} << 8;
  const size_t summed = std::min(length + 6, page.size()) & ~size_t{1};
  PutLe16(page, 2, sim::Firmware_Checksum16(page.data(), summed));
}

std::string FileName(int id, const std::string& tail) {
  // Boot words {id, 0}: word 1 then word 0 in decimal.
  return std::string(sim::kFlashDirectory) + "/" + std::string(sim::kSimPlugin.deviceName) + " - 0" +
         std::to_string(id) + " - " + tail + ".dat";
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) __builtin_trap();
}

std::vector<uint8_t> TakeFile(FrontReader& in) {
  const size_t length = in.Word16() & 0x0FFF;
  std::vector<uint8_t> bytes(length < in.Remaining() ? length : in.Remaining());
  in.Bytes(bytes.data(), bytes.size());
  return bytes;
}

void DeliverPadded(MotorBench& bench, uint32_t arbId, std::initializer_list<uint8_t> bytes) {
  uint8_t frame[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  std::copy(bytes.begin(), bytes.end(), frame);
  if (bench.Api().FrameToDevice(static_cast<int>(arbId), 8, frame, bench.Id()) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrontReader in(data, size);
  const MotorBench::InRunDir inRunDir;
  MotorBench& bench = MotorBench::Get();
  const uint8_t files = in.Byte();
  const int id = in.Byte() % 63;
  bench.ClearFlash();
  std::error_code ignored;
  std::filesystem::create_directory(bench.FlashDir(), ignored);
  if ((files & 0x01) != 0) {
    std::vector<uint8_t> ext = TakeFile(in);
    if ((files & 0x10) != 0) SealStores(ext);
    WriteFile(FileName(id, "0 - ext"), ext);
  }
  for (int page = 0; page < 3; ++page) {
    if ((files & (0x02 << page)) == 0) continue;
    std::vector<uint8_t> bytes = TakeFile(in);
    if ((files & 0x20) != 0) SealRecord(bytes);
    WriteFile(FileName(id, std::to_string(kPages[page])), bytes);
  }
  bench.Start(id);
  if (sim::kSimPlugin.firmware.state() != sim::kFirmwareRunningState) __builtin_trap();  // booted whatever the files held
  bench.Step(1);
  bench.Step(1);
  // A read of all configs on channel A of the device's own number, its reply
  // taken whole: the first frame, the flow control, then the consecutive
  // frames, one at the start of each pass (passes of no elapsed time: a
  // millisecond of a pass costs far more than the pass).
  const uint32_t number = bench.Fw().deviceNumber & 0x3F;
  DeliverPadded(bench, kRequestA | number, {0x01, 0xC3});
  bench.Step(0);
  bench.Step(0);
  DeliverPadded(bench, kRequestA | number, {0x30, 0x00, 0x00});
  for (int pass = 0; pass < 90; ++pass) bench.Step(0);
  bench.Step(2);
  for (const MotorBench::Sent& frame : bench.SentFrames()) {
    if (frame.arbId == (kReplyA | number) && (frame.len != 8 || frame.format != 0)) __builtin_trap();
  }
  return 0;
}
