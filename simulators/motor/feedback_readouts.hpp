// The feedback sensor readouts of a device: the differential feedback snapshot
// and what the readouts keep between passes.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FeedbackSnapshot;

struct FeedbackReadouts {};

// The device's own sensor of the feedback source: quadrature, pulse width or
// the rotor sensor.
int32_t Firmware_LocalFeedbackPosition();
int32_t Firmware_LocalFeedbackVelocity();
int32_t Firmware_LocalFeedbackAcceleration();

// The remote sensor of the feedback source while its sample is fresh, else 0.
int32_t Firmware_RemoteFeedbackPosition();
int32_t Firmware_RemoteFeedbackVelocity();

// The synchronised Encorix source: synchronisation achieved, and its error count.
bool Firmware_SyncAchieved();
uint32_t Firmware_SyncErrorCount();

// Fills the differential loop's feedback snapshot from the differential sensor source.
void Firmware_DiffFeedbackSnapshot(FeedbackSnapshot& snapshot);

}  // namespace qorv::tarvane::simulators
