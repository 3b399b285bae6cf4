/*
 * Converts one voice print record to and from JSON. Both to_json overloads run the same template,
 * so the plain and the ordered form cannot drift apart. Decoding goes key by key: member checks
 * that the container is an object and fetches the value, then the typed helper checks its kind
 * before converting it. A wrong kind raises type_error 302, an absent key the out_of_range
 * exception of at().
 */
#include "nimbrel/Diarizer/Core/ChunkEmbedding.hpp"

#include <nlohmann/json.hpp>

namespace nimbrel {

namespace {

template <typename Json>
void encode(Json& json, const ChunkEmbedding& e) {
    // Drops whatever the caller's value held, so no old keys survive and the keyed writes below
    // always meet an object.
    json = Json::object();
    json["speakerId"] = e.speakerId;
    json["chunkIndex"] = e.chunkIndex;
    json["speakerIndex"] = e.speakerIndex;
    json["startTimeSeconds"] = e.startTimeSeconds;
    json["endTimeSeconds"] = e.endTimeSeconds;
    json["embedding256"] = e.embedding256;
    json["rho128"] = e.rho128;
}

[[noreturn]] void wrongKind(const char* key, const char* kind, const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + kind, &value);
}

const nlohmann::json& member(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a chunk embedding must be an object", &json);
    return json.at(key);
}

std::int64_t integer(const nlohmann::json& json, const char* key) {
    const auto& value = member(json, key);
    // Reading 9223372036854775808 as int64_t would wrap to a negative number, so it is refused
    // first. Smaller unsigned values go on, since is_number_integer is true for them too.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) wrongKind(key, "a 64-bit integer", value);
    if (!value.is_number_integer()) wrongKind(key, "an integer", value);
    return value.get<std::int64_t>();
}

double number(const nlohmann::json& json, const char* key) {
    const auto& value = member(json, key);
    if (!value.is_number()) wrongKind(key, "a number", value);
    return value.get<double>();
}

template <typename T>
std::vector<T> numbers(const nlohmann::json& json, const char* key) {
    const auto& value = member(json, key);
    if (!value.is_array()) wrongKind(key, "an array of numbers", value);
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_number()) wrongKind(key, "an array of numbers", value);
        // Each item is read as double and then narrowed to T; an empty array gives an empty
        // vector.
        out.push_back(static_cast<T>(item.get<double>()));
    }
    return out;
}

}  // namespace

void to_json(nlohmann::json& json, const ChunkEmbedding& embedding) { encode(json, embedding); }
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding) { encode(json, embedding); }

void from_json(const nlohmann::json& json, ChunkEmbedding& embedding) {
    // Filled apart and moved over at the end, so a throw on a late key leaves the caller's object
    // unchanged.
    ChunkEmbedding decoded;
    const auto& speakerId = member(json, "speakerId");
    if (!speakerId.is_string()) wrongKind("speakerId", "a string", speakerId);
    decoded.speakerId = speakerId.get<std::string>();
    decoded.chunkIndex = integer(json, "chunkIndex");
    decoded.speakerIndex = integer(json, "speakerIndex");
    decoded.startTimeSeconds = number(json, "startTimeSeconds");
    decoded.endTimeSeconds = number(json, "endTimeSeconds");
    decoded.embedding256 = numbers<float>(json, "embedding256");
    decoded.rho128 = numbers<double>(json, "rho128");
    embedding = std::move(decoded);
}

}  // namespace nimbrel
