// The addresses, buffers and options of the two ISO 15765 channels, from the
// device number and, once enumerated, from the enumeration handle.
#include <cstdint>
#include <optional>

#include "firmware_harness.hpp"
#include "simulators/motor/firmware_entries.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using IsoSetup = FirmwareTest;

// The reply id of the first entry of a channel that takes the id.
std::optional<uint32_t> ReplyTo(const IsoTpChannel& channel, uint32_t id) {
  for (uint16_t i = 0; i < channel.pairCount; ++i) {
    if ((id & channel.pairs[i].mask) == channel.pairs[i].requestId) return channel.pairs[i].replyId;
  }
  return std::nullopt;
}

TEST_F(IsoSetup, EachChannelTakesItsDevicesRequests) {
  FirmwareInstance& fw = Boot(5);
  const IsoTpChannel& a = fw.iso.a;
  const IsoTpChannel& b = fw.iso.b;
  struct Case {
    const IsoTpChannel* channel;
    uint32_t id;
    std::optional<uint32_t> reply;
  };
  const Case cases[] = {
      {&a, 0xFC05, 0x204FC45},     {&a, 0xFC3F, 0x204FC45},     {&a, 0x1234FC05, 0x204FC45},  // any high bits
      {&a, 0xFC06, std::nullopt},  {&a, 0xF905, std::nullopt},  {&a, 0x2047C05, std::nullopt},
      {&b, 0x2047C05, 0x2047C45},  {&b, 0x2047C3F, 0x2047C45},  {&b, 0xE2047C05, 0x2047C45},
      {&b, 0x3047C05, std::nullopt}, {&b, 0xFC05, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyTo(*c.channel, c.id), c.reply) << std::hex << c.id;
  EXPECT_EQ(a.pairCount, 2u);
  EXPECT_EQ(b.pairCount, 2u);

  const uint16_t small = kDrakmor ? 570 : 700;
  EXPECT_EQ(a.rxCapacity, small);
  EXPECT_EQ(a.txCapacity, 1040u);
  EXPECT_EQ(b.rxCapacity, small);
  EXPECT_EQ(b.txCapacity, small);
  EXPECT_EQ(a.rxBuffer, fw.iso.rxBufferA);
  EXPECT_EQ(a.txBuffer, fw.iso.txBufferA);
  EXPECT_EQ(b.rxBuffer, fw.iso.rxBufferB);
  EXPECT_EQ(b.txBuffer, fw.iso.txBufferB);
  EXPECT_EQ(a.channelFlags, 0x0Fu);
  EXPECT_EQ(b.channelFlags, 0x0Fu);
}

TEST_F(IsoSetup, AnEnumeratedDeviceAlsoAnswersUnderItsHandleOnChannelA) {
  FirmwareInstance& fw = Boot(5);
  MakeCurrent(fw);
  fw.enumeration.state = 6;
  fw.enumeration.handle = 0x0105;
  // A transfer in progress, and options of before.
  fw.iso.a.rxState = 2;
  fw.iso.a.txState = 5;
  fw.iso.a.rxReceived = 40;
  fw.iso.a.channelFlags = 0xF0;
  Firmware_SetupIsoChannelA();
  const IsoTpChannel& a = fw.iso.a;
  EXPECT_EQ(a.pairCount, 4u);
  EXPECT_EQ(ReplyTo(a, 0xF905), 0x204F945u);
  EXPECT_EQ(ReplyTo(a, 0xF93F), 0x204F945u);
  EXPECT_EQ(ReplyTo(a, 0xFC05), 0x204FC45u);
  EXPECT_EQ(a.rxState, 0);
  EXPECT_EQ(a.txState, 0);
  EXPECT_EQ(a.rxReceived, 0u);
  EXPECT_EQ(a.channelFlags, 0xEFu);  // bits 0-3 set, bit 4 cleared, the others kept

  // Out of state 6 the handle's entries go at the next set-up.
  fw.enumeration.state = 0;
  Firmware_SetupIsoChannels();
  EXPECT_EQ(fw.iso.a.pairCount, 2u);
  EXPECT_FALSE(ReplyTo(fw.iso.a, 0xF905).has_value());
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
