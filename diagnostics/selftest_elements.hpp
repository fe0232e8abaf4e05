// The self-test elements of a current device: a block of (signal id, raw
// 32-bit value) pairs the device sends on request, and what the diagnostics
// routes make of them.
//
// Request and reply go over ISO 15765-2 on the device's frames 302 + 2s
// (request) and 303 + 2s (reply), s being the frame selector:
//   request  C5 07
//   reply    05 07 0D, 3 bytes not examined, then 6-byte elements (u16 id,
//            u32 raw, little-endian) up to the end; a remainder shorter than
//            6 bytes is ignored. Any other reply holds no element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configs/config_text.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {

using SelfTestElement = tarvane6::configs::_ConfigAllElement;

// Appends the elements of one reply to `elements`; a reply of another form adds none.
void ParseSelfTestElements(const uint8_t* data, uint64_t length, std::vector<SelfTestElement>& elements);

class SelfTestContainer {
 public:
  // Asks the device of `deviceHash` on `bus` for its elements and appends
  // those of its reply: 0 with at least one element; InvalidParamValue for a
  // null vector or bus, TxFailed when the request could not be sent,
  // RxTimeout without a complete reply within `timeoutSeconds` (truncated to
  // whole milliseconds), SelfTestIsEmpty for a reply without elements. Takes
  // no lock; every call has its own exchange.
  static StatusCode GetSelfTest(std::vector<SelfTestElement>* elements, double timeoutSeconds, uint32_t deviceHash,
                                const char* bus, bool selector);
};

// The device details of the LED and lock elements, for a bus of that network
// type: an object keyed "Zrc Lock", "LED1 On Color" ... "LED2 Off Time", a
// later element of an id overwriting an earlier one; null when no element of
// those ids is there.
nlohmann::json DeviceDetails(const std::vector<SelfTestElement>& elements, uint32_t networkType);

// The raw 32-bit value of an element decoded by a descriptor's kind, then
// scaled, offset and held to the descriptor's range.
double DecodeSelfTestValue(uint32_t raw, uint32_t kind, uint16_t bitLength, double scale, double offset,
                           double minimum, double maximum);

// The rows of the elements whose signal the descriptor table knows, for a bus
// of that network type, added to `rows` under the decimal signal id:
// {"Units": the signal's units, "Value": its formatter's text of the value}.
// Unknown signals are skipped; any other lookup failure ends the walk and is
// returned, the rows added so far staying. 0 otherwise.
int AddSelfTestRows(const std::vector<SelfTestElement>& elements, uint32_t networkType, nlohmann::json& rows);

}  // namespace qorv::tarvane::diagnostics
