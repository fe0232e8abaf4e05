// "runnexiv": runs the adapter's command-line tool "nexiv" from the tool
// directory (by default the directory of the loaded library) with the request's
// argument text split into an argument vector, and answers its joined output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/request_support.hpp"

namespace qorv::tarvane::diagnostics {

// How long a run may take before the tool is killed; how much output is kept.
inline constexpr int64_t kToolTimeoutMs = 30000;
inline constexpr size_t kToolOutputMax = 1u << 20;

int RunToolRoute(const ParamMap& params, nlohmann::json& reply);

// The argument text split at blanks; a part in double quotes is one argument
// without its quotes. No other character means anything.
std::vector<std::string> SplitToolArguments(std::string_view text);

}  // namespace qorv::tarvane::diagnostics
