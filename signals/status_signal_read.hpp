// The status-signal read: the one road by which every face of the library reads signals.
//
// Each requested signal is looked up in the descriptor table for the bus's network kind,
// optionally waited for (every distinct frame of the batch must arrive anew), and cut out by
// the frame decoder from its frame, taken from the bus's received-frame cache. The call runs on
// the caller's thread and takes no lock of its own; the cache and its waiters are guarded in
// the per-bus manager. Each distinct frame of a batch (arbitration id and frame index) is taken
// once per call for all the signals it carries; the frames of a group of up to 64 signals (at
// most 32 frames) are taken together under one hold of the cache lock. The results are those of
// reading each signal on its own while the cache does not change. The selector field that
// chooses the variant of a group's members is decoded once per frame and selector. Without a
// wait a read allocates nothing.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/spn_descriptor.hpp"
#include "tarvane/can.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::signals {

// The copy of one received frame that a signal is decoded from.
struct FetchedFrame {
  qorv::tarvane::platform::can::canframe_t frame{};  // all zero when no frame was found
  uint8_t length = 0;       // payload bytes to decode: 0 for a failed fetch
  double hwSeconds = 0.0;   // adapter receive time
  double swSeconds = 0.0;   // system receive time
  double ecuSeconds = 0.0;  // the device's own time stamp, 0 when absent or not trusted
  qorv::tarvane::StatusCode status;

  const uint8_t* Payload() const { return frame.data; }
};

// One signal of a batch: its description (as the lookup gave it), its device, and the
// caller's result element, which the descriptor lookups use as the units holder.
struct SignalEntry {
  SpnDescriptor descriptor;
  uint32_t deviceHash = 0;
  SignalResult* result = nullptr;
};

// The worker behind c_qorv_tarvane6_get_signal (tarvane/signals.h), same arguments and results.
qorv::tarvane::StatusCode ReadSignals(int count, const SignalRequest* requests, SignalResult* results,
                                      const char* network, bool waitForUpdate, double timeoutSeconds);

// Frame `frameIndex` of the device from the cache of bus `network`, at most `maxAgeSeconds`
// old, with its three time stamps in seconds. A device hash with the addressing flag gives an
// empty frame, zero time stamps and GeneralError.
FetchedFrame FetchSignalFrame(uint32_t deviceHash, uint32_t frameIndex, uint32_t networkType, const char* network,
                              double maxAgeSeconds);

// Waits until a new frame of every distinct frame of the entries has arrived (entries with the
// addressing flag are not waited for): 0, RxTimeout, or InvalidParamValue with nothing to wait for.
qorv::tarvane::StatusCode WaitForSignalFrames(std::span<const SignalEntry> entries, const char* network,
                                              double timeoutSeconds);

}  // namespace qorv::tarvane6::signals
