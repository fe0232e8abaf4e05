#include "control/orchestra/music_file.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace qorv::tarvane6::orchestra {
namespace {

// The next note of a track sounds only when more than this has passed since
// the step that passed the previous one.
constexpr uint64_t kNoteGapMs = 10;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads little-endian fields one after another, adding every byte read to the
// running sum the check must cancel, and knows how many bytes are left.
class FieldReader {
 public:
  explicit FieldReader(std::FILE* file) : file_(file) {
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0) remaining_ = static_cast<uint64_t>(info.st_size);
  }

  // False on a short read.
  template <class T>
  bool Read(T& value) {
    unsigned char bytes[sizeof(T)];
    if (std::fread(bytes, 1, sizeof bytes, file_) != sizeof bytes) return false;
    consumed_ += sizeof bytes;
    uint64_t word = 0;
    for (size_t i = 0; i < sizeof bytes; ++i) {
      sum_ += bytes[i];
      word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    value = static_cast<T>(word);
    return true;
  }

  // Whether the rest of the file holds at least `bytes` more bytes.
  bool Holds(uint64_t bytes) const { return consumed_ <= remaining_ && remaining_ - consumed_ >= bytes; }
  uint32_t Sum() const { return sum_; }

 private:
  std::FILE* file_;
  uint64_t remaining_ = 0;  // the file's size when opened
  uint64_t consumed_ = 0;
  uint32_t sum_ = 0;        // modulo 2^32
};

constexpr uint64_t kNoteBytes = 12;

}  // namespace

StatusCode MusicFile::Load(const std::string& path) {
  loaded_ = false;
  tracks_.clear();
  tracks_.shrink_to_fit();

  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return StatusCode::MusicFileNotFound;
  FieldReader reader(file.get());

  const auto fail = [this](StatusCode status) {
    tracks_.clear();
    tracks_.shrink_to_fit();
    return status;
  };

  if (!reader.Read(version_)) return fail(StatusCode::MusicFileWrongSize);
  const uint32_t generation = version_ >> 24;
  if (generation > 1) return fail(StatusCode::MusicFileTooNew);
  if (generation == 0) return fail(StatusCode::MusicFileTooOld);

  uint16_t trackCount = 0;
  if (!reader.Read(trackCount)) return fail(StatusCode::MusicFileWrongSize);
  for (uint32_t i = 0; i < trackCount; ++i) {
    MusicTrack track;
    if (!reader.Read(track.noteCount)) return fail(StatusCode::MusicFileWrongSize);
    tracks_.push_back(std::move(track));
  }
  for (MusicTrack& track : tracks_) {
    // A count the file cannot hold fails before anything is read or kept for it.
    if (!reader.Holds(kNoteBytes * track.noteCount)) return fail(StatusCode::MusicFileWrongSize);
    for (uint32_t i = 0; i < track.noteCount; ++i) {
      MusicNote note;
      if (!reader.Read(note.frequency) || !reader.Read(note.reserved) || !reader.Read(note.startMs) ||
          !reader.Read(note.endMs)) {
        return fail(StatusCode::MusicFileWrongSize);
      }
      track.notes.push_back(note);
    }
  }

  const uint32_t sum = reader.Sum();
  int32_t check = 0;
  if (!reader.Read(check)) return fail(StatusCode::MusicFileWrongSize);
  if (sum + static_cast<uint32_t>(check) != 0) return fail(StatusCode::MusicFileInvalid);
  loaded_ = true;
  return StatusCode::OK;
}

void MusicFile::Reset() {
  for (MusicTrack& track : tracks_) {
    track.noteIndex = 0;
    track.lastEndMs = 0;
  }
}

StepResult MusicFile::Step(uint64_t playMs) {
  StepResult result;
  result.reserve(tracks_.size());
  for (MusicTrack& track : tracks_) {
    std::pair<uint16_t, uint16_t> sounding{0, 0};
    if (track.noteIndex < track.noteCount && playMs >= track.notes[track.noteIndex].endMs) {
      track.lastEndMs = static_cast<uint32_t>(playMs);
      ++track.noteIndex;
    }
    if (track.noteIndex < track.noteCount) {
      const MusicNote& note = track.notes[track.noteIndex];
      if (playMs >= note.startMs && (track.lastEndMs == 0 || playMs > track.lastEndMs + kNoteGapMs)) {
        sounding = {note.frequency, note.reserved};
      }
    }
    result.push_back(sounding);
  }
  return result;
}

}  // namespace qorv::tarvane6::orchestra
