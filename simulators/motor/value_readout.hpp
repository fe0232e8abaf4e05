// The readout of a device's values by signal id, in the 32-bit form of the
// config protocol (an integer, or the bits of an IEEE single, fixed per id):
// the settings of the configuration image, the status values, the signals of
// the two closed loops and the fault bits. The config services answer a read
// of all configs and a snapshot of all signals with it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "simulators/motor/config_image.hpp"

namespace qorv::tarvane::simulators {

// The ids a read of all configs and a signal snapshot report, in this order.
inline constexpr std::array<uint16_t, 93> kQuellisConfigReadoutList = {
    2155, 2158, 2159, 2164, 2165, 2419, 2160, 2161, 2162, 2163, 2245, 2246, 2156, 2166, 2167, 2172, 2173, 2175, 2420,
    2705, 2706, 2707, 2708, 2709, 2260, 2261, 2262, 2203, 2204, 2205, 2176, 2177, 2178, 2179, 2180, 2181, 2182, 2183,
    2184, 2185, 2186, 2187, 2188, 2189, 2190, 2191, 2192, 2193, 2157, 2301, 2302, 2194, 2195, 2196, 2197, 2198, 2199,
    2200, 2201, 2202, 822,  823,  2239, 2617, 2618, 2878, 2131, 2132, 2133, 2134, 2135, 2136, 2137, 2138, 2366, 2139,
    2140, 2141, 2142, 2143, 2144, 2145, 2146, 2367, 2147, 2148, 2149, 2150, 2151, 2152, 2153, 2154, 2368};
inline constexpr std::array<uint16_t, 90> kDrakmorConfigReadoutList = {
    2155, 2158, 2159, 2164, 2165, 2419, 2160, 2161, 2162, 2163, 2245, 2246, 2156, 2166, 2167, 2168, 2169, 2170,
    2171, 2172, 2173, 2174, 2175, 2420, 2260, 2261, 2262, 2203, 2204, 2205, 2176, 2177, 2178, 2179, 2180, 2181,
    2182, 2183, 2184, 2185, 2186, 2187, 2188, 2189, 2190, 2191, 2192, 2193, 2157, 2301, 2302, 2194, 2195, 2196,
    2197, 2198, 2199, 2200, 2201, 2202, 822,  823,  2239, 2131, 2132, 2133, 2134, 2135, 2136, 2137, 2138, 2366,
    2139, 2140, 2141, 2142, 2143, 2144, 2145, 2146, 2367, 2147, 2148, 2149, 2150, 2151, 2152, 2153, 2154, 2368};
inline constexpr std::array<uint16_t, 165> kQuellisSignalSnapshotList = {
    874,   829,   830,   1049,  614,   832,   833,   836,   837,   834,   835,   838,   839,   2029,  2183,
    2184,  2030,  2189,  2190,  2042,  2041,  2240,  2241,  2101,  2100,  2105,  2104,  2217,  2031,  2034,
    2036,  2037,  2049,  2050,  2051,  2052,  2053,  2054,  2055,  2072,  2073,  2074,  2075,  2076,  2077,
    2078,  2079,  2080,  2081,  2065,  2066,  2067,  2068,  2082,  2083,  2093,  2094,  2095,  2096,  2097,
    2098,  2092,  2107,  2108,  2109,  2110,  2114,  2115,  2116,  2117,  2118,  2119,  2120,  2121,  2122,
    2123,  2124,  2125,  2038,  2039,  2343,  878,   877,   2369,  2085,  413,   2057,  2056,  2158,  2706,
    2175,  2172,  2173,  2705,  2164,  2165,  2166,  2167,  2168,  2169,  2203,  2204,  2205,  2707,  2709,
    2708,  2849,  841,   842,   10001, 10002, 10004, 10005, 10007, 10008, 10010, 10011, 10013, 10014, 10061,
    10062, 10064, 10065, 10085, 10086, 10082, 10083, 10079, 10080, 10076, 10077, 10073, 10074, 10070, 10071,
    10067, 10068, 10088, 10089, 10091, 10092, 10094, 10095, 10055, 10056, 10058, 10059, 10052, 10053, 10049,
    10050, 10100, 10101, 10103, 10104, 10106, 10107, 10109, 10110, 10115, 10116, 10112, 10113, 10121, 10122};
inline constexpr std::array<uint16_t, 147> kDrakmorSignalSnapshotList = {
    874,   829,   830,   1049,  614,   832,   833,   836,   837,   834,   835,   838,   839,   2029,  2183,
    2184,  2030,  2189,  2190,  2042,  2041,  2240,  2241,  2101,  2100,  2105,  2104,  2217,  2031,  2034,
    2036,  2037,  2049,  2050,  2051,  2052,  2053,  2054,  2055,  2072,  2073,  2074,  2075,  2076,  2077,
    2078,  2079,  2080,  2081,  2065,  2066,  2067,  2068,  2082,  2083,  2093,  2094,  2095,  2096,  2097,
    2098,  2092,  2107,  2108,  2109,  2110,  2114,  2115,  2116,  2117,  2118,  2119,  2120,  2121,  2122,
    2123,  2124,  2125,  2038,  2039,  2343,  878,   877,   2369,  2085,  413,   2158,  2174,  2175,  2172,
    2173,  2171,  2164,  2165,  2166,  2167,  2168,  2169,  2203,  2204,  2205,  841,   842,   10001, 10002,
    10004, 10005, 10007, 10008, 10010, 10011, 10013, 10014, 10061, 10062, 10064, 10065, 10085, 10086, 10082,
    10083, 10079, 10080, 10076, 10077, 10073, 10074, 10070, 10071, 10067, 10068, 10088, 10089, 10091, 10092,
    10094, 10095, 10055, 10056, 10058, 10059, 10052, 10053, 10049, 10050, 10100, 10101};

// This firmware's lists.
std::span<const uint16_t> Firmware_ConfigReadoutList();
std::span<const uint16_t> Firmware_SignalSnapshotList();

// Fills the element's value for its id; the caller sets the value to 0 first.
// An id nothing reads leaves it 0.
void Firmware_ReadValueById(ConfigElement& element);
// Fills the value of a non-configuration id that the status values do not
// cover (uptime, custom parameters, enable, LEDs, fault words, device enable,
// faults 10001 to 10014); writes nothing for other ids. Values of 16 bits go
// into the low half of `value`.
void Firmware_ReadStatusValue(uint16_t id, uint32_t& value);

enum class ControlLoop : uint8_t { kPrimary = 0, kDifferential = 1 };

// What a closed loop reports: its active control kind (the primary loop's
// effective kind, the differential request's mode), its gain slot and its
// state, output and reference in the units of the loop's output type.
struct LoopSignals {
  uint32_t kind;
  uint32_t slot;
  float integral;
  float feedForward;
  float proportional;
  float derivative;
  float output;
  float reference;       // the position or velocity target
  float error;           // the last closed-loop error
  float referenceSlope;  // the target's rate of change
};
// The current instance's loop.
LoopSignals Firmware_LoopSignals(ControlLoop loop);

// Fills the value of a closed-loop signal of one loop (the primary loop's ids
// 2049-2083, the differential loop's 2092-2125); a signal whose kind does not
// match the loop's active control kind reads 0. Writes nothing for other ids.
void Firmware_ReadLoopSignal(ConfigElement& element, ControlLoop loop);
// A fault bit of the pairs 10049 to 10122: `id` is the pair's live (lower) id;
// the bit of the live fault word, or of the sticky word when `sticky`. 0 for
// an id without a fault.
uint32_t Firmware_ReadFaultBit(uint16_t id, bool sticky);

}  // namespace qorv::tarvane::simulators
