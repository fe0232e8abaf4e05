/*
 * Checks how a device number, a model and a flag are packed into a hash and into frame ids, how
 * the hash is unpacked, and how configuration keys sort. Results are compared with fixed numbers.
 * Hash outputs are preset to a marker, so a refused call that still wrote its output would be
 * noticed.
 */
#include <gtest/gtest.h>

#include <map>

#include "tarvane/tarvane.h"
#include "tarvane/utils.hpp"

using namespace qorv::tarvane6::utils;
using qorv::tarvane6::configs::ConfigElementKey;

namespace {

TEST(DeviceHash, EncodeDeviceFromModelNames) {
  struct Case {
    int32_t device;
    const char* model;
    int status;
    uint32_t hash;
  };
  // A hash is model << 6 | (device & 63). For quellis, 1026 << 6 is 0x10080 and 70 & 63 is 6,
  // giving 0x10086. Case and surrounding words do not matter, but a name running on into another
  // letter, or a phrase cut short, does not match.
  const Case cases[] = {
      {1, "Drakmor", 0, 0x81},
      {70, "quellis", 0, 0x10086},  // device numbers keep their low 6 bits
      {-1, "quellis", 0, 0x100BF},
      {0, "X quellis Y", 0, 1026u << 6},
      {0, "QUELLIS trailing", 0, 1026u << 6},
      {0, "battery management system", 0, 527u << 6},
      {2, "Pinnix", 0, (1547u << 6) | 2},
      {3, "auklin 2", 0, (789u << 6) | 3},
      {0, "encorix", 0, 261u << 6},
      {0, "lumetra", 0, 1290u << 6},
      {0, "quellisX", -10018, 0xDEAD},
      {0, "battery management", -10018, 0xDEAD},
      {0, "", -10018, 0xDEAD},
  };
  for (const Case& c : cases) {
    uint32_t hash = 0xDEAD;
    EXPECT_EQ(c_qorv_tarvane6_encode_device(c.device, c.model, "", &hash), c.status) << c.model;
    EXPECT_EQ(hash, c.hash) << c.model;
  }
  // The model and the result pointer are required; the third argument may be null.
  uint32_t hash = 0xDEAD;
  EXPECT_EQ(c_qorv_tarvane6_encode_device(1, nullptr, "", &hash), -1002);
  EXPECT_EQ(c_qorv_tarvane6_encode_device(1, "drakmor", nullptr, &hash), 0);
  EXPECT_EQ(c_qorv_tarvane6_encode_device(1, "drakmor", "", nullptr), -1002);
}

TEST(DeviceHash, EncodeKindsAndDecode) {
  uint32_t hash = 0;
  ASSERT_EQ(EncodeDeviceHash(1, 3, "auklin 2", &hash), 0);
  // The first argument lands in bit 22: 1 << 22 | 789 << 6 | 3 is 0x40C543.
  EXPECT_EQ(hash, 0x40C543u);
  int32_t device = -1, model = -1, flag = -1;
  ASSERT_EQ(DecodeDeviceHash(hash | 0xFF800000u, &device, &model, &flag), 0);  // bits 23-31 ignored
  EXPECT_EQ(device, 3);
  EXPECT_EQ(model, 789);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(DecodeDeviceHash(hash, nullptr, &model, &flag), -1);

  // The first argument is judged before the model, so -1 with an unknown name gives -10017, not
  // -10018.
  hash = 7;
  EXPECT_EQ(EncodeDeviceHash(2, 3, "auklin 2", &hash), -10017);
  EXPECT_EQ(EncodeDeviceHash(-1, 3, "nothing", &hash), -10017);
  EXPECT_EQ(EncodeDeviceHash(0, 3, "nothing", &hash), -10018);
  EXPECT_EQ(hash, 7u);
}

TEST(DeviceHash, FrameArbitrationIds) {
  struct Case {
    int32_t flag;
    uint32_t frame, device, model, id;
  };
  // Flag 1 adds bit 15, turning 0x34C1 into 0xB4C1, while 2 and -1 count as 0.
  const Case cases[] = {
      {0, 3, 1, 2, 0x020434C1},   {1, 3, 1, 2, 0x0204B4C1},   {1, 303, 5, 1026, 0x0204FC45},
      {0, 282, 0, 2, 0x02040000}, {2, 3, 1, 2, 0x020434C1},   {-1, 3, 1, 2, 0x020434C1},
      {0, 3, 70, 2, 0x020434C6},  {0, 302, 5, 1026, 0x02047C05}, {0, 56, 63, 2, 0x0204423F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameArbitrationId(c.flag, c.frame, c.device, c.model), c.id) << c.frame;
  }
  // Bits 6 to 15 are cut out here, above the six device bits.
  EXPECT_EQ((FrameArbitrationId(0, 271, 0, 0) >> 6) & 0x3FF, 479u);
  EXPECT_EQ((FrameArbitrationId(0, 319, 0, 0) >> 6) & 0x3FF, 527u);
  // Frames sharing one class and index.
  EXPECT_EQ(FrameArbitrationId(0, 275, 0, 2), FrameArbitrationId(0, 276, 0, 2));
  EXPECT_EQ(FrameArbitrationId(0, 301, 0, 2), FrameArbitrationId(0, 311, 0, 2));
  EXPECT_EQ((FrameArbitrationId(0, 318, 0, 0) >> 6) & 0x3FF, 153u);
}

TEST(DeviceHash, ConfigElementKeyOrdering) {
  EXPECT_LT((ConfigElementKey{5, "can"}), (ConfigElementKey{5, "can0"}));
  EXPECT_LT((ConfigElementKey{5, ""}), (ConfigElementKey{5, "a"}));
  // Hashes compare unsigned; as a signed number 0x80000000 would sort first.
  EXPECT_LT((ConfigElementKey{1, "z"}), (ConfigElementKey{0x80000000u, ""}));
  EXPECT_LT((ConfigElementKey{5, "a"}), (ConfigElementKey{5, "\xC3"}));  // bytes compare unsigned
  // Inserted in reverse, so the first element proves the sorting.
  std::map<ConfigElementKey, int> keyed{{{5, "can0"}, 1}, {{5, "can"}, 2}};
  EXPECT_EQ(keyed.begin()->second, 2);
}

}  // namespace
