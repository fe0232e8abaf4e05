// The "Configs" templates of the previous config format: the groups a device's
// config document starts from, chosen by the model text.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace qorv::tarvane::config2 {

// Replaces `out` by the template for the (lower-case) model text, parsed anew:
// the first of "brisant", "drakmor" or "quellis", "ombrel", "encorix" and
// "lanterix" that the text contains chooses it; any other text gets {"Configs": []}.
void DefaultConfigTemplate(nlohmann::json& out, std::string_view model);

}  // namespace qorv::tarvane::config2
