// The orchestra: music files played on Drakmor motor controllers, which sound
// the notes through their motors.
//
// A robot program creates orchestra instances, assigns devices (device hash and
// bus) to the tracks of the music, loads a music file and plays, pauses or stops
// it. One process-wide worker, the OrchestraRunner, wakes every 10 ms; for every
// playing instance it advances the play time, steps the music and broadcasts the
// tone of every assigned device in tone frames through the network state manager.
//
// The tone frame, id 0x204423F (model code 2, frame 264 = control frame base 208
// + index 56, device number 63: every Drakmor), 8 bytes, one little-endian word:
//   bits 2-3 tone count (1 to 3); then per tone slot 1, 2, 3 the device number
//   (bits 4-9, 24-29, 44-49) and the frequency in Hz, low 14 bits (bits 10-23,
//   30-43, 50-63). Slots beyond the count are 0. A Drakmor plays the frequency of
//   the first valid slot with its own device number.
//
// Lock order: the runner's registry lock, then an instance's lock, then the
// network state manager's locks (inside SendTxFrame). CreateOrchestra takes the
// worker's start/stop lock while it holds the registry lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "control/orchestra/music_file.hpp"
#include "core/abstract_threaded_task.hpp"
#include "core/os/manual_event.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::orchestra {

// Arbitration id of the orchestra's tone frame.
constexpr uint32_t kToneFrameId = 0x204423F;

// For tests only; not exported from the product libraries.
namespace testing {
// The runner's passes completed so far (0 without a runner).
uint64_t OrchestraPassCount();
}  // namespace testing

// One orchestra: its devices per track, its music and where the play is.
class OrchestraInstance {
 public:
  enum State : int { kNoMusic = 0, kStopped = 1, kPaused = 2, kPlaying = 3 };

  OrchestraInstance() = default;
  OrchestraInstance(const OrchestraInstance&) = delete;
  OrchestraInstance& operator=(const OrchestraInstance&) = delete;

  // Assigns the device to the track (a pair already there stays as it is);
  // the next device added without a track joins track + 1 (16-bit wrap).
  // Neither the hash nor the bus name is checked.
  void AddDevice(const std::string& bus, int32_t deviceHash, uint16_t track);
  // Assigns the device to the next track, taken under the same lock.
  void AddDevice(const std::string& bus, int32_t deviceHash);
  // Removes every assignment; the next device joins track 0.
  void ClearDevices();

  // Loads the music (also while playing): the load's status; play time 0 and
  // state stopped on success, else no music.
  StatusCode LoadMusic(const std::string& path);
  // InvalidOrchestraAction without music, else 0.
  StatusCode Play();
  StatusCode Pause();
  // Stopped, play time 0 and the music back at its first notes.
  StatusCode Stop();
  // The play time in seconds; read without the lock.
  double GetCurrentTime() const;
  // Whether the state is playing; read without the lock.
  bool IsPlaying() const;
  State GetState() const { return state_.load(); }

  // One period's work, run by the runner for every instance: advances the play
  // time by the whole milliseconds since the previous tick (in every state, so
  // time paused or stopped is never counted) and, while playing, steps the
  // music and sends its tones.
  void Tick();

 private:
  // A device assigned to a track: hash as unsigned, then bus name byte-wise.
  using Member = std::pair<uint32_t, std::string>;

  void AddLocked(const std::string& bus, int32_t deviceHash, uint16_t track);
  // Packs the tones of one step per bus, three to a frame, and sends them.
  // Under the instance lock.
  void SendTones(const StepResult& tones);

  std::mutex lock_;
  std::map<uint16_t, std::set<Member>> devices_;
  MusicFile music_;
  uint16_t nextTrack_ = 0;
  std::atomic<uint64_t> elapsedMs_{0};
  uint64_t lastTickUs_ = 0;  // 0 = never ticked
  std::atomic<State> state_{kNoMusic};
};

// The process-wide worker of every orchestra instance.
class OrchestraRunner final : public qorv::tarvane::threading::AbstractThreadedTask {
 public:
  // The runner; the first call creates it (its thread starts with the first
  // CreateOrchestra). Never destroyed.
  static OrchestraRunner& GetInstance();
  // Library teardown, when the runner exists: stops its thread and destroys
  // every instance; the next id is 1 again. Creates nothing.
  static void DisposeInstance();

  // A new instance without music: its id (1, 2, ... 65534, never reused) in
  // `id`. InvalidOrchestraAction, with `id` untouched, once 65534 were created.
  StatusCode CreateOrchestra(uint16_t& id);
  // Destroys the instance (once its last user is done): 0, or
  // InvalidOrchestraAction for an unknown id.
  StatusCode CloseOrchestra(uint16_t id);
  // The instance, kept alive by the caller's share; null for an unknown id.
  std::shared_ptr<OrchestraInstance> FindInstance(uint16_t id);

 private:
  OrchestraRunner();
  ~OrchestraRunner();

  // One pass: waits while no instance exists, then ticks every instance in
  // ascending id order under the registry lock.
  void Process() override;
  void Dispose();

  std::mutex registryLock_;
  qorv::tarvane::threading::ManualEvent hasInstances_{false};  // signalled while an instance exists
  std::map<uint16_t, std::shared_ptr<OrchestraInstance>> registry_;
  uint16_t nextId_ = 1;
  std::atomic<uint64_t> passes_{0};

  friend uint64_t testing::OrchestraPassCount();
};

}  // namespace qorv::tarvane6::orchestra
