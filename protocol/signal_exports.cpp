// C exports of the signal descriptor table.
#include "core/export_guard.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/signals.h"
#include "tarvane/string_util.hpp"

namespace {

using qorv::tarvane6::signals::DescribeSpnById;
using qorv::tarvane6::signals::kMaxSpn;

// Ids are not cut to 16 bits: anything above the last id is an id without an entry.
uint16_t CheckedSpn(int64_t spn) {
  return (spn >= 0 && spn <= kMaxSpn) ? static_cast<uint16_t>(spn) : static_cast<uint16_t>(kMaxSpn + 1);
}

}  // namespace

TARVANE_C_API int c_qorv_tarvane6_get_rets(uint32_t spn, uint32_t flags, SignalResult* holder) {
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_get_rets",
                                    [&] { return DescribeSpnById(CheckedSpn(spn), flags, holder, nullptr).status; });
}

TARVANE_C_API int c_qorv_tarvane6_get_signal_unit(int spn, char* dst, uint32_t capacity) {
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_get_signal_unit", [&]() -> int32_t {
    if (dst == nullptr) return qorv::tarvane::StatusCode::InvalidParamValue;
    SignalResult holder{};
    const int32_t status = DescribeSpnById(CheckedSpn(spn), 3, &holder, nullptr).status;
    // The capacity is a 16-bit count: 65536 is 0 and writes nothing.
    qorv::tarvane::string_util::safe_strcpy(dst, holder.units, capacity % 65536u);
    return status;
  });
}
