// Config value text written by the four writers (the C exports) from values
// taken from the input, then read back:
// - the lines, joined, parsed as set_configs parses them give each value's raw
//   word: bool 0 or 1, int as it is, pair first | second << 16, double the
//   float of its printed text, which prints as the same text again (six
//   digits survive a single-precision float) whenever it lies in the float's
//   normal range; ids outside 0..65535 and floats out of range are refused;
// - the _no_malloc twins give the same line cut to the buffer;
// - a reader of the written line takes only s lines, and gives an int back;
// - the element line of a raw word reads back through every reader.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "configs/config_text.hpp"
#include "fuzz/fuzz_transport.hpp"
#include "tarvane/configs.h"
#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"

namespace {

namespace configs = qorv::tarvane6::configs;
using qorv::tarvane::StatusCode;

enum Kind : uint8_t { kBool, kDouble, kInt, kPair, kKinds };

struct Value {
  Kind kind;
  int32_t id;
  bool b = false;
  double d = 0;
  int32_t i = 0;
  uint16_t first = 0, second = 0;
};

// The line of the malloc writer, freed; checked against the twin into a
// buffer of `capacity` bytes.
std::string Write(const Value& v, uint32_t capacity) {
  char* text = reinterpret_cast<char*>(1);
  int32_t status = -1;
  switch (v.kind) {
    case kBool: status = c_qorv_tarvane6_serialize_bool(v.id, v.b, &text); break;
    case kDouble: status = c_qorv_tarvane6_serialize_double(v.id, v.d, &text); break;
    case kInt: status = c_qorv_tarvane6_serialize_int(v.id, v.i, &text); break;
    default: status = c_qorv_tarvane6_serialize_pgn(v.id, v.first, v.second, &text); break;
  }
  if (status != 0 || text == nullptr) __builtin_trap();
  const std::string line(text);
  c_qorv_tarvane6_free_memory(&text);

  std::vector<char> buffer(capacity + 1, '#');
  char* into = buffer.data();
  switch (v.kind) {
    case kBool: status = c_qorv_tarvane6_serialize_bool_no_malloc(v.id, v.b, into, capacity); break;
    case kDouble: status = c_qorv_tarvane6_serialize_double_no_malloc(v.id, v.d, into, capacity); break;
    case kInt: status = c_qorv_tarvane6_serialize_int_no_malloc(v.id, v.i, into, capacity); break;
    default: status = c_qorv_tarvane6_serialize_pgn_no_malloc(v.id, v.first, v.second, into, capacity); break;
  }
  if (buffer[capacity] != '#') __builtin_trap();  // nothing past the capacity
  if (capacity == 0) {
    if (status != StatusCode::InsufficientSz || buffer[0] != '#') __builtin_trap();
  } else {
    const size_t kept = std::min<size_t>(line.size(), capacity - 1);
    if (status != (line.size() < capacity ? 0 : StatusCode::InsufficientSz)) __builtin_trap();
    if (std::memcmp(into, line.data(), kept) != 0 || into[kept] != '\0') __builtin_trap();
  }
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) __builtin_trap();
  return line;
}

// The printed decimal of a double line read back as a double (exact enough to
// tell the float ranges apart).
double PrintedValue(const std::string& line) {
  const size_t at = line.find(",f_");
  if (at == std::string::npos) __builtin_trap();
  return std::strtod(line.c_str() + at + 3, nullptr);
}

// What a parse of the value's line must give; false when it must fail.
bool Expected(const Value& v, const std::string& line, uint32_t& raw, bool& exactFloat) {
  exactFloat = false;
  if (v.id < 0 || v.id > 65535) return false;
  switch (v.kind) {
    case kBool: raw = v.b ? 1 : 0; return true;
    case kInt: raw = static_cast<uint32_t>(v.i); return true;
    case kPair: raw = uint32_t{v.first} | uint32_t{v.second} << 16; return true;
    default: break;
  }
  const double printed = PrintedValue(line);
  if (std::isnan(printed) || std::isinf(printed) || printed == 0) {
    exactFloat = true;
    raw = std::bit_cast<uint32_t>(static_cast<float>(printed));
    return true;
  }
  const double magnitude = std::fabs(printed);
  if (magnitude >= FLT_MIN && magnitude <= FLT_MAX) {
    raw = 0;  // compared by its text
    return true;
  }
  return false;  // out of range, or where strtof may or may not report it
}

void CheckReaders(const Value& v, const std::string& line) {
  // Readers take s lines alone.
  int i = 0x7777;
  const int32_t status = c_qorv_tarvane6_deserialize_int(v.id, line.data(), static_cast<uint32_t>(line.size()), &i);
  if (v.kind == kInt) {
    if (status != 0 || i != v.i) __builtin_trap();
  } else if (status != StatusCode::InvalidParamValue || i != 0x7777) {
    __builtin_trap();
  }
}

void CheckElementReaders(uint16_t id, uint32_t raw) {
  const configs::_ConfigAllElement element{id, raw};
  char line[32];
  if (configs::FormatConfigElement(line, sizeof line, &element) != 0) __builtin_trap();
  const uint32_t length = static_cast<uint32_t>(std::strlen(line));
  bool b = false;
  int i = 0;
  double d = 0;
  uint16_t first = 0, second = 0;
  if (c_qorv_tarvane6_deserialize_bool(id, line, length, &b) != 0 || b != (raw != 0)) __builtin_trap();
  if (c_qorv_tarvane6_deserialize_int(id, line, length, &i) != 0 || static_cast<uint32_t>(i) != raw) __builtin_trap();
  if (c_qorv_tarvane6_deserialize_double(id, line, length, &d) != 0) __builtin_trap();
  const float f = std::bit_cast<float>(raw);
  if (std::isnan(f) ? !std::isnan(d) : d != static_cast<double>(f)) __builtin_trap();
  if (c_qorv_tarvane6_deserialize_pgn(id, line, length, &first, &second) != 0) __builtin_trap();
  if (first != (raw & 0xFFFF) || second != raw >> 16) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<Value> values;
  std::vector<std::string> lines;
  std::string text;
  while (input.remaining_bytes() > 0 && values.size() < 8) {
    Value v{static_cast<Kind>(input.ConsumeIntegralInRange<uint8_t>(0, kKinds - 1)), 0};
    // Mostly ids the parser takes, now and then any int.
    v.id = input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : input.ConsumeIntegralInRange<int32_t>(0, 65535);
    switch (v.kind) {
      case kBool: v.b = input.ConsumeBool(); break;
      case kDouble:
        // Any bit pattern: NaNs, infinities, subnormals and the float range's edges.
        v.d = std::bit_cast<double>(input.ConsumeIntegral<uint64_t>());
        if (input.ConsumeBool()) v.d = static_cast<double>(std::bit_cast<float>(input.ConsumeIntegral<uint32_t>()));
        break;
      case kInt: v.i = input.ConsumeIntegral<int32_t>(); break;
      default:
        v.first = input.ConsumeIntegral<uint16_t>();
        v.second = input.ConsumeIntegral<uint16_t>();
        break;
    }
    const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 40);
    lines.push_back(Write(v, capacity));
    values.push_back(v);
    text += lines.back();
    CheckReaders(v, lines.back());
    CheckElementReaders(static_cast<uint16_t>(v.id), std::bit_cast<uint32_t>(v.i ^ int32_t{v.first}));
  }

  // The joined text, parsed line by line: each line ends where the next begins.
  size_t lineStart = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    const Value& v = values[k];
    const size_t lineEnd = lineStart + lines[k].size();
    configs::_ConfigAllElement element{0xA5A5, 0xC3C3C3C3};
    size_t position = lineStart;
    const int32_t status = configs::ParseConfigLine(text.data(), text.size(), element, position);
    uint32_t raw = 0;
    bool exactFloat = false;
    if (!Expected(v, lines[k], raw, exactFloat)) {
      // Refused lines change nothing; a float at the subnormal edge may be taken.
      if (status != 0) {
        if (status != StatusCode::InvalidParamValue || position != lineStart || element.signalId != 0xA5A5 ||
            element.value != 0xC3C3C3C3) {
          __builtin_trap();
        }
      } else if (v.kind != kDouble || v.id < 0 || v.id > 65535) {
        __builtin_trap();
      }
      lineStart = lineEnd;
      continue;
    }
    if (status != 0 || position != lineEnd || element.signalId != v.id) __builtin_trap();
    const uint32_t value = element.value;  // out of the packed record
    if (v.kind != kDouble) {
      if (value != raw) __builtin_trap();
    } else if (exactFloat) {
      const float got = std::bit_cast<float>(value);
      const float want = std::bit_cast<float>(raw);
      if (std::isnan(want) ? !std::isnan(got) || std::signbit(got) != std::signbit(want) : value != raw) {
        __builtin_trap();
      }
    } else if (configs::FormatConfigDouble(std::bit_cast<float>(value)) != configs::FormatConfigDouble(v.d)) {
      __builtin_trap();
    }
    lineStart = lineEnd;
  }
  return 0;
}
