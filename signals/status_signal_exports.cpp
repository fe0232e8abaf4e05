// C exports of the status-signal read.
#include <cstdint>
#include <vector>

#include "core/export_guard.hpp"
#include "signals/status_signal_read.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"

using qorv::tarvane::GuardStatus;
using qorv::tarvane::StatusCode;

TARVANE_C_API int c_qorv_tarvane6_get_signal(int count, const SignalRequest* requests, SignalResult* results,
                                             const char* network, bool waitForUpdate, double timeoutSeconds) {
  return GuardStatus("c_qorv_tarvane6_get_signal", [&] {
    return qorv::tarvane6::signals::ReadSignals(count, requests, results, network, waitForUpdate, timeoutSeconds);
  });
}

// Parallel-array form of the read above: entry i of each output belongs to deviceHashes[i] and
// spns[i]. A call refused by the argument checks leaves the output arrays untouched.
TARVANE_C_API int c_qorv_tarvane6_get_signal_simplified(const char* network, int waitForUpdate, double timeoutSeconds,
                                                        uint32_t count, const int32_t* deviceHashes,
                                                        const int32_t* spns, double* values,
                                                        double* hwTimestampsSeconds, double* swTimestampsSeconds,
                                                        double* ecuTimestampsSeconds) {
  return GuardStatus("c_qorv_tarvane6_get_signal_simplified", [&]() -> int32_t {
    // The count is later passed on as an int, where 2147483648 would not fit; checking first also
    // keeps such a count from sizing the vectors.
    if (count > static_cast<uint32_t>(INT32_MAX) || network == nullptr) return StatusCode::InvalidParamValue;
    // With a count of 0 the arrays may be null, since no element is touched, but the network name
    // is still required.
    if (count > 0 && (deviceHashes == nullptr || spns == nullptr || values == nullptr ||
                      hwTimestampsSeconds == nullptr || swTimestampsSeconds == nullptr ||
                      ecuTimestampsSeconds == nullptr)) {
      return StatusCode::InvalidParamValue;
    }
    // Cleared results: a signal whose status is negative reads as 0.0.
    std::vector<SignalRequest> requests(count);
    std::vector<SignalResult> results(count);
    for (uint32_t i = 0; i < count; ++i) {
      // The casts keep the bits of a negative hash: -1 becomes 0xFFFFFFFF.
      requests[i] = {static_cast<uint32_t>(deviceHashes[i]), static_cast<uint32_t>(spns[i])};
    }
    const int status = c_qorv_tarvane6_get_signal(static_cast<int>(count), requests.data(), results.data(), network,
                                                  waitForUpdate != 0, timeoutSeconds);
    // Runs whatever the status is, so the outputs are overwritten even when the read reports an
    // error. The statusCode of a single result is not passed on; the caller gets only the status
    // of the whole call.
    for (uint32_t i = 0; i < count; ++i) {
      values[i] = results[i].value;
      hwTimestampsSeconds[i] = results[i].hwtimeStampSeconds;
      swTimestampsSeconds[i] = results[i].swtimeStampSeconds;
      ecuTimestampsSeconds[i] = results[i].ecutimeStampSeconds;
    }
    return status;
  });
}
