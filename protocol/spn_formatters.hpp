// Value formatters of the signal descriptor table and the enum value classes whose texts
// several of them use. All are stateless and callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qorv::tarvane6 {

// A value that renders itself as "u_<value>".
class ISerializable {
 public:
  virtual ~ISerializable() = default;
  virtual std::string Serialize() const = 0;
};

}  // namespace qorv::tarvane6

namespace qorv::tarvane6::signals {

// Renders a decoded signal value as text. Compared and stored as a plain function pointer.
using SpnFormatter = std::string (*)(double value);

#define TARVANE_SPN_FORMATTER(name) std::string name(double value);
#include "protocol/spn_formatters.def"
#undef TARVANE_SPN_FORMATTER

// The value truncated toward zero to a signed 32-bit integer; NaN and values outside the
// 32-bit range give -2147483648, which names no enumerator.
int32_t ToEnumerator(double value);

// The enum value classes: one signed 32-bit `value`; ToString names it, or "Invalid Value".
#define TARVANE_ENUM_VALUE_CLASSES(X) \
  X(BridgeOutputValue)                \
  X(ConnectedMotorValue)              \
  X(ControlModeValue)                 \
  X(DeviceEnableValue)                \
  X(DifferentialControlModeValue)     \
  X(ExternalFeedbackSensorSourceValue) \
  X(FeedbackSensorSourceValue)        \
  X(ForwardLimitSourceValue)          \
  X(ReverseLimitSourceValue)          \
  X(GravityTypeValue)                 \
  X(Led1OnColorValue)                 \
  X(Led1OffColorValue)                \
  X(Led2OnColorValue)                 \
  X(Led2OffColorValue)                \
  X(StaticFeedforwardSignValue)       \
  X(System_StateValue)

#define TARVANE_DECLARE_ENUM_VALUE_CLASS(Name)                  \
  class Name : public ::qorv::tarvane6::ISerializable {         \
   public:                                                      \
    Name() = default;                                           \
    explicit Name(int32_t initial) : value(initial) {}          \
    std::string Serialize() const override;                     \
    std::string ToString() const;                               \
    int32_t value = 0;                                          \
  };
TARVANE_ENUM_VALUE_CLASSES(TARVANE_DECLARE_ENUM_VALUE_CLASS)
#undef TARVANE_DECLARE_ENUM_VALUE_CLASS

}  // namespace qorv::tarvane6::signals
