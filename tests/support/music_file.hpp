// Music files for the orchestra tests: the bytes of the file format, built from
// tracks of notes, and a file on disk that goes away with its object.
//
//   const MusicFileOnDisk file(MusicBytes({{{440, 0, 0, 1000}}}));  // one track, one note
//   instance.LoadMusic(file.Path());
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qorv::tarvane::testing {

struct NoteBytes {
  uint16_t frequency = 0;
  uint16_t reserved = 0;
  uint32_t startMs = 0;
  uint32_t endMs = 0;
};
using TrackNotes = std::vector<NoteBytes>;

inline void AppendLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Appends the check: the two's complement of the byte sum of everything before it.
inline void AppendCheck(std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (const uint8_t byte : bytes) sum += byte;
  AppendLittleEndian(bytes, 0u - sum, 4);
}

// A whole music file: version (little-endian; the top byte is file byte 3), the
// track count, the note counts, the notes of each track in turn and the check.
inline std::vector<uint8_t> MusicBytes(const std::vector<TrackNotes>& tracks, uint32_t version = 0x01000000) {
  std::vector<uint8_t> bytes;
  AppendLittleEndian(bytes, version, 4);
  AppendLittleEndian(bytes, tracks.size(), 2);
  for (const TrackNotes& track : tracks) AppendLittleEndian(bytes, track.size(), 2);
  for (const TrackNotes& track : tracks) {
    for (const NoteBytes& note : track) {
      AppendLittleEndian(bytes, note.frequency, 2);
      AppendLittleEndian(bytes, note.reserved, 2);
      AppendLittleEndian(bytes, note.startMs, 4);
      AppendLittleEndian(bytes, note.endMs, 4);
    }
  }
  AppendCheck(bytes);
  return bytes;
}

// The bytes written to a file of its own in the test's temporary directory,
// removed again by the destructor.
class MusicFileOnDisk {
 public:
  explicit MusicFileOnDisk(const std::vector<uint8_t>& bytes) {
    static std::atomic<int> counter{0};
    path_ = ::testing::TempDir() + "tarvane-music-" + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1)) + ".bin";
    Write(bytes);
  }
  ~MusicFileOnDisk() { std::remove(path_.c_str()); }
  MusicFileOnDisk(const MusicFileOnDisk&) = delete;
  MusicFileOnDisk& operator=(const MusicFileOnDisk&) = delete;

  const std::string& Path() const { return path_; }
  // Replaces the file's content.
  void Write(const std::vector<uint8_t>& bytes) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path_;
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
  }

 private:
  std::string path_;
};

}  // namespace qorv::tarvane::testing
