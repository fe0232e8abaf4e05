// The orchestra's C exports: each finds the runner (creating it on first use)
// and the instance, calls one operation and hands back its status. The share
// of the instance a call holds keeps it alive until the call returns, even
// when another thread closes the same id meanwhile.
#include <string>

#include "control/orchestra/orchestra_runner.hpp"
#include "core/export_guard.hpp"
#include "tarvane/orchestra.h"

namespace qorv::tarvane6::orchestra {
namespace {

using qorv::tarvane::GuardStatus;

// Only the low 16 bits of an id argument count.
uint16_t OrchestraId(int id) { return static_cast<uint16_t>(id); }

// Runs `operation` (instance& -> StatusCode) on the instance of `id`;
// InvalidOrchestraAction for an unknown id.
template <class Operation>
int32_t OnInstance(const char* where, int id, Operation&& operation) {
  return GuardStatus(where, [&]() -> StatusCode {
    // The registry lock is released once the share is copied, before the operation takes the
    // instance's own lock. The runner's pass takes the two in the order registry, then instance,
    // so no operation may call back into the registry while it holds its instance.
    const std::shared_ptr<OrchestraInstance> instance = OrchestraRunner::GetInstance().FindInstance(OrchestraId(id));
    if (!instance) return StatusCode::InvalidOrchestraAction;
    return operation(*instance);
  });
}

}  // namespace
}  // namespace qorv::tarvane6::orchestra

namespace orc = qorv::tarvane6::orchestra;
using qorv::tarvane::StatusCode;

int c_qorv_tarvane6_orchestra_Create(uint16_t* id) {
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_orchestra_Create", [&]() -> StatusCode {
    if (id == nullptr) return StatusCode::InvalidParamValue;
    // Ids count up from 1 and a closed id is not handed out again until the runner is disposed. On
    // failure the caller's id stays unwritten.
    return orc::OrchestraRunner::GetInstance().CreateOrchestra(*id);
  });
}

int c_qorv_tarvane6_orchestra_Close(int id) {
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_orchestra_Close", [&]() -> StatusCode {
    return orc::OrchestraRunner::GetInstance().CloseOrchestra(orc::OrchestraId(id));
  });
}

int c_qorv_tarvane6_orchestra_AddDevice(int id, const char* bus, int deviceHash) {
  // Checked before the lookup because the call below builds a std::string from the pointer, which
  // must not be null.
  if (bus == nullptr) return StatusCode::InvalidParamValue;
  return orc::OnInstance("c_qorv_tarvane6_orchestra_AddDevice", id, [&](orc::OrchestraInstance& instance) {
    // Takes the track after the one last added to, starting at 0: after an explicit add to track
    // 4, this device plays track 5.
    instance.AddDevice(bus, deviceHash);
    return StatusCode::OK;
  });
}

int c_qorv_tarvane6_orchestra_AddDeviceWithTrack(int id, const char* bus, int deviceHash, int track) {
  if (bus == nullptr) return StatusCode::InvalidParamValue;
  return orc::OnInstance("c_qorv_tarvane6_orchestra_AddDeviceWithTrack", id, [&](orc::OrchestraInstance& instance) {
    // Only the low 16 bits of the track count, so 65536 means track 0. A track the music lacks is
    // kept but gets no tones.
    instance.AddDevice(bus, deviceHash, static_cast<uint16_t>(track));
    return StatusCode::OK;
  });
}

int c_qorv_tarvane6_orchestra_ClearDevices(int id) {
  return orc::OnInstance("c_qorv_tarvane6_orchestra_ClearDevices", id, [](orc::OrchestraInstance& instance) {
    instance.ClearDevices();
    return StatusCode::OK;
  });
}

int c_qorv_tarvane6_orchestra_LoadMusic(int id, const char* path) {
  if (path == nullptr) return StatusCode::InvalidParamValue;
  // Loading also ends playback and rewinds to 0. After a failed load the instance has no music,
  // and Play, Pause and Stop are refused.
  return orc::OnInstance("c_qorv_tarvane6_orchestra_LoadMusic", id,
                         [&](orc::OrchestraInstance& instance) { return instance.LoadMusic(path); });
}

int c_qorv_tarvane6_orchestra_Play(int id) {
  // Resumes at the paused time, or at 0 after a stop or load.
  return orc::OnInstance("c_qorv_tarvane6_orchestra_Play", id,
                         [](orc::OrchestraInstance& instance) { return instance.Play(); });
}

int c_qorv_tarvane6_orchestra_Pause(int id) {
  return orc::OnInstance("c_qorv_tarvane6_orchestra_Pause", id,
                         [](orc::OrchestraInstance& instance) { return instance.Pause(); });
}

int c_qorv_tarvane6_orchestra_Stop(int id) {
  return orc::OnInstance("c_qorv_tarvane6_orchestra_Stop", id,
                         [](orc::OrchestraInstance& instance) { return instance.Stop(); });
}

int c_qorv_tarvane6_orchestra_GetCurrentTime(int id, double* seconds) {
  if (seconds == nullptr) return StatusCode::InvalidParamValue;
  // The time moves only with the runner's ticks, so 1530 counted milliseconds read as 1.53. An
  // unknown id leaves the output unwritten.
  return orc::OnInstance("c_qorv_tarvane6_orchestra_GetCurrentTime", id, [&](orc::OrchestraInstance& instance) {
    *seconds = instance.GetCurrentTime();
    return StatusCode::OK;
  });
}

int c_qorv_tarvane6_orchestra_IsPlaying(int id, int* playing) {
  if (playing == nullptr) return StatusCode::InvalidParamValue;
  // Still 1 after the last note, because running out of notes does not change the state.
  return orc::OnInstance("c_qorv_tarvane6_orchestra_IsPlaying", id, [&](orc::OrchestraInstance& instance) {
    *playing = instance.IsPlaying() ? 1 : 0;
    return StatusCode::OK;
  });
}
