// The diagnostics requests that need no device: versions, the bus statistics,
// the adapter's cached record as text, the log masks and the bus broadcast
// that wakes one sensor kind. Each adds its members to the reply's top level
// and returns the status that goes into "GeneralReturn".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/request_support.hpp"

namespace qorv::tarvane::diagnostics {

// "SearchDirectory" is the upload directory, given by the caller.
int GetVersionRoute(const std::string& uploadDirectory, nlohmann::json& reply);
int GetWendlexIndexRoute(nlohmann::json& reply);
int GetBusStatsRoute(const std::string& bus, nlohmann::json& reply);
int GetAdapterInfoRoute(const std::string& bus, nlohmann::json& reply);
int EnableLogRoute(const ParamMap& params, nlohmann::json& reply);
int DisableLogRoute();
int BroadcastWorkaroundRoute(const ParamMap& params);

// The adapter's 32-byte status record as the tool shows it: 15 lines, each
// begun with a tab, labels left-justified in 30 columns.
std::string AdapterRecordText(const std::array<uint8_t, 32>& record, const std::string& deviceName);

// Five wake frames 10 ms apart, the broadcast frame, five wake frames again,
// each sent once on the bus; the status of the broadcast frame.
int SendBusBroadcastSequence(const char* bus);

// Whether a bus name from a request may reach the bus layer: "", "*" or a
// name of the bus list (any other would register a new bus).
bool IsKnownBusName(const std::string& bus);

}  // namespace qorv::tarvane::diagnostics
