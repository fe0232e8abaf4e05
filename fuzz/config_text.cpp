// Config value text from arbitrary bytes: the line parser walked over the whole
// text as set_configs does, and the four readers (the C exports) asked for the
// ids of the parsed lines and for one id from the input. Every parsed element
// also goes through the element line a device read gives back.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "configs/config_text.hpp"
#include "fuzz/fuzz_transport.hpp"
#include "tarvane/configs.h"
#include "tarvane/status_code.hpp"

namespace {

namespace configs = qorv::tarvane6::configs;
using qorv::tarvane::StatusCode;

// The four readers of one id agree with each other and with where the value
// was found; a failed read leaves every output as it was.
void CheckReaders(int32_t id, const char* text, uint32_t length) {
  int i = 0x1234;
  const int32_t status = c_qorv_tarvane6_deserialize_int(id, text, length, &i);
  if (status != 0 && status != StatusCode::NotFound && status != StatusCode::InvalidParamValue) __builtin_trap();
  const uint32_t raw = static_cast<uint32_t>(i);

  const std::optional<size_t> at = configs::ParseConfigValue(id, text, length);
  if (at.has_value() != (status != StatusCode::NotFound)) __builtin_trap();
  if (at) {
    const std::string key = std::to_string(id) + ",";
    if (*at > length || *at < key.size()) __builtin_trap();
    if (std::memcmp(text + *at - key.size(), key.data(), key.size()) != 0) __builtin_trap();
    if (*at != key.size() && text[*at - key.size() - 1] != '\n') __builtin_trap();
  }

  bool b = false;
  double d = 0.25;
  uint16_t first = 0x1111, second = 0x2222;
  if (c_qorv_tarvane6_deserialize_bool(id, text, length, &b) != status) __builtin_trap();
  if (c_qorv_tarvane6_deserialize_double(id, text, length, &d) != status) __builtin_trap();
  if (c_qorv_tarvane6_deserialize_pgn(id, text, length, &first, &second) != status) __builtin_trap();
  if (status != 0) {
    if (b || i != 0x1234 || d != 0.25 || first != 0x1111 || second != 0x2222) __builtin_trap();
    return;
  }
  if (b != (raw != 0)) __builtin_trap();
  const float f = std::bit_cast<float>(raw);
  if (std::isnan(f) ? !std::isnan(d) : d != static_cast<double>(f)) __builtin_trap();
  if (first != (raw & 0xFFFF) || second != raw >> 16) __builtin_trap();
}

// The element's line (as get_configs writes it) reads back as the same element.
void CheckElementLine(const configs::_ConfigAllElement& element) {
  char line[32];
  if (configs::FormatConfigElement(line, sizeof line, &element) != 0) __builtin_trap();
  const size_t length = std::strlen(line);
  uint32_t raw = 0;
  if (configs::ReadRawConfigValue(element.signalId, line, length, raw) != 0 || raw != element.value) __builtin_trap();
  configs::_ConfigAllElement back;
  size_t position = 0;
  if (configs::ParseConfigLine(line, length, back, position) != 0) __builtin_trap();
  if (back.signalId != element.signalId || back.value != element.value || position != length) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;  // a config text of more lines is no different, only slower
  // The text is the input itself: no terminating NUL, so a read past the
  // length is caught.
  const char* text = reinterpret_cast<const char*>(data);
  const uint32_t length = static_cast<uint32_t>(size);

  std::vector<int32_t> ids;
  size_t position = 0;
  while (position < size) {
    configs::_ConfigAllElement element{0xA5A5, 0xC3C3C3C3};
    const size_t before = position;
    const int32_t status = configs::ParseConfigLine(text, size, element, position);
    if (status != 0) {
      if (status != StatusCode::InvalidParamValue && status != -2) __builtin_trap();
      // A failed line changes nothing.
      if (position != before || element.signalId != 0xA5A5 || element.value != 0xC3C3C3C3) __builtin_trap();
      break;
    }
    if (position <= before || position > size) __builtin_trap();
    CheckElementLine(element);
    if (ids.empty()) ids.push_back(element.signalId);
  }

  // One id of the input's own, small enough to appear in a short text: the
  // first bytes' decimal digits.
  int32_t own = 0;
  for (size_t i = 0; i < size && i < 6 && text[i] >= '0' && text[i] <= '9'; ++i) own = own * 10 + (text[i] - '0');
  ids.push_back(own);
  for (int32_t id : ids) CheckReaders(id, text, length);
  return 0;
}
