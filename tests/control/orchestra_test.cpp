// The orchestra at the wire: tone frames (id, bytes, cadence) from instances
// ticked by hand on a test clock and by the runner, the state table, play time,
// ids and the C exports' answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/orchestra/orchestra_runner.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/orchestra.h"
#include "tarvane/status_code.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/music_file.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/test_clock.hpp"

namespace {

namespace orc = qorv::tarvane6::orchestra;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::testing::MusicBytes;
using qorv::tarvane::testing::MusicFileOnDisk;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TestClock;
using qorv::tarvane::testing::TrackNotes;
using State = orc::OrchestraInstance::State;

// Upper limit for the polling waits, in milliseconds. A wait ends as soon as its condition holds,
// so the limit costs time only when a test fails.
constexpr int kWaitMs = 10000;
constexpr uint32_t kToneId = 0x0204423F;
constexpr int kDrakmor3 = 0x83;
constexpr int kQuellis3 = 0x10083;
// The low six bits hold the device number and bit 7 stays set: number 3 gives 0x80 | 3 = 0x83,
// which is kDrakmor3. kQuellis3 has the same low bits and differs in bit 16 alone, so it tells a
// model check from a number check.
constexpr int kDrakmor(int number) { return (2 << 6) | number; }

// Takes down the process-wide objects once, after the last test, with the runner going before the
// network state manager.
class StopTheOrchestra : public ::testing::Environment {
 public:
  void TearDown() override {
    orc::OrchestraRunner::DisposeInstance();
    qorv::tarvane::platform::can::NetworkStateManager::DisposeInstance();
  }
};
// The initializer registers the environment during static initialization, before the tests run.
// GoogleTest takes ownership of the object, so nothing here may delete it; the pointer exists just
// to hold the result.
[[maybe_unused]] ::testing::Environment* const kStopAtEnd = ::testing::AddGlobalTestEnvironment(new StopTheOrchestra);

// The 24-byte music: one track, 440 Hz from 0 to 1000 ms.
std::vector<uint8_t> OneNote() { return MusicBytes({{{440, 0, 0, 1000}}}); }

// Gives lower-case hex with one space between bytes, so {0x34, 0xe0} becomes "34 e0" and no bytes
// give an empty string. The expected strings in the tests depend on exactly this form.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Two digits and the terminating NUL need three of the four chars.
  char part[4];
  for (const uint8_t byte : bytes) {
    std::snprintf(part, sizeof part, "%02x", byte);
    text += (text.empty() ? "" : " ") + std::string(part);
  }
  return text;
}

// The tone frames among the frames, as bytes; any other frame of that id
// (a wrong length) shows as such.
std::vector<std::string> Tones(const std::vector<SentFrame>& frames) {
  std::vector<std::string> tones;
  for (const SentFrame& frame : frames) {
    if (frame.arbId == kToneId) tones.push_back(Hex(frame.data));
  }
  return tones;
}

// --- One instance ticked by hand on a test clock ---

class OrchestraTick : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so the test clock is in place
  // before orchestra_ is built and outlives it. Keep clock_ above orchestra_.
  TestClock clock_;
  // The bus name carries the test's name because the loopback transport is shared by the whole
  // process; frames of one test then stay off the wire of another.
  const std::string bus_ = std::string("orc-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::shared_ptr<LoopbackBus> wire_ = LoopbackTransport::Get().Bus(bus_);
  orc::OrchestraInstance orchestra_;

  // A failed ASSERT leaves just this helper, not the calling test, which would then go on with no
  // music loaded.
  void Load(const std::vector<TrackNotes>& tracks) {
    const MusicFileOnDisk file(MusicBytes(tracks));
    ASSERT_EQ(orchestra_.LoadMusic(file.Path()), 0);
  }
  // One tick after `ms` of library time: the tone frames it put on the wire.
  std::vector<std::string> TickAfter(int64_t ms, const std::shared_ptr<LoopbackBus>& wire = nullptr) {
    const std::shared_ptr<LoopbackBus>& on = wire ? wire : wire_;
    // Clearing comes before the tick, so the result holds the frames of this one tick. The clock
    // has to move before Tick, which reads it.
    on->ClearSent();
    clock_.AdvanceMs(ms);
    orchestra_.Tick();
    return Tones(on->Sent());
  }
};

TEST_F(OrchestraTick, PlaysTheSoundingNoteUntilItEndsThenSilence) {
  orchestra_.AddDevice(bus_, kDrakmor3);
  orchestra_.AddDevice(bus_, kQuellis3, 0);  // another model: no slot
  const MusicFileOnDisk file(OneNote());
  ASSERT_EQ(orchestra_.LoadMusic(file.Path()), 0);
  EXPECT_TRUE(TickAfter(10).empty());  // stopped: nothing sent, no time counted
  ASSERT_EQ(orchestra_.Play(), 0);

  // Read as one little-endian 64-bit number, the frame has the tone count in bits 2 and 3, then
  // slots of 20 bits from bit 4: six bits of device number, 14 bits of frequency. Here 0x34 is
  // device 3 (3 << 4) plus one tone (1 << 2), and e0 06 is 0x06E0 = 440 << 2. Silence keeps the
  // slot and sets its frequency to 0.
  const std::vector<std::string> sounding = {"34 e0 06 00 00 00 00 00"};
  const std::vector<std::string> silent = {"34 00 00 00 00 00 00 00"};
  EXPECT_EQ(TickAfter(0), sounding);
  // At 990 ms the note still sounds; the tick that reaches exactly 1000 ms already finds it over,
  // so a note's end is not part of it.
  EXPECT_EQ(TickAfter(990), sounding);
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.99);
  EXPECT_EQ(TickAfter(10), silent);
  EXPECT_EQ(orchestra_.GetCurrentTime(), 1.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TickAfter(10), silent);  // and on every tick after
  // Running past the last note does not stop the orchestra; it goes on playing silence until
  // Pause, Stop or a load.
  EXPECT_TRUE(orchestra_.IsPlaying());

  // Reads the wire unfiltered, since Tones would hide an extra frame with another id.
  const std::vector<SentFrame> frames = [&] {
    TickAfter(10);
    return wire_->Sent();
  }();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].arbId, kToneId);
  EXPECT_EQ(frames[0].data.size(), 8u);
}

// Devices added without a track take tracks 0 to 3 in turn. Three tones fill the 60 bits after the
// header, so the fourth device needs a second frame, and both frames are sent again on every tick.
TEST_F(OrchestraTick, PacksThreeTonesAFrameInTrackOrder) {
  Load({{{262, 0, 0, 60000}}, {{294, 0, 0, 60000}}, {{330, 0, 0, 60000}}, {{349, 0, 0, 60000}}});
  for (int track = 0; track < 4; ++track) orchestra_.AddDevice(bus_, kDrakmor(track + 1));
  ASSERT_EQ(orchestra_.Play(), 0);
  // The first byte 1c is device 1 with a count of three (3 << 2 = 0x0c). The second slot starts at
  // byte 3: 0x82 is device 2 plus the low two bits of 294 (binary 10), and 0x49 is 294 >> 2. The
  // third starts in the upper half of byte 5: 0x30 is device 3, and 28 05 is 330 << 2. The second
  // frame holds device 4 alone, with 349 << 2 = 0x0574.
  const std::vector<std::string> perTick = {"1c 18 04 82 49 30 28 05", "44 74 05 00 00 00 00 00"};
  for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(TickAfter(10), perTick) << tick;
}

TEST_F(OrchestraTick, WhatGetsASlot) {
  struct Member {
    const char* bus;  // "" = the test's bus
    int hash;
    uint16_t track;
  };
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<std::string> expected;
  };
  // In the first case 16384 is 1 << 14, whose low 14 bits are 0, so device 1 gets 00 00. 16383 has
  // all 14 bits set, which turns device 2's slot into c2 ff 0f. Track 4 is the first one past the
  // four loaded tracks. A case where no device gets a slot expects no frame at all, not an empty
  // one.
  const Case cases[] = {
      {"frequencies keep their low 14 bits", {{"", kDrakmor(1), 0}, {"", kDrakmor(2), 1}}, {"18 00 00 c2 ff 0f 00 00"}},
      {"the same device on two tracks takes two slots", {{"", kDrakmor(5), 2}, {"", kDrakmor(5), 3}},
       {"58 e0 06 05 dc 00 00 00"}},
      {"a pair added twice is one member", {{"", kDrakmor(5), 2}, {"", kDrakmor(5), 2}}, {"54 e0 06 00 00 00 00 00"}},
      {"a Quellis, and devices on tracks the music lacks, get none",
       {{"", kQuellis3, 2}, {"", kDrakmor(1), 4}, {"", kDrakmor(2), 65535}}, {}},
      {"the addressing flag does not matter", {{"", kDrakmor(5) | (1 << 22), 2}}, {"54 e0 06 00 00 00 00 00"}},
  };
  // Tracks 0 and 1 at the edge of 14 bits, 2 and 3 at 440 and 880 Hz.
  Load({{{16384, 0, 0, 60000}}, {{16383, 0, 0, 60000}}, {{440, 0, 0, 60000}}, {{880, 0, 0, 60000}}});
  ASSERT_EQ(orchestra_.Play(), 0);
  for (const Case& c : cases) {
    // All cases share one playing orchestra, so the members of the case before must go first. Play
    // time runs on by 10 ms a case, far short of the end of the 60-second notes.
    orchestra_.ClearDevices();
    for (const Member& m : c.members) orchestra_.AddDevice(*m.bus ? m.bus : bus_, m.hash, m.track);
    EXPECT_EQ(TickAfter(10), c.expected) << c.what;
  }
}

TEST_F(OrchestraTick, EachBusGetsItsOwnFramesInNameOrder) {
  const std::string a = bus_ + "-a", b = bus_ + "-b";
  std::vector<std::string> order;
  std::mutex orderLock;
  // Makes a send callback that logs the bus label with the bytes. The label is captured by copy
  // because the parameter refers to a temporary that is gone when the callback runs; the log and
  // its lock are captured by reference and must outlive the callback.
  const auto note = [&](const std::string& name) {
    return [&, name](const SentFrame& frame) {
      std::lock_guard guard(orderLock);
      order.push_back(name + " " + Hex(frame.data));
    };
  };
  const std::shared_ptr<LoopbackBus> wireA = LoopbackTransport::Get().Bus(a), wireB = LoopbackTransport::Get().Bus(b);
  wireA->SetOnSend(note("a"));
  wireB->SetOnSend(note("b"));
  Load({{{440, 0, 0, 60000}}, {{880, 0, 0, 60000}}});
  // Adding b before a makes the expected order meaningful: a's frame must still come out first, so
  // frames follow bus names and not the order of adding.
  orchestra_.AddDevice(b, kDrakmor(7), 0);  // walked first
  orchestra_.AddDevice(a, kDrakmor(9), 1);
  orchestra_.AddDevice(a, kDrakmor(7), 5);  // no such track
  ASSERT_EQ(orchestra_.Play(), 0);
  TickAfter(10);
  // The buses belong to the process-wide transport and the callbacks refer to locals of this test,
  // so they are taken off before those locals go away.
  wireA->SetOnSend(nullptr);
  wireB->SetOnSend(nullptr);
  // Device 9 on track 1 gives 0x94 and 880 << 2 = 0x0DC0; device 7 on track 0 gives 0x74 and 440
  // << 2 = 0x06E0. The device on track 5 adds neither a slot nor a second frame for a.
  EXPECT_EQ(order, (std::vector<std::string>{"a 94 c0 0d 00 00 00 00 00", "b 74 e0 06 00 00 00 00 00"}));
}

TEST_F(OrchestraTick, AFailedSendIsLeftToTheNextTick) {
  orchestra_.AddDevice(bus_, kDrakmor3);
  Load({{{440, 0, 0, 60000}}});
  ASSERT_EQ(orchestra_.Play(), 0);
  wire_->FailSends(1);
  EXPECT_TRUE(TickAfter(10).empty());
  // One failure counted after a whole tick shows that the tick did not retry. The next tick sends
  // the full tone again, so a lost frame costs one period.
  EXPECT_EQ(wire_->FailedSendCount(), 1u);
  EXPECT_EQ(TickAfter(10), std::vector<std::string>{"34 e0 06 00 00 00 00 00"});
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.01);  // the first tick only starts the count
}

TEST_F(OrchestraTick, FollowsTheStateTable) {
  struct Case {
    State from;
    int32_t play, pause, stop;  // the answers
    State afterPlay, afterPause, afterStop;
  };
  // This is the answer code, not the state of the same name: in the first row below, plain
  // kNoMusic is what the call returns and State::kNoMusic is where the instance stays.
  constexpr int32_t kNoMusic = StatusCode::InvalidOrchestraAction;
  // Pausing a stopped orchestra answers 0 yet leaves it stopped, and repeating an operation in its
  // own state also answers 0. Only the state without music refuses all three operations.
  const Case cases[] = {
      {State::kNoMusic, kNoMusic, kNoMusic, kNoMusic, State::kNoMusic, State::kNoMusic, State::kNoMusic},
      {State::kStopped, 0, 0, 0, State::kPlaying, State::kStopped, State::kStopped},
      {State::kPaused, 0, 0, 0, State::kPlaying, State::kPaused, State::kStopped},
      {State::kPlaying, 0, 0, 0, State::kPlaying, State::kPaused, State::kStopped},
  };
  const MusicFileOnDisk good(OneNote());
  const MusicFileOnDisk bad({0x00, 0x00, 0x00, 0x02});
  for (const Case& c : cases) {
    // Brings a fresh instance into `from`, then applies one operation.
    const auto run = [&](StatusCode (orc::OrchestraInstance::*operation)(), int32_t expected, State after) {
      orc::OrchestraInstance instance;
      if (c.from != State::kNoMusic) {
        ASSERT_EQ(instance.LoadMusic(good.Path()), 0);
      }
      // Paused is reached through Play and then Pause, because Pause on a stopped instance would
      // leave it stopped.
      if (c.from == State::kPlaying || c.from == State::kPaused) {
        ASSERT_EQ(instance.Play(), 0);
      }
      if (c.from == State::kPaused) {
        ASSERT_EQ(instance.Pause(), 0);
      }
      ASSERT_EQ(instance.GetState(), c.from);
      EXPECT_EQ((instance.*operation)(), expected) << "from " << c.from;
      EXPECT_EQ(instance.GetState(), after) << "from " << c.from;
      EXPECT_EQ(instance.IsPlaying(), after == State::kPlaying);
      // A load works in every state: stopped on success, no music on failure.
      EXPECT_EQ(instance.LoadMusic(bad.Path()), StatusCode::MusicFileTooNew);
      EXPECT_EQ(instance.GetState(), State::kNoMusic);
      EXPECT_EQ(instance.Play(), kNoMusic);
      EXPECT_EQ(instance.LoadMusic(good.Path()), 0);
      EXPECT_EQ(instance.GetState(), State::kStopped);
    };
    run(&orc::OrchestraInstance::Play, c.play, c.afterPlay);
    run(&orc::OrchestraInstance::Pause, c.pause, c.afterPause);
    run(&orc::OrchestraInstance::Stop, c.stop, c.afterStop);
  }
}

TEST_F(OrchestraTick, PausedTimeIsNotCountedAndStopStartsAgain) {
  orchestra_.AddDevice(bus_, kDrakmor3);
  Load({{{262, 0, 0, 500}, {294, 0, 600, 60000}}});
  ASSERT_EQ(orchestra_.Play(), 0);
  TickAfter(0);
  TickAfter(300);
  ASSERT_EQ(orchestra_.Pause(), 0);
  // This tick takes in the two seconds while the orchestra is paused, so they do not show up after
  // the next Play.
  EXPECT_TRUE(TickAfter(2000).empty());
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.3);
  ASSERT_EQ(orchestra_.Play(), 0);
  // Play time is still 300 ms, inside the first note: 262 << 2 = 0x0418, sent as 18 04.
  EXPECT_EQ(TickAfter(0), std::vector<std::string>{"34 18 04 00 00 00 00 00"});
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.3);
  // The remainder below a millisecond is dropped at every tick, not carried.
  for (int i = 0; i < 2; ++i) {
    // Each step is 10.6 ms and counts as 10, so two ticks move the time from 300 to 320 ms.
    // Carrying the remainder would make 21.2 ms and end at 0.321.
    clock_.SetNs(clock_.NowNs() + 10'600'000);
    orchestra_.Tick();
  }
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.32);
  // Now at 520 ms, in the gap between the notes at 500 and 600 ms. The next step reaches 820 ms,
  // where the second note sounds: 294 << 2 = 0x0498.
  TickAfter(200);  // past the first note
  EXPECT_EQ(TickAfter(300), std::vector<std::string>{"34 98 04 00 00 00 00 00"});

  ASSERT_EQ(orchestra_.Stop(), 0);
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.0);
  EXPECT_TRUE(TickAfter(10).empty());
  ASSERT_EQ(orchestra_.Play(), 0);
  EXPECT_EQ(TickAfter(10), std::vector<std::string>{"34 18 04 00 00 00 00 00"});  // the first note again
  // These 10 ms do count, because the tick made while stopped had already set the point to measure
  // from. An instance that was not ticked before Play counts nothing on its first tick.
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.01);
}

TEST_F(OrchestraTick, AClockThatGoesBackCountsNoTime) {
  orchestra_.AddDevice(bus_, kDrakmor3);
  Load({{{440, 0, 0, 60000}}});
  ASSERT_EQ(orchestra_.Play(), 0);
  TickAfter(0);
  TickAfter(100);
  // The clock steps back by 50 ms. The tick adds nothing, but it measures from the new reading
  // afterwards, so the next 20 ms count in full and give 0.12. Had it kept the old reading, the
  // clock would still be 30 ms behind it and the time would stay at 0.1.
  clock_.SetNs(clock_.NowNs() - 50'000'000);
  EXPECT_EQ(TickAfter(0), std::vector<std::string>{"34 e0 06 00 00 00 00 00"});
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.1);
  TickAfter(20);
  EXPECT_EQ(orchestra_.GetCurrentTime(), 0.12);
}

// --- The runner and the C exports ---

// Waits until the runner has completed two more passes: the second of them
// began after the call.
void WaitForTwoPasses() {
  const uint64_t seen = orc::testing::OrchestraPassCount();
  // One pass would not be enough: it may have been under way at the call and have read the clock
  // or the state before the caller's change.
  ASSERT_TRUE(PollUntil([&] { return orc::testing::OrchestraPassCount() >= seen + 2; }, kWaitMs));
}

// An orchestra made through the C exports, closed at the end of the case.
class OrchestraExports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(c_qorv_tarvane6_orchestra_Create(&id_), 0); }
  // The answer is not checked, as this also runs when Create failed in SetUp. id_ is then still 0,
  // which no orchestra has, since ids count from 1.
  void TearDown() override { c_qorv_tarvane6_orchestra_Close(id_); }

  void Load(const std::vector<uint8_t>& bytes) {
    const MusicFileOnDisk file(bytes);
    ASSERT_EQ(c_qorv_tarvane6_orchestra_LoadMusic(id_, file.Path().c_str()), 0);
  }
  double Time() const {
    // Starts at a value no play time has, so a failed call cannot pass for a real time. ASSERT is
    // not possible in a function that returns a value, hence EXPECT.
    double seconds = -1;
    EXPECT_EQ(c_qorv_tarvane6_orchestra_GetCurrentTime(id_, &seconds), 0);
    return seconds;
  }

  uint16_t id_ = 0;
};

TEST_F(OrchestraExports, TheRunnerSendsAToneFrameEveryPeriod) {
  const std::shared_ptr<LoopbackBus> wire = LoopbackTransport::Get().Bus("*");  // the default bus
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id_, "", kDrakmor3), 0);
  Load(MusicBytes({{{440, 0, 0, 600000}}}));
  wire->ClearSent();
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Play(id_), 0);
  ASSERT_TRUE(wire->WaitUntil([](const std::vector<SentFrame>& sent) { return Tones(sent).size() >= 12; }, kWaitMs));
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Pause(id_), 0);
  const std::vector<SentFrame> sent = wire->Sent();
  const SentFrame* previous = nullptr;
  for (const SentFrame& frame : sent) {
    if (frame.arbId != kToneId) continue;
    EXPECT_EQ(Hex(frame.data), "34 e0 06 00 00 00 00 00");
    // Each pass waits its period after the one before.
    if (previous != nullptr) {
      // Just a lower limit: a busy machine may delay a pass, and that must not fail the test.
      EXPECT_GE(frame.timeNs - previous->timeNs, 9'000'000);
    }
    previous = &frame;
  }
}

// The same on the test clock, installed before the orchestra is created.
class OrchestraOnTestClock : public OrchestraExports {
 protected:
  // A fixture is fully built before SetUp runs, so this clock is installed before the base class
  // creates the orchestra, and TearDown closes the orchestra before the clock goes.
  TestClock clock_;
};

TEST_F(OrchestraOnTestClock, PlaysTheOneNoteFileOnTheDefaultBus) {
  const std::shared_ptr<LoopbackBus> wire = LoopbackTransport::Get().Bus("*");
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id_, "", kDrakmor3), 0);
  // Same number and track as the device above but another model, so the expected frames still hold
  // one tone.
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDeviceWithTrack(id_, "", kQuellis3, 0), 0);
  Load(OneNote());
  wire->ClearSent();
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Play(id_), 0);
  // Builds a condition that holds once at least `count` tone frames were sent and the newest has
  // these bytes. Both values are copied into the inner lambda, which outlives this call.
  const auto tones = [](size_t count, const std::string& bytes) {
    return [count, bytes](const std::vector<SentFrame>& sent) {
      const std::vector<std::string> seen = Tones(sent);
      return seen.size() >= count && seen.back() == bytes;
    };
  };
  ASSERT_TRUE(wire->WaitUntil(tones(3, "34 e0 06 00 00 00 00 00"), kWaitMs));
  // Exactly 0 after several passes, because the test clock stands still until it is advanced.
  EXPECT_EQ(Time(), 0.0);
  clock_.AdvanceMs(1000);
  // A count of 1 is enough here: earlier sounding frames are still recorded, and the condition
  // looks at the newest frame.
  ASSERT_TRUE(wire->WaitUntil(tones(1, "34 00 00 00 00 00 00 00"), kWaitMs));
  EXPECT_EQ(Time(), 1.0);
  for (const std::string& tone : Tones(wire->Sent())) {
    EXPECT_TRUE(tone == "34 e0 06 00 00 00 00 00" || tone == "34 00 00 00 00 00 00 00") << tone;
  }
  wire->ClearSent();
  ASSERT_TRUE(wire->WaitUntil([](const std::vector<SentFrame>& sent) { return Tones(sent).size() >= 3; }, kWaitMs));
  for (const std::string& tone : Tones(wire->Sent())) EXPECT_EQ(tone, "34 00 00 00 00 00 00 00");
}

TEST_F(OrchestraOnTestClock, PlayTimeContinuesAfterAPauseAndStopGoesBackToZero) {
  const std::string bus = "orc-exports-time";
  const std::shared_ptr<LoopbackBus> wire = LoopbackTransport::Get().Bus(bus);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id_, bus.c_str(), kDrakmor3), 0);
  Load(MusicBytes({{{262, 0, 0, 500}, {294, 0, 600, 600000}}}));
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Play(id_), 0);
  // Lets a pass tick the playing orchestra before the clock moves, so there is a point to measure
  // the 700 ms from. The wait after the advance makes sure a pass has counted them before the time
  // is read.
  WaitForTwoPasses();
  clock_.AdvanceMs(700);
  WaitForTwoPasses();
  EXPECT_EQ(Time(), 0.7);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Pause(id_), 0);
  clock_.AdvanceMs(2000);
  // The runner has to tick the paused orchestra after the clock has moved, so that the two seconds
  // are passed over now and not counted by the first tick after Play.
  WaitForTwoPasses();
  int playing = -1;
  ASSERT_EQ(c_qorv_tarvane6_orchestra_IsPlaying(id_, &playing), 0);
  EXPECT_EQ(playing, 0);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Play(id_), 0);
  WaitForTwoPasses();
  // The tolerance is far below the two paused seconds: counting them would give about 2.7.
  EXPECT_NEAR(Time(), 0.7, 0.02);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_IsPlaying(id_, &playing), 0);
  EXPECT_EQ(playing, 1);

  ASSERT_EQ(c_qorv_tarvane6_orchestra_Stop(id_), 0);
  EXPECT_EQ(Time(), 0.0);
  // A pass that began before Stop may still be sending. Waiting before ClearSent keeps its frames
  // out, so the first frame recorded below belongs to the new start.
  WaitForTwoPasses();
  wire->ClearSent();
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Play(id_), 0);
  ASSERT_TRUE(wire->WaitUntil([](const std::vector<SentFrame>& sent) { return !Tones(sent).empty(); }, kWaitMs));
  EXPECT_EQ(Tones(wire->Sent()).front(), "34 18 04 00 00 00 00 00");  // the first note again
}

TEST_F(OrchestraExports, DevicesWithoutATrackFollowTheLastOne) {
  const std::string bus = "orc-exports-tracks";
  const std::shared_ptr<LoopbackBus> wire = LoopbackTransport::Get().Bus(bus);
  std::vector<TrackNotes> tracks;
  // Tracks play 100 to 110 Hz, one pitch each, so a frame shows which track a device follows.
  for (uint16_t track = 0; track < 11; ++track) tracks.push_back({{static_cast<uint16_t>(100 + track), 0, 0, 600000}});
  Load(MusicBytes(tracks));
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id_, bus.c_str(), kDrakmor(7)), 0);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_ClearDevices(id_), 0);  // back to track 0
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id_, bus.c_str(), kDrakmor(1)), 0);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id_, bus.c_str(), kDrakmor(2)), 0);
  // The track number is reduced to 16 bits: 65536 + 9 becomes 9, and the device added next without
  // a track gets 10.
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDeviceWithTrack(id_, bus.c_str(), kDrakmor(3), 65536 + 9), 0);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id_, bus.c_str(), kDrakmor(4)), 0);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Play(id_), 0);
  // Tracks 0, 1, 9 and 10.
  const std::vector<std::string> perTick = {"1c 90 01 42 19 30 b4 01", "44 b8 01 00 00 00 00 00"};
  ASSERT_TRUE(wire->WaitUntil([](const std::vector<SentFrame>& sent) { return Tones(sent).size() >= 4; }, kWaitMs));
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Pause(id_), 0);
  // Pause can fall between the two frames of a pass. Waiting lets that pass finish, so the
  // recorded frames come in whole pairs.
  WaitForTwoPasses();
  const std::vector<std::string> seen = Tones(wire->Sent());
  ASSERT_EQ(seen.size() % 2, 0u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], perTick[i % 2]) << i;
}

TEST_F(OrchestraExports, UnknownIdsAndNullPointers) {
  uint16_t closed = 0;
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Create(&closed), 0);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Close(closed), 0);
  const MusicFileOnDisk file(OneNote());
  const char* path = file.Path().c_str();
  // A closed id, 0, which comes before the first id, and 0xFFFF, one past the last id that can be
  // handed out. The braces widen `closed` to int so the list has one element type.
  for (const int id : {int{closed}, 0, 0xFFFF}) {
    // The -5 values show below that a refused call leaves its output alone.
    double seconds = -5;
    int playing = -5;
    EXPECT_EQ(c_qorv_tarvane6_orchestra_Close(id), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id, "", kDrakmor3), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_AddDeviceWithTrack(id, "", kDrakmor3, 1), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_ClearDevices(id), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_LoadMusic(id, path), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_Play(id), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_Pause(id), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_Stop(id), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_GetCurrentTime(id, &seconds), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_IsPlaying(id, &playing), StatusCode::InvalidOrchestraAction);
    EXPECT_EQ(seconds, -5);
    EXPECT_EQ(playing, -5);
  }

  // Null pointers, checked before the id: nothing changes.
  for (const int id : {int{id_}, int{closed}}) {
    EXPECT_EQ(c_qorv_tarvane6_orchestra_AddDevice(id, nullptr, kDrakmor3), StatusCode::InvalidParamValue);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_AddDeviceWithTrack(id, nullptr, kDrakmor3, 0), StatusCode::InvalidParamValue);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_LoadMusic(id, nullptr), StatusCode::InvalidParamValue);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_GetCurrentTime(id, nullptr), StatusCode::InvalidParamValue);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_IsPlaying(id, nullptr), StatusCode::InvalidParamValue);
  }
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Create(nullptr), StatusCode::InvalidParamValue);
  uint16_t next = 0;
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Create(&next), 0);
  EXPECT_EQ(next, closed + 1);  // the refused creation used no id
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Close(next), 0);
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Play(id_), StatusCode::InvalidOrchestraAction);  // still no music
}

TEST_F(OrchestraExports, ACallKeepsItsInstanceWhileAnotherThreadClosesIt) {
  // One thread creates and closes orchestras while another works on whatever
  // ids come up; ASan watches the instances.
  const MusicFileOnDisk file(OneNote());
  const std::string path = file.Path();
  std::atomic<int> latest{0};
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread worker([&] {
    // Answers are ignored on purpose: the id may be 0 at first, or be closed between or during any
    // of these calls, and both outcomes are valid.
    for (; !done.load(); rounds.fetch_add(1)) {
      const int id = latest.load();
      c_qorv_tarvane6_orchestra_AddDevice(id, "orc-race", kDrakmor3);
      c_qorv_tarvane6_orchestra_LoadMusic(id, path.c_str());
      c_qorv_tarvane6_orchestra_Play(id);
      double seconds = 0;
      c_qorv_tarvane6_orchestra_GetCurrentTime(id, &seconds);
    }
  });
  // Until the worker has gone round often enough, bounded by the id range.
  for (int i = 0; i < 20000 && rounds.load() < 2000; ++i) {
    uint16_t id = 0;
    const int created = c_qorv_tarvane6_orchestra_Create(&id);
    // EXPECT and break instead of ASSERT: returning from the test with the worker still joinable
    // would end the process.
    EXPECT_EQ(created, 0);
    if (created != 0) break;
    // The id is published just before the close, so the close can fall into the worker's calls on
    // the same orchestra.
    latest.store(id);
    EXPECT_EQ(c_qorv_tarvane6_orchestra_Close(id), 0);
  }
  // Must come before join, since the worker loops until it sees the flag.
  done.store(true);
  worker.join();
  EXPECT_GT(rounds.load(), 0);
}

// Ids as a fresh process hands them out.
TEST(OrchestraIds, CountFromOneAndRunOutAfter65534) {
  // Ids are counted for the whole process, so earlier tests would shift them and using them all up
  // would starve later ones. The DISABLED_ prefix keeps the real test out of normal runs.
  const auto child = RunTestInChild("OrchestraIds.DISABLED_InAFreshProcess");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  // GoogleTest also exits with 0 when a filter matches no test, so the output must say that one
  // test passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(OrchestraIds, DISABLED_InAFreshProcess) {
  uint16_t first = 0, second = 0, third = 0;
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Create(&first), 0);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Create(&second), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  int playing = -1;
  // Only the low 16 bits of the id count: 65537 is 65536 + 1. That also makes the Close(65537)
  // below close orchestra 1.
  EXPECT_EQ(c_qorv_tarvane6_orchestra_IsPlaying(65537, &playing), 0);  // orchestra 1
  EXPECT_EQ(playing, 0);
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Play(65537), StatusCode::InvalidOrchestraAction);  // no music yet
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Close(65537), 0);
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Close(1), StatusCode::InvalidOrchestraAction);
  EXPECT_EQ(c_qorv_tarvane6_orchestra_IsPlaying(1, &playing), StatusCode::InvalidOrchestraAction);
  ASSERT_EQ(c_qorv_tarvane6_orchestra_Create(&third), 0);
  EXPECT_EQ(third, 3);  // closed ids are not reused

  uint16_t id = 0;
  // Ids 1 to 3 are used, so 65531 rounds hand out 4 to 65534. Each orchestra is closed at once,
  // which shows that the ids run out and not the number of open orchestras.
  for (int created = 3; created < 65534; ++created) {
    ASSERT_EQ(c_qorv_tarvane6_orchestra_Create(&id), 0);
    ASSERT_EQ(c_qorv_tarvane6_orchestra_Close(id), 0);
  }
  EXPECT_EQ(id, 65534);
  uint16_t refused = 777;
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Create(&refused), StatusCode::InvalidOrchestraAction);
  // Asked twice, because the counter must not wrap round to a used id after the first refusal. The
  // 777 stays, as a refused creation writes no id.
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Create(&refused), StatusCode::InvalidOrchestraAction);
  EXPECT_EQ(refused, 777);
  // The two orchestras left open can still be found by id after the ids have run out.
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Close(second), 0);
  EXPECT_EQ(c_qorv_tarvane6_orchestra_Close(third), 0);
}

}  // namespace
