// C exports of the signal descriptor table.
#include "core/export_guard.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/signals.h"
#include "tarvane/string_util.hpp"

namespace {

using qorv::tarvane6::signals::DescribeSpnById;

// A signal id is its low 16 bits, as the signal read takes it.
uint16_t SpnBits(uint32_t spn) { return static_cast<uint16_t>(spn); }

}  // namespace

TARVANE_C_API int c_qorv_tarvane6_get_rets(uint32_t spn, uint32_t flags, SignalResult* holder) {
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_get_rets",
                                    [&] { return DescribeSpnById(SpnBits(spn), flags, holder, nullptr).status; });
}

TARVANE_C_API int c_qorv_tarvane6_get_signal_unit(int spn, char* dst, uint32_t capacity) {
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_get_signal_unit", [&]() -> int32_t {
    // The capacity is a 16-bit count: 65536 is 0 and writes nothing.
    const uint32_t bytes = capacity % 65536u;
    if (dst == nullptr && bytes != 0) return qorv::tarvane::StatusCode::InvalidParamValue;
    SignalResult holder{};
    const int32_t status = DescribeSpnById(SpnBits(static_cast<uint32_t>(spn)), 3, &holder, nullptr).status;
    if (bytes != 0) qorv::tarvane::string_util::safe_strcpy(dst, holder.units, bytes);
    return status;
  });
}
