// The signal descriptor record and its lookups. Constant data, no lock: callable from any thread.
#pragma once

#include <cstdint>

#include "protocol/spn_formatters.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::signals {

// Signal ids run from 0 to kMaxSpn.
inline constexpr uint32_t kMaxSpn = 10123;

// How a signal's bits are encoded on the network chosen.
enum class SpnKind : uint32_t {
  Number = 0,      // no bit field on that network; a plain value
  Enumerated = 1,  // as Number, for a signal with a formatter of its own
  Signed = 2,      // two's complement, sign-extended from its top bit
  Unsigned = 3,
  Float32 = 4,     // the upper bitLength bits (31 or 32) of an IEEE 754 single
  Bit = 5,         // one bit: set gives 1
};

// Network kinds as bits: 1 classic CAN, 2 CAN FD (the values of NetworkType).
inline constexpr uint32_t kNetworkClassic = 1;
inline constexpr uint32_t kNetworkFD = 2;

// The description of one signal for one choice of network kinds. A lookup starts from this
// zero-filled record.
struct SpnDescriptor {
  uint32_t spn = 0;  // 0 when no entry was found
  double minimum = 0.0;
  double maximum = 0.0;
  SignalResult* unitsHolder = nullptr;  // the holder passed to the lookup
  uint32_t frameIndex = 0;              // 0 when the signal is not carried on the networks chosen
  SpnKind kind = SpnKind::Number;
  uint16_t startBit = 0;  // least significant bit of the field, little-endian payload bits
  uint16_t bitLength = 0;
  double scale = 0.0;  // physical value = raw * scale + offset, clamped to [minimum, maximum]
  double offset = 0.0;
  qorv::tarvane::StatusCode status;  // 0, or SignalLookupFailed
};

// The entry of `spn` for the network kinds in `flags`. With a holder, the holder's units text
// is set ("" for an unknown id) and, when `formatter` is given too, the signal's formatter is
// stored there; an unknown id leaves `formatter` as it was.
SpnDescriptor DescribeSpnById(uint16_t spn, uint32_t flags, SignalResult* holder, SpnFormatter* formatter);

// For a selector-dependent signal: the entry of the selector that chooses its group member.
SpnDescriptor DescribeSelector(uint16_t spn, uint32_t flags);

// For a selector-dependent signal and a decoded selector value: the entry of the member the
// value chooses, described as by DescribeSpnById. A value that chooses no member, or an id
// outside the groups, gives SignalLookupFailed and leaves the holder untouched.
SpnDescriptor DescribeSpnBySelector(uint16_t spn, uint16_t selectorValue, uint32_t flags, SignalResult* holder,
                                    SpnFormatter* formatter);

// For a frame that carries the device's own time stamp: the entry of that field.
SpnDescriptor DescribeFrameTimestamp(uint32_t frameIndex, uint32_t flags);

// Copies DescribeSpnById(spn, flags, holder, no formatter) into *out and returns its status;
// a null out gives InvalidParamValue and looks nothing up.
int GetSpnDescriptor(uint16_t spn, uint32_t flags, SpnDescriptor* out, SignalResult* holder);
// The same, passing `formatter` on to DescribeSpnById.
int GetSpnDescriptorAndFormatter(uint16_t spn, uint32_t flags, SpnDescriptor* out, SignalResult* holder,
                                 SpnFormatter* formatter);

}  // namespace qorv::tarvane6::signals
