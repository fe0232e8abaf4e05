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
#include "tarvane/status_code.hpp"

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

// Applies the row of a name to a value: OK, or SimPhysicsTypeNotSupported for
// a name the table does not hold.
inline int Firmware_SetPhysicsRow(std::span<const SensorSetRow> rows, std::string_view name, double value) {
  const SensorSetRow* const row = Firmware_FindPhysicsRow(rows, name);
  if (row == nullptr) return StatusCode::SimPhysicsTypeNotSupported;
  row->apply(value);
  return StatusCode::OK;
}

// Reads the row of a name into `value`; false, with `value` as it was, for a
// name the table does not hold.
inline bool Firmware_GetPhysicsRow(std::span<const SensorGetRow> rows, std::string_view name, double& value) {
  const SensorGetRow* const row = Firmware_FindPhysicsRow(rows, name);
  if (row == nullptr) return false;
  value = row->read();
  return true;
}

// value x scale in single precision, truncated into 16 bits. A double beyond
// the float range is clamped to it first (casting one beyond it is
// undefined); the saturating truncation then takes it to the end of the range.
inline uint16_t Firmware_FloatScaled(double value, float scale) {
  const double inRange = std::isnan(value) ? value : std::clamp<double>(value, -FLT_MAX, FLT_MAX);
  return SaturateTrunc<uint16_t>(static_cast<double>(static_cast<float>(inRange) * scale));
}

}  // namespace qorv::tarvane::simulators
