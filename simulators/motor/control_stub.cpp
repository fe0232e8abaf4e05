// Stand-ins for what the control step, the feedback snapshot and the closed
// loop use of firmware areas that are not here yet. Each goes when its area
// arrives.
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/feedback_sources.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/readout_stub.hpp"

namespace qorv::tarvane::simulators {

// Feedback readouts: the own sensor from the readout test switch, no remote
// sensor, no synchronisation, an invalid differential snapshot.
int32_t Firmware_LocalFeedbackPosition() { return g_firmwareReadoutStub.feedbackPosition; }
int32_t Firmware_LocalFeedbackVelocity() { return g_firmwareReadoutStub.feedbackVelocity; }
int32_t Firmware_LocalFeedbackAcceleration() { return g_firmwareReadoutStub.feedbackAcceleration; }
int32_t Firmware_RemoteFeedbackPosition() { return 0; }
int32_t Firmware_RemoteFeedbackVelocity() { return 0; }
bool Firmware_SyncAchieved() { return false; }
uint32_t Firmware_SyncErrorCount() { return 0; }
void Firmware_DiffFeedbackSnapshot(FeedbackSnapshot& snapshot) {
  snapshot.flags &= ~(kFeedbackPositionValid | kFeedbackVelocityValid);
}

// Motor model: the sine table.
const int16_t kMotorSineTable[128] = {
    0, 1608, 3212, 4808, 6393, 7962, 9512, 11039, 12539, 14010, 15446, 16846, 18204, 19519, 20787, 22005,
    23170, 24279, 25329, 26319, 27245, 28105, 28898, 29621, 30273, 30852, 31356, 31785, 32137, 32412, 32609, 32728,
    32767, 32728, 32609, 32412, 32137, 31785, 31356, 30852, 30273, 29621, 28898, 28105, 27245, 26319, 25329, 24279,
    23170, 22005, 20787, 19519, 18204, 16846, 15446, 14010, 12539, 11039, 9512, 7962, 6393, 4808, 3212, 1608,
    0, -1608, -3212, -4808, -6393, -7962, -9512, -11039, -12539, -14010, -15446, -16846, -18204, -19519, -20787, -22005,
    -23170, -24279, -25329, -26319, -27245, -28105, -28898, -29621, -30273, -30852, -31356, -31785, -32137, -32412, -32609, -32728,
    -32767, -32728, -32609, -32412, -32137, -31785, -31356, -30852, -30273, -29621, -28898, -28105, -27245, -26319, -25329, -24279,
    -23170, -22005, -20787, -19519, -18204, -16846, -15446, -14010, -12539, -11039, -9512, -7962, -6393, -4808, -3212, -1608,
};

}  // namespace qorv::tarvane::simulators
