/*
 * Calls the typed C export of a control that is given only by its name and a list of named, typed
 * values. The control list is expanded twice, first into a parameter list and a sender function
 * per control, then into the table that ties them to the name. A request finds its row, decodes
 * the values into the positions of that row's parameter list, and reaches the sender only when all
 * positions are filled.
 */
#include "control/control_by_name.hpp"

#include <algorithm>
#include <cstring>

#include "core/export_guard.hpp"
#include "tarvane/control.h"

namespace qorv::tarvane6::controls {
namespace {

// A parameter's value as the export takes it; the member is the row's type letter.
struct ParamValue {
  double d = 0;
  bool b = false;
  int32_t i = 0;
};

using Sender = int (*)(const char* bus, int32_t deviceHash, const ParamValue* values);

struct NamedControlRow {
  NamedControl control;
  Sender send;
};

#define TARVANE_TAG_d ControlParamType::Double
#define TARVANE_TAG_b ControlParamType::Boolean
#define TARVANE_TAG_i ControlParamType::SignedInteger
#define TARVANE_NAMED_PARAM(type, name) {#name, TARVANE_TAG_##type},
#define TARVANE_ARG_POSITION(type, name) kArg##name,
// The type letter picks the ParamValue member, so (d, X) becomes ", values[kArgX].d". The leading
// comma joins it to the fixed 0.0 argument in front.
#define TARVANE_ARG_VALUE(type, name) , values[kArg##name].type

// Per control: its parameter list, and a sender that calls its export with the
// values in list order.
#define TARVANE_CONTROL(Name, index, Encoder, Params)                                           \
  constexpr NamedControlParam kParams##Name[] = {Params(TARVANE_NAMED_PARAM)};                  \
  int Send##Name(const char* bus, int32_t deviceHash, const ParamValue* values) {               \
    enum : size_t { Params(TARVANE_ARG_POSITION) };                                             \
    return c_qorv_tarvane6_RequestControl##Name(bus, deviceHash, 0.0 Params(TARVANE_ARG_VALUE)); \
  }
#include "control/data/control_requests.def"

#define TARVANE_CONTROL(Name, index, Encoder, Params) {{#Name, kParams##Name}, &Send##Name},
constexpr NamedControlRow kRows[] = {
#include "control/data/control_requests.def"
};

#undef TARVANE_ARG_VALUE
#undef TARVANE_ARG_POSITION
#undef TARVANE_NAMED_PARAM
#undef TARVANE_TAG_i
#undef TARVANE_TAG_b
#undef TARVANE_TAG_d

// Adding or removing a control in the list stops the build until this count is adjusted.
static_assert(std::size(kRows) == 37);

// The longest parameter list sizes the buffers of RequestControlByName, so an index within a row's
// list stays inside them.
constexpr size_t kMaxParams = [] {
  size_t most = 0;
  for (const NamedControlRow& row : kRows) most = std::max(most, row.control.params.size());
  return most;
}();

// A separate array is needed because a span requires adjacent NamedControl elements, while in
// kRows a sender pointer lies between them.
constexpr std::array<NamedControl, std::size(kRows)> kControls = [] {
  std::array<NamedControl, std::size(kRows)> controls{};
  for (size_t r = 0; r < std::size(kRows); ++r) controls[r] = kRows[r].control;
  return controls;
}();

// Copies bytes in the machine's own order: a double takes all eight, an integer the first four,
// and a boolean is true for any non-zero first byte. The members not chosen stay 0.
ParamValue Read(ControlParamType type, const std::array<uint8_t, 8>& bytes) {
  ParamValue value;
  switch (type) {
    case ControlParamType::Double:
      std::memcpy(&value.d, bytes.data(), sizeof value.d);
      break;
    case ControlParamType::Boolean:
      value.b = bytes[0] != 0;
      break;
    default:
      std::memcpy(&value.i, bytes.data(), sizeof value.i);
      break;
  }
  return value;
}

}  // namespace

std::span<const NamedControl> NamedControls() { return kControls; }

StatusCode RequestControlByName(const char* bus, int32_t deviceHash, const char* controlName,
                                std::span<const ControlParam> params) {
  return qorv::tarvane::GuardStatus("RequestControlByName", [&]() -> StatusCode {
    if (bus == nullptr || controlName == nullptr) return StatusCode::InvalidParamValue;
    const auto row = std::find_if(std::begin(kRows), std::end(kRows), [&](const NamedControlRow& r) {
      return std::strcmp(r.control.name, controlName) == 0;
    });
    // An unknown name has its own status, distinct from the one for bad parameters. The comparison
    // is exact, including case.
    if (row == std::end(kRows)) return StatusCode::NotImplemented;

    const std::span<const NamedControlParam> wanted = row->control.params;
    std::array<ParamValue, kMaxParams> values{};
    std::array<bool, kMaxParams> present{};
    for (const ControlParam& entry : params) {
      for (size_t k = 0; k < wanted.size(); ++k) {
        // Name and type must both match, so an entry with the right name but another type counts
        // as absent. Unknown entries are ignored, and of two matching entries the later one wins.
        if (entry.type != wanted[k].type || entry.name != wanted[k].name) continue;
        values[k] = Read(entry.type, entry.value);
        present[k] = true;
      }
    }
    // Only the slots this control uses are tested, as the rest of the buffer stays false. With
    // three parameters wanted and two supplied, the request is refused and nothing is sent.
    const bool complete = !params.empty() && std::all_of(present.begin(), present.begin() + wanted.size(),
                                                         [](bool p) { return p; });
    if (!complete) return StatusCode::InvalidParamValue;
    return row->send(bus, deviceHash, values.data());
  });
}

}  // namespace qorv::tarvane6::controls
