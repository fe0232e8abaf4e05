// Writes the vesk file of the Java replay test: a "Speed" of 4.25 rps at
// 20 ms between two frames of a CAN FD bus.
//
//   replay_sample_file <path>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/replay/replay_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path>\n", argv[0]);
    return 2;
  }
  using namespace qorv::tarvane::testing;
  const uint64_t bits = std::bit_cast<uint64_t>(4.25);
  std::vector<uint8_t> value(8);
  for (int i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(bits >> (8 * i));
  WriteRaw(argv[1], {NameRecord(1, "Speed"), UnitsRecord(1, "rps"), FrameRecord(0x204AC83, 1000, {1, 2, 3, 4}),
                     ValueRecord(1, 20'000, value), FrameRecord(0x204AC83, 40'000, {4, 3, 2, 1})});
  return 0;
}
