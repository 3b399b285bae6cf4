#pragma once

// JSON forms of the call values, for the .cpp files that encode them. Speakers
// and suggestion kinds are written as their raw value; decoding any other
// string throws nlohmann::json::type_error.

#include <nlohmann/json_fwd.hpp>

#include "core/Models.hpp"

namespace orvanta {

void to_json(nlohmann::json& j, Speaker speaker);
void from_json(const nlohmann::json& j, Speaker& speaker);

void to_json(nlohmann::json& j, SuggestionKind kind);
void from_json(const nlohmann::json& j, SuggestionKind& kind);

}  // namespace orvanta
