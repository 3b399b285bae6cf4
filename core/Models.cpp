/*
 * Maps speakers and suggestion kinds to their fixed strings and back, and builds their JSON form
 * on that mapping. Encoding writes the raw string; decoding checks that the value is a string,
 * looks it up and throws when it is unknown. The wire tags are a separate set of names that the
 * JSON functions here do not use.
 */
#include "core/Models.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/ModelsJson.hpp"

namespace orvanta {
namespace {

// allCases() hands out these arrays, so a new enumerator has to be added here as well as to the
// switches below.
constexpr std::array kSpeakers{Speaker::me, Speaker::other};
constexpr std::array kSuggestionKinds{SuggestionKind::answer, SuggestionKind::insight, SuggestionKind::recall,
                                      SuggestionKind::translation};

// Both failures, a value that is not a string and an unknown string, throw the same error type
// with id 302, so callers need one handler. Passing `&j` ties the error to the offending value.
template <class E>
E decodeRaw(const nlohmann::json& j, const char* typeName) {
    if (!j.is_string())
        throw nlohmann::json::type_error::create(302, std::string(typeName) + " must be a string", &j);
    const auto& raw = j.get_ref<const std::string&>();
    if (auto value = fromRaw<E>(raw)) return *value;
    throw nlohmann::json::type_error::create(302, "unknown " + std::string(typeName) + " \"" + raw + "\"", &j);
}

}  // namespace

// These strings are also the JSON form: changing one makes values encoded earlier fail to decode.
std::string_view toRaw(Speaker speaker) noexcept {
    switch (speaker) {
        case Speaker::me: return "Moi";
        case Speaker::other: return "Interlocuteur";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; the result is
    // then empty.
    return {};
}

template <>
std::span<const Speaker> allCases<Speaker>() {
    return kSpeakers;
}

template <>
std::optional<Speaker> fromRaw<Speaker>(std::string_view raw) {
    return detail::findByRaw<Speaker>(raw);
}

std::string_view toRaw(SuggestionKind kind) noexcept {
    switch (kind) {
        case SuggestionKind::answer: return "R\u00C9PONSE";
        case SuggestionKind::insight: return "INTUITION";
        case SuggestionKind::recall: return "RAPPEL";
        case SuggestionKind::translation: return "TRADUCTION";
    }
    return {};
}

// Not interchangeable with the raw value: for an answer this gives "ANSWER", while the JSON holds
// "RÉPONSE".
std::string_view wireTag(SuggestionKind kind) noexcept {
    switch (kind) {
        case SuggestionKind::answer: return "ANSWER";
        case SuggestionKind::insight: return "INSIGHT";
        case SuggestionKind::recall: return "RECALL";
        case SuggestionKind::translation: return "TRANSLATION";
    }
    return {};
}

template <>
std::span<const SuggestionKind> allCases<SuggestionKind>() {
    return kSuggestionKinds;
}

template <>
std::optional<SuggestionKind> fromRaw<SuggestionKind>(std::string_view raw) {
    return detail::findByRaw<SuggestionKind>(raw);
}

void to_json(nlohmann::json& j, Speaker speaker) { j = std::string(toRaw(speaker)); }
// The assignment comes after decoding, so `speaker` keeps its old value when decoding throws.
void from_json(const nlohmann::json& j, Speaker& speaker) { speaker = decodeRaw<Speaker>(j, "speaker"); }

void to_json(nlohmann::json& j, SuggestionKind kind) { j = std::string(toRaw(kind)); }
void from_json(const nlohmann::json& j, SuggestionKind& kind) { kind = decodeRaw<SuggestionKind>(j, "suggestion kind"); }

}  // namespace orvanta
