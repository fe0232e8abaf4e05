// The diagnostic transport, the diagnostic services and the id management of
// the emulated previous-generation controller at the wire: a small ISO
// 15765-2 tester injects single, first, consecutive and flow-control frames
// through FrameToDevices and reads the answers, with the tick each left in,
// from the frames the device gave the host's SendFrame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/legacy/legacy_diag.hpp"
#include "simulators/legacy/legacy_enum.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_image.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRequest5 = Own(0xFC05);
constexpr uint32_t kReply5 = Own(0xFC45);
constexpr uint32_t kRequestAll = Own(0xFC3F);
constexpr uint32_t kOffer = Own(0xF87F);
constexpr uint32_t kConfirm = Own(0xF8FF);
constexpr uint32_t kRestart = Own(0xF9BF);
constexpr uint32_t kQuery = Own(0xF9FF);
constexpr uint32_t kSpecialMode = Own(0xFA7F);
constexpr uint32_t kAuxSensorStatus = Own(0x16C5);
// The second consecutive frame of the device information: bytes 10 to 16 of
// the build's block.
const std::vector<uint8_t> kInformationMiddle =
    kOmbrel ? std::vector<uint8_t>{0x22, 0x01, 0x01, 0xE1, 0x07, 0x01, 0x00, 0x10}
            : std::vector<uint8_t>{0x22, 0x0D, 0x08, 0xDF, 0x07, 0x01, 0x07, 0x09};

struct Timed {
  int tick;
  SentFrame frame;
};

class LegacyDiag : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
    Sent().clear();
  }

  // One tick of every booted device; the frames sent join frames_ with the tick number.
  void Tick(uint16_t ms = 1) {
    const size_t before = Sent().size();
    for (LegacyDeviceState* device : Devices()) Step(*device, ms);
    for (size_t i = before; i < Sent().size(); ++i) frames_.push_back({tick_, Sent()[i]});
    ++tick_;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }
  std::vector<LegacyDeviceState*> Devices() {
    std::vector<LegacyDeviceState*> all{d_};
    all.insert(all.end(), others_.begin(), others_.end());
    return all;
  }

  void Frame(uint32_t id, const Bytes& data) {
    EXPECT_EQ(Api().FrameToDevices(static_cast<int>(id), static_cast<int>(data.size()), data.data()), 0);
  }

  std::vector<Timed> From(uint32_t id, size_t start = 0) const {
    std::vector<Timed> out;
    for (size_t i = start; i < frames_.size(); ++i) {
      if (frames_[i].frame.arbId == id) out.push_back(frames_[i]);
    }
    return out;
  }

  // Waits up to `ticks` for the next frame from `id` after frames_[start].
  std::optional<Timed> Await(uint32_t id, size_t& start, int ticks = 50) {
    for (int i = 0;; ++i) {
      for (; start < frames_.size(); ++start) {
        if (frames_[start].frame.arbId == id) return frames_[start++];
      }
      if (i == ticks) return std::nullopt;
      Tick();
    }
  }

  // Sends a request as the tester does: a single frame, or a first frame and,
  // after the device's flow control, consecutive frames one per tick.
  void SendRequest(uint32_t id, uint32_t replyId, const Bytes& request) {
    if (request.size() <= 7) {
      Bytes sf{static_cast<uint8_t>(request.size())};
      sf.insert(sf.end(), request.begin(), request.end());
      sf.resize(8, 0xAA);
      Frame(id, sf);
      return;
    }
    size_t mark = frames_.size();
    Bytes ff{static_cast<uint8_t>(0x10 | request.size() >> 8), static_cast<uint8_t>(request.size())};
    ff.insert(ff.end(), request.begin(), request.begin() + 6);
    Frame(id, ff);
    const std::optional<Timed> fc = Await(replyId, mark);
    ASSERT_TRUE(fc.has_value()) << "no flow control";
    EXPECT_EQ(fc->frame.data, (Bytes{0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    uint8_t sequence = 1;
    for (size_t at = 6; at < request.size(); at += 7) {
      Bytes cf{static_cast<uint8_t>(0x20 | sequence)};
      sequence = (sequence + 1) & 0x0F;
      cf.insert(cf.end(), request.begin() + at, request.begin() + std::min(at + 7, request.size()));
      cf.resize(8, 0xAA);
      Frame(id, cf);
      if (at + 7 < request.size()) Tick();
    }
  }

  // Reads one answer from `replyId`, answering a first frame with a flow
  // control of that separation time; nothing when none comes.
  std::optional<Bytes> ReadAnswer(uint32_t requestId, uint32_t replyId, size_t start, uint8_t separation = 0) {
    const std::optional<Timed> first = Await(replyId, start);
    if (!first) return std::nullopt;
    const Bytes& f = first->frame.data;
    if ((f[0] & 0xF0) == 0x00) return Bytes(f.begin() + 1, f.begin() + 1 + f[0]);
    EXPECT_EQ(f[0] & 0xF0, 0x10);
    const size_t total = (f[0] & 0x0F) << 8 | f[1];
    Bytes answer(f.begin() + 2, f.end());
    Frame(requestId, {0x30, 0x00, separation, 0, 0, 0, 0, 0});
    uint8_t sequence = 1;
    while (answer.size() < total) {
      const std::optional<Timed> cf = Await(replyId, start, 400);
      if (!cf) return std::nullopt;
      EXPECT_EQ(cf->frame.data[0], 0x20 | sequence);
      sequence = (sequence + 1) & 0x0F;
      const size_t n = std::min<size_t>(7, total - answer.size());
      answer.insert(answer.end(), cf->frame.data.begin() + 1, cf->frame.data.begin() + 1 + n);
    }
    return answer;
  }

  std::optional<Bytes> Exchange(const Bytes& request, uint32_t id = kRequest5, uint32_t replyId = kReply5) {
    const size_t start = frames_.size();
    SendRequest(id, replyId, request);
    // The flow control of a segmented request came from the reply id too.
    size_t from = start;
    if (request.size() > 7) Await(replyId, from);
    Tick();
    return ReadAnswer(id, replyId, from);
  }

  // The device's current configuration image through 0xC3.
  Bytes Image() {
    const std::optional<Bytes> answer = Exchange({0xC3});
    EXPECT_TRUE(answer.has_value());
    if (!answer) return {};
    EXPECT_EQ(answer->size(), 1 + kConfigImageBytes);
    return Bytes(answer->begin() + 1, answer->end());
  }

  LegacyDeviceState* d_ = nullptr;
  std::vector<LegacyDeviceState*> others_;
  std::vector<Timed> frames_;
  int tick_ = 0;
};

uint32_t Word(const Bytes& image, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, image.data() + offset, 4);
  return v;
}
void SetWord(Bytes& image, size_t offset, uint32_t v) { std::memcpy(image.data() + offset, &v, 4); }

TEST_F(LegacyDiag, TesterPresentAnswersOnTheOwnChannelAndChoosesTheWideLoopStatus) {
  Ticks(200);
  const std::vector<Timed> before = From(kAuxSensorStatus);
  ASSERT_FALSE(before.empty());
  EXPECT_NE(before.back().frame.data[7] & 0x10, 0) << "compact layout at load";

  const size_t start = frames_.size();
  Frame(kRequest5, {0x01, 0x3E, 0, 0, 0, 0, 0, 0});
  Tick();
  const std::vector<Timed> answer = From(kReply5, start);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].frame.len, 8);
  EXPECT_EQ(answer[0].frame.data, (Bytes{0x06, 0x7E, kOwnType, 0x04, 0xFC, 0x45, 0xFF, 0xAA}));
  EXPECT_EQ(answer[0].tick, tick_ - 1) << "answered in the tick the request arrived";
  EXPECT_EQ(LoopStatusFormat(), 1);
  Ticks(200);
  EXPECT_EQ(From(kAuxSensorStatus, start).back().frame.data[7] & 0x10, 0);

  // Through the data-port channel: refused, from that channel's reply id.
  const size_t mark = frames_.size();
  Frame(Own(0xF405), {0x01, 0x3E});
  Tick();
  const std::vector<Timed> refused = From(Own(0xF445), mark);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].frame.data, (Bytes{0x03, 0x7F, 0x3E, 0x20, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_TRUE(From(kReply5, mark).empty());
}

TEST_F(LegacyDiag, ABroadcastRequestIsAnsweredByEveryDeviceOnItsOwnReplyId) {
  others_.push_back(&Boot(7));
  Frame(kRequestAll, {0x01, 0x3E});
  Tick();
  const std::vector<Timed> five = From(kReply5), seven = From(Own(0xFC47));
  ASSERT_EQ(five.size(), 1u);
  ASSERT_EQ(seven.size(), 1u);
  EXPECT_EQ(five[0].frame.data, (Bytes{0x06, 0x7E, kOwnType, 0x04, 0xFC, 0x45, 0xFF, 0xAA}));
  EXPECT_EQ(seven[0].frame.data, (Bytes{0x06, 0x7E, kOwnType, 0x04, 0xFC, 0x47, 0xFF, 0xAA}));
}

TEST_F(LegacyDiag, DeviceInformationLeavesPacedByTheSeparationTime) {
  size_t start = frames_.size();
  Frame(kRequest5, {0x01, 0xB0});
  Tick();
  const std::optional<Timed> first = Await(kReply5, start);
  ASSERT_TRUE(first);
  // The device-information block of each build: it begins with 03 01 in the
  // Brisant and 00 01 in the Ombrel.
  const Bytes expected = kOmbrel ? Bytes{0x10, 0x17, 0xF0, 0x16, 0x00, 0x00, 0x01, 0x01}
                                 : Bytes{0x10, 0x17, 0xF0, 0x16, 0x00, 0x03, 0x01, 0x01};
  EXPECT_EQ(first->frame.data, expected);
  Ticks(3);
  EXPECT_TRUE(From(kReply5, start).empty()) << "nothing before the flow control";
  Frame(kRequest5, {0x30, 0x00, 0x05, 0, 0, 0, 0, 0});
  const int fcTick = tick_;
  Ticks(30);
  const std::vector<Timed> cfs = From(kReply5, start);
  ASSERT_EQ(cfs.size(), 3u);
  EXPECT_EQ(cfs[0].frame.data, (Bytes{0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(cfs[1].frame.data, kInformationMiddle);
  EXPECT_EQ(cfs[2].frame.data, (Bytes{0x23, 0x00, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(cfs[0].tick - fcTick, 5);
  EXPECT_EQ(cfs[1].tick - cfs[0].tick, 5);
  EXPECT_EQ(cfs[2].tick - cfs[1].tick, 5);
}

TEST_F(LegacyDiag, ServicesAnswerTheirRequestsAndRefuseMalformedOnes) {
  struct Case {
    Bytes request;
    Bytes answer;
  };
  const Case cases[] = {
      {{0x11}, {0x51}},
      {{0xBC, 0x01}, {0xFC}},
      {{0xB8}, {0xF8}},
      {{0xB9}, {0xF9}},
      {{0xB5}, {0xF5, 0x01}},
      {{0xBB}, {0xFB, 0x01, static_cast<uint8_t>(kOmbrel ? 0x63 : 0x6B), 0x00, 0x00, 0x00}},
      {{0xBD}, {0x7F, 0xBD, 0x0A}},
      {{0xBD, 0x00, 0x05, 0x05}, {0x7F, 0xBD, 0x11}},
      {{0xBD, 0x02}, {0x7F, 0xBD, 0x11}},
      {{0xBD, 0x04, 0x05, 0x05}, {0x7F, 0xBD, 0x03}},
      {{0xBD, 0x03, 0x05}, {0x7F, 0xBD, 0x05}},
      {{0xBD, 0x03, 0x40, 0x05}, {0x7F, 0xBD, 0x01}},
      {{0xBD, 0x03, 0x3F, 0x05}, {0x7F, 0xBD, 0x01}},
      {{0xBF, 0x00}, {0x7F, 0xBF, 0xF6}},
      {{0xC1}, {0x7F, 0xC1, 0xF6}},
      {{0xC4, 0x02, 0x00}, {0x7F, 0xC4, 0xFE}},
      {{0xC5}, {0x7F, 0xC5, 0xF6}},
      {{0xC5, 0x04}, {0x7F, 0xC5, 0x03}},
      {{0xC5, 0x03, 0x02}, {0x7F, 0xC5, 0xFE}},
      {{0xC7, 0x00, 0x01}, {0x7F, 0xC7, 0xF6}},
      {{0xC9}, {0x7F, 0xC9, 0xF6}},
      {{0x22, 0x01, 0x02}, {0x7F, 0x22, 0x11}},
      {{0xEE}, {0x7F, 0xEE, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.request));
    EXPECT_EQ(Exchange(c.request), c.answer);
  }
  EXPECT_EQ(d_->identifyCountdown, 0) << "no refused identify request started the blink";

  // Identify: 45 s are capped at 30 s, counted in ticks.
  size_t start = frames_.size();
  Frame(kRequest5, {0x04, 0xBD, 0x03, 0x05, 0x2D});
  Tick(0);
  EXPECT_EQ(d_->identifyCountdown, 30000);
  EXPECT_EQ(ReadAnswer(kRequest5, kReply5, start), Bytes{0xFD});
  EXPECT_EQ(d_->identifyNumber, 5u);
  Ticks(10);
  EXPECT_EQ(d_->identifyCountdown, 29989);

  // A request of length 0 gets no answer at all.
  const size_t mark = frames_.size();
  Frame(kRequest5, {0x00, 0x3E});
  Ticks(5);
  EXPECT_TRUE(From(kReply5, mark).empty());
}

TEST_F(LegacyDiag, TheConfigurationImageIsReadAndAnImageOf352BytesOrMoreApplied) {
  const Bytes current = Image();
  ASSERT_EQ(current.size(), kConfigImageBytes);
  EXPECT_EQ(Word(current, 0), 2u);
  EXPECT_EQ(Word(current, 4), 0u) << "coast in neutral";

  // 352 image bytes: the last word keeps the current value.
  Bytes changed = current;
  SetWord(changed, 4, 1);
  SetWord(changed, 16, 1234);
  SetWord(changed, 352, Word(current, 352) + 1);
  Bytes request{0xC4};
  request.insert(request.end(), changed.begin(), changed.begin() + 352);
  ASSERT_EQ(request.size(), 353u);
  EXPECT_EQ(Exchange(request), Bytes{0x04});
  Bytes after = Image();
  ASSERT_EQ(after.size(), kConfigImageBytes);
  EXPECT_EQ(Word(after, 16), 1234u);
  EXPECT_EQ(Word(after, 4), 1u);
  EXPECT_EQ(Word(after, 352), Word(current, 352));
  EXPECT_EQ(d_->identity.neutralModeWord, 0xBBBB);
  EXPECT_EQ(d_->identity.identityMarker, kIdentityValid);
  EXPECT_NE(d_->outputFlags & kOutputBrakeInNeutral, 0);

  // The whole image through the maintenance service reaches the last word.
  request = {0xC5, 0x03};
  request.insert(request.end(), changed.begin(), changed.end());
  EXPECT_EQ(Exchange(request), (Bytes{0x05, 0x03}));
  EXPECT_EQ(Word(Image(), 352), Word(current, 352) + 1);

  // Too short, or not format 2: refused, nothing applied.
  request = {0xC4};
  request.insert(request.end(), changed.begin(), changed.begin() + 351);
  EXPECT_EQ(Exchange(request), (Bytes{0x7F, 0xC4, 0xFE}));
  Bytes wrongFormat = changed;
  wrongFormat[0] = 3;
  SetWord(wrongFormat, 16, 99);
  request = {0xC4};
  request.insert(request.end(), wrongFormat.begin(), wrongFormat.end());
  EXPECT_EQ(Exchange(request), (Bytes{0x7F, 0xC4, 0xFD}));
  EXPECT_EQ(Word(Image(), 16), 1234u);

  // The maintenance service reads the image too.
  const std::optional<Bytes> read = Exchange({0xC5, 0x02});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2 + kConfigImageBytes);
  EXPECT_EQ(Bytes(read->begin() + 2, read->end()), Image());
}

TEST_F(LegacyDiag, NamesAreStoredAndReadBackAndFaultsAndConfigurationCleared) {
  EXPECT_EQ(Exchange({0xC7, 0x00, 0x05, 'A', 'r', 'm', '-', '1'}), Bytes{0x07});
  EXPECT_EQ(Exchange({0xC8}), (Bytes{0x08, 0x00, 0x05, 'A', 'r', 'm', '-', '1'}));
  EXPECT_EQ(Exchange({0xCA}), (Bytes{0x0A, 0x00, 0x00}));
  EXPECT_EQ(d_->identity.identityMarker, kIdentityValid);
  // A length beyond the request stores zeros for the missing bytes; beyond
  // 128 bytes it is kept but read back as an empty name.
  EXPECT_EQ(Exchange({0xC9, 0x00, 0x04, 'L'}), Bytes{0x09});
  EXPECT_EQ(Exchange({0xCA}), (Bytes{0x0A, 0x00, 0x04, 'L', 0, 0, 0}));
  EXPECT_EQ(Exchange({0xC9, 0x01, 0x00, 'L'}), Bytes{0x09});
  EXPECT_EQ(Exchange({0xCA}), (Bytes{0x0A, 0x00, 0x00}));
  EXPECT_EQ(d_->identity.nameLength[1], 256);

  d_->stickyFaults = d_->stickyFaultsMirror = 0x0042;
  EXPECT_EQ(Exchange({0xC5, 0x00}), (Bytes{0x05, 0x00}));
  EXPECT_EQ(d_->stickyFaults, 0);
  EXPECT_EQ(d_->stickyFaultsMirror, 0);

  d_->config.bytes[10] = 0x55;
  EXPECT_EQ(Exchange({0xC5, 0x01}), (Bytes{0x05, 0x01}));
  EXPECT_EQ(d_->config.bytes[10], 0);
  EXPECT_NE(d_->configStatus & kConfigFactoryDefaultPending, 0u);
}

TEST_F(LegacyDiag, TheServicePageIsWrittenAndReadThroughTheServiceBuffer) {
  Bytes page(1537);
  page[0] = 0xBF;
  for (size_t i = 1; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Exchange(page), Bytes{0xFF});
  const auto differs = std::mismatch(page.begin() + 2, page.end(), d_->serviceBuffer + 1);
  EXPECT_EQ(differs.first, page.end()) << (differs.first - page.begin());
  // 220 consecutive frames without a separation time: longer than the
  // 100 ms flow-control wait, which must not cut them off.
  const std::optional<Bytes> read = Exchange({0xBE});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1537u);
  EXPECT_EQ((*read)[0], 0xFE);
  // The read answer sends buffer bytes 2 on: the written page from its third byte.
  EXPECT_TRUE(std::equal(read->begin() + 1, read->begin() + 1535, page.begin() + 3));

  // A short page write fills the rest with 0xFF and marks it.
  EXPECT_EQ(Exchange({0xC2, 0x11, 0x22, 0x33}), Bytes{0x02});
  EXPECT_EQ(d_->serviceBuffer[1], 0xBE);
  EXPECT_EQ(d_->serviceBuffer[2], 0x33);
  EXPECT_EQ(d_->serviceBuffer[3], 0xFF);
  EXPECT_EQ(d_->serviceBuffer[1533], 0xFF);
  EXPECT_EQ(d_->serviceBuffer[1534], 0);
  EXPECT_EQ(d_->serviceBuffer[1535], 0);
}

TEST_F(LegacyDiag, ARequestWhileAnAnswerIsLeavingLeavesThatAnswerIntactAndGetsNone) {
  size_t start = frames_.size();
  Frame(kRequest5, {0x01, 0xB0});
  Tick();
  ASSERT_TRUE(Await(kReply5, start));
  // The page write arrives while the first frame waits for its flow control.
  Frame(kRequest5, {0x03, 0xC2, 0xAA, 0xBB});
  Ticks(2);
  Frame(kRequest5, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
  Ticks(10);
  const std::vector<Timed> rest = From(kReply5, start);
  ASSERT_EQ(rest.size(), 3u) << "the three consecutive frames, and no answer to the page write";
  EXPECT_EQ(rest[0].frame.data, (Bytes{0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(rest[1].frame.data, kInformationMiddle);
  EXPECT_EQ(rest[2].frame.data, (Bytes{0x23, 0x00, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_NE(d_->serviceBuffer[1], 0xBE) << "the page write was not applied";
  // Free again: the next request is answered.
  EXPECT_EQ(Exchange({0xB5}), (Bytes{0xF5, 0x01}));
}

TEST_F(LegacyDiag, TheTransportDropsOverlongWrongAndStalledTransfers) {
  // A first frame announcing more than 1537 bytes gets no flow control.
  size_t start = frames_.size();
  Frame(kRequest5, {0x16, 0x02, 0xBF, 0, 0, 0, 0, 0});
  Ticks(10);
  EXPECT_TRUE(From(kReply5, start).empty());

  // A wrong sequence byte aborts the reception: the rest gets no answer.
  start = frames_.size();
  Frame(kRequest5, {0x10, 0x08, 0xC7, 0x00, 0x05, 'A', 'r', 'm'});
  ASSERT_TRUE(Await(kReply5, start));
  Frame(kRequest5, {0x22, '-', '1', 0, 0, 0, 0, 0});
  Frame(kRequest5, {0x21, '-', '1', 0, 0, 0, 0, 0});
  Ticks(10);
  EXPECT_TRUE(From(kReply5, start).empty());

  // A repeated consecutive frame is skipped.
  start = frames_.size();
  Frame(kRequest5, {0x10, 0x0F, 0xC7, 0x00, 0x0C, 'S', 'h', 'o'});
  ASSERT_TRUE(Await(kReply5, start));
  Frame(kRequest5, {0x21, 'u', 'l', 'd', 'e', 'r', '-', 'L'});
  Frame(kRequest5, {0x21, 'x', 'x', 'x', 'x', 'x', 'x', 'x'});
  Frame(kRequest5, {0x22, 'e', 'f', 't', 0, 0, 0, 0});
  Tick();
  ASSERT_TRUE(ReadAnswer(kRequest5, kReply5, start).has_value());
  EXPECT_EQ(Exchange({0xC8}), (Bytes{0x08, 0x00, 0x0C, 'S', 'h', 'o', 'u', 'l', 'd', 'e', 'r', '-', 'L', 'e', 'f'}));

  // 500 ms without the next consecutive frame end the reception.
  for (const int gap : {400, 600}) {
    SCOPED_TRACE(gap);
    start = frames_.size();
    Frame(kRequest5, {0x10, 0x08, 0xC7, 0x00, 0x05, 'A', 'r', 'm'});
    ASSERT_TRUE(Await(kReply5, start));
    Ticks(gap - 1);
    Frame(kRequest5, {0x21, '-', '2', 0, 0, 0, 0, 0});
    Ticks(3);
    EXPECT_EQ(From(kReply5, start).size(), gap == 400 ? 1u : 0u);
  }

  // No flow control within 100 ms abandons the answer; the next request is served.
  start = frames_.size();
  Frame(kRequest5, {0x01, 0xB0});
  Ticks(101);
  Frame(kRequest5, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
  Ticks(10);
  EXPECT_EQ(From(kReply5, start).size(), 1u) << "the first frame only";
  EXPECT_EQ(Exchange({0xB5}), (Bytes{0xF5, 0x01}));
}

TEST_F(LegacyDiag, AFullTransmitRingDelaysTheFlowControlAndTheAnswerWithoutLosingThem) {
  Host().SetSendResult(1);  // the bus takes nothing: the ring fills up
  while (Queue(*d_, Own(0x1FC5), {0})) {
  }
  size_t start = frames_.size();
  Frame(kRequest5, {0x10, 0x08, 0xC7, 0x00, 0x05, 'A', 'r', 'm'});
  Ticks(5);
  EXPECT_EQ(d_->diag.rxState, 1) << "the flow control waits for room";
  Host().SetSendResult(0);
  ASSERT_TRUE(Await(kReply5, start));
  Frame(kRequest5, {0x21, '-', '1', 0, 0, 0, 0, 0});
  Tick();
  EXPECT_EQ(ReadAnswer(kRequest5, kReply5, start), Bytes{0x07});

  // The answer of a request served while the ring is full leaves once it has room.
  Host().SetSendResult(1);
  while (Queue(*d_, Own(0x1FC5), {0})) {
  }
  start = frames_.size();
  Frame(kRequest5, {0x01, 0xC8});
  Ticks(5);
  Host().SetSendResult(0);
  const std::optional<Bytes> name = ReadAnswer(kRequest5, kReply5, start);
  EXPECT_EQ(name, (Bytes{0x08, 0x00, 0x05, 'A', 'r', 'm', '-', '1'}));
}

TEST_F(LegacyDiag, ABootTakesTheCalibrationSetFromARequestThatBeganWith0xBEEF) {
  EXPECT_FALSE(CalibrationSet().valid) << "the buffer is empty at the first boot";
  Bytes request(90, 0);
  request[0] = 0xEF;
  request[1] = 0xBE;
  // The Brisant's nine words of the current measurement; the Ombrel's three of
  // the bus voltage (enable value, divisor, multiplier).
  const std::vector<int> offsets =
      kOmbrel ? std::vector<int>{2, 10, 12} : std::vector<int>{2, 8, 50, 86, 84, 56, 54, 70, 72};
  const int words = static_cast<int>(offsets.size());
  for (int i = 0; i < words; ++i) request[offsets[i]] = static_cast<uint8_t>(0x10 + i);
  EXPECT_EQ(Exchange(request), (Bytes{0x7F, 0xEF, 0x11}));
  const uint64_t boot[2] = {5, 0};
  ASSERT_EQ(Api().InitDevice(HandleOf(*d_), boot), 0);
  ASSERT_TRUE(CalibrationSet().valid);
  for (int i = 0; i < words; ++i) EXPECT_EQ(CalibrationSet().words[i], 0x10 + i) << i;
  for (int i = words; i < kCalibrationWords; ++i) EXPECT_EQ(CalibrationSet().words[i], 0) << i;
  // The start-up frame after that boot reports the valid set.
  size_t mark = frames_.size();
  const std::optional<Timed> startup = Await(Own(0x1505), mark);
  ASSERT_TRUE(startup);
  EXPECT_EQ(startup->frame.data[0], 0x80);

  // Shared by the plug-in's devices: a boot over another buffer drops it.
  Boot(7);
  EXPECT_FALSE(CalibrationSet().valid);
  EXPECT_EQ(CalibrationSet().words[0], 0);
}

// ---- Id management and enumeration ----

class LegacyEnumeration : public LegacyDiag {
 protected:
  std::vector<Timed> Announces(size_t start = 0) const { return From(Own(0xF805), start); }

  // Runs until the next announce; its payload.
  Bytes NextAnnounce() {
    size_t start = frames_.size();
    const std::optional<Timed> announce = Await(Own(0xF805), start, 400);
    EXPECT_TRUE(announce);
    return announce ? announce->frame.data : Bytes{};
  }

  // Offers `number` after an announce and confirms the request: the device
  // is then in the id change state.
  void ChangeTo(uint16_t number) {
    NextAnnounce();
    size_t start = frames_.size();
    Frame(kOffer, {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)});
    const std::optional<Timed> request = Await(Own(0xF885), start, 3);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->frame.data[6], number >> 8);
    EXPECT_EQ(request->frame.data[7], number & 0xFF);
    EXPECT_TRUE(std::equal(request->frame.data.begin(), request->frame.data.begin() + 6, d_->enumRandomBytes));
    Frame(kConfirm, request->frame.data);
    Tick();
    ASSERT_EQ(d_->enumState, kEnumChangingId);
  }
};

TEST_F(LegacyEnumeration, AFreshDeviceAnnouncesAfter301MsAndThenEvery101To356Ms) {
  EXPECT_EQ(d_->deviceNumber, 5);
  EXPECT_EQ(d_->enumBackoffLimit, 300) << "the boot saw number 0";
  Ticks(20000);
  const std::vector<Timed> announces = Announces();
  ASSERT_GT(announces.size(), 50u);
  EXPECT_EQ(announces[0].tick, 301) << "in the tick after the 301st millisecond";
  EXPECT_EQ(announces[0].frame.data[6], 0);
  EXPECT_EQ(announces[0].frame.data[7], 0);
  int shortest = 1000, longest = 0;
  for (size_t i = 1; i < announces.size(); ++i) {
    const int gap = announces[i].tick - announces[i - 1].tick;
    shortest = std::min(shortest, gap);
    longest = std::max(longest, gap);
  }
  EXPECT_GE(shortest, 101);
  EXPECT_LE(longest, 356);
  EXPECT_LT(shortest, longest) << "random back-off";
}

TEST_F(LegacyEnumeration, AnOfferIsTakenOnlyRightAfterAnAnnounce) {
  for (const uint8_t state : {kEnumIdle, kEnumAnnounce, kEnumOffered, kEnumRequested, kEnumChangingId}) {
    SCOPED_TRACE(int{state});
    d_->enumState = state;
    d_->pendingNewId = 9;
    Frame(kOffer, {0, 0, 0, 0, 0, 0, 0x00, 0x21});
    Step(*d_, 0);
    EXPECT_EQ(d_->pendingNewId, 9);
  }
}

TEST_F(LegacyEnumeration, AConfirmedNumberIsServedBesideTheOldOneUntilTheSpecialModeCommitsIt) {
  // A confirmation with other random bytes is ignored.
  NextAnnounce();
  size_t start = frames_.size();
  Frame(kOffer, {0, 0, 0, 0, 0, 0, 0x00, 0x09});
  const std::optional<Timed> request = Await(Own(0xF885), start, 3);
  ASSERT_TRUE(request);
  Bytes wrong = request->frame.data;
  wrong[0] ^= 0xFF;
  Frame(kConfirm, wrong);
  Tick();
  EXPECT_EQ(d_->enumState, kEnumRequested);
  Frame(kConfirm, request->frame.data);
  Tick();
  ASSERT_EQ(d_->enumState, kEnumChangingId);

  // Both numbers are served; the pending one on its own channel.
  EXPECT_EQ(Exchange({0x3E}, Own(0xF93F), Own(0xF949)), (Bytes{0x7E, kOwnType, 0x04, 0xFC, 0x45, 0x09}));
  EXPECT_EQ(Exchange({0x3E}), (Bytes{0x7E, kOwnType, 0x04, 0xFC, 0x45, 0x09}));
  EXPECT_EQ(Exchange({0x3E}, Own(0xF03F), Own(0xF049)), (Bytes{0x7F, 0x3E, 0x20}));
  // A control frame for the pending number is not obeyed.
  Frame(Own(0x0089), {0x00, 0x02, 0x00, 0, 0, 0x00, 0, 0});
  Tick();
  EXPECT_EQ(d_->control.lastControlPayload[1], 0);

  // Pattern 2 never commits; pattern 1 does, within the tick.
  Frame(kSpecialMode, Bytes(kSpecialModePattern[1], kSpecialModePattern[1] + 8));
  Ticks(5);
  EXPECT_EQ(d_->deviceNumber, 5);
  EXPECT_TRUE(SpecialModeActive());
  // The special mode switches the raw-measurement status frame on, every 75 ms
  // (not in the Ombrel, whose raw frame stays off).
  const size_t rawMark = frames_.size();
  Ticks(200);
  const std::vector<Timed> raw = From(Own(0x1545), rawMark);
  if (kOmbrel) {
    EXPECT_TRUE(raw.empty());
  } else {
    ASSERT_GE(raw.size(), 2u);
    // One status frame leaves per tick, so a due frame may wait a few ticks.
    EXPECT_GE(raw[1].tick - raw[0].tick, 75);
    EXPECT_LE(raw[1].tick - raw[0].tick, 80);
  }
  Frame(kSpecialMode, Bytes(kSpecialModePattern[0], kSpecialModePattern[0] + 8));
  Tick();
  EXPECT_EQ(d_->deviceNumber, 9);
  EXPECT_EQ(d_->identity.storedDeviceNumber, 9);
  EXPECT_EQ(d_->newIdCommit, kNewIdCommitted);
  // The plug-in routes frames by the number a device was created with, so the
  // committed number is reached through the broadcast channel.
  EXPECT_EQ(Exchange({0x3E}, kRequestAll, Own(0xFC49)), (Bytes{0x7E, kOwnType, 0x04, 0xFC, 0x49, 0x09}));
  EXPECT_FALSE(Exchange({0x3E}).has_value()) << "the old number is gone";
}

TEST_F(LegacyEnumeration, PatternThreeCommitsTheLowSixBitsOfTheNumber) {
  ChangeTo(0x50);
  Frame(kSpecialMode, Bytes(kSpecialModePattern[2], kSpecialModePattern[2] + 8));
  Tick();
  EXPECT_EQ(d_->deviceNumber, 0x10);
}

TEST_F(LegacyEnumeration, AQueryIsAnswered100MsLaterUntil4000MsAfterBootThenAtOnce) {
  ChangeTo(9);
  ASSERT_LE(d_->enumClock, 4000);
  size_t start = frames_.size();
  Frame(kQuery, Bytes(8));
  const int queryTick = tick_;
  const std::optional<Timed> late = Await(Own(0xF9C9), start, 200);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->tick - queryTick, 100);
  EXPECT_EQ(late->frame.data[6], 0);
  EXPECT_EQ(late->frame.data[7], 5);

  // A restart keeps the clock and leaves the id change.
  Frame(kRestart, Bytes(8));
  Tick();
  EXPECT_EQ(d_->enumState, kEnumIdle);
  EXPECT_EQ(d_->pendingNewId, 0);
  EXPECT_GT(d_->enumClock, 300);

  ChangeTo(9);
  while (d_->enumClock <= 4000) Tick();
  start = frames_.size();
  Frame(kQuery, Bytes(8));
  const int promptTick = tick_;
  const std::optional<Timed> prompt = Await(Own(0xF9C9), start, 200);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->tick, promptTick);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
