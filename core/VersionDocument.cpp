/*
 * Reads a JSON version description leniently: only a body that is not a JSON object fails as a
 * whole. Each known member is then looked up on its own, and one that is absent or of the wrong
 * type leaves a fallback value, so the result does not tell the two apart.
 */
#include "core/VersionDocument.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {

std::optional<VersionDocument> VersionDocument::parse(std::string_view body) {
    // With exceptions turned off by the last argument, a syntax error gives a discarded value.
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto member = [&](const char* key) -> const nlohmann::json* {
        const auto found = document.find(key);
        return found == document.end() ? nullptr : &*found;
    };
    const auto integer = [&](const char* key) -> std::int64_t {
        const auto* value = member(key);
        // Only JSON integers count: 42 is taken, while 42.0 and "42" give 0.
        return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : 0;
    };

    VersionDocument out;
    if (const auto* value = member("version"); value && value->is_string()) out.version = value->get<std::string>();
    out.build = integer("build");
    out.minRequiredBuild = integer("min_required_build");
    if (const auto* value = member("mandatory"); value && value->is_boolean()) out.mandatory = value->get<bool>();
    if (const auto* value = member("download_url"); value && value->is_string())
        out.downloadURL = value->get<std::string>();
    if (const auto* value = member("notes"); value && value->is_array())
        for (const auto& note : *value)
            if (note.is_string()) out.notes.push_back(note.get<std::string>());
    return out;
}

}  // namespace orvanta
