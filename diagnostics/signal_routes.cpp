/*
 * Lists the signals that can be plotted and reads their current values. The common-signals route
 * turns a fixed table into one list per device kind, and the signals route expands the id ranges
 * of the device's model; both build their entries with Entry. The value route takes a
 * comma-separated id list from the request and reads each signal on the device's bus. The tables
 * are constants and the routes share no mutable state, so they need no order of calls.
 */
#include "diagnostics/signal_routes.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include "signals/signal_texts.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

namespace signals = tarvane6::signals;

// The name is a label chosen for this list; GetSignalsRoute takes its names from the signal table
// instead.
struct CommonSignal {
  const char* name;
  uint16_t id;
};

// The motor controllers' list; the Quellis has its first 19 entries.
constexpr CommonSignal kMotorSignals[] = {
    {"Output", 2032},
    {"Supply Current", 2036},
    {"Stator Current", 2035},
    {"Position", 2042},
    {"Velocity", 2041},
    {"Position Error", 2067},
    {"Velocity Error", 2068},
    {"Position Reference", 2107},
    {"Velocity Reference", 2108},
    {"Position Slope", 2124},
    {"Velocity Slope", 2125},
    {"DutyCycle Proportional Output", 2072},
    {"DutyCycle Integrated Accum", 2049},
    {"DutyCycle Derivative Output", 2075},
    {"DutyCycle Feedforward Output", 2096},
    {"Voltage Proportional Output", 2073},
    {"Voltage Integrated Accum", 2050},
    {"Voltage Derivative Output", 2076},
    {"Voltage Feedforward Output", 2097},
    {"TorqueCurrent Proportional Output", 2074},
    {"TorqueCurrent Integrated Accum", 2051},
    {"TorqueCurrent Derivative Output", 2077},
    {"TorqueCurrent Feedforward Output", 2098},
};
// Counted from the front of kMotorSignals, so the order there matters: the cut falls after
// "Voltage Feedforward Output" and leaves out the four TorqueCurrent entries. An entry inserted
// earlier would push that last one out.
constexpr size_t kQuellisCommonSignals = 19;
constexpr CommonSignal kEncorixSignals[] = {{"Position", 2208}, {"Velocity", 2206}};
// Entries reach the reply in the order written here, which need not follow the ids.
constexpr CommonSignal kAuklinSignals[] = {
    {"Yaw", 973},
    {"Pitch", 974},
    {"Roll", 975},
    {"Acceleration X", 994},
    {"Acceleration Y", 995},
    {"Acceleration Z", 996},
    {"Angular Velocity X (World)", 991},
    {"Angular Velocity Y (World)", 992},
    {"Angular Velocity Z (World)", 993},
    {"Angular Velocity X (Device)", 1000},
    {"Angular Velocity Y (Device)", 1001},
    {"Angular Velocity Z (Device)", 1002},
    {"Gravity X", 980},
    {"Gravity Y", 981},
    {"Gravity Z", 982},
};
constexpr CommonSignal kPinnixSignals[] = {
    {"PWM1Position", 2686}, {"PWM2Position", 2690}, {"PWM1Velocity", 2688}, {"PWM2Velocity", 2847},
    {"QuadPosition", 2679}, {"QuadVelocity", 2857}, {"S1Closed", 2871},     {"S2Closed", 2872},
};
constexpr CommonSignal kLumetraSignals[] = {{"DistanceMeters", 2392}, {"ProximityDetected", 2396}};

// Constant data: nothing here is built or destroyed, so a request still being
// answered while the library unloads reads nothing that is gone.
struct CommonSignalList {
  const char* kind;
  // A view of one of the arrays above, not a copy; it stays valid because they have static
  // storage.
  std::span<const CommonSignal> signals;
};
constexpr CommonSignalList kCommonSignals[] = {
    {"Drakmor", kMotorSignals},
    {"Quellis", std::span(kMotorSignals).first(kQuellisCommonSignals)},
    {"Encorix", kEncorixSignals},
    {"Auklin 2", kAuklinSignals},
    {"Pinnix", kPinnixSignals},
    {"Lumetra", kLumetraSignals},
};

// The plottable signals of each model as ascending, inclusive id ranges.
constexpr SignalRange kDrakmorPlottable[] = {
    {733, 737},     {841, 842},     {2028, 2032},   {2034, 2039},   {2041, 2042},   {2045, 2047},   {2049, 2055},
    {2061, 2061},   {2063, 2063},   {2065, 2068},   {2072, 2083},   {2085, 2085},   {2088, 2089},   {2092, 2098},
    {2100, 2101},   {2104, 2105},   {2107, 2110},   {2114, 2125},   {2128, 2130},   {2217, 2217},   {2343, 2343},
    {2369, 2369},   {10001, 10002}, {10004, 10005}, {10007, 10008}, {10010, 10011}, {10013, 10014}, {10049, 10050},
    {10052, 10053}, {10055, 10056}, {10058, 10059}, {10061, 10062}, {10064, 10065}, {10067, 10068}, {10070, 10071},
    {10073, 10074}, {10076, 10077}, {10079, 10080}, {10082, 10083}, {10085, 10086}, {10088, 10089}, {10091, 10092},
    {10094, 10095}, {10100, 10101},
};
// The Drakmor's signals and 2056-2057, 2849, 2885-2888 and five more pairs.
constexpr SignalRange kQuellisPlottable[] = {
    {733, 737},     {841, 842},     {2028, 2032},   {2034, 2039},   {2041, 2042},   {2045, 2047},   {2049, 2057},
    {2061, 2061},   {2063, 2063},   {2065, 2068},   {2072, 2083},   {2085, 2085},   {2088, 2089},   {2092, 2098},
    {2100, 2101},   {2104, 2105},   {2107, 2110},   {2114, 2125},   {2128, 2130},   {2217, 2217},   {2343, 2343},
    {2369, 2369},   {2849, 2849},   {2885, 2888},   {10001, 10002}, {10004, 10005}, {10007, 10008}, {10010, 10011},
    {10013, 10014}, {10049, 10050}, {10052, 10053}, {10055, 10056}, {10058, 10059}, {10061, 10062}, {10064, 10065},
    {10067, 10068}, {10070, 10071}, {10073, 10074}, {10076, 10077}, {10079, 10080}, {10082, 10083}, {10085, 10086},
    {10088, 10089}, {10091, 10092}, {10094, 10095}, {10100, 10101}, {10103, 10104}, {10106, 10107}, {10109, 10110},
    {10112, 10113}, {10115, 10116},
};
// Both ends count: {2206, 2208} stands for 2206, 2207 and 2208, while 2209 is left out.
constexpr SignalRange kEncorixPlottable[] = {
    {733, 737},     {841, 842},     {2206, 2208},   {2210, 2213},
    {10001, 10002}, {10010, 10011}, {10013, 10014}, {10046, 10047},
};
constexpr SignalRange kAuklinPlottable[] = {
    {733, 737},     {841, 842},     {973, 997},     {1000, 1002},   {1005, 1010},   {10001, 10002}, {10010, 10011},
    {10013, 10014}, {10019, 10020}, {10022, 10023}, {10025, 10026}, {10028, 10029}, {10031, 10032}, {10034, 10035},
    {10037, 10038}, {10040, 10041}, {10043, 10044},
};
constexpr SignalRange kLumetraPlottable[] = {
    {733, 737}, {841, 842}, {2391, 2392}, {2394, 2399}, {2402, 2405}, {10001, 10002}, {10010, 10011}, {10013, 10014},
};
constexpr SignalRange kPinnixPlottable[] = {
    {733, 737},   {841, 842},   {2677, 2679},   {2685, 2686},   {2688, 2690},   {2692, 2694},   {2847, 2847},
    {2857, 2857}, {2871, 2872}, {10001, 10002}, {10010, 10011}, {10013, 10014}, {10118, 10119},
};

// Each id in a common list above also lies within the ranges of its model, so a signal added there
// needs its id here too if both routes are to offer it.
struct PlottableList {
  int32_t modelCode;
  std::span<const SignalRange> ranges;
};
constexpr PlottableList kPlottable[] = {
    {2, kDrakmorPlottable},    {261, kEncorixPlottable},  {789, kAuklinPlottable},
    {1026, kQuellisPlottable}, {1290, kLumetraPlottable}, {1547, kPinnixPlottable},
};

// Units and summary are looked up by id alone, without the network type that the self-test rows
// use.
nlohmann::json Entry(std::string name, uint16_t id) {
  return nlohmann::json{
      {"Name", std::move(name)}, {"Id", id}, {"Units", signals::GetSpnUnits(id)}, {"Summary", signals::GetSpnSummary(id)}};
}

std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

// The leading decimal digits of the piece as a u32; none, or a number beyond
// 32 bits, keeps `previous`.
uint32_t PieceId(std::string_view piece, uint32_t previous) {
  // Wider than the result so that the overflow test can work: before each step the value fits 32
  // bits, and ten times that plus 9 fits 64 easily.
  uint64_t value = 0;
  size_t digits = 0;
  for (; digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9'; ++digits) {
    value = value * 10 + static_cast<uint64_t>(piece[digits] - '0');
    // Tested after each digit, so even a very long run of digits cannot wrap: 4294967295 is
    // accepted, 4294967296 keeps the previous id.
    if (value > UINT32_MAX) return previous;
  }
  // Text after the digits is ignored: "12abc" gives 12, while "abc" and an empty piece keep the
  // previous id.
  return digits == 0 ? previous : static_cast<uint32_t>(value);
}

}  // namespace

// An unknown code gives an empty span. The ranges are constant data, so a caller may hold the span
// without copying it.
std::span<const SignalRange> PlottableSignals(int32_t modelCode) {
  for (const PlottableList& list : kPlottable) {
    if (list.modelCode == modelCode) return list.ranges;
  }
  return {};
}

int GetCommonSignalsRoute(nlohmann::json& reply) {
  nlohmann::json lists = nlohmann::json::object();
  for (const CommonSignalList& list : kCommonSignals) {
    nlohmann::json entries = nlohmann::json::array();
    for (const CommonSignal& signal : list.signals) entries.push_back(Entry(signal.name, signal.id));
    lists[list.kind] = std::move(entries);
  }
  reply["Signals"] = std::move(lists);
  return StatusCode::OK;
}

int GetSignalsRoute(const QorvDeviceInterface::DeviceDescriptor& device, nlohmann::json& reply) {
  int32_t modelCode = -1;
  // The reset makes the outcome independent of what a failed lookup left behind; -1 matches no
  // list.
  if (!tarvane6::utils::ModelCodeFromName(Text(device.model), &modelCode)) modelCode = -1;
  // An array from the start, so a model without ranges is answered with [] and not null.
  nlohmann::json entries = nlohmann::json::array();
  for (const SignalRange& range : PlottableSignals(modelCode)) {
    // A 32-bit counter can step past the last id without wrapping, and the cast below loses
    // nothing, since the largest listed id is 10119.
    for (uint32_t id = range.first; id <= range.last; ++id) {
      entries.push_back(Entry(signals::GetSpnName(id), static_cast<uint16_t>(id)));
    }
  }
  reply["Signals"] = std::move(entries);
  return StatusCode::OK;
}

int GetSignalValueRoute(const ParamMap& parameters, const QorvDeviceInterface::DeviceDescriptor& device,
                        nlohmann::json& reply) {
  uint32_t hash = 0;  // stays 0 for a model without a code
  // The outcome is not examined: even with hash 0 the reads below are made, and each reports its
  // own status.
  tarvane6::utils::EncodeDeviceHash(0, device.deviceArbId, Text(device.model), &hash);
  const auto found = parameters.find("signals");
  // Without the parameter the reply gets no "Values" member.
  if (found == parameters.end()) return StatusCode::CouldNotValidate;
  nlohmann::json values = nlohmann::json::object();
  int status = StatusCode::OK;
  // Outlives each pass because PieceId falls back on it: "2042,abc" reads signal 2042 twice, and a
  // first piece without digits reads id 0.
  uint32_t id = 0;
  for (const std::string& piece : string_util::string_split(found->second, ',')) {
    id = PieceId(piece, id);
    const SignalRequest request{hash, id};
    // Initialised anew for each piece, so a failed read cannot show the value of the one before.
    SignalResult result{};
    const int read = c_qorv_tarvane6_get_signal(1, &request, &result, device.busName, false, 0.0);
    // Keyed by the text as sent, not the parsed id: "2042" and "02042" get separate members, while
    // the same text twice shares one.
    values[piece] = result.value;
    // A negative status outranks a positive one, and the latest of equal rank stays: reads of 5,
    // -3, 7 and 0 return -3. A zero never clears an earlier status, and a failed piece does not
    // stop the rest.
    if (read < 0 || (read > 0 && status >= 0)) status = read;
  }
  reply["Values"] = std::move(values);
  return status;
}

}  // namespace qorv::tarvane::diagnostics
