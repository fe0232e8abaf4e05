// Reading and writing a device's configs over one ISO 15765-2 exchange each,
// on the device's config channel (frames 302/303, or 304/305 with altFrames).
//
//   read request   C5 02
//   read reply     05 02, format 13 (4 bytes, LE), then 6-byte elements
//   write request  C5, mode (3: all values, the device resets first; 6: the
//                  given ones), format 13 (4 bytes, LE), then the elements
//   write reply    05 ... accepted; 7F xx code refused (EF: firmware too old,
//                  EE: a config the device does not know)
//
// Every exchange with one device (bus, model code, device number) holds that
// device's exchange lock from the request until its reply is taken or timed
// out, so concurrent callers never take each other's replies. Writes further
// serialise on the applied-value cache, which remembers what each device last
// accepted so that values it already holds are not sent again. Lock order: the
// cache lock, then the device's exchange lock, which is always the innermost.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "configs/config_text.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::configs {

// Where a config exchange goes: the caller's context picks the frame base
// (1: the alternate base; anything else the normal one), the device hash the
// device; its own addressing flag is not consulted.
struct ConfigTarget {
  int32_t context = 0;
  const char* network = "";  // the bus name, never null
  uint32_t deviceHash = 0;
  bool altFrames = false;
};

// How a build answers config exchanges (Transport::Configs). The base runs
// them on the bus; a build without devices to ask answers on its own.
class ConfigAnswers {
 public:
  virtual ~ConfigAnswers() = default;
  // Every config value of the device as s lines, in the order the device sent them.
  virtual int32_t ReadConfigs(const ConfigTarget& target, double timeoutSeconds, std::string& text);
  // The read a caller asked for, in every build: *text is set to null first,
  // and on 0 holds a new caller text (freed with c_qorv_tarvane6_free_memory)
  // of what ReadConfigs answered.
  int32_t ReadConfigsForCaller(const ConfigTarget& target, double timeoutSeconds, char** text);
  // Writes the values of a non-empty config text: all of them with `sendAll`
  // (write mode 3), else those the device has not accepted with that value
  // before, or all with `sendUnchanged`. A malformed line gives
  // InvalidParamValue and nothing is sent.
  virtual int32_t WriteConfigs(const ConfigTarget& target, double timeoutSeconds, std::string_view text,
                               bool sendAll, bool sendUnchanged);
};

// The write exchange: the elements in one write request, and the device's answer.
qorv::tarvane::StatusCode TransmitConfigs(int32_t context, const std::vector<_ConfigAllElement>& elements,
                                          double timeoutSeconds, uint32_t deviceHash, const char* network,
                                          bool sendAll, bool altFrames);

// Builds the tables that outlive every exchange (what each device accepted, the
// per-device exchange locks). Called at load before any library thread starts,
// so that they are destroyed only after the last thread that could use them has
// stopped; without that call they are built on first use.
void BuildConfigExchangeState();

// The exchange lock of the device of that hash on that bus (created on first
// use, kept until unload). Held around one request and its reply.
std::mutex& DeviceExchangeLock(const char* network, uint32_t deviceHash);

}  // namespace qorv::tarvane6::configs
