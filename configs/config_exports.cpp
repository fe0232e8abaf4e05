// The config exports: single values to config lines and back, and the config
// reads and writes of a device, which the build answers (Transport::Configs).
#include <bit>
#include <string>
#include <string_view>

#include "configs/config_exchange.hpp"
#include "configs/config_text.hpp"
#include "core/caller_text.hpp"
#include "core/export_guard.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/configs.h"
#include "tarvane/status_code.hpp"

namespace {

namespace configs = qorv::tarvane6::configs;
using qorv::tarvane::GuardStatus;
using qorv::tarvane::NewCallerText;
using qorv::tarvane::StatusCode;

// Looked up on each call, so the exports keep no reference to a transport of their own.
configs::ConfigAnswers& Answers() { return qorv::tarvane::platform::ActiveTransport().Configs(); }

// A line handed out in a new text; *text is cleared first.
template <class Compose>
int32_t Serialize(const char* where, char** text, Compose compose) {
  return GuardStatus(where, [&]() -> int32_t {
    // Has to come first, since the next step writes through text.
    if (text == nullptr) return StatusCode::InvalidParamValue;
    *text = nullptr;
    // The line is composed after the pointer check and copied into memory the caller owns and
    // frees with c_qorv_tarvane6_free_memory. If the copy fails, *text is already null.
    char* copy = NewCallerText(compose());
    if (copy == nullptr) return StatusCode::InternalError;
    *text = copy;
    return StatusCode::OK;
  });
}

// A line copied into the caller's buffer, cut to fit.
template <class Compose>
int32_t SerializeInto(const char* where, char* buffer, uint32_t capacity, Compose compose) {
  return GuardStatus(where, [&]() -> int32_t {
    if (buffer == nullptr) return StatusCode::InvalidParamValue;
    // The composed line is a temporary that lives until the copy is done; the status returned is
    // that of CopyConfigText.
    return configs::CopyConfigText(compose(), buffer, capacity);
  });
}

// The raw value of the id's line, converted by `store` only on success.
template <class Store>
int32_t Deserialize(const char* where, int signalId, const char* text, uint32_t length, bool outputsSet,
                    Store store) {
  return GuardStatus(where, [&]() -> int32_t {
    // The callers work out outputsSet from their own pointers, because `store` writes through them
    // unchecked.
    if (text == nullptr || !outputsSet) return StatusCode::InvalidParamValue;
    uint32_t raw = 0;
    const int32_t status = configs::ReadRawConfigValue(signalId, text, length, raw);
    // On failure `store` is not called, so the caller's output keeps its old value and must not be
    // read as a result.
    if (status == StatusCode::OK) store(raw);
    return status;
  });
}

// The C interface passes the hash as a signed int; the cast keeps its 32 bits, so -1 becomes
// 0xFFFFFFFF. The bus pointer is borrowed, not copied, and must stay valid for the whole call.
configs::ConfigTarget Target(int context, const char* bus, int deviceHash, bool altFrames) {
  return {context, bus, static_cast<uint32_t>(deviceHash), altFrames};
}

}  // namespace

int c_qorv_tarvane6_get_configs(int context, const char* bus, int deviceHash, double timeoutSeconds, char** text,
                                bool altFrames) {
  // __func__ is taken outside the lambda, where it still names the export; inside it would name
  // the lambda's call operator.
  return GuardStatus(__func__, [&]() -> int32_t {
    // A null bus returns before *text is cleared, so the caller's pointer then keeps its old
    // value.
    if (bus == nullptr || text == nullptr) return StatusCode::InvalidParamValue;
    return Answers().ReadConfigsForCaller(Target(context, bus, deviceHash, altFrames), timeoutSeconds, text);
  });
}

int c_qorv_tarvane6_get_configs_no_malloc(int context, const char* bus, int deviceHash, double timeoutSeconds,
                                          char* buffer, uint32_t capacity, bool altFrames) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (bus == nullptr || buffer == nullptr) return StatusCode::InvalidParamValue;
    // Shares its name with the namespace alias. Name lookup before :: ignores variables, so
    // configs::CopyConfigText below still finds the function.
    std::string configs;
    const int32_t status = Answers().ReadConfigs(Target(context, bus, deviceHash, altFrames), timeoutSeconds, configs);
    if (status != StatusCode::OK) {
      // Replaces old buffer content with an empty text, so that a caller who overlooks the status
      // does not take it for the device's configs.
      configs::CopyConfigText("", buffer, capacity);
      return status;
    }
    return configs::CopyConfigText(configs, buffer, capacity);
  });
}

int c_qorv_tarvane6_set_configs(int context, const char* bus, int deviceHash, double timeoutSeconds,
                                const char* text, uint32_t length, bool sendAll, bool sendUnchanged,
                                bool altFrames) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (bus == nullptr || text == nullptr) return StatusCode::InvalidParamValue;
    // WriteConfigs expects a non-empty text. Length 0 succeeds without reaching the device, even
    // with sendAll, but a null text has already been refused above.
    if (length == 0) return StatusCode::OK;
    // The view is bounded by length, so the text needs no terminating zero.
    return Answers().WriteConfigs(Target(context, bus, deviceHash, altFrames), timeoutSeconds,
                                  std::string_view(text, length), sendAll, sendUnchanged);
  });
}

int c_qorv_tarvane6_requestConfigApply(const char* bus, int deviceHash, double timeoutSeconds, const char* text,
                                       int length, bool apply) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (bus == nullptr || text == nullptr) return StatusCode::InvalidParamValue;
    // Tested before the length: without apply, even a length of -1 gives OK and the text is not
    // parsed.
    if (!apply) return StatusCode::OK;
    // The cast below would turn -1 into 4294967295 and let the parser run far past the text.
    if (length < 0) return StatusCode::InvalidParamValue;
    // Context 0 and altFrames false select the normal frames. With both send flags false, just the
    // values the device has not yet accepted go out.
    return c_qorv_tarvane6_set_configs(0, bus, deviceHash, timeoutSeconds, text, static_cast<uint32_t>(length),
                                       false, false, false);
  });
}

// The four serialize exports differ in the function that builds the line; null checks, allocation
// and ownership are those of Serialize.
int c_qorv_tarvane6_serialize_bool(int signalId, bool value, char** text) {
  return Serialize(__func__, text, [&] { return configs::BoolLine(signalId, value); });
}
int c_qorv_tarvane6_serialize_double(int signalId, double value, char** text) {
  return Serialize(__func__, text, [&] { return configs::DoubleLine(signalId, value); });
}
int c_qorv_tarvane6_serialize_int(int signalId, int value, char** text) {
  return Serialize(__func__, text, [&] { return configs::IntLine(signalId, value); });
}
int c_qorv_tarvane6_serialize_pgn(int signalId, uint16_t first, uint16_t second, char** text) {
  return Serialize(__func__, text, [&] { return configs::PairLine(signalId, first, second); });
}

// The buffer forms build their lines with the same functions as the allocating ones, so the text
// agrees up to the point where it is cut.
int c_qorv_tarvane6_serialize_bool_no_malloc(int signalId, bool value, char* buffer, uint32_t capacity) {
  return SerializeInto(__func__, buffer, capacity, [&] { return configs::BoolLine(signalId, value); });
}
int c_qorv_tarvane6_serialize_double_no_malloc(int signalId, double value, char* buffer, uint32_t capacity) {
  return SerializeInto(__func__, buffer, capacity, [&] { return configs::DoubleLine(signalId, value); });
}
int c_qorv_tarvane6_serialize_int_no_malloc(int signalId, int value, char* buffer, uint32_t capacity) {
  return SerializeInto(__func__, buffer, capacity, [&] { return configs::IntLine(signalId, value); });
}
int c_qorv_tarvane6_serialize_pgn_no_malloc(int signalId, uint16_t first, uint16_t second, char* buffer,
                                            uint32_t capacity) {
  return SerializeInto(__func__, buffer, capacity, [&] { return configs::PairLine(signalId, first, second); });
}

// Any non-zero raw word reads as true, so 2 gives true just as 1 does.
int c_qorv_tarvane6_deserialize_bool(int signalId, const char* text, uint32_t length, bool* value) {
  return Deserialize(__func__, signalId, text, length, value != nullptr, [&](uint32_t raw) { *value = raw != 0; });
}
// The raw word holds the bits of a single, not a number to convert: 0x3F800000 gives 1.0.
// Precision stays that of a float, so 0.1 comes back as about 0.1000000015.
int c_qorv_tarvane6_deserialize_double(int signalId, const char* text, uint32_t length, double* value) {
  return Deserialize(__func__, signalId, text, length, value != nullptr,
                     [&](uint32_t raw) { *value = static_cast<double>(std::bit_cast<float>(raw)); });
}
// Keeps the bit pattern, so raw 0xFFFFFFFF comes back as -1.
int c_qorv_tarvane6_deserialize_int(int signalId, const char* text, uint32_t length, int* value) {
  return Deserialize(__func__, signalId, text, length, value != nullptr,
                     [&](uint32_t raw) { *value = static_cast<int>(raw); });
}
int c_qorv_tarvane6_deserialize_pgn(int signalId, const char* text, uint32_t length, uint16_t* first,
                                    uint16_t* second) {
  // The low half goes to first and the high half to second: raw 0x00030001 gives 1 and 3. If
  // either pointer is null, neither output is written.
  return Deserialize(__func__, signalId, text, length, first != nullptr && second != nullptr, [&](uint32_t raw) {
    *first = static_cast<uint16_t>(raw & 0xFFFF);
    *second = static_cast<uint16_t>(raw >> 16);
  });
}
