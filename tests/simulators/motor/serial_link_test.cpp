// The serial link engine: the words it sends, the steps a transaction takes,
// the queue of two, and the results of a bad mode and of failed answers.
#include "simulators/motor/serial_link.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware_harness.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

std::vector<uint8_t> g_results;
void Record(uint8_t result) { g_results.push_back(result); }

class SerialLinkTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    g_results.clear();
  }

  static SerialTransaction Transaction(uint32_t mode, uint32_t flags, uint16_t address, uint16_t count,
                                       uint16_t* words) {
    return SerialLink_Transaction(&Record, mode, flags, address, count, words);
  }

  // Steps until the engine is idle again (at most `limit` steps): the number of steps.
  static int RunToIdle(int limit = 1000) {
    int steps = 0;
    do {
      SerialLink_Step();
      ++steps;
    } while (g_serialLink.state != 0 && steps < limit);
    return steps;
  }
};

TEST_F(SerialLinkTest, AParityReadOfFourRegistersTakesFiftyOneStepsAndDeliversZeros) {
  uint16_t words[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  ASSERT_EQ(SerialLink_Queue(Transaction(kSerialParityWords, kSerialRead, 0x3FFC, 4, words)), 0);
  for (int step = 1; step <= 50; ++step) SerialLink_Step();
  EXPECT_TRUE(g_results.empty());
  SerialLink_Step();
  EXPECT_EQ(g_results, std::vector<uint8_t>{kSerialOk});
  EXPECT_EQ(g_serialLink.state, 0);
  EXPECT_EQ(g_serialLink.result, kSerialOk);
  for (uint16_t word : words) EXPECT_EQ(word, 0);
  // The completion is told once.
  for (int step = 0; step < 60; ++step) SerialLink_Step();
  EXPECT_EQ(g_results.size(), 1u);
}

TEST_F(SerialLinkTest, ParityWordsCarryTheirParityBit) {
  // The words of one register: a read of 0x3FFC (0x7FFC has 13 ones), then a
  // write of 0x5555 (8 ones) to register 0x16 (3 ones).
  const struct {
    uint32_t flags;
    uint16_t address;
    uint16_t word;
    uint16_t sent[4];
  } cases[] = {
      {kSerialRead, 0x3FFC, 0, {0xFFFC, 0x0000, 0x4001, 0x0000}},
      {0, 0x16, 0x5555, {0x8016, 0x5555, 0x4001, 0x0000}},
      {0, 0x16, 0x0001, {0x8016, 0x8001, 0x4001, 0x0000}},
  };
  for (const auto& c : cases) {
    SerialLink_Reset();
    uint16_t word = c.word;
    ASSERT_EQ(SerialLink_Queue(Transaction(kSerialParityWords, c.flags, c.address, 1, &word)), 0);
    for (int step = 0; step < 3; ++step) SerialLink_Step();  // pop, mode, build
    const uint16_t sent[4] = {g_serialLink.commandWord, g_serialLink.frame[0], g_serialLink.frame[1],
                              g_serialLink.frame[2]};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[i], c.sent[i]) << c.address << " word " << i;
  }
}

TEST_F(SerialLinkTest, ElevenBitWordsSendTheRegisterAboveTheData) {
  // A write of two words from register 3, and a read of registers 5 and 6.
  uint16_t source[2] = {0xF123, 0x0456};
  uint16_t readBack[2] = {0xFFFF, 0xFFFF};
  ASSERT_EQ(SerialLink_Queue(Transaction(kSerialElevenBitWords, 0, 3, 2, source)), 0);
  ASSERT_EQ(SerialLink_Queue(Transaction(kSerialElevenBitWords, kSerialRead, 5, 2, readBack)), 0);
  std::vector<uint16_t> sent;
  int steps = 0;
  while (g_results.size() < 2 && steps < 100) {
    SerialLink_Step();
    ++steps;
    if (g_serialLink.state == 41) sent.push_back(g_serialLink.commandWord);
  }
  EXPECT_EQ(sent, (std::vector<uint16_t>{(0xF123 & 0x7FF) | (3 << 11), (0x0456 & 0x7FF) | (4 << 11), 0xA800,
                                         0xB000}));
  EXPECT_EQ(steps, 2 * (2 + 2 * 3 + 1));
  EXPECT_EQ(g_results, (std::vector<uint8_t>{kSerialOk, kSerialOk}));
  EXPECT_EQ(readBack[0], 0);
  EXPECT_EQ(readBack[1], 0);
}

TEST_F(SerialLinkTest, TheQueueHoldsTwoTransactions) {
  uint16_t words[1] = {};
  const SerialTransaction t = Transaction(kSerialElevenBitWords, kSerialRead, 0, 1, words);
  EXPECT_EQ(SerialLink_Queue(t), 0);
  EXPECT_EQ(SerialLink_Queue(t), 0);
  EXPECT_EQ(SerialLink_Queue(t), -1);
  EXPECT_EQ(g_serialLink.count, 2);
  // Once the engine has taken one, there is room for one more, and all three complete.
  SerialLink_Step();
  EXPECT_EQ(SerialLink_Queue(t), 0);
  EXPECT_EQ(SerialLink_Queue(t), -1);
  for (int i = 0; i < 3; ++i) RunToIdle();
  EXPECT_EQ(g_results, (std::vector<uint8_t>{kSerialOk, kSerialOk, kSerialOk}));
  EXPECT_EQ(g_serialLink.count, 0);
}

TEST_F(SerialLinkTest, AnUnknownModeEndsWith255InTheStepAfterThePop) {
  uint16_t words[1] = {};
  ASSERT_EQ(SerialLink_Queue(Transaction(2, kSerialRead, 0, 1, words)), 0);
  SerialLink_Step();
  EXPECT_TRUE(g_results.empty());
  SerialLink_Step();
  EXPECT_EQ(g_results, std::vector<uint8_t>{kSerialBadMode});
  EXPECT_EQ(g_serialLink.state, 0);
}

TEST_F(SerialLinkTest, AFailedAnswerEndsTheTransactionAtOnce) {
  // The answer in the state that checks it: odd parity, or a non-zero error word.
  const struct {
    int16_t state;
    uint16_t answer;
    uint8_t told;
    uint8_t result;
  } cases[] = {
      {12, 0x0001, kSerialParityWord1, kSerialParityWord1},
      {15, 0x0001, kSerialParityWord2, kSerialParityWord2},
      {18, 0x0001, kSerialParityWord3, kSerialParityWord3},
      // An odd error word is also not 0: the completion hears the parity error.
      {21, 0x0001, kSerialParityWord4, kSerialChipError},
      {21, 0x0003, kSerialChipError, kSerialChipError},
  };
  for (const auto& c : cases) {
    SerialLink_Reset();
    g_results.clear();
    uint16_t words[2] = {0x1111, 0x1111};
    ASSERT_EQ(SerialLink_Queue(Transaction(kSerialParityWords, kSerialRead, 0x20, 2, words)), 0);
    int steps = 0;
    while (g_serialLink.state != c.state && steps++ < 100) SerialLink_Step();
    g_serialLink.receiveWord = c.answer;
    SerialLink_Step();
    g_serialLink.receiveWord = 0;
    EXPECT_EQ(g_results, std::vector<uint8_t>{c.told}) << c.state;
    EXPECT_EQ(g_serialLink.result, c.result) << c.state;
    EXPECT_EQ(g_serialLink.state, 0) << c.state;
    // The second register is never exchanged.
    for (int i = 0; i < 30; ++i) SerialLink_Step();
    EXPECT_EQ(words[1], 0x1111) << c.state;
    EXPECT_EQ(g_results.size(), 1u) << c.state;
  }
}

TEST_F(SerialLinkTest, ATransactionWithoutWordsOrCompletionIsHarmless) {
  // A read without a destination and a write without a source still run their
  // steps; a transaction without a completion ends quietly.
  SerialTransaction read = Transaction(kSerialParityWords, kSerialRead, 1, 2, nullptr);
  SerialTransaction write = Transaction(kSerialElevenBitWords, 0, 1, 2, nullptr);
  write.completion = nullptr;
  ASSERT_EQ(SerialLink_Queue(read), 0);
  ASSERT_EQ(SerialLink_Queue(write), 0);
  RunToIdle();
  EXPECT_EQ(g_results, std::vector<uint8_t>{kSerialOk});
  RunToIdle();
  EXPECT_EQ(g_serialLink.commandWord, 2 << 11);
  EXPECT_EQ(g_serialLink.result, kSerialOk);
  EXPECT_EQ(g_results.size(), 1u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
