// A music file of the orchestra: tracks of timed notes, read from the binary
// file the desktop configuration tool writes, and stepped along the play time.
//
// The file, little-endian throughout, without padding:
//   u32 version      its top byte (file byte 3) must be 1; bytes 0-2 are kept, not read
//   u16 T            the track count
//   u16 × T          the note count of each track, track 0 first
//   12 × N           every note of track 0, then of track 1, ...: u16 frequency (Hz,
//                    0 = silence), u16 reserved, u32 start ms, u32 end ms
//   i32 check        the byte sum of everything before it plus the check is 0 (mod 2^32)
// Bytes after the check are not read.
//
// MusicFile takes no lock: its owner (an orchestra instance) serialises Load,
// Reset and Step under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::orchestra {

using qorv::tarvane::StatusCode;

struct MusicNote {
  uint16_t frequency = 0;  // Hz; 0 is silence
  uint16_t reserved = 0;   // carried into the step result, not used for tones
  uint32_t startMs = 0;
  uint32_t endMs = 0;
};

struct MusicTrack {
  uint16_t noteIndex = 0;   // the next note to consider
  uint16_t noteCount = 0;   // as the file gives it
  uint32_t lastEndMs = 0;   // play time at which a note was last passed; 0 = none since the start
  std::vector<MusicNote> notes;
};

// One (frequency, reserved) pair per track, in track order; (0, 0) for a silent track.
using StepResult = std::vector<std::pair<uint16_t, uint16_t>>;

class MusicFile {
 public:
  // Replaces the content with the file at `path`: 0, or MusicFileNotFound (not
  // opened), MusicFileWrongSize (cut short, or a track whose notes the rest of
  // the file cannot hold), MusicFileTooNew / MusicFileTooOld (top version byte
  // above 1 / 0) or MusicFileInvalid (check mismatch). After a failure no track
  // is left. Nothing is reserved from the counts the file announces: tracks and
  // notes grow as they are read.
  StatusCode Load(const std::string& path);
  // Every track starts again from its first note.
  void Reset();
  // Advances every track to the play time `playMs` (at most one note passed
  // per track and step) and gives what each one sounds now.
  StepResult Step(uint64_t playMs);

  bool Loaded() const { return loaded_; }
  uint32_t Version() const { return version_; }
  const std::vector<MusicTrack>& Tracks() const { return tracks_; }

 private:
  std::vector<MusicTrack> tracks_;
  bool loaded_ = false;
  uint32_t version_ = 0;
};

}  // namespace qorv::tarvane6::orchestra
