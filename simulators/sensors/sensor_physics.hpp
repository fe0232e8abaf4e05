// The physics names of a sensor's device model as tables of rows (a name and
// what setting or reading it does), and the single-precision scaling by which
// a physics input goes into its integer field.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/convert.h"

namespace qorv::tarvane::simulators {

struct SensorSetRow {
  std::string_view name;
  void (*apply)(double value);
};
struct SensorGetRow {
  std::string_view name;
  double (*read)();
};

// The row of a name, or null.
template <class Row>
const Row* Firmware_FindPhysicsRow(std::span<const Row> rows, std::string_view name) {
  for (const Row& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// value x scale in single precision, truncated into 16 bits. A double beyond
// the float range is clamped to it first (casting one beyond it is
// undefined); the saturating truncation then takes it to the end of the range.
inline uint16_t Firmware_FloatScaled(double value, float scale) {
  const double inRange = std::isnan(value) ? value : std::clamp<double>(value, -FLT_MAX, FLT_MAX);
  return SaturateTrunc<uint16_t>(static_cast<double>(static_cast<float>(inRange) * scale));
}

}  // namespace qorv::tarvane::simulators
