// Java-native methods of com.qorv.tarvane6.controls.jni.ControlJNI: one static
// native JNI_RequestControl<Name> per row of control/data/control_requests.def,
// and JNI_RequestControlEmpty. Each takes the Java bus name, the device hash,
// the update frequency and the control's parameters in the order of the C
// export c_qorv_tarvane6_RequestControl<Name>, calls it and returns its status.
//
// The JNI symbol writes every underscore of a method name as _1, so the native
// of Diff_DutyCycleOut_Position is ..._JNI_1RequestControlDiff_1DutyCycleOut_1Position.
// A null bus name gives InvalidParamValue and nothing is sent.
#include <jni.h>

#include <string_view>

#include "core/export_guard.hpp"
#include "core/jni/jni_support.hpp"
#include "tarvane/control.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::controls {
namespace {

using qorv::tarvane::StatusCode;

// Calls `request` (const char* bus -> status) with the bus name's text.
template <class Request>
jint ForwardRequest(const char* where, JNIEnv* env, jstring network, Request&& request) {
  return qorv::tarvane::GuardStatus(where, [&]() -> int32_t {
    const jni::JavaUtf bus(env, network);
    if (!bus.Ok()) return StatusCode::InvalidParamValue;
    return request(bus.c_str());
  });
}

// A single control's method name is its export's name: it has no underscore
// that the JNI symbol would have to write as _1.
constexpr bool HasNoUnderscore(std::string_view name) { return name.find('_') == std::string_view::npos; }

}  // namespace
}  // namespace qorv::tarvane6::controls

namespace ctl = qorv::tarvane6::controls;

// Java types of the parameter lists, and the conversion of each argument: a
// Java boolean is true exactly when it is not 0.
#define TARVANE_JTYPE_d jdouble
#define TARVANE_JTYPE_b jboolean
#define TARVANE_JTYPE_i jint
#define TARVANE_JVALUE_d(name) name
#define TARVANE_JVALUE_b(name) (name != JNI_FALSE)
#define TARVANE_JVALUE_i(name) name
#define TARVANE_JDECLARE(type, name) , TARVANE_JTYPE_##type name
#define TARVANE_JDECLARE_DIFF(type, name) , TARVANE_JTYPE_##type Diff##name
#define TARVANE_JPASS(type, name) , TARVANE_JVALUE_##type(name)
#define TARVANE_JPASS_DIFF(type, name) , TARVANE_JVALUE_##type(Diff##name)
#define TARVANE_NO_PARAMS(X)

// JniName is Name with every underscore written _1.
#define TARVANE_CONTROL_NATIVE(JniName, Name, Params, DiffParams)                                                 \
  extern "C" JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_controls_jni_ControlJNI_JNI_1RequestControl##JniName( \
      JNIEnv* env, jclass, jstring network, jint deviceHash,                                                    \
      jdouble updateFreqHz Params(TARVANE_JDECLARE) DiffParams(TARVANE_JDECLARE_DIFF)) {                        \
    return ctl::ForwardRequest("ControlJNI.JNI_RequestControl" #Name, env, network, [&](const char* bus) {      \
      return c_qorv_tarvane6_RequestControl##Name(bus, deviceHash,                                              \
                                                  updateFreqHz Params(TARVANE_JPASS) DiffParams(TARVANE_JPASS_DIFF)); \
    });                                                                                                         \
  }

#define TARVANE_CONTROL(Name, index, Encoder, Params)                                                  \
  static_assert(ctl::HasNoUnderscore(#Name), "the native of " #Name " needs its underscores as _1"); \
  TARVANE_CONTROL_NATIVE(Name, Name, Params, TARVANE_NO_PARAMS)

#define TARVANE_TWO_PART(k, Primary, PrimaryEncoder, PrimaryParams, PositionEncoder, PositionParams,        \
                         VelocityEncoder, VelocityParams)                                                  \
  static_assert(ctl::HasNoUnderscore(#Primary), "the natives of Diff_" #Primary " need its underscores as _1"); \
  TARVANE_CONTROL_NATIVE(Diff_1##Primary##_1Position, Diff_##Primary##_Position, PrimaryParams, PositionParams) \
  TARVANE_CONTROL_NATIVE(Diff_1##Primary##_1Velocity, Diff_##Primary##_Velocity, PrimaryParams, VelocityParams)

#include "control/data/control_requests.def"

#undef TARVANE_CONTROL_NATIVE
#undef TARVANE_NO_PARAMS
#undef TARVANE_JPASS_DIFF
#undef TARVANE_JPASS
#undef TARVANE_JDECLARE_DIFF
#undef TARVANE_JDECLARE
#undef TARVANE_JVALUE_i
#undef TARVANE_JVALUE_b
#undef TARVANE_JVALUE_d
#undef TARVANE_JTYPE_i
#undef TARVANE_JTYPE_b
#undef TARVANE_JTYPE_d

extern "C" JNIEXPORT jint JNICALL Java_com_qorv_tarvane6_controls_jni_ControlJNI_JNI_1RequestControlEmpty(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jdouble updateFreqHz) {
  return ctl::ForwardRequest("ControlJNI.JNI_RequestControlEmpty", env, network, [&](const char* bus) {
    return c_qorv_tarvane6_RequestControlEmpty(bus, deviceHash, updateFreqHz);
  });
}
