// The frame handlers of a simulated motor controller (Quellis or Drakmor, by
// the variant the target is linked with): a sequence of CAN frames drawn from
// the input goes into a device as its boot left it, through the plug-in's frame
// slots, with firmware passes of a few milliseconds stepped in between as the
// input says. Most ids are built from the ids the plug-in says it accepts, the
// device's own number or the broadcast number and the alternate-id bit, so the
// control decoding, the tone and follower frames, the remote sensor and limit
// frames and the enumeration are reached; the rest are raw ids.
//
// Input: operations on device 3, each a byte:
//   bits 0-2  0-2 an accepted id (next byte: its index), 3 an api number and
//             device type (next 3 bytes: api little-endian, type byte whose bit 7 set means its bits 0-4, else 2), 4 a raw id (next 4 bytes, little-endian), 5 a
//             special id (id 0, robot enable, heartbeat, enumeration; next 2
//             bytes), 6 a pass of 0-32 ms (next byte), 7 a pass of 1 ms
//   bits 3-4  the device number of the id: own, 63, from the next byte, own
//   bit 5     the alternate-id bit (bit 15)
//   bit 6     FrameToDevices (every device the id addresses) instead of FrameToDevice
// and for a frame a length byte (0-64; above 64 counts as 8) and its bytes.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fuzz/motor_bench.hpp"

namespace {

using qorv::fuzz::FrontReader;
using qorv::fuzz::MotorBench;

constexpr int kMaxOperations = 1024;
constexpr int kMaxElapsedMs = 1500;
constexpr uint32_t kAlternateBit = 0x8000;
constexpr uint32_t kSpecialIds[] = {
    0x00000000,  // time sync (byte 0 0xC?), and the id-zero class
    0x000401BF,  // robot enable
    0x0004007F,  // heartbeat
    0x0004F800, 0x0004F840, 0x0004F880, 0x0004F8C0, 0x0004F980, 0x0004F9C0,  // enumeration
};

uint32_t Number(FrontReader& in, uint8_t op, int ownId) {
  switch ((op >> 3) & 3) {
    case 1:
      return 63;
    case 2:
      return in.Byte() & 0x3F;
    default:
      return static_cast<uint32_t>(ownId);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrontReader in(data, size);
  const MotorBench::InRunDir inRunDir;
  MotorBench& bench = MotorBench::Get();
  bench.Restart();
  const auto& accepted = bench.AcceptedIds();
  int elapsedMs = 0;
  for (int op = 0; op < kMaxOperations && in.Remaining() > 0; ++op) {
    const uint8_t code = in.Byte();
    uint32_t arbId = 0;
    switch (code & 7) {
      case 0:
      case 1:
      case 2:
        arbId = accepted[in.Byte() % accepted.size()] | Number(in, code, bench.Id());
        if ((code & 0x20) != 0) arbId |= kAlternateBit;
        break;
      case 3: {
        const uint32_t api = in.Word16() & 0x1FF;
        const uint8_t type = in.Byte();
        const uint32_t deviceType = (type & 0x80) != 0 ? (type & 0x1F) : 2;
        arbId = deviceType << 24 | 4u << 16 | api << 6 | Number(in, code, bench.Id());
        if ((code & 0x20) != 0) arbId |= kAlternateBit;
        break;
      }
      case 4:
        arbId = in.Word32();
        break;
      case 5: {
        const uint8_t pick = in.Byte();
        const uint8_t low = in.Byte();
        arbId = kSpecialIds[pick % std::size(kSpecialIds)];
        if (arbId != 0 && (pick & 0x80) != 0) arbId |= uint32_t{low & 0x1Fu} << 24 | (low & 0x3Fu);
        break;
      }
      case 6: {
        const uint16_t ms = in.Byte() % 33;
        if (elapsedMs + ms > kMaxElapsedMs) return 0;
        elapsedMs += ms;
        bench.Step(ms);
        continue;
      }
      default:
        if (++elapsedMs > kMaxElapsedMs) return 0;
        bench.Step(1);
        continue;
    }
    uint8_t lengthByte = in.Byte();
    const int length = lengthByte > 64 ? 8 : lengthByte;
    uint8_t payload[64] = {};
    in.Bytes(payload, static_cast<size_t>(length));
    const int result = (code & 0x40) != 0
                           ? bench.Api().FrameToDevices(static_cast<int>(arbId), length, payload)
                           : bench.Api().FrameToDevice(static_cast<int>(arbId), length, payload, bench.Id());
    if (result != 0) __builtin_trap();  // a frame with its bytes is always taken
  }
  // The last frames reach the firmware too.
  bench.Step(0);
  bench.Step(1);
  bench.Step(5);
  return 0;
}
