// The diagnostic transport endpoint and the diagnostic services of the
// emulated previous-generation controller: ISO 15765-2 single, first,
// consecutive and flow-control frames on the channels the filter table opens
// for the device number (and, during an id change, for the pending number),
// and the services that answer the configuration tool's requests. Every
// answer is built in the device's service buffer and leaves through the
// transmit ring. All of it works on CurrentDevice.
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators::legacy {

// DiagSend's answers.
inline constexpr int kDiagSendStarted = 0;
inline constexpr int kDiagSendInProgress = 1;
inline constexpr int kDiagSendDisabled = 3;
inline constexpr int kDiagSendBusy = -100;

// Endpoint flags: the valid bit received frames must carry, the valid bit of
// sent frames, and the enable of receiving and sending.
inline constexpr uint32_t kDiagRxValid = 0x2;
inline constexpr uint32_t kDiagTxValid = 0x4;
inline constexpr uint32_t kDiagEnabled = 0x8;

// Receive time-out between consecutive frames and the wait for a flow control, in ms.
inline constexpr uint16_t kDiagRxTimeoutMs = 500;
inline constexpr uint16_t kDiagFlowControlWaitMs = 100;

// The filter table for the device number and, in the id change state, the
// pending number; the endpoint's flags all set.
void BuildDiagFilters();
// The transport's receive side for one received frame.
void DiagReceive(const FirmwareRxFrame& frame);
// A pending flow control and one transmit step (the start of every tick).
void DiagTimers();
// DiagTimers, then one millisecond of the receive time-out and the transmit timer.
void DiagTimerMs();
// Starts an answer of `length` bytes (0 only asks whether the transmitter is
// free: 0 free, -100 busy); replyId 0 answers the request being served.
int DiagSend(const uint8_t* data, uint16_t length, uint32_t replyId);
// Serves a complete request, then frees the endpoint for the next.
void DiagServe();
// The services' countdowns, once per tick.
void DiagCountdowns();
// Zeroes the services' work area.
void ResetDiagServices();

// The loop-status layout the last tester-present request chose (its length;
// 0xFF at load), shared by every device of the plug-in.
uint8_t LoopStatusFormat();

// The calibration set the boot takes from the endpoint's receive buffer when
// it begins with 0xBEEF, shared by every device of the plug-in: the Brisant's
// nine words of the current measurement, the Ombrel's three of the bus
// voltage (enable value, divisor, multiplier), the rest 0.
inline constexpr int kCalibrationWords = 9;
struct LegacyCalibrationSet {
  bool valid;
  uint16_t words[kCalibrationWords];
};
const LegacyCalibrationSet& CalibrationSet();
void LoadCalibration();

// The plug-in-wide data of the services as at load.
void ResetDiagModuleData();

}  // namespace qorv::tarvane::simulators::legacy
