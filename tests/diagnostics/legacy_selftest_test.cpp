// The self-test frame capture, the legacy status-frame tables and the legacy
// report driver, on the loopback buses: frames are injected at the wire and
// reach the capture through its stream session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"
#include "diagnostics/selftest/legacy_frame_tables.hpp"
#include "diagnostics/selftest/legacy_power_texts.hpp"
#include "diagnostics/selftest/legacy_selftest.hpp"
#include "diagnostics/selftest/selftest_capture.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using namespace qorv::tarvane::diagnostics;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::MakeFrame;
using qorv::tarvane::testing::PollUntil;
using Record = QorvDeviceInterface::DeviceRecord;
using Bytes = std::vector<uint8_t>;

constexpr char kBus[] = "can0";
// Upper limit for a wait on the bus, one minute. It is generous so that a slow machine does not
// fail a test.
constexpr int kLongMs = 60000;

// The advice that closes the failure section. It is compared letter for letter, so a change of
// wording in the report has to be made here too.
const char kAdvice[] =
    "Make sure device is powered and STATUS LED is not red(blink 1Hz).\n"
    "If STATUS LED is red(blink 1Hz) then CAN is not functioning.\n"
    "Common causes...\n"
    "-Termination Resistor is not enabled in Galdor or Galdor is not at the end of the chain.\n"
    "-CANH(yellow) or CANL(green) is disconnected.\n"
    "-Device has no firmware.  If STATUS LED is blinking green/orange, it needs to be field-upgraded.\n";

// The parameter is a reference to the array, so sizeof gives 64 and not the size of a pointer. At
// most 63 characters are copied and the rest stays zero, which keeps the field terminated for
// longer texts too.
void SetText(char (&field)[64], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// The record carries firmware 1.40, which lies above the scale changes at 1.25, 1.31 and 1.39.
// Expected texts built directly by the tests have to pass the same 1 and 40, unless a test
// overwrites the version.
std::unique_ptr<Record> MakeRecord(uint8_t deviceType, uint32_t idWord, const std::string& model,
                                   const std::string& name = "X") {
  auto record = std::make_unique<Record>();
  record->deviceType = deviceType;
  record->firmwareMajor = 1;
  record->firmwareMinor = 40;
  record->descriptor.deviceArbId = idWord;
  SetText(record->descriptor.model, model);
  SetText(record->descriptor.name, name);
  SetText(record->descriptor.busName, kBus);
  return record;
}

// The handle the bus hands out next: the handles of one bus count up by one.
uint32_t NextHandle() {
  // Each call uses up one handle itself. If this call is given handle 7 it returns 8, and the next
  // call returns 9 when no other session was opened in between; one session opened between the two
  // calls would make it 10.
  uint32_t handle = 0;
  int32_t status = 0;
  can::CANComm_OpenStreamSession(&handle, 0, 0, 1, &status, kBus, false);
  can::CANComm_CloseStreamSession(handle, kBus, false);
  return handle + 1;
}

// "Build:" and the compiler's date and time: "Mmm dd yyyy hh:mm:ss", the day
// with a leading blank below 10.
bool IsBuildLine(const std::string& line) {
  // The pattern letters stand for classes: A an upper-case letter, a a lower-case one, d a digit,
  // 9 a digit or a blank. Other characters must match as they are. The pattern has 20 characters,
  // so with "Build:" the line must be exactly 26 long.
  const std::string form = "Aaa 9d dddd dd:dd:dd";
  if (line.size() != 6 + form.size() || line.compare(0, 6, "Build:") != 0) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = line[6 + i];
    const char f = form[i];
    const bool ok = f == 'A'   ? (c >= 'A' && c <= 'Z')
                    : f == 'a' ? (c >= 'a' && c <= 'z')
                    : f == 'd' ? (c >= '0' && c <= '9')
                    : f == '9' ? (c == ' ' || (c >= '0' && c <= '9'))
                               : c == f;
    if (!ok) return false;
  }
  return true;
}

class LegacySelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoopbackTransport::Get().Reset();
    wire_ = LoopbackTransport::Get().Bus(kBus);
  }
  // The capture is one shared instance, so a session left open would carry over into the next
  // test. Stopping is harmless when the test has already stopped it.
  void TearDown() override { capture_.Stop(); }

  // Injects the frames and returns once the bus has offered every one of them
  // to its sessions (a session of its own, open before, has seen them all).
  void Deliver(const std::vector<can::canframe_t>& frames) {
    // Mask 0 lets every identifier through, and the probe must be open before the injection or it
    // would miss the frames it counts. Its depth of 1024 leaves room for more frames than the 64
    // of the capture's session, so a test can overflow that one while the probe still counts them
    // all.
    can::StreamSessionGuard probe(0, 0, 1024, kBus, false);
    wire_->Inject(frames.data(), frames.size());
    size_t seen = 0;
    can::canframe_t buffer[64];
    // A read returns at most 64 frames, so the counts are added up: 65 frames need at least two
    // reads. A failed ASSERT leaves only Deliver, and the calling test goes on.
    ASSERT_TRUE(PollUntil([&] {
      seen += static_cast<size_t>(probe.Read(buffer, 64));
      return seen >= frames.size();
    }, kLongMs));
  }
  void Deliver(uint32_t id, const Bytes& data) { Deliver({MakeFrame(id, data, 1, 1)}); }

  // Empties the ring and returns the identifiers from oldest to newest. The identifier is copied
  // before PopFront, because Front points at the entry that is about to be released.
  std::vector<uint32_t> DrainIds() {
    std::vector<uint32_t> ids;
    while (capture_.Count() > 0) {
      ids.push_back(capture_.Front()->arbId);
      capture_.PopFront();
    }
    return ids;
  }

  SelfTestCapture& capture_ = SelfTestCapture::Instance();
  std::shared_ptr<LoopbackBus> wire_;
};

// ---- The capture ----------------------------------------------------------------

TEST_F(LegacySelfTest, FullRingDropsTheNewestAndKeepsTheArrivalOrderAcrossTheWrap) {
  // The low 6 bits of an identifier are the device number, here 5, and the filter of mode 4
  // ignores bits 6 to 15. Shifting k by 6 therefore gives 64 different identifiers that all pass.
  capture_.Start(kBus, 4, 5);  // every id of the device type and manufacturer bits
  std::vector<can::canframe_t> frames;
  for (uint32_t k = 0; k < 64; ++k) frames.push_back(MakeFrame(0x02040005 | (k << 6), {uint8_t(k)}, 1, 1));
  Deliver(frames);
  capture_.Poll();
  EXPECT_EQ(capture_.Count(), 64);
  // A ring that is exactly full is not yet a loss: the drop flag must stay clear until the 65th
  // frame arrives.
  EXPECT_EQ(capture_.Flags(), 0u);

  Deliver(0x0204A005, {0xEE});  // the 65th: dropped
  capture_.Poll();
  EXPECT_EQ(capture_.Count(), 64);
  EXPECT_EQ(capture_.Flags(), SelfTestCapture::kFrameDropped);

  // Releasing the oldest entry makes room for one more. The order expected below is then k = 1 to
  // 63 followed by 0x0204B005, and the dropped 0x0204A005 must not appear.
  capture_.PopFront();
  Deliver(0x0204B005, {0xAB});  // taken again, written at index 0 after the wrap
  capture_.Poll();
  ASSERT_EQ(capture_.Count(), 64);
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k < 64; ++k) expected.push_back(0x02040005 | (k << 6));
  expected.push_back(0x0204B005);
  EXPECT_EQ(DrainIds(), expected);
  // Emptying the ring does not clear the flag. It tells that this capture lost a frame at some
  // point, and the next Start resets it.
  EXPECT_EQ(capture_.Flags(), SelfTestCapture::kFrameDropped);
}

TEST_F(LegacySelfTest, ShortFrameKeepsItsLengthAndEightDataBytes) {
  capture_.Start(kBus, 4, 5);
  Deliver(0x02041445, {1, 2, 3});
  capture_.Poll();
  ASSERT_EQ(capture_.Count(), 1);
  // The reference points at the captured entry itself, so it is used up before the capture is
  // polled or popped again.
  const CapturedFrame& entry = *capture_.Front();
  EXPECT_EQ(entry.length, 3);
  // The 8 bytes of the data area are taken as the bus delivered them.
  EXPECT_EQ(Bytes(entry.data, entry.data + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(sizeof entry.data, 8u);
  EXPECT_EQ(entry.arbId, 0x02041445u);
  EXPECT_EQ(entry.entryFlags & 1, 1);
}

TEST_F(LegacySelfTest, OverflowedSessionSetsTheReadFlagForTheRestOfTheCapture) {
  // Here the loss happens in the session's queue and not in the ring, so the flags must hold
  // kReadFailed alone, without kFrameDropped. With k = 64 the identifier is 0x02041005, which
  // still passes the filter of mode 4.
  capture_.Start(kBus, 4, 5);
  std::vector<can::canframe_t> frames;
  for (uint32_t k = 0; k < 65; ++k) frames.push_back(MakeFrame(0x02040005 | (k << 6), {}, 1, 1));
  Deliver(frames);  // one more than the session's depth of 64
  capture_.Poll();
  EXPECT_EQ(capture_.SessionStatus(), StatusCode::CanOverflowed);
  EXPECT_EQ(capture_.Flags(), SelfTestCapture::kReadFailed);
  // A read that reports the overflow still delivers the 64 frames that were queued.
  EXPECT_EQ(capture_.Count(), 64);
  DrainIds();
  Deliver(0x02040005, {});
  capture_.Poll();
  // SessionStatus describes the latest read and returns to 0, while the flag keeps the earlier
  // failure. A reader who checks only the status after the last poll would miss the lost frame.
  EXPECT_EQ(capture_.SessionStatus(), 0);
  EXPECT_EQ(capture_.Count(), 1);
  EXPECT_EQ(capture_.Flags(), SelfTestCapture::kReadFailed);
}

TEST_F(LegacySelfTest, StopClosesTheSessionOnceAndStartBeginsEmpty) {
  capture_.Stop();  // nothing open: nothing happens
  EXPECT_FALSE(capture_.IsOpen());
  capture_.Start(kBus, 4, 5);
  EXPECT_TRUE(capture_.IsOpen());
  Deliver(0x0204A005, {});
  capture_.Poll();
  capture_.Stop();
  capture_.Stop();
  EXPECT_FALSE(capture_.IsOpen());
  capture_.Poll();  // no session: the read fails
  EXPECT_EQ(capture_.Flags(), SelfTestCapture::kReadFailed);

  // Start has to clear what the failed poll left behind: the frames, the flags and the poll count.
  // The frame polled before the Stop must not show up in the new capture.
  capture_.Start(kBus, 4, 5);
  EXPECT_EQ(capture_.Count(), 0);
  EXPECT_EQ(capture_.Flags(), 0u);
  EXPECT_EQ(capture_.PollCount(), 0u);
}

TEST_F(LegacySelfTest, ModeWithoutFilterOpensNoSessionAndEveryPollFails) {
  // Mode 11 has no filter, so Start leaves the capture without a session. A poll then behaves as
  // it does after Stop: it sets the read flag and adds no frame.
  capture_.Start(kBus, 11, 5);
  EXPECT_FALSE(capture_.IsOpen());
  capture_.Poll();
  EXPECT_EQ(capture_.Flags(), SelfTestCapture::kReadFailed);
  EXPECT_EQ(capture_.Count(), 0);
}

// ---- Filters --------------------------------------------------------------------

TEST(LegacySelfTestFilters, EveryModeHasItsIdentifierAndMaskWithTheDeviceNumber) {
  struct Case {
    uint8_t mode;
    int32_t number;
    uint32_t id;
    uint32_t mask;
  };
  // The number is cut to its low 6 bits, so 70 (0x46) becomes 6 in the identifier of mode 9. The
  // masks differ in the bits they leave open between the number and the upper half: mode 3 leaves
  // bits 6 and 7, mode 2 bits 6 to 11, modes 5, 6, 9 and 10 bits 6 to 13, and modes 4 and 8 bits 6
  // to 15.
  const Case cases[] = {
      {2, 1, 0x08041001, 0x1FFFF03F},  {3, 5, 0x09041405, 0x1FFFFF3F},  {4, 7, 0x02040007, 0x1FFF003F},
      {5, 0, 0x15040000, 0x1FFFC03F},  {6, 63, 0x0204003F, 0x1FFFC03F}, {7, 2, 0x03041002, 0x1FFFF03F},
      {8, 3, 0x01040003, 0x1FFF003F},  {9, 70, 0x05040006, 0x1FFFC03F}, {10, 4, 0x16040004, 0x1FFFC03F},
  };
  for (const Case& c : cases) {
    const auto filter = SelfTestCapture::FilterOf(c.mode, c.number);
    // The assertion has to come before the filter is read, since reading an empty optional is
    // undefined.
    ASSERT_TRUE(filter.has_value()) << int(c.mode);
    EXPECT_EQ(filter->id, c.id) << int(c.mode);
    EXPECT_EQ(filter->mask, c.mask) << int(c.mode);
  }
  for (uint8_t mode : {0, 1, 11, 255}) EXPECT_FALSE(SelfTestCapture::FilterOf(mode, 1).has_value());
}

TEST_F(LegacySelfTest, SessionPassesOnlyTheModesIdsOfTheDeviceNumber) {
  capture_.Start(kBus, 3, 5);
  // The first frame ends in 0x46, which is device number 6, and the second differs in bit 8, which
  // the mask of mode 3 compares. The other two differ from 0x09041405 only in the open bits 6 and
  // 7, so they pass and keep their order.
  Deliver({MakeFrame(0x09041446, {}, 1, 1), MakeFrame(0x09041505, {}, 1, 1), MakeFrame(0x09041445, {}, 1, 1),
           MakeFrame(0x090414C5, {}, 1, 1)});
  capture_.Poll();
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x09041445, 0x090414C5}));
}

// ---- Report framing -------------------------------------------------------------

TEST_F(LegacySelfTest, TypeWithoutReportOpensNoSessionAndNamesTheStatus) {
  const auto record = MakeRecord(4, 0x04040003, "Thing");
  const uint32_t handle = NextHandle();
  // The text starts out filled to show that the report replaces it instead of appending to it.
  std::string text = "old";
  EXPECT_EQ(SelfTestText::BuildLegacySelfTest(record->descriptor, *record, &text), StatusCode::FeatureNotSupported);
  EXPECT_EQ(NextHandle(), handle + 1);  // the report opened no session in between
  // The build time cannot be known beforehand, so the tail is cut from the text itself and put
  // back into the expected value. Its form is then checked on its own below.
  const std::string build = text.substr(text.find("Build:"));
  EXPECT_EQ(text, "This device is on a non-Nexivo CAN Bus\n\nX : Error Code : FeatureNotSupported\n\n" + build);
  EXPECT_TRUE(IsBuildLine(build.substr(0, build.find('\n')))) << build;
  EXPECT_EQ(build.substr(build.find('\n')), "\nPress \"Refresh\" to close.\n");

  // A bus that an adapter serves names the adapter and the bus.
  wire_->SetAdapterName("Nexivo 7");
  EXPECT_EQ(SelfTestText::BuildLegacySelfTest(record->descriptor, *record, &text), StatusCode::FeatureNotSupported);
  EXPECT_EQ(text.substr(0, text.find('\n')), "This device is connected to Nexivo \"Nexivo 7\" (can0)");
}

// ---- Capture and slots ----------------------------------------------------------

TEST_F(LegacySelfTest, SnapshotKindWithoutFramesPollsTenTimesAndBuildsWithNullEntries) {
  // With no frame on the wire the required positions stay empty, so the capture uses up its ten
  // polls. The positions then appear as null pointers in the snapshot, which is how a builder
  // tells a missing frame from one full of zeros.
  capture_.Start(kBus, 9, 3);
  LegacyFrameSlots slots(kEncorixFrames, 0x05040003, false);
  CaptureDeviceFrames(capture_, slots, 3);
  EXPECT_EQ(capture_.PollCount(), 10u);
  for (const uint8_t* entry : slots.Snapshot()) EXPECT_EQ(entry, nullptr);
  capture_.Stop();

  // The whole report: the builder succeeds, the closing hint follows.
  const auto record = MakeRecord(5, 0x05040003, "Encorix vers. H");
  // The report opens and closes its own capture. The poll count can still be read after that, and
  // it is 10 and not 20 because starting the capture sets it back to 0.
  std::string text;
  EXPECT_EQ(SelfTestText::BuildLegacySelfTest(record->descriptor, *record, &text), StatusCode::OK);
  EXPECT_EQ(capture_.PollCount(), 10u);
  EXPECT_FALSE(capture_.IsOpen());
  EXPECT_EQ(text.substr(0, text.find("Build:")),
            "This device is on a non-Nexivo CAN Bus\n"
            "FIRMWARE MUST BE UPDATED!\n"
            "Snapshot missing some frames from Encorix\n"
            "Defaulting to units of Degrees and Velocity Scalar of Seconds\n"
            "\n\"Blink / Clear Faults\" to clear sticky faults.\n\n");
}

TEST_F(LegacySelfTest, SorrelAndGaldorWithoutFramesReportMissingFrames) {
  // Unlike the Encorix, whose builder copes with missing frames and returns OK, these two kinds
  // fail when nothing was received. The failure section then takes the place of the closing hint.
  for (const auto& [type, id] : {std::pair<uint8_t, uint32_t>{9, 0x09040002}, {8, 0x08040002}}) {
    const auto record = MakeRecord(type, id, "Old thing");
    std::string text;
    EXPECT_EQ(SelfTestText::BuildLegacySelfTest(record->descriptor, *record, &text),
              StatusCode::NormalModeMsgNotPresent);
    EXPECT_EQ(capture_.PollCount(), 10u) << int(type);
    EXPECT_EQ(text.substr(0, text.find("\nBuild:")),
              std::string("This device is on a non-Nexivo CAN Bus\n\nX : Didn't receive any status frames.\n") + kAdvice)
        << int(type);
  }
}

TEST_F(LegacySelfTest, FrameReceivedSeveralTimesLeavesItsLastPayload) {
  capture_.Start(kBus, 4, 9);
  // Three of the frames belong to position 0 of device 9. 0x020401C8 carries number 8 and is
  // stopped by the filter; 0x02047FC9 passes the filter but fits no row of the table, so it must
  // not be counted in a slot.
  Deliver({MakeFrame(0x020401C9, {1}, 1, 1), MakeFrame(0x020401C9, {2}, 1, 1), MakeFrame(0x020401C8, {7}, 1, 1),
           MakeFrame(0x020401C9, {3, 4}, 1, 1), MakeFrame(0x02047FC9, {9}, 1, 1)});
  LegacyFrameSlots slots(kMotorControllerFrames, 0x02040009, false);
  CaptureDeviceFrames(capture_, slots, 9);
  EXPECT_EQ(slots[0].receiveCount, 3);
  // The last payload is shorter than 8 bytes and the rest must read as zero. The slot would
  // otherwise show a mixture of the last frame and older data.
  EXPECT_EQ(Bytes(slots[0].data, slots[0].data + 8), (Bytes{3, 4, 0, 0, 0, 0, 0, 0}));
  for (size_t i = 1; i < slots.Size(); ++i) EXPECT_EQ(slots[i].receiveCount, 0) << i;
}

class LegacyGaldor : public LegacySelfTest {
 protected:
  static constexpr int kNumber = 6;
  std::unique_ptr<Record> record_ = MakeRecord(8, 0x08040000 | kNumber, "Galdor");
  // One payload per row of the Galdor table, in table order. Frame puts them on the wire, and
  // Texts passes the same bytes straight to the writers, so the two sides can be compared.
  const Bytes payloads_[4] = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 8, 7, 6, 5, 4, 3, 2}, {0x40, 0, 0x11, 0, 0, 0, 0x80, 0x22},
                              {0x0F, 0xF0, 0x01, 0x10, 0, 0, 0, 0}};

  can::canframe_t Frame(size_t position) const {
    return MakeFrame(kGaldorFrames.rows[position].id | kNumber, payloads_[position], 1, 1);
  }
  // The text of the first upTo frames, written in table order with the record's firmware 1.40.
  // Texts(2) holds channels 0 to 11, and Texts(0) is empty.
  std::string Texts(size_t upTo) const {
    std::ostringstream text;
    if (upTo > 0) WriteGaldorChannels0To5(text, payloads_[0].data(), 1, 40);
    if (upTo > 1) WriteGaldorChannels6To11(text, payloads_[1].data(), 1, 40);
    if (upTo > 2) WriteGaldorChannels12To15(text, payloads_[2].data(), 1, 40);
    if (upTo > 3) WriteGaldorFaults(text, payloads_[3].data());
    return text.str();
  }
  // Runs the section on what the capture already has coming, so the test must start the capture
  // and deliver its frames first. On failure the blank line and the failure section are appended
  // here, because the device section returns only its status for that. The capture is stopped in
  // both cases.
  StatusCode Run(std::string& text) {
    std::ostringstream report;
    const StatusCode status = RunLegacyDeviceSection(LegacyDeviceKind::Galdor, *record_, report);
    if (status != StatusCode::OK) WriteLegacyFailureSection(report << '\n', *record_, status);
    text = report.str();
    capture_.Stop();
    return status;
  }
};

TEST_F(LegacyGaldor, ThirdFrameMissingKeepsTheChannelsBeforeIt) {
  capture_.Start(kBus, 2, kNumber);
  // The fourth frame is on the wire, yet its fault text is not expected: the section ends at the
  // first missing frame and keeps what it wrote before.
  Deliver({Frame(0), Frame(1), Frame(3)});
  std::string text;
  EXPECT_EQ(Run(text), StatusCode::NormalModeMsgNotPresent);
  EXPECT_EQ(text, Texts(2) + "\nX : Didn't receive any status frames.\n" + kAdvice);
}

TEST_F(LegacyGaldor, AllFourFramesGiveTheTextsAndTheClosingHint) {
  capture_.Start(kBus, 2, kNumber);
  // The frames arrive in reverse, and the texts must still come out in table order.
  Deliver({Frame(3), Frame(2), Frame(1), Frame(0)});
  std::string text;
  EXPECT_EQ(Run(text), StatusCode::OK);
  EXPECT_EQ(text, Texts(4) + "\n\"Blink / Clear Faults\" to clear sticky faults.\n");
}

TEST_F(LegacyGaldor, OtherFramesOfTheDeviceSpendTheBudgetOfTwenty) {
  // The budget of 20 lets 21 entries be examined in all: after 20 other
  // frames the first of the four is still taken, after 25 none of them is.
  struct Case {
    int others;
    size_t textsTaken;
  };
  // With 20 other frames the first Galdor frame is the 21st entry and is still examined, while the
  // second would be the 22nd. With 25 the examining ends before the first of the four. Both
  // totals, 29 and 24 frames, fit in the 64 entries of the session, so an overflow plays no part.
  for (const Case c : {Case{25, 0}, Case{20, 1}}) {
    capture_.Start(kBus, 2, kNumber);
    std::vector<can::canframe_t> frames;
    // This identifier passes the filter of mode 2 for device 6 but is none of the four rows, so it
    // costs budget without filling a slot.
    for (int k = 0; k < c.others; ++k) frames.push_back(MakeFrame(0x08041000 | kNumber, {}, 1, 1));
    for (size_t position = 0; position < 4; ++position) frames.push_back(Frame(position));
    Deliver(frames);
    std::string text;
    EXPECT_EQ(Run(text), StatusCode::NormalModeMsgNotPresent) << c.others;
    EXPECT_EQ(capture_.PollCount(), 1u) << c.others;  // the budget, not the cycles, ended it
    EXPECT_EQ(text, Texts(c.textsTaken) + "\nX : Didn't receive any status frames.\n" + kAdvice) << c.others;
  }
}

// The encoder, LED controller and I/O board sections from frames at the wire:
// each position's payload reaches the builder at its position, and the
// section ends with the closing hint, or with the failure section when the
// builder's result is not 0.
TEST_F(LegacySelfTest, EncoderLedControllerAndIoBoardSectionsFromTheWire) {
  using Builder = StatusCode (*)(std::ostream&, FrameSnapshot, const Record&);
  struct Case {
    const char* name;
    LegacyDeviceKind kind;
    uint8_t type;
    uint8_t mode;
    Builder build;
    // Payloads by table position. A position left out is a missing frame and gets a null entry,
    // while one with an empty payload, like Lanterix position 1, did arrive and reads as eight
    // zero bytes.
    std::map<size_t, Bytes> payloads;
    StatusCode status;
  };
  const Case cases[] = {
      {"Encorix", LegacyDeviceKind::Encorix, 5, 9, BuildEncorixSelfTest,
       {{0, {0x00, 0x02, 0x00, 0x00, 0x00, 0x28, 0x40, 0x00}},
        {1, {160, 0xD0, 0x20, 0, 0, 0, 0x80, 0}},
        {2, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {3, {'_', '_', '_', '_', '_', '_', '0', '3'}},
        {4, {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}}},
       StatusCode::OK},
      {"Lanterix", LegacyDeviceKind::Lanterix, 22, 10, BuildLanterixSelfTest,
       {{0, {0xE0, 0x2E, 50, 0xFB, 156, 1, 0, 0}}, {1, {}}, {2, {0, 0, 0, 128, 0, 0, 0x90, 0x65}},
        {3, {0, 0, 0, 0, 0, 3, 0, 0}}, {4, {0xFF, 0xFF, 0x01, 0x00, 0xE0, 0x07, 0x00, 0xF8}},
        {5, {0x00, 0x00, 0x42, 0x08, 0x34, 0x12, 0xFF, 0xFF}}, {6, {96, 16, 33, 0}}, {7, {97, 1, 0, 0}},
        {8, {98, 2, 0, 0}}, {9, {99, 3, 0, 0}}, {10, {100, 4, 0, 0}}, {11, {101, 5, 0, 0}}, {12, {102, 6, 0, 0}},
        {13, {103, 7, 0, 0}}, {14, {104, 8, 0, 0}}, {15, {80, 9, 0, 0}}},
       StatusCode::OK},
      {"Quillet, all frames", LegacyDeviceKind::Quillet, 3, 7, BuildQuilletSelfTest,
       {{0, {0xFF, 0xE0, 0x00, 0x01, 0, 80, 0, 0}}, {1, {0xFF, 0xFF, 0xFE, 0x01, 0x2C, 0x85, 0x49, 0x08}},
        {2, {0, 0, 1, 0, 0, 0, 0, 0}}, {3, {0, 0, 2, 0, 0, 0, 0, 0}}, {4, {0, 0, 3, 0, 0, 0, 0, 0}},
        {5, {0, 0, 4, 0, 0, 0, 0, 0}}},
       StatusCode::OK},
      {"Quillet, frame 0 only", LegacyDeviceKind::Quillet, 3, 7, BuildQuilletSelfTest,
       {{0, {0xFF, 0xE0, 0x00, 0x01, 0, 80, 0, 0}}}, StatusCode::NormalModeMsgNotPresent},
  };
  constexpr int kNumber = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LegacyFrameTable& table = FrameTableOf(c.kind);
    // Takes the upper half of the identifier from the table's first row and adds the device
    // number. For number 12 and an Encorix this gives 0x0504000C.
    const uint32_t idWord = (table.rows[0].id & 0xFFFF0000u) | kNumber;
    const auto record = MakeRecord(c.type, idWord, c.name);
    capture_.Start(kBus, c.mode, kNumber);
    std::vector<can::canframe_t> frames;
    // The builder's own snapshot of the same payloads, zero-filled to 8 bytes
    // as they arrive.
    std::vector<Bytes> padded(table.rows.size());
    // Starts out with null for each position, so the positions that the case does not list count
    // as missing for the builder.
    std::vector<const uint8_t*> snapshot(table.rows.size(), nullptr);
    for (const auto& [position, payload] : c.payloads) {
      frames.push_back(MakeFrame(table.rows[position].id | kNumber, payload, 1, 1));
      padded[position] = payload;
      // The payload is brought to 8 bytes before its address is taken, since resizing can move the
      // buffer and would leave the snapshot pointing at released memory.
      padded[position].resize(8, 0);
      snapshot[position] = padded[position].data();
    }
    Deliver(frames);
    std::ostringstream report;
    const StatusCode status = RunLegacyDeviceSection(c.kind, *record, report);
    capture_.Stop();
    EXPECT_EQ(status, c.status);

    std::ostringstream expected;
    // The builder is called directly on the prepared snapshot and must give the same status as the
    // whole path through the wire. Its text is the first part of the expected report.
    EXPECT_EQ(c.build(expected, FrameSnapshot(snapshot.data(), snapshot.size()), *record), c.status);
    if (c.status == StatusCode::OK) {
      expected << "\n\"Blink / Clear Faults\" to clear sticky faults.\n";
    } else {
      // For a failing builder both sides get the failure section: the expected side as literal
      // text, the report through WriteLegacyFailureSection. Text that the builder wrote before
      // failing stays in front of it.
      expected << "\nX : Didn't receive any status frames.\n" << kAdvice;
      WriteLegacyFailureSection(report << '\n', *record, status);
    }
    EXPECT_EQ(report.str(), expected.str());
  }
}

// The unit bytes are the device's own: invalid UTF-8 reaches the report as it
// came, and the reply, serialised as the server writes its replies, is valid
// JSON with U+FFFD in its place.
TEST_F(LegacySelfTest, EncorixUnitBytesReachTheReportUnchangedAndReplyAsReplacement) {
  constexpr int kNumber = 2;
  const auto record = MakeRecord(5, 0x05040000 | kNumber, "Encorix vers. H");
  capture_.Start(kBus, 9, kNumber);
  // The fourth frame holds the unit. 0xC3 opens a two-byte UTF-8 character, but 0x28 is no
  // continuation byte, so the sequence is invalid. The zero at byte 4 ends the unit, which is why
  // "AB" is expected and the "CDE" behind it is not.
  Deliver({MakeFrame(0x05041400 | kNumber, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, 1),
           MakeFrame(0x05041440 | kNumber, {}, 1, 1), MakeFrame(0x05041480 | kNumber, {}, 1, 1),
           MakeFrame(0x05042480 | kNumber, {0xC3, 0x28, 0x41, 0x42, 0x00, 0x43, 0x44, 0x45}, 1, 1),
           MakeFrame(0x050424C0 | kNumber, {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, 1, 1)});
  std::ostringstream report;
  EXPECT_EQ(RunLegacyDeviceSection(LegacyDeviceKind::Encorix, *record, report), StatusCode::OK);
  capture_.Stop();
  const std::string text = report.str();
  EXPECT_NE(text.find("\nIntegrated Sensor:1.000 \xC3(AB\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Velocity:0.000 \xC3(AB per sec\n"), std::string::npos) << text;

  using nlohmann::json;
  json reply = json::object();
  reply["SelfTest"] = text;
  std::string body;
  // The library's default handler throws on invalid UTF-8, so the replacing one has to be named.
  // The third argument leaves non-ASCII characters unescaped, and U+FFFD appears in the body as
  // the bytes EF BF BD.
  ASSERT_NO_THROW(body = reply.dump(-1, ' ', false, json::error_handler_t::replace));
  json parsed;
  ASSERT_NO_THROW(parsed = json::parse(body));
  const std::string replied = parsed.at("SelfTest").get<std::string>();
  EXPECT_NE(replied.find("\nIntegrated Sensor:1.000 \xEF\xBF\xBD(AB\n"), std::string::npos) << replied;
  EXPECT_EQ(replied.find('\xC3'), std::string::npos);
}

TEST_F(LegacySelfTest, SorrelWithOnlyItsSecondFrameWritesNoDeviceSection) {
  const auto record = MakeRecord(9, 0x09040004, "Sorrel");
  capture_.Start(kBus, 3, 4);
  // 0x09041444 is the second Sorrel row for device 4. Since the first frame is missing the section
  // fails with no text at all, whereas a Galdor keeps the channels it has already written.
  Deliver(0x09041444, {1, 2, 3, 4, 5, 6, 7, 8});
  std::ostringstream report;
  EXPECT_EQ(RunLegacyDeviceSection(LegacyDeviceKind::Sorrel, *record, report), StatusCode::NormalModeMsgNotPresent);
  EXPECT_EQ(report.str(), "");
}

TEST_F(LegacySelfTest, SorrelWithBothFramesGivesItsTextAndItsClosingHint) {
  const auto record = MakeRecord(9, 0x09040004, "Sorrel");
  const Bytes a = {0x81, 0x41, 0, 0, 0, 0x04, 0, 0};
  const Bytes b = {0x03, 0, 0, 0, 0, 0, 0, 0};
  capture_.Start(kBus, 3, 4);
  // Frame b goes out first; the identifiers and not the order of arrival decide which argument of
  // the builder a payload becomes.
  Deliver({MakeFrame(0x09041444, b, 1, 1), MakeFrame(0x09041404, a, 1, 1)});
  std::ostringstream report;
  EXPECT_EQ(RunLegacyDeviceSection(LegacyDeviceKind::Sorrel, *record, report), StatusCode::OK);
  std::ostringstream expected;
  BuildSorrelSelfTest(expected, a.data(), b.data(), 1, 40);
  EXPECT_EQ(report.str(),
            expected.str() + "\n\"Blink / Clear Faults\" to clear sticky faults (disables compressor momentarily).\n");
}

TEST_F(LegacySelfTest, ImuReportsWriteTheirTextsFromTheCapturedFramesAndTheCachedImage) {
  // The AuklinIMU alone, the AuklinIMU reached through a Brisant and the
  // Auklin 2: the general status and yaw frames at the wire, the rest missing.
  struct Case {
    uint8_t type;
    uint32_t idWord;
    const char* model;
    // Lines that must appear in the report in this order, as whole line ends. The search for each
    // one starts behind the one before it.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {21, 0x15040003, "Auklin", {"Auklin State:Ready", "TempC:25.5", "Yaw:360 '", "ZRC Locked:0"}},
      {2, 0x0204F405, "AuklinIMU", {"Auklin State:Ready", "TempC:25.5", "Yaw:360 '", "ZRC Locked:0"}},
      {21, 0x15040003, "Auklin 2 vers. S",
       {"TempC:25.5", "Mount Oriented Values:", "    Yaw   :360 '", "Mount Orientation Angles",
        "  Yaw Mount Pose   : 90", "Feature Enable Configs", "ZRC Locked:0"}},
  };
  // The first two bytes are the temperature in 1/256 degree: 0x1980 is 6528, and 6528 / 256 is
  // 25.5.
  const Bytes status = {0x19, 0x80, 14, 0x02, 0, 0, 0, 0};
  const Bytes yaw = {0x00, 0x20, 0x00, 0, 0, 0, 0, 0};
  for (const Case& c : cases) {
    const auto record = MakeRecord(c.type, c.idWord, c.model);
    record->firmwareMajor = 4;
    record->firmwareMinor = 0;
    record->productCode = 28;  // the pose of the "vers. s" document: id 958
    // The cached image holds a little-endian id and value: 0xBE, 0x03 is 0x03BE = 958, and the
    // last four bytes are the float 0x42B40000, which is 90. This is where the expected yaw mount
    // pose of 90 comes from, without a frame for it on the wire.
    const Bytes image = {0x0D, 0, 0, 0, 0xBE, 0x03, 0x00, 0x00, 0xB4, 0x42};
    std::memcpy(record->dataReply->data, image.data(), image.size());
    // The length goes with the copied bytes: 10 here, 4 leading bytes, 2 for the id and 4 for the
    // value.
    record->dataReply->length = static_cast<uint32_t>(image.size());

    // The model has to be lower-cased before the choice, as the chooser is given its text in that
    // form.
    const auto choice = ChooseLegacyReport(c.type, c.idWord, qorv::tarvane::string_util::toLower(c.model));
    ASSERT_TRUE(choice.has_value()) << c.model;
    const LegacyFrameTable& table = FrameTableOf(choice->kind);
    const int n = static_cast<int>(c.idWord & 0x3F);
    capture_.Start(kBus, choice->mode, n);
    // The identifier depends on the id word as well as on the row. For 0x0204F405 position 0 is
    // 0x02042000 rather than an identifier under 0x1504, and the device number 5 is added
    // afterwards.
    Deliver({MakeFrame(ExpectedFrameId(table, table.rows[0], c.idWord) | n, status, 1, 1),
             MakeFrame(ExpectedFrameId(table, table.rows[4], c.idWord) | n, yaw, 1, 1)});
    std::ostringstream report;
    EXPECT_EQ(RunLegacyDeviceSection(choice->kind, *record, report), StatusCode::OK) << c.model;
    capture_.Stop();

    // The same text as the builder writes from the two frames, then the closing hint.
    std::array<const uint8_t*, kMaxFramePositions> snapshot{};
    snapshot[0] = status.data();
    snapshot[4] = yaw.data();
    std::ostringstream expected;
    // The array has room for the largest table, so the snapshot is limited to the rows of the
    // chosen one. Positions other than 0 and 4 are null, as they are for the captured report.
    const FrameSnapshot frames(snapshot.data(), table.rows.size());
    if (choice->kind == LegacyDeviceKind::Auklin2) {
      BuildAuklin2SelfTest(expected, frames, *record);
    } else {
      BuildAuklinImuSelfTest(expected, frames, *record);
    }
    const std::string text = report.str();
    EXPECT_EQ(text, expected.str() + "\n\"Blink / Clear Faults\" clears sticky faults.\n") << c.model;
    size_t from = 0;
    for (const std::string& line : c.lines) {
      const size_t at = text.find(line + "\n", from);
      ASSERT_NE(at, std::string::npos) << c.model << ": " << line << "\n" << text;
      // Moving the start behind the match turns the list into a check of the order. It matters for
      // lines such as "ZRC Locked:0", which must come last.
      from = at + line.size();
    }
  }
}

TEST_F(LegacySelfTest, MotorControllerCaptureEndsOnceItsRequiredFramesAreIn) {
  // A Drakmor waits for positions 0, 1, 3, 5, 6 and 8 to 16 only: with those
  // in the first read, one cycle ends the capture; a Brisant keeps waiting for
  // 2, 4 and 7 through all ten.
  const std::set<size_t> drakmorPositions = {0, 1, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const char* model : {"Drakmor vers. C", "Brisant"}) {
    const auto record = MakeRecord(2, 0x02040007, model);
    MotorControllerFrameTable table(*record);
    capture_.Start(kBus, 4, 7);
    std::vector<can::canframe_t> frames;
    for (size_t position : drakmorPositions) {
      // Each payload begins with its own position, so a frame stored in the wrong slot shows up in
      // the comparison below.
      frames.push_back(MakeFrame(0x02040007 | kMotorControllerFrames.rows[position].id, {uint8_t(position)}, 1, 1));
    }
    Deliver(frames);
    CaptureDeviceFrames(capture_, table.slots, table.deviceNumber);
    EXPECT_EQ(capture_.PollCount(), table.drakmor ? 1u : 10u) << model;
    std::array<const uint8_t*, kMaxFramePositions> snapshot{};
    // The capture fills the slots, and this step turns them into the snapshot. It has to follow
    // the capture, and positions that received nothing remain null.
    UnscrambleMotorControllerFrames(table, snapshot, table.deviceNumber);
    for (size_t position = 0; position < kMotorControllerFrames.rows.size(); ++position) {
      if (drakmorPositions.count(position) != 0) {
        ASSERT_NE(snapshot[position], nullptr) << model << " " << position;
        EXPECT_EQ(snapshot[position][0], position) << model;
      } else {
        EXPECT_EQ(snapshot[position], nullptr) << model << " " << position;
      }
    }
    capture_.Stop();
  }
}

// ---- Dispatch -------------------------------------------------------------------

TEST(LegacySelfTestDispatch, DeviceTypeIdWordAndModelChooseModeAndKind) {
  struct Case {
    uint8_t type;
    uint32_t idWord;
    const char* model;
    uint8_t mode;
    LegacyDeviceKind kind;
  };
  using K = LegacyDeviceKind;
  // Type 2 is decided by more than the type: 0x0204F405 with the model "auklinimu" is an IMU in
  // mode 6, while the Brisant words stay motor controllers in mode 4. Type 21 is split by the
  // model text. The rows with an empty model are the types that need no text for the choice.
  const Case cases[] = {
      {1, 0x01040001, "ombrel", 8, K::MotorController},  {2, 0x0204F405, "auklinimu", 6, K::AuklinImu},
      {2, 0x0204F005, "brisant", 4, K::MotorController}, {2, 0x0204FC05, "brisant", 4, K::MotorController},
      {3, 0x03040001, "", 7, K::Quillet},                 {5, 0x05040001, "", 9, K::Encorix},
      {8, 0x08040001, "", 2, K::Galdor},                  {9, 0x09040001, "", 3, K::Sorrel},
      {22, 0x16040001, "", 10, K::Lanterix},              {21, 0x15040001, "auklin 2 vers. c", 5, K::Auklin2},
      {21, 0x15040001, "auklin", 5, K::AuklinImu},
  };
  for (const Case& c : cases) {
    const auto choice = ChooseLegacyReport(c.type, c.idWord, c.model);
    ASSERT_TRUE(choice.has_value()) << int(c.type) << " " << c.model;
    EXPECT_EQ(choice->mode, c.mode) << int(c.type) << " " << c.model;
    EXPECT_EQ(choice->kind, c.kind) << int(c.type) << " " << c.model;
  }
  // The result is empty for types without a report, which the report turns into
  // FeatureNotSupported as it does for type 4.
  for (uint8_t type : {0, 4, 6, 7, 10, 20, 23, 255}) EXPECT_FALSE(ChooseLegacyReport(type, 0, "").has_value());
}

TEST(LegacySelfTestDispatch, ModelTextIsComparedInAnyLetterCase) {
  // The report lower-cases the model before it chooses: "AUKLIN 2 vers. C" is an Auklin 2.
  const auto auklin2 = MakeRecord(21, 0x15040001, "AUKLIN 2 vers. C");
  const auto imu = MakeRecord(21, 0x15040001, "Auklin");
  EXPECT_EQ(FrameTableOf(LegacyDeviceKind::Auklin2).rows.size(), 16u);
  for (const auto* record : {auklin2.get(), imu.get()}) {
    std::string text;
    // No frames are sent to these devices. The reports still end with OK because the IMU builders
    // write their text from a snapshot with missing entries.
    EXPECT_EQ(SelfTestText::BuildLegacySelfTest(record->descriptor, *record, &text), StatusCode::OK);
    EXPECT_NE(text.find("\"Blink / Clear Faults\" clears sticky faults.\n"), std::string::npos);
  }
  // The AuklinIMU reached through a Brisant takes the IMU table under the Brisant's upper half.
  LegacyFrameSlots slots(kAuklinImuFrames, 0x0204F405, false);
  // The upper half 0x0204 comes from the id word, and the rest of the word, 0xF405, has no part in
  // the identifier. The table row supplies 0x2000.
  EXPECT_EQ(slots[0].expectedId, 0x02042000u);
  EXPECT_EQ(slots[11].expectedId, 0x02041D40u);

  std::set<size_t> plain;
  std::set<size_t> drakmor;
  // The temporary record is gone at the end of this statement, so the checks below read only the
  // flag and the slots held by the table.
  const MotorControllerFrameTable brisant(*MakeRecord(2, 0x02040001, "Brisant"));
  const MotorControllerFrameTable upper(*MakeRecord(2, 0x02040001, "DRAKMOR x"));
  EXPECT_FALSE(brisant.drakmor);
  EXPECT_TRUE(upper.drakmor);
  for (size_t i = 0; i < brisant.slots.Size(); ++i) {
    if (brisant.slots[i].required) plain.insert(i);
    if (upper.slots[i].required) drakmor.insert(i);
  }
  // Against a plain controller the Drakmor drops positions 2, 4 and 7 and adds 12 to 16, so it
  // waits for 14 frames instead of 12.
  EXPECT_EQ(plain, (std::set<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(drakmor, (std::set<size_t>{0, 1, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

// ---- Tables ---------------------------------------------------------------------

TEST(LegacyFrameTables, PositionsIdsAndRoutines) {
  size_t total = 0;
  // Summing over the list of tables also shows that none is left out of it: 5 + 16 + 6 + 17 + 2 +
  // 4 + 16 + 12 = 78.
  for (const LegacyFrameTable* table : kLegacyFrameTables) total += table->rows.size();
  EXPECT_EQ(total, 78u);
  EXPECT_EQ(kEncorixFrames.rows.size(), 5u);
  EXPECT_EQ(kLanterixFrames.rows.size(), 16u);
  EXPECT_EQ(kQuilletFrames.rows.size(), 6u);
  EXPECT_EQ(kMotorControllerFrames.rows.size(), 17u);
  EXPECT_EQ(kSorrelFrames.rows.size(), 2u);
  EXPECT_EQ(kGaldorFrames.rows.size(), 4u);
  EXPECT_EQ(kAuklin2Frames.rows.size(), 16u);
  EXPECT_EQ(kAuklinImuFrames.rows.size(), 12u);

  for (uint32_t k = 0; k < 5; ++k) {
    // The ten rows from 6 to 15 form one run in steps of 0x40: 0x16041C00 plus five steps is
    // 0x16041D40, where the second group begins.
    EXPECT_EQ(kLanterixFrames.rows[6 + k].id, 0x16041C00 + 0x40 * k);
    EXPECT_EQ(kLanterixFrames.rows[11 + k].id, 0x16041D40 + 0x40 * k);
  }
  // Positions 0 to 11 of the two IMU tables are the same frames, unscrambled alike.
  for (size_t i = 0; i < kAuklinImuFrames.rows.size(); ++i) {
    // The IMU rows can stand under more than one upper half, so 0x15040000 is put on them before
    // they are compared with the Auklin 2 rows.
    EXPECT_EQ(kAuklinImuFrames.rows[i].id | 0x15040000, kAuklin2Frames.rows[i].id) << i;
    EXPECT_EQ(kAuklinImuFrames.rows[i].unscramble, kAuklin2Frames.rows[i].unscramble) << i;
  }
  // One motor-controller table under each controller's own upper half.
  EXPECT_EQ(LegacyFrameSlots(kMotorControllerFrames, 0x02040003, false)[0].expectedId, 0x020401C0u);
  EXPECT_EQ(LegacyFrameSlots(kMotorControllerFrames, 0x01040003, false)[0].expectedId, 0x010401C0u);
  EXPECT_EQ(LegacyFrameSlots(kMotorControllerFrames, 0x01040003, false)[16].expectedId, 0x01041000u);
  // The kinds with listed ids keep them whatever the id word.
  EXPECT_EQ(LegacyFrameSlots(kGaldorFrames, 0x7F7F0001, false)[3].expectedId, 0x08041640u);
  EXPECT_EQ(LegacyFrameSlots(kEncorixFrames, 0x05040001, false)[0].expectedId, 0x05041400u);
  EXPECT_EQ(kEncorixFrames.rows[0].unscramble, Unscramble::D);
  EXPECT_EQ(kQuilletFrames.rows[0].unscramble, Unscramble::None);
  EXPECT_EQ(kAuklin2Frames.rows[13].unscramble, Unscramble::H);
}

TEST(LegacyFrameTables, TheSchemeSelectorOfRoutinesAToCSitsInTheirBitsOfBytes4To7) {
  // Bytes 4-7 as a little-endian word: A reads bits 30-31, B 29-30, C 24-25.
  struct Case {
    Unscramble routine;
    uint32_t upper;
    int selector;
  };
  for (const Case& c : {Case{Unscramble::A, 0x40000000, 1}, Case{Unscramble::A, 0x80000000, 2},
                        Case{Unscramble::A, 0x3FFFFFFF, 0}, Case{Unscramble::A, 0xC0000000, 3},
                        Case{Unscramble::B, 0x20000000, 1}, Case{Unscramble::B, 0x40000000, 2},
                        Case{Unscramble::B, 0x9FFFFFFF, 0}, Case{Unscramble::C, 0x01000000, 1},
                        Case{Unscramble::C, 0x02000000, 2}, Case{Unscramble::C, 0xFCFFFFFF, 0},
                        Case{Unscramble::C, 0x03000000, 3}, Case{Unscramble::D, 0xFFFFFFFF, -1},
                        Case{Unscramble::None, 0xFFFFFFFF, -1}}) {
    // The word is laid out with its lowest byte at byte 4, so bits 24 to 31 land in byte 7. Bytes
    // 0 to 3 are 0xFF to show that they do not affect the selector. The words such as 0x9FFFFFFF
    // set every bit except the two that the routine reads and must give 0; -1 stands for a routine
    // that has no selector.
    const uint8_t payload[8] = {0xFF, 0xFF, 0xFF, 0xFF, static_cast<uint8_t>(c.upper), static_cast<uint8_t>(c.upper >> 8),
                                static_cast<uint8_t>(c.upper >> 16), static_cast<uint8_t>(c.upper >> 24)};
    EXPECT_EQ(ScrambleSelector(c.routine, payload), c.selector) << static_cast<int>(c.routine) << " " << std::hex << c.upper;
  }
  // Selectors 0 and 3 mark a plain payload: it stays as received.
  for (const uint8_t top : {0x00, 0xFF}) {
    for (void (*routine)(uint8_t*, int) : {UnscrambleFrameA, UnscrambleFrameB, UnscrambleFrameC}) {
      // With bytes 6 and 7 both 0x00 the selector is 0 for A, B and C, and with both 0xFF it is 3.
      // The two values of top thus reach both plain selectors in the three routines.
      uint8_t payload[8] = {1, 2, 3, 4, 5, 6, top, top};
      routine(payload, 7);
      EXPECT_EQ(Bytes(payload, payload + 8), (Bytes{1, 2, 3, 4, 5, 6, top, top}));
    }
  }
}

TEST(LegacyFrameTables, EveryRoutineLeavesAPayloadThatIsNotScrambled) {
  const Bytes payload = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0};
  // Heap buffers of exactly 8 bytes: a routine that reads past byte 7 trips the sanitizer.
  using WithNumber = void (*)(uint8_t*, int);
  using WithoutNumber = void (*)(uint8_t*);
  // Routines A to E also take the device number, and F to J take the bytes alone, so the two
  // groups need separate loops. The numbers 0 and 63 are the ends of the 6-bit range.
  for (WithNumber routine : {UnscrambleFrameA, UnscrambleFrameB, UnscrambleFrameC, UnscrambleFrameD, UnscrambleFrameE}) {
    for (int number : {0, 1, 63}) {
      auto bytes = std::make_unique<uint8_t[]>(8);
      std::memcpy(bytes.get(), payload.data(), 8);
      routine(bytes.get(), number);
      EXPECT_EQ(Bytes(bytes.get(), bytes.get() + 8), payload);
    }
  }
  // These routines get a fresh buffer for each run as well, so a change made by one cannot hide or
  // cause a difference in the next.
  for (WithoutNumber routine : {UnscrambleFrameF, UnscrambleFrameG, UnscrambleFrameH, UnscrambleFrameI,
                                UnscrambleFrameJ}) {
    auto bytes = std::make_unique<uint8_t[]>(8);
    std::memcpy(bytes.get(), payload.data(), 8);
    routine(bytes.get());
    EXPECT_EQ(Bytes(bytes.get(), bytes.get() + 8), payload);
  }
}

}  // namespace
