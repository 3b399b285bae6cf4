#pragma once

// JSON forms of the call record values, for the .cpp files that carry them
// inside other payloads (summaries read from the model, exports). Keys are the
// stored ones (snake case for four summary keys); dates use the stored form.
//
// from_json for CallRecord and CallLine throws nlohmann::json::exception when a
// required field is missing or malformed; the summary and its parts never
// throw on a bad field (it keeps its empty value), only when the value itself
// is not a JSON object. to_json throws nlohmann::json::exception for a
// duration or offset that is not a finite number.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/PostCall/CallRecord.hpp"

namespace orvanta {

void to_json(nlohmann::json& j, const CallLine& value);
void from_json(const nlohmann::json& j, CallLine& value);
void to_json(nlohmann::json& j, const ActionItem& value);
void from_json(const nlohmann::json& j, ActionItem& value);
void to_json(nlohmann::json& j, const ObjectionNote& value);
void from_json(const nlohmann::json& j, ObjectionNote& value);
void to_json(nlohmann::json& j, const FollowUpEmail& value);
void from_json(const nlohmann::json& j, FollowUpEmail& value);
void to_json(nlohmann::json& j, const CallSummary& value);
void from_json(const nlohmann::json& j, CallSummary& value);
void to_json(nlohmann::json& j, const CallRecord& value);
void from_json(const nlohmann::json& j, CallRecord& value);

// "2025-03-04T08:05:00Z": UTC, any fraction of a second dropped.
std::string internetDateString(std::chrono::system_clock::time_point date);
// Reads that form (also with a "+01:00" style offset instead of "Z"); nothing
// for anything else, fractions of a second included, and for dates a time
// point cannot hold.
std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text);

}  // namespace orvanta
