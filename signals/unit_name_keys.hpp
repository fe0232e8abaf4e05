// Unit names that some devices keep in their configs as short keys: "__NN"
// (4 characters) or "______NN" (8 characters) for the n-th known unit name.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qorv::tarvane6::signals {

// Each table is name, key, name, key, ...: names at even, keys at odd positions.
inline constexpr std::array<std::string_view, 38> kUnitNameKeys4 = {
    "legacy", "__01", "rotation", "__02", "rotations", "__03", "deg", "__04",
    "degree", "__05", "degrees", "__06", "radian", "__07", "rad", "__08",
    "radians", "__09", "inch", "__10", "inches", "__11", "feet", "__12",
    "ft", "__13", "yard", "__14", "yards", "__15", "centimeter", "__16",
    "centimeters", "__17", "meter", "__18", "meters", "__19",
};

inline constexpr std::array<std::string_view, 38> kUnitNameKeys8 = {
    "legacy", "______01", "rotation", "______02", "rotations", "______03", "deg", "______04",
    "degree", "______05", "degrees", "______06", "radian", "______07", "rad", "______08",
    "radians", "______09", "inch", "______10", "inches", "______11", "feet", "______12",
    "ft", "______13", "yard", "______14", "yards", "______15", "centimeter", "______16",
    "centimeters", "______17", "meter", "______18", "meters", "______19",
};

// The unit name of a stored key of `width` characters (4 or 8). A stored text
// that equals no key is returned unchanged; any other width gives "".
std::string ExpandUnitKey(std::string_view stored, int width);

}  // namespace qorv::tarvane6::signals
