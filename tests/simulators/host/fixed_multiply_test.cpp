// The firmware's fixed-point gain multiply, shared by the controller
// firmwares: each partial product truncated by itself. The same table runs
// against the host's copy and against the previous-generation firmware's.
#include "simulators/firmware/fixed_multiply.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qorv::tarvane::simulators::testing {
namespace {

TEST(FirmwareFixedMulShift22, TheMultiplyTruncatesEachPartialProduct) {
  struct Case {
    int32_t a;
    uint32_t b;
    int32_t product;
  };
  const Case cases[] = {
      {70000, 201120, 3355},  // the exact product truncates to 3356
      {65536, 201120, 3142},
      {1000, 39840, 9},
      {-200, 39840, -1},
      {-100, 39840, 0},
      {0, 201120, 0},
      {1000, 419430, 99},           // a proportional gain of 0.1
      {4194304, 4194304, 4194304},  // 2^22 × 1.0
      // The magnitude of -2^31 is 2^31, and so is the product with 1.0.
      {std::numeric_limits<int32_t>::min(), 4194304, std::numeric_limits<int32_t>::min()},
      // Products beyond 32 bits wrap.
      {std::numeric_limits<int32_t>::max(), 0xFFFFFFFFu, static_cast<int32_t>(0xFBFFF9FFu)},
  };
  for (const Case& c : cases) EXPECT_EQ(Firmware_FixedMulShift22(c.a, c.b), c.product) << c.a << " × " << c.b;
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
