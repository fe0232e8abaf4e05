// The motor-controller firmware is one source built twice: once as the Quellis
// (external motor) firmware and once as the Drakmor (integrated motor)
// firmware. The build gives the variant; code that differs tests kDrakmor.
#pragma once

namespace qorv::tarvane::simulators {

enum class MotorVariant { Quellis, Drakmor };

#if defined(TARVANE_SIM_MOTOR_QUELLIS) == defined(TARVANE_SIM_MOTOR_DRAKMOR)
#error "define exactly one of TARVANE_SIM_MOTOR_QUELLIS and TARVANE_SIM_MOTOR_DRAKMOR"
#endif

#if defined(TARVANE_SIM_MOTOR_DRAKMOR)
inline constexpr MotorVariant kMotorVariant = MotorVariant::Drakmor;
#else
inline constexpr MotorVariant kMotorVariant = MotorVariant::Quellis;
#endif
inline constexpr bool kDrakmor = kMotorVariant == MotorVariant::Drakmor;

}  // namespace qorv::tarvane::simulators
