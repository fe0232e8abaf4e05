// Stand-in until the status frames are here: the schedule stays empty, and a
// period change finds the entry that carries the frame and stores the period.
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/status_frames.hpp"

namespace qorv::tarvane::simulators {

void Firmware_BuildStatusSchedule() {}

int Firmware_SetStatusFramePeriod(uint32_t frameIndex, uint16_t periodMs) {
  StatusSchedule& schedule = Fw().statusSchedule;
  const int32_t count = schedule.count < kStatusScheduleSize ? schedule.count : kStatusScheduleSize;
  for (int32_t i = 0; i < count; ++i) {
    if (schedule.entries[i].frameIndex != frameIndex) continue;
    schedule.entries[i].periodMs = periodMs;
    return 0;
  }
  return -1;
}

}  // namespace qorv::tarvane::simulators
