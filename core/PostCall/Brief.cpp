/*
 * Converts attendees and briefs to and from JSON, strictly for attendees and leniently for briefs.
 * decodeMeetingBrief insists on a JSON object, then takes each field through readString or
 * readList, which answer a wrong shape with an empty value instead of throwing. A list that
 * arrives as one string is cut up by sentencesOf, using an ICU pattern that is compiled once and
 * shared.
 */
#include "core/PostCall/Brief.hpp"

#include <unicode/regex.h>

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/Dictation/DictationText.hpp"
#include "core/PostCall/CallRecordJson.hpp"

namespace orvanta {

namespace {

using json = nlohmann::json;

// A sentence end followed by a new sentence: the gap becomes a line break.
const icu::RegexPattern* sentenceGap() {
    // A failed compile leaves null here for good, and breakSentences then returns its text
    // unchanged.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Both sides of the gap are lookarounds, so only the whitespace is replaced: "Budget
        // validé. Le DPO attend." becomes two lines and keeps its full stop and its L.
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(u8R"((?<=[.?!])\s+(?=[A-ZÀÂÉÈÊÎÔÛÇ«"]))"), 0, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

std::string breakSentences(const std::string& text) {
    const icu::RegexPattern* pattern = sentenceGap();
    if (pattern == nullptr) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString replaced = matcher->replaceAll(u"\n", status);
    if (U_FAILURE(status)) return text;
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

std::vector<std::string> sentencesOf(const std::string& text) {
    const std::string broken = breakSentences(text);
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is flushed without a separator after it.
    // "Prix validé. Relancer ; signer" yields "Prix validé.", "Relancer" and "signer".
    for (std::size_t i = 0; i <= broken.size(); ++i) {
        if (i < broken.size() && broken[i] != '\n' && broken[i] != ';') continue;
        const std::string_view piece =
            DictationText::trimWhiteSpace(std::string_view(broken).substr(start, i - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = i + 1;
    }
    return out;
}

std::vector<std::string> readList(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || (!it->is_array() && !it->is_string())) return {};
    const json& value = *it;
    if (value.is_string()) return sentencesOf(value.get_ref<const std::string&>());

    // Two array shapes count: all strings, or all objects whose members are all strings. A mix
    // such as ["a", {"t": "b"}] fails both tests and gives an empty list.
    bool allStrings = true;
    bool allObjectsOfStrings = true;
    for (const json& element : value) {
        allStrings = allStrings && element.is_string();
        if (!element.is_object()) {
            allObjectsOfStrings = false;
            continue;
        }
        for (const auto& member : element.items())
            if (!member.value().is_string()) allObjectsOfStrings = false;
    }
    std::vector<std::string> out;
    if (allStrings) {
        for (const json& element : value) {
            const auto& text = element.get_ref<const std::string&>();
            if (!text.empty()) out.push_back(text);
        }
        return out;
    }
    if (!allObjectsOfStrings) return {};
    // nlohmann::json sorts object keys, so begin() is the alphabetically first key, not the first
    // one written: {"texte": "x", "action": "y"} gives "y". An empty object passes the checks
    // above and has no member to read, hence the test.
    for (const json& element : value)
        if (!element.empty()) out.push_back(element.begin()->get<std::string>());
    return out;
}

std::string readString(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Attendee& value) {
    j = nlohmann::ordered_json::object();
    j["name"] = value.name;
    j["email"] = value.email;
}

void from_json(const json& j, Attendee& value) {
    value.name = j.at("name").get<std::string>();
    value.email = j.at("email").get<std::string>();
}

// These are the keys decodeMeetingBrief reads; rename one only in both places.
void to_json(nlohmann::ordered_json& j, const MeetingBrief& value) {
    j = nlohmann::ordered_json::object();
    j["headline"] = value.headline;
    j["status"] = value.status;
    j["questions"] = value.questions;
    j["follow_ups"] = value.followUps;
    j["watch_out"] = value.watchOut;
    j["basedOn"] = value.basedOn;
    j["generatedAt"] = internetDateString(value.generatedAt);
}

MeetingBrief decodeMeetingBrief(const json& j, std::chrono::system_clock::time_point now) {
    if (!j.is_object()) throw std::invalid_argument("a brief must be a JSON object");
    MeetingBrief brief;
    brief.headline = readString(j, "headline");
    brief.status = readList(j, "status");
    brief.followUps = readList(j, "follow_ups");
    brief.questions = readList(j, "questions");
    brief.basedOn = readList(j, "basedOn");
    brief.watchOut = readString(j, "watch_out");
    brief.generatedAt = parseInternetDate(readString(j, "generatedAt")).value_or(now);
    return brief;
}

}  // namespace orvanta
