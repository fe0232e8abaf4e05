// Reading and writing a device's configs through the C exports, against a
// scripted device on a loopback bus: the request bytes and ids at the wire,
// the replies the library takes and refuses, the applied-value cache and the
// per-device exchange lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/time_source.hpp"
#include "tarvane/configs.h"
#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"
#include "tests/support/iso_device.hpp"
#include "tests/support/loopback.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::testing::ScriptedIsoDevice;
using Bytes = std::vector<uint8_t>;

// The model stands above the low six bits: 1547 * 64 is 0x182C0, and adding 3 gives this value.
// Adding 1 to it therefore names device 4 of the same model.
constexpr int kPinnix3 = 0x182C3;  // model 1547, device 3
constexpr uint32_t kRequestId = 0x0B047C03;
// A reply id is the request id plus 0x40, here and in each pair of the channel test.
constexpr uint32_t kReplyId = 0x0B047C43;
constexpr double kTimeout = 5.0;  // only reached when a test fails
// Comparisons with NaN are false, so a plain "less than or equal to zero" check would let it
// through as a time-out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A read reply: head (format `format`), the elements, then `tail` spare bytes.
Bytes ReadReply(const std::vector<std::pair<uint16_t, uint32_t>>& elements, uint8_t format = 13, size_t tail = 0) {
  Bytes reply{0x05, 0x02, format, 0, 0, 0};
  // Each element takes six bytes, low byte first: two for the id and four for the value. {822, 5}
  // becomes 36 03 05 00 00 00, as 822 is 0x0336.
  for (const auto& [id, value] : elements) {
    reply.push_back(static_cast<uint8_t>(id));
    reply.push_back(static_cast<uint8_t>(id >> 8));
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  reply.insert(reply.end(), tail, 0x5A);
  return reply;
}

class ConfigExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback_.Reset();
    // Each test writes on buses of its own: the applied-value cache lives as long as the process.
    bus_ = Wire(Name(""));
  }
  void TearDown() override {
    // The device has to go first. Its callback uses lock_ and requests_, which are declared after
    // device_ and would be destroyed before it if this were left to the destructor.
    device_.reset();
    loopback_.Reset();
  }

  // Bus names come from the running test's name. The suffix lets one test have several buses, as
  // the test of separate entries does with "a" and "b".
  static std::string Name(const std::string& suffix) {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
  }
  std::shared_ptr<LoopbackBus> Wire(const std::string& name) { return loopback_.Bus(name); }

  // A device on `bus` that answers every whole request with `answer(request)`,
  // `delayMs` after it, and records the requests.
  void StartDevice(std::function<Bytes(const Bytes&)> answer, uint32_t requestId = kRequestId,
                   uint32_t replyId = kReplyId, std::shared_ptr<LoopbackBus> bus = nullptr, int delayMs = 0) {
    // Dropped before the new one is built. Assigning alone would construct the new device first,
    // and for a moment two would listen on the same bus.
    device_.reset();
    device_ = std::make_unique<ScriptedIsoDevice>(bus ? bus : bus_, requestId, replyId);
    device_->OnMessage([this, answer = std::move(answer), delayMs](const Bytes& request) {
      {
        // The lock covers only the recording. The answer function runs without it and may take its
        // time or use the lock itself.
        std::lock_guard guard(lock_);
        requests_.push_back(request);
      }
      const Bytes reply = answer(request);
      // An empty answer means silence: the request is recorded, but the library gets no reply.
      if (!reply.empty()) device_->Reply(reply, delayMs);
    });
  }
  void AnswerAlways(Bytes reply, int delayMs = 0) {
    StartDevice([reply](const Bytes&) { return reply; }, kRequestId, kReplyId, nullptr, delayMs);
  }
  // Hands out a copy made under the lock, so a test can look at it while the device goes on
  // recording.
  std::vector<Bytes> Requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }

  int Write(const std::string& text, bool sendAll = false, bool sendUnchanged = false, int hash = kPinnix3,
            const std::string& bus = "") {
    // An empty bus name stands for the fixture's own bus. The text's length is passed along, since
    // the export takes a count as well as the pointer.
    const std::string name = bus.empty() ? bus_->Name() : bus;
    return c_qorv_tarvane6_set_configs(0, name.c_str(), hash, kTimeout, text.data(),
                                       static_cast<uint32_t>(text.size()), sendAll, sendUnchanged, false);
  }
  // The status of a read and the text it gave ("<null>" without one).
  std::pair<int, std::string> Read(double timeout = kTimeout, int context = 0, int hash = kPinnix3,
                                   bool altFrames = false) {
    char* text = nullptr;
    const int status = c_qorv_tarvane6_get_configs(context, bus_->Name().c_str(), hash, timeout, &text, altFrames);
    // The text is copied before it goes back to the library that allocated it. A failed read
    // leaves the pointer null, which the callers see as "<null>".
    std::string copy = text != nullptr ? text : "<null>";
    c_qorv_tarvane6_free_memory(&text);
    return {status, copy};
  }

  // One transport serves the whole process, which is why it is reset both before and after each
  // test.
  LoopbackTransport& loopback_ = LoopbackTransport::Get();
  std::shared_ptr<LoopbackBus> bus_;
  std::unique_ptr<ScriptedIsoDevice> device_;
  std::mutex lock_;
  std::vector<Bytes> requests_;
};

TEST_F(ConfigExchange, ReadSendsTheRequestAndWritesTheRecordsAsSLines) {
  // The three spare bytes are too few for another six-byte element, and the read still succeeds
  // with just the two records.
  AnswerAlways(ReadReply({{822, 5}, {2695, 1}}, 13, 3));
  EXPECT_EQ(Read(), std::make_pair(0, std::string("822,s_5\n2695,s_1\n")));
  const std::vector<SentFrame> sent = bus_->SentWithId(kRequestId);
  ASSERT_FALSE(sent.empty());
  // The request fits a single frame: the first byte gives its length of two, then come its two
  // bytes, and 0xAA pads the frame to eight.
  EXPECT_EQ(sent[0].data, (Bytes{0x02, 0xC5, 0x02, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(Requests(), std::vector<Bytes>{Bytes({0xC5, 0x02})});
}

TEST_F(ConfigExchange, ReadRefusesRepliesItCannotUse) {
  struct Case {
    Bytes reply;
    int status;
  };
  // The first reply carries a good record and differs only in its format byte, 12 instead of 13.
  // The third is 11 bytes long, one short of a head with a whole record. The last is a refusal by
  // the device, which a read reports as a time-out while a write translates it into a status.
  const Case cases[] = {
      {ReadReply({{822, 5}}, 0x0C), StatusCode::FirmwareVersNotCompatible},
      {ReadReply({}), StatusCode::RxTimeout},             // the head alone carries no record
      {ReadReply({}, 13, 5), StatusCode::RxTimeout},      // nor a part of one
      {Bytes{0x05, 0x02, 13, 0, 0}, StatusCode::RxTimeout},  // too short: ignored, yet it ends the wait
      {Bytes{0x7F, 0xC5, 0x31}, StatusCode::RxTimeout},
  };
  for (const Case& c : cases) {
    AnswerAlways(c.reply);
    EXPECT_EQ(Read(), std::make_pair(c.status, std::string("<null>"))) << c.reply.size();
  }
}

TEST_F(ConfigExchange, ReadWithoutAUsableTimeOutSendsAndAnswersTimeoutCannotBeZero) {
  AnswerAlways(ReadReply({{822, 5}}));
  for (const double timeout : {0.0, -1.0, kNaN}) {
    // Cleared in each round so that the count below belongs to this time-out alone. One request
    // frame goes out even though the call then reports the time-out as unusable.
    bus_->ClearSent();
    EXPECT_EQ(Read(timeout).first, StatusCode::TimeoutCannotBeZero) << timeout;
    EXPECT_EQ(bus_->SentWithId(kRequestId).size(), 1u) << timeout;
  }
  // 0.0004 s is a wait of 0 ms, not the refused time-out: the reply, which
  // comes later, is not waited for.
  AnswerAlways(ReadReply({{822, 5}}), 200);
  EXPECT_EQ(Read(0.0004).first, StatusCode::RxTimeout);
}

TEST_F(ConfigExchange, ReadFailsWhenTheRequestCannotBeSentOrNoReplyComes) {
  // With -1 every send fails until FailSends(0) lets them through again.
  bus_->FailSends(-1);
  EXPECT_EQ(Read().first, StatusCode::TxFailed);
  bus_->FailSends(0);
  EXPECT_EQ(Read(0.05).first, StatusCode::RxTimeout);  // nobody answers
}

TEST_F(ConfigExchange, ContextAndAltFramesChooseTheChannel) {
  struct Case {
    int context;
    int hash;
    bool altFrames;
    uint32_t requestId;
    uint32_t replyId;
  };
  // The ids differ by fixed steps: alternative frames lie 0x300 below the normal ones, and context
  // 1 lies 0x8000 above the other contexts for the same hash.
  const Case cases[] = {
      {0, kPinnix3, true, 0x0B047903, 0x0B047943},
      {1, 0, false, 0x4FC00, 0x4FC40},
      {1, 0, true, 0x4F900, 0x4F940},
      {7, 0, false, 0x47C00, 0x47C40},  // any context but 1 is the normal base
  };
  for (const Case& c : cases) {
    // The device listens on this case's ids only, so a request on a wrong channel goes unanswered
    // and the read fails instead of giving the text.
    StartDevice([](const Bytes&) { return ReadReply({{1, 2}}); }, c.requestId, c.replyId);
    EXPECT_EQ(Read(kTimeout, c.context, c.hash, c.altFrames), std::make_pair(0, std::string("1,s_2\n")))
        << std::hex << c.requestId;
  }
}

TEST_F(ConfigExchange, NoMallocReadCopiesWhatFitsAndEmptiesTheBufferOnFailure) {
  AnswerAlways(ReadReply({{822, 5}, {2695, 1}}));
  const char* bus = bus_->Name().c_str();
  char buffer[64];
  EXPECT_EQ(c_qorv_tarvane6_get_configs_no_malloc(0, bus, kPinnix3, kTimeout, buffer, sizeof buffer, false), 0);
  EXPECT_STREQ(buffer, "822,s_5\n2695,s_1\n");
  // A size of 10 leaves room for nine characters and the terminator: the first record of eight,
  // then one character of the second. The caller gets the cut text together with the error.
  EXPECT_EQ(c_qorv_tarvane6_get_configs_no_malloc(0, bus, kPinnix3, kTimeout, buffer, 10, false),
            StatusCode::InsufficientSz);
  EXPECT_STREQ(buffer, "822,s_5\n2");
  EXPECT_EQ(c_qorv_tarvane6_get_configs_no_malloc(0, bus, kPinnix3, 0.0, buffer, sizeof buffer, false),
            StatusCode::TimeoutCannotBeZero);
  // The text left by the call before must be gone, so that a caller who overlooks the status does
  // not take old configs for new ones.
  EXPECT_STREQ(buffer, "");
}

TEST_F(ConfigExchange, NullArgumentsSendNothing) {
  // A marker that is never dereferenced. It is neither null nor a real address, so the check at
  // the end shows that the refused calls did not write to the pointer at all.
  char* text = reinterpret_cast<char*>(1);
  char buffer[8] = "#";
  const char* bus = bus_->Name().c_str();
  EXPECT_EQ(c_qorv_tarvane6_get_configs(0, nullptr, kPinnix3, kTimeout, &text, false), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_configs(0, bus, kPinnix3, kTimeout, nullptr, false), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_configs_no_malloc(0, nullptr, kPinnix3, kTimeout, buffer, 8, false),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_get_configs_no_malloc(0, bus, kPinnix3, kTimeout, nullptr, 8, false),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_set_configs(0, nullptr, kPinnix3, kTimeout, "1,s_1\n", 6, false, false, false),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_set_configs(0, bus, kPinnix3, kTimeout, nullptr, 6, false, false, false),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_requestConfigApply(nullptr, kPinnix3, kTimeout, "1,s_1\n", 6, true),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_requestConfigApply(bus, kPinnix3, kTimeout, nullptr, 6, true),
            StatusCode::InvalidParamValue);
  // This export takes a signed length, so a negative one has to be refused like a null pointer.
  EXPECT_EQ(c_qorv_tarvane6_requestConfigApply(bus, kPinnix3, kTimeout, "1,s_1\n", -1, true),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(text, reinterpret_cast<char*>(1));
  EXPECT_STREQ(buffer, "#");
  EXPECT_TRUE(bus_->Sent().empty());
}

TEST_F(ConfigExchange, WriteSendsTheElementsAndSkipsWhatTheDeviceAccepted) {
  AnswerAlways({0x05});
  // A six-byte head and one element. The second byte is 0x06 for a write of some values and 0x03
  // for the whole set, and 0x0D is the same format number 13 that read replies carry.
  const Bytes write{0xC5, 0x06, 0x0D, 0x00, 0x00, 0x00, 0x36, 0x03, 0x05, 0x00, 0x00, 0x00};
  ASSERT_EQ(Write("822,s_5\n"), 0);
  EXPECT_EQ(Requests(), std::vector<Bytes>{write});
  const std::vector<SentFrame> sent = bus_->SentWithId(kRequestId);
  // Twelve bytes are more than the seven a single frame can hold: the first frame takes six and
  // the consecutive one the other six.
  ASSERT_EQ(sent.size(), 2u);  // a first frame and one consecutive frame
  EXPECT_EQ(sent[0].data, (Bytes{0x10, 12, 0xC5, 0x06, 0x0D, 0x00, 0x00, 0x00}));

  // Counts all frames on the bus, so the repeated write must cause no traffic of any kind and
  // still return success.
  const size_t before = bus_->Sent().size();
  EXPECT_EQ(Write("822,s_5\n"), 0);
  EXPECT_EQ(bus_->Sent().size(), before);
  EXPECT_EQ(Write("822,s_5\n", false, true), 0);  // sendUnchanged
  EXPECT_EQ(Requests().back(), write);

  // Only the changed value goes out, in text order.
  EXPECT_EQ(Write("822,s_5\n2695,s_1\n"), 0);
  EXPECT_EQ(Requests().back(), (Bytes{0xC5, 0x06, 0x0D, 0, 0, 0, 0x87, 0x0A, 1, 0, 0, 0}));
  EXPECT_EQ(Write("2695,s_1\n822,s_6\n"), 0);
  // 2695 already has the value 1 and is left out, although it comes first in the text. Only 822,
  // which goes from 5 to 6, is sent.
  EXPECT_EQ(Requests().back(), (Bytes{0xC5, 0x06, 0x0D, 0, 0, 0, 0x36, 0x03, 6, 0, 0, 0}));

  // sendAll sends every value as the whole set.
  EXPECT_EQ(Write("822,s_6\n2695,s_1\n", true), 0);
  // Neither value has changed, yet both go out: a head of 6 bytes and two elements make 18, marked
  // 0x03.
  EXPECT_EQ(Requests().back(),
            (Bytes{0xC5, 0x03, 0x0D, 0, 0, 0, 0x36, 0x03, 6, 0, 0, 0, 0x87, 0x0A, 1, 0, 0, 0}));
}

TEST_F(ConfigExchange, WriteReturnsTheDevicesAnswerAndForgetsAfterAFailure) {
  struct Case {
    Bytes reply;
    int status;
  };
  // Only the two refusals ending in 0xEE and 0xEF have a status of their own. Another code, a
  // refusal cut short and an unknown first byte all end as a failed receive.
  const Case cases[] = {
      {{0x7F, 0xC5, 0xEE}, StatusCode::SignalNotSupportedOrMissing},
      {{0x7F, 0xC5, 0xEF}, StatusCode::FirmwareVersNotCompatible},
      {{0x7F, 0xC5, 0x31}, StatusCode::kReceiveFailed},
      {{0x7F, 0xC5}, StatusCode::kReceiveFailed},
      {{0x7F}, StatusCode::kReceiveFailed},
      {{0x06, 0x00}, StatusCode::kReceiveFailed},
  };
  for (const Case& c : cases) {
    AnswerAlways({0x05});
    // Fills the entry with both values, so that the next write carries only the changed value of
    // config 2 and meets the failing reply.
    ASSERT_EQ(Write("822,s_5\n2,s_1\n"), 0);
    AnswerAlways(c.reply);
    EXPECT_EQ(Write("822,s_5\n2,s_2\n"), c.status) << c.reply.size();
    // The entry is empty again: the next call sends both values.
    AnswerAlways({0x05});
    EXPECT_EQ(Write("822,s_5\n2,s_2\n"), 0);
    // 18 bytes are a head and two elements. Had the library forgotten only the value that failed,
    // 822 would be skipped and the request would be 12 bytes long.
    EXPECT_EQ(Requests().back().size(), 18u) << c.reply.size();
  }
}

TEST_F(ConfigExchange, WriteTimeOutsAndTransmitFailuresEmptyTheEntry) {
  AnswerAlways({0x05});
  ASSERT_EQ(Write("822,s_5\n"), 0);
  // The request leaves, but the call does not wait for the answer. What the device now holds is
  // unknown, so the remembered 5 may not be relied on any more.
  EXPECT_EQ(c_qorv_tarvane6_set_configs(0, bus_->Name().c_str(), kPinnix3, 0.0, "822,s_6\n", 8, false, false, false),
            StatusCode::TimeoutCannotBeZero);
  EXPECT_EQ(Requests().size(), 2u);  // the request went out
  const size_t before = Requests().size();
  EXPECT_EQ(Write("822,s_5\n"), 0);  // sent again, although the device had it
  EXPECT_EQ(Requests().size(), before + 1);

  bus_->FailSends(-1);
  EXPECT_EQ(Write("822,s_7\n"), StatusCode::TxFailed);
  bus_->FailSends(0);
  EXPECT_EQ(Write("822,s_5\n"), 0);
  // Only the last write adds to the count, because the failed one never reached the device. The
  // value 5 is sent although the device accepted it earlier.
  EXPECT_EQ(Requests().size(), before + 2);
}

TEST_F(ConfigExchange, MalformedTextsAndEmptyOnesSendNothing) {
  AnswerAlways({0x05});
  // In turn: an empty line, a wrong value prefix, an id above the 16-bit limit of 65535 and a
  // wrong separator. Three of them begin with a good record, which must not be sent either: a text
  // is taken whole or not at all.
  for (const char* text : {"822,s_5\n\n", "822,s_5\n7,x_1\n", "70000,s_1\n", "822,s_5\n7;s_1\n"}) {
    EXPECT_EQ(Write(text), StatusCode::InvalidParamValue) << text;
  }
  // The length decides, not the characters behind it: zero means no configs, which is a success
  // with nothing to send.
  EXPECT_EQ(c_qorv_tarvane6_set_configs(0, bus_->Name().c_str(), kPinnix3, kTimeout, "1,s_1\n", 0, false, false,
                                        false),
            0);
  // With the last argument false the call reports success without sending. The same call with true
  // sends one request, marked 0x06 as a write of some values.
  EXPECT_EQ(c_qorv_tarvane6_requestConfigApply(bus_->Name().c_str(), kPinnix3, kTimeout, "822,s_5\n", 8, false), 0);
  EXPECT_TRUE(bus_->Sent().empty());

  EXPECT_EQ(c_qorv_tarvane6_requestConfigApply(bus_->Name().c_str(), kPinnix3, kTimeout, "822,s_5\n", 8, true), 0);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0][1], 0x06);
}

TEST_F(ConfigExchange, EachDeviceOnEachBusHasItsOwnEntry) {
  const std::string a = Name("a");
  const std::string b = Name("b");
  auto wireA = Wire(a);
  auto wireB = Wire(b);
  const auto writeOn = [&](const std::string& bus, const std::shared_ptr<LoopbackBus>& wire, int hash,
                           uint32_t requestId, uint32_t replyId) {
    StartDevice([](const Bytes&) { return Bytes{0x05}; }, requestId, replyId, wire);
    // The fixture holds one device at a time, while the request list keeps growing across devices.
    // The difference therefore tells how many requests this one write caused.
    const size_t before = Requests().size();
    EXPECT_EQ(Write("822,s_5\n", false, false, hash, bus), 0);
    return Requests().size() - before;
  };
  EXPECT_EQ(writeOn(a, wireA, kPinnix3, kRequestId, kReplyId), 1u);
  EXPECT_EQ(writeOn(b, wireB, kPinnix3, kRequestId, kReplyId), 1u);  // the same device on another bus
  EXPECT_EQ(writeOn(a, wireA, kPinnix3 + 1, kRequestId + 1, kReplyId + 1), 1u);  // device 4 on bus a
  // The second round repeats all three writes and expects none to go out, so writing to another
  // bus or device in between has not displaced an entry.
  EXPECT_EQ(writeOn(a, wireA, kPinnix3, kRequestId, kReplyId), 0u);
  EXPECT_EQ(writeOn(b, wireB, kPinnix3, kRequestId, kReplyId), 0u);
  EXPECT_EQ(writeOn(a, wireA, kPinnix3 + 1, kRequestId + 1, kReplyId + 1), 0u);
}

TEST_F(ConfigExchange, ConcurrentReadsOfOneDeviceTakeTurns) {
  // The device answers each request 20 ms later with a reply of its own; the
  // script logs each request and the earliest time its reply can arrive.
  struct Event {
    int64_t ns;
    char kind;  // 'q' request, 'a' answer
  };
  std::vector<Event> events;
  int replies = 0;
  device_ = std::make_unique<ScriptedIsoDevice>(bus_, kRequestId, kReplyId);
  device_->OnMessage([&](const Bytes&) {
    // Taken before the lock, so that waiting for it cannot shift the logged time.
    const int64_t now = qorv::tarvane6::utils::GetTimeSourceNow();
    uint32_t value = 0;
    {
      std::lock_guard guard(lock_);
      value = static_cast<uint32_t>(++replies);
      events.push_back({now, 'q'});
      // The 20,000,000 ns are the 20 ms given to Reply below; the two must change together or the
      // logged order means nothing.
      events.push_back({now + 20'000'000, 'a'});
    }
    device_->Reply(ReadReply({{822, value}}), 20);
  });

  // Each thread writes its own element, and both are read only after the joins, so they need no
  // lock.
  std::pair<int, std::string> results[2];
  std::thread first([&] { results[0] = Read(); });
  std::thread second([&] { results[1] = Read(); });
  first.join();
  second.join();

  EXPECT_EQ(results[0].first, 0);
  EXPECT_EQ(results[1].first, 0);
  // Either thread may go first, so the texts are compared as a set. If both reads had taken the
  // same reply, the set would hold one text and fail.
  EXPECT_EQ((std::set<std::string>{results[0].second, results[1].second}),
            (std::set<std::string>{"822,s_1\n", "822,s_2\n"}));
  std::lock_guard guard(lock_);
  // At equal times 'a' sorts before 'q', so a request sent at the very moment an answer is due
  // still counts as waiting its turn.
  std::sort(events.begin(), events.end(),
            [](const Event& x, const Event& y) { return x.ns != y.ns ? x.ns < y.ns : x.kind < y.kind; });
  std::string order;
  for (const Event& event : events) order += event.kind;
  // Requests that overlap would read differently: sent at 0 and 5 ms, with answers due at 20 and
  // 25 ms, they would give "qqaa".
  EXPECT_EQ(order, "qaqa");
}

}  // namespace
