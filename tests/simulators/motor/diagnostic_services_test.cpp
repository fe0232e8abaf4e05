// The diagnostic services at the wire: the fixed replies, reset, blink,
// identity, tester present with its delayed broadcast answer, and the user
// blocks of the device record.
#include <cstring>
#include <filesystem>
#include <string>

#include "flash_files.hpp"
#include "iso_fixture.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/diagnostic_services.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/flash_records.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using DiagnosticServices = IsoTest;

// The frames are spelled out whole, so the length byte in front and the 0xAA filler behind the
// payload are checked as well. Elsewhere Exchange hands back the payload alone.
TEST_F(DiagnosticServices, AnUnknownServiceGetsTheNegativeReplyFrame) {
  Deliver(kDevice, kRequestB, {0x01, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
  EXPECT_EQ(StepUntil(kReplyB, 1), (std::vector<Bytes>{{0x03, 0x7F, 0x22, 0x11, 0xAA, 0xAA, 0xAA, 0xAA}}));
}

TEST_F(DiagnosticServices, ServicesAnswerTheirFixedReplies) {
  struct Case {
    Bytes request;
    Bytes reply;
  };
  // A positive reply starts with the service plus 0x40, as in 0xB5 and 0xF5. A refusal is 0x7F,
  // the service and a reason, here 0x11 for a service that is not served.
  const Case cases[] = {
      {{0xB5}, {0xF5, 0x01}},
      {{0xB8, 0x00}, {0xF8}},
      {{0xBB}, {0xFB, 0x01, 0xE3, 0x5B, 0x05, 0x00}},
      {{0x22}, {0x7F, 0x22, 0x11}},
      {{0xFF, 1, 2}, {0x7F, 0xFF, 0x11}},
      {{0x00}, {0x7F, 0x00, 0x11}},
  };
  // The braces turn the service byte into an int, so a failure prints a number and not a
  // character.
  for (const Case& c : cases) EXPECT_EQ(Exchange(c.request), c.reply) << int{c.request[0]};
  // An empty request is ignored.
  Deliver(kDevice, kRequestB, Padded({0x00}));
  for (int i = 0; i < 10; ++i) Step(fw());
  EXPECT_TRUE(SentOn(kReplyB).empty());
}

TEST_F(DiagnosticServices, AResetIsAnsweredAndOnlyReported100MsLater) {
  struct Case {
    uint8_t service;
    uint8_t reply;
    int32_t mode;
  };
  for (const Case c : {Case{0xBC, 0xFC, 1}, Case{0xB9, 0xF9, 3}}) {
    EXPECT_EQ(Exchange({c.service}), Bytes{c.reply});
    EXPECT_EQ(fw().diagnostics.resetMode, c.mode);
    // Ends the countdown this case started, so that the output captured below can only come from
    // the 0x11 request.
    fw().diagnostics.resetCountdownMs = 0;
  }

  Deliver(kDevice, kRequestB, Padded({0x01, 0x11}));
  ::testing::internal::CaptureStdout();
  const std::vector<Bytes> reply = StepUntil(kReplyB, 1);
  const uint16_t countdown = fw().diagnostics.resetCountdownMs;
  // Starting at 1 leaves exactly one millisecond on the countdown. With a countdown of 99, these
  // 98 passes must stay silent and the next one must print.
  for (int i = 1; i < countdown; ++i) Step(fw());
  const std::string before = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  Step(fw());
  const std::string after = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply, (std::vector<Bytes>{Padded({0x01, 0x51})}));
  // The passes up to the reply have already counted down, so up to 2 of the 100 ms may be gone
  // when the value is read.
  EXPECT_GE(countdown, 98);
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, "[INSTRUCTION] Reset requested\n");
  EXPECT_EQ(fw().diagnostics.resetMode, 1);
  // Firmware_State takes no instance, so the device has to be made current first. It still reports
  // the running state: the reset is printed and its mode kept, but the device does not restart.
  MakeCurrent(fw());
  EXPECT_EQ(Firmware_State(), kFirmwareRunningState);
}

TEST_F(DiagnosticServices, BlinkChecksItsRequestAndLastsAtMost30Seconds) {
  struct Case {
    Bytes request;
    Bytes reply;
    uint16_t blinkMs;
  };
  // A missing second byte gives 0x0A, one other than 0x03 gives 0x11, and fewer than four bytes
  // give 0x05. The third byte is accepted at 0x3E and refused with 0x01 from 0x3F. The fourth is
  // the time in seconds: 0x02 gives 2000 ms, while 0x50, 80 s, is cut to 30000 ms. The extra 0x99
  // changes nothing.
  const Case cases[] = {
      {{0xBD}, {0x7F, 0xBD, 0x0A}, 0},
      {{0xBD, 0x04, 0x00, 0x00}, {0x7F, 0xBD, 0x11}, 0},
      {{0xBD, 0x03}, {0x7F, 0xBD, 0x05}, 0},
      {{0xBD, 0x03, 0x05}, {0x7F, 0xBD, 0x05}, 0},
      {{0xBD, 0x03, 0x40, 0x05}, {0x7F, 0xBD, 0x01}, 0},
      {{0xBD, 0x03, 0x3F, 0x05}, {0x7F, 0xBD, 0x01}, 0},
      {{0xBD, 0x03, 0x05, 0x50}, {0xFD}, 30000},
      {{0xBD, 0x03, 0x3E, 0x02, 0x99}, {0xFD}, 2000},
  };
  for (const Case& c : cases) {
    // Without this, a blink still running from the case before could pass for the result of this
    // one.
    fw().diagnostics.blinkCountdownMs = 0;
    EXPECT_EQ(Exchange(c.request), c.reply) << c.request.size();
    // The reply went out in a pass that also counted a millisecond.
    const uint16_t blink = fw().diagnostics.blinkCountdownMs;
    EXPECT_LE(blink, c.blinkMs) << c.request.size();
    // Up to 5 ms may have been counted off by now. For a refused request the upper bound of 0
    // above already demands that no blink was started.
    EXPECT_GE(blink + 5, c.blinkMs) << c.request.size();
  }
}

TEST_F(DiagnosticServices, TheIdentityReplyCarriesVersionIdentityAndTexts) {
  const Bytes reply = Exchange({0xB0}, kRequestA, kReplyA);
  // This has to be an ASSERT, because the slices below reach up to byte 97 and would run past the
  // end of a shorter reply.
  ASSERT_EQ(reply.size(), 98u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{0xF0, 0x19, 0x01, 0x00, 0x01}));
  EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 13), Bytes(fw().identity, fw().identity + 8));
  EXPECT_EQ(Bytes(reply.begin() + 13, reply.begin() + 25),
            (Bytes{0x01, 0x01, 0xE5, 0x07, 0x01, 0x02, 0x14, 0x04, 0x00, 0x00, 0x00, 0x00}));
  // The 15 identity bytes travel in two pieces: the first 8 at offset 5, and the other 7 here,
  // behind twelve fixed bytes.
  EXPECT_EQ(Bytes(reply.begin() + 25, reply.begin() + 32), Bytes(fw().identity + 8, fw().identity + 15));
  EXPECT_EQ(reply[32], 0x00);
  const std::string model = kDrakmor ? "Drakmor vers. C" : "Quellis";
  const std::string maker = "Qorvi Electronics";
  // Two fields of 32 bytes, each text filled up with zeros: "Quellis" takes 7 bytes and leaves 25
  // zeros before the maker's text begins at 32.
  Bytes texts(64, 0x00);
  std::memcpy(texts.data(), model.data(), model.size());
  std::memcpy(texts.data() + 32, maker.data(), maker.size());
  EXPECT_EQ(Bytes(reply.begin() + 33, reply.begin() + 97), texts);
  EXPECT_EQ(reply[97], 0x0D);
}

TEST_F(DiagnosticServices, TesterPresentOnTheBroadcastEntryAnswersOnceAfterADelay) {
  const Bytes expected = Padded({0x06, 0x7E, 0x02, 0x04, 0xFC, 0x43, 0xFF});
  // The delay can differ from one answer to the next, hence several rounds and limits instead of
  // one exact count.
  for (int round = 0; round < 4; ++round) {
    // A large value beforehand shows that the request restarts this timer: it reads 1 after the
    // single pass below.
    fw().diagnostics.msSinceServiceRequest = 1000;
    ClearRecorded();
    Deliver(kDevice, kBroadcastA, Padded({0x01, 0x3E}));
    Deliver(kDevice, kBroadcastA, Padded({0x01, 0x3E}));  // before the answer: ignored
    Step(fw());
    EXPECT_EQ(fw().diagnostics.msSinceServiceRequest, 1u);
    EXPECT_LE(fw().diagnostics.delayedReplyCountdownMs, 15);
    // Only sent while the answer is still due. Once the countdown has reached 0, another request
    // would rightly start a second answer and break the count below.
    if (fw().diagnostics.delayedReplyCountdownMs != 0) Deliver(kDevice, kBroadcastA, Padded({0x01, 0x3E}));
    int passes = 1;
    while (SentOn(kReplyA).empty() && passes < 40) {
      Step(fw());
      ++passes;
    }
    EXPECT_GE(passes, 1);
    EXPECT_LE(passes, 17);
    // These passes outlast the longest delay, so an answer to one of the ignored requests would
    // turn up as a second frame.
    for (int i = 0; i < 40; ++i) Step(fw());
    EXPECT_EQ(SentOn(kReplyA), std::vector<Bytes>{expected}) << round;
  }

  // On the device's own entry: at once; once enumerated, with the handle.
  fw().enumeration.state = 6;
  // The high byte is not zero, which shows that the reply carries just the low byte, 0x12. Before
  // enumeration that place held 0xFF.
  fw().enumeration.handle = 0x0112;
  ClearRecorded();
  Deliver(kDevice, kRequestA, Padded({0x01, 0x3E}));
  Step(fw());
  EXPECT_EQ(SentOn(kReplyA), std::vector<Bytes>{Padded({0x06, 0x7E, 0x02, 0x04, 0xFC, 0x43, 0x12})});
  EXPECT_EQ(Exchange({0x3E}), (Bytes{0x7E, 0x02, 0x04, 0xFC, 0x43, 0x12}));
}

TEST_F(DiagnosticServices, UserBlocksStoreAtMost128BytesAndNoMoreThanSent) {
  Bytes long200(200);
  // The bytes run from 1 to 200, all different, so a shifted or wrongly cut block cannot compare
  // equal.
  for (size_t i = 0; i < long200.size(); ++i) long200[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(Exchange(Concat({0xC7, 0x00, 200}, long200)), Bytes{0x07});
  EXPECT_EQ(Exchange({0xC8}), Concat({0x08, 0x00, 0x80}, Bytes(long200.begin(), long200.begin() + 128)));

  const Bytes twenty(long200.begin() + 50, long200.begin() + 70);
  // The request announces 100 bytes but brings 20, so 20 (0x14) is the length stored and read
  // back.
  EXPECT_EQ(Exchange(Concat({0xC9, 0x00, 100}, twenty)), Bytes{0x09});
  EXPECT_EQ(Exchange({0xCA}), Concat({0x0A, 0x00, 0x14}, twenty));
  // A length without data, or no length at all, is refused with 0xF6. The reads after the reboot
  // show that both blocks kept their contents.
  EXPECT_EQ(Exchange({0xC7, 0x00, 0x01}), (Bytes{0x7F, 0xC7, 0xF6}));
  EXPECT_EQ(Exchange({0xC9}), (Bytes{0x7F, 0xC9, 0xF6}));

  // The device record in flash is intact and keeps both blocks and the number.
  uint8_t scratch[kScratchBytes];
  MakeCurrent(fw());
  Firmware_ReadFlashPage(0x29800, scratch);
  EXPECT_EQ(Firmware_FlashRecordLength(scratch), 280);
  // Compares the number in the flash page with the one in the device's memory, low byte first. The
  // shift binds tighter than the or, so no parentheses are needed.
  EXPECT_EQ(ReadLe16(scratch, 6), fw().flash.deviceRecord[6] | fw().flash.deviceRecord[7] << 8);
  // Before this the reads could be served from memory; after it the blocks must come from the
  // stored record.
  Reboot();
  EXPECT_EQ(Exchange({0xC8}), Concat({0x08, 0x00, 0x80}, Bytes(long200.begin(), long200.begin() + 128)));
  EXPECT_EQ(Exchange({0xCA}), Concat({0x0A, 0x00, 0x14}, twenty));

  // A record that cannot be written (its page's temporary file's path is taken
  // by a directory): the write is refused and the block keeps what it held.
  const std::string page = DevicePageFile(kDevice, 0x29800);
  const std::vector<uint8_t> before = FileBytes(page);
  std::filesystem::create_directory(page + ".tmp");
  EXPECT_EQ(Exchange(Concat({0xC9, 0x00, 0x03}, {1, 2, 3})), (Bytes{0x7F, 0xC9, 0x01}));
  std::filesystem::remove(page + ".tmp");
  EXPECT_EQ(Exchange({0xCA}), Concat({0x0A, 0x00, 0x14}, twenty));
  // The file must match byte for byte, so a refused write leaves the page as it was and not half
  // replaced.
  EXPECT_EQ(FileBytes(page), before);

  // A stored length above 128 reads as an empty block.
  fw().flash.deviceRecord[kUserBlockOffsets[0]] = 0x81;
  // 0x81 is 129, the first length over the limit. It is set in the memory copy only; the page in
  // flash still says 128.
  EXPECT_EQ(Exchange({0xC8}), (Bytes{0x08, 0x00, 0x00}));
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
