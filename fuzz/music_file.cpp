// A music file of the orchestra, loaded from arbitrary bytes and played along.
#include <cstddef>
#include <cstdint>

#include "control/orchestra/music_file.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qorv::fuzz::MemoryFile file;
  qorv::tarvane6::orchestra::MusicFile music;
  if (music.Load(file.Write(data, size)) != 0) {
    if (music.Loaded() || !music.Tracks().empty()) __builtin_trap();  // a failed load leaves nothing
    return 0;
  }
  // Step along the whole play time in a few long strides and back to the start.
  uint32_t lastEnd = 0;
  for (const auto& track : music.Tracks())
    for (const auto& note : track.notes) lastEnd = note.endMs > lastEnd ? note.endMs : lastEnd;
  for (uint64_t t = 0; t <= uint64_t{lastEnd} + 1; t += 1 + lastEnd / 64) {
    if (music.Step(t).size() != music.Tracks().size()) __builtin_trap();
  }
  music.Reset();
  music.Step(0);
  return 0;
}
