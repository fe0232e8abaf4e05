// Music files at the byte level: what loads, what each kind of damage gives,
// hostile counts, and the notes each step sounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "control/orchestra/music_file.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/music_file.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::testing::AppendCheck;
using qorv::tarvane::testing::AppendLittleEndian;
using qorv::tarvane::testing::MusicBytes;
using qorv::tarvane::testing::MusicFileOnDisk;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane6::orchestra::MusicFile;
using qorv::tarvane6::orchestra::StepResult;

// One track: 440 Hz from 0 to 1000 ms.
const std::vector<uint8_t> kOneNote = {0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0xb8, 0x01, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0xe8, 0x03, 0x00, 0x00, 0x59, 0xfe, 0xff, 0xff};

int32_t LoadBytes(const std::vector<uint8_t>& bytes, MusicFile* music = nullptr) {
  MusicFile local;
  MusicFile& target = music != nullptr ? *music : local;
  const MusicFileOnDisk file(bytes);
  return target.Load(file.Path());
}

TEST(MusicFileLoad, ReadsTheOneNoteFile) {
  EXPECT_EQ(MusicBytes({{{440, 0, 0, 1000}}}), kOneNote);  // the helper writes the format
  MusicFile music;
  ASSERT_EQ(LoadBytes(kOneNote, &music), 0);
  EXPECT_TRUE(music.Loaded());
  EXPECT_EQ(music.Version(), 0x01000000u);
  ASSERT_EQ(music.Tracks().size(), 1u);
  ASSERT_EQ(music.Tracks()[0].notes.size(), 1u);
  const auto& note = music.Tracks()[0].notes[0];
  EXPECT_EQ(note.frequency, 440);
  EXPECT_EQ(note.startMs, 0u);
  EXPECT_EQ(note.endMs, 1000u);
  // Bytes after the check are not read.
  std::vector<uint8_t> longer = kOneNote;
  longer.insert(longer.end(), {0xde, 0xad});
  EXPECT_EQ(LoadBytes(longer), 0);
}

TEST(MusicFileLoad, AnyChangedVersionNoteOrCheckByteIsInvalid) {
  // Bytes 3 to 7 (top version byte, counts) change how the file reads: see the other cases.
  for (size_t at = 0; at < kOneNote.size(); ++at) {
    if (at >= 3 && at <= 7) continue;
    for (const uint8_t flip : {0x01, 0x80}) {
      std::vector<uint8_t> bytes = kOneNote;
      bytes[at] ^= flip;
      EXPECT_EQ(LoadBytes(bytes), StatusCode::MusicFileInvalid) << "byte " << at << " ^ " << int{flip};
    }
  }
}

TEST(MusicFileLoad, AFileCutBeforeTheEndOfItsCheckIsTheWrongSize) {
  const std::vector<uint8_t> twoTracks = MusicBytes({{{262, 0, 0, 500}, {294, 7, 500, 900}}, {}, {{330, 0, 0, 10}}});
  for (const std::vector<uint8_t>* whole : {&kOneNote, &twoTracks}) {
    for (size_t length = 0; length < whole->size(); ++length) {
      const std::vector<uint8_t> cut(whole->begin(), whole->begin() + static_cast<long>(length));
      MusicFile music;
      EXPECT_EQ(LoadBytes(cut, &music), StatusCode::MusicFileWrongSize) << length << " of " << whole->size();
      EXPECT_FALSE(music.Loaded());
      EXPECT_TRUE(music.Tracks().empty());
    }
    EXPECT_EQ(LoadBytes(*whole), 0);
  }
}

TEST(MusicFileLoad, OnlyTheTopVersionByteCounts) {
  struct Case {
    std::vector<uint8_t> version;  // in file order
    int32_t expected;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x02}, StatusCode::MusicFileTooNew},
      {{0x00, 0x00, 0x00, 0xff}, StatusCode::MusicFileTooNew},
      {{0xff, 0xff, 0xff, 0x00}, StatusCode::MusicFileTooOld},
      {{0x00, 0x00, 0x00, 0x00}, StatusCode::MusicFileTooOld},
      {{0x7f, 0x3a, 0x11, 0x01}, 0},
      {{0xff, 0xff, 0xff, 0x01}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.version;
    AppendLittleEndian(bytes, 1, 2);  // one track
    AppendLittleEndian(bytes, 1, 2);  // of one note
    bytes.insert(bytes.end(), kOneNote.begin() + 8, kOneNote.begin() + 20);
    AppendCheck(bytes);
    MusicFile music;
    EXPECT_EQ(LoadBytes(bytes, &music), c.expected) << int{c.version[3]};
    EXPECT_EQ(music.Loaded(), c.expected == 0);
    if (c.expected == 0) {
      EXPECT_EQ(music.Version(), uint32_t{c.version[0]} | uint32_t{c.version[1]} << 8 |
                                     uint32_t{c.version[2]} << 16 | uint32_t{c.version[3]} << 24);
    }
  }
}

TEST(MusicFileLoad, AMissingFileLeavesNoMusicBehind) {
  MusicFile music;
  ASSERT_EQ(LoadBytes(kOneNote, &music), 0);
  EXPECT_EQ(music.Load(::testing::TempDir() + "tarvane-no-such-music.bin"), StatusCode::MusicFileNotFound);
  EXPECT_FALSE(music.Loaded());
  EXPECT_TRUE(music.Tracks().empty());
  EXPECT_TRUE(music.Step(0).empty());
}

TEST(MusicFileLoad, TenBytesWithoutTracksLoadAndStepToNothing) {
  const std::vector<uint8_t> empty = MusicBytes({});
  ASSERT_EQ(empty.size(), 10u);
  MusicFile music;
  ASSERT_EQ(LoadBytes(empty, &music), 0);
  for (const uint64_t t : {0u, 10u, 100000u}) EXPECT_TRUE(music.Step(t).empty()) << t;
}

// 65535 tracks announcing 65535 notes each (51 GB of notes) in a file that ends
// after the counts.
std::vector<uint8_t> HostileCounts() {
  std::vector<uint8_t> bytes;
  AppendLittleEndian(bytes, 0x01000000, 4);
  AppendLittleEndian(bytes, 0xFFFF, 2);
  for (int i = 0; i < 0xFFFF; ++i) AppendLittleEndian(bytes, 0xFFFF, 2);
  return bytes;
}

TEST(MusicFileLoad, CountsTheFileCannotHoldFailBeforeAnythingIsKeptForThem) {
  const std::vector<uint8_t> hostile = HostileCounts();
  ASSERT_EQ(hostile.size(), 131076u);
  EXPECT_EQ(LoadBytes(hostile), StatusCode::MusicFileWrongSize);

  // One track announcing more notes than the file holds, whatever the check says.
  std::vector<uint8_t> oneTrack;
  AppendLittleEndian(oneTrack, 0x01000000, 4);
  AppendLittleEndian(oneTrack, 1, 2);
  AppendLittleEndian(oneTrack, 0xFFFF, 2);
  oneTrack.insert(oneTrack.end(), kOneNote.begin() + 8, kOneNote.begin() + 20);
  AppendCheck(oneTrack);
  EXPECT_EQ(LoadBytes(oneTrack), StatusCode::MusicFileWrongSize);

  // Under an allocator that refuses any block above 16 MiB, the hostile file
  // still only fails to load.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string restore = inherited != nullptr ? inherited : "";
  setenv("ASAN_OPTIONS", "detect_leaks=1:max_allocation_size_mb=16:allocator_may_return_null=0", 1);
  const auto child = RunTestInChild("MusicFileLoad.DISABLED_LoadHostileCounts");
  setenv("ASAN_OPTIONS", restore.c_str(), 1);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(MusicFileLoad, DISABLED_LoadHostileCounts) { EXPECT_EQ(LoadBytes(HostileCounts()), StatusCode::MusicFileWrongSize); }

// --- Step ---

// Steps `music` every 10 ms from `from` to `to` (both included): the frequency
// of track 0 at each step.
std::vector<std::pair<uint64_t, uint16_t>> Walk(MusicFile& music, uint64_t from, uint64_t to) {
  std::vector<std::pair<uint64_t, uint16_t>> sounded;
  for (uint64_t t = from; t <= to; t += 10) sounded.emplace_back(t, music.Step(t).at(0).first);
  return sounded;
}

TEST(MusicFileStep, ANoteRightAfterAnotherWaitsMoreThanTenMilliseconds) {
  MusicFile music;
  ASSERT_EQ(LoadBytes(MusicBytes({{{262, 0, 0, 500}, {294, 0, 500, 1000}}}), &music), 0);
  for (const auto& [t, frequency] : Walk(music, 0, 1100)) {
    const uint16_t expected = t < 500 ? 262 : (t >= 520 && t < 1000) ? 294 : 0;
    EXPECT_EQ(frequency, expected) << "t = " << t;
  }
}

TEST(MusicFileStep, AStepPassesOneNoteHoweverFarTimeMoved) {
  MusicFile music;
  ASSERT_EQ(LoadBytes(MusicBytes({{{100, 0, 0, 100}, {200, 0, 100, 200}, {300, 0, 200, 300}}}), &music), 0);
  EXPECT_EQ(music.Step(0).at(0).first, 100);    // a note starting at 0 sounds at once
  EXPECT_EQ(music.Step(250).at(0).first, 0);    // passes the first note only: the second waits
  EXPECT_EQ(music.Step(260).at(0).first, 0);    // passes the second: the third waits
  EXPECT_EQ(music.Step(270).at(0).first, 0);    // 270 - 260 = 10 is not more than 10
  EXPECT_EQ(music.Step(271).at(0).first, 300);
  EXPECT_EQ(music.Step(300).at(0).first, 0);    // the last note ends
  EXPECT_EQ(music.Step(5000).at(0).first, 0);
}

TEST(MusicFileStep, TracksStepTogetherAndResetStartsAgain) {
  MusicFile music;
  ASSERT_EQ(LoadBytes(MusicBytes({{{440, 7, 0, 1000}}, {}, {{880, 0, 200, 300}}}), &music), 0);
  using Result = StepResult;
  EXPECT_EQ(music.Step(0), (Result{{440, 7}, {0, 0}, {0, 0}}));  // the reserved word comes along
  EXPECT_EQ(music.Step(250), (Result{{440, 7}, {0, 0}, {880, 0}}));
  EXPECT_EQ(music.Step(300), (Result{{440, 7}, {0, 0}, {0, 0}}));
  EXPECT_EQ(music.Step(1000), (Result{{0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(music.Step(2000), (Result{{0, 0}, {0, 0}, {0, 0}}));
  music.Reset();
  EXPECT_EQ(music.Step(250), (Result{{440, 7}, {0, 0}, {880, 0}}));
}

}  // namespace
