/*
 * Turns a voice-style JSON file into two flat float tensors whose declared shapes match the
 * model's constants. load drives the work: it reads the bytes, parses them, and the JSON library's
 * get calls the from_json overloads here, which pick out and type-check each key. Those helpers
 * throw plain runtime errors, and load catches them and rethrows a Supertonic3Error carrying the
 * path. The shape check runs after decoding, and only then are the nested arrays flattened and the
 * dimensions moved into the result.
 */
#include "nimbrel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "nimbrel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace {
namespace supertonic3_voice_style {

// The result refers into the object passed in, so that object must outlive it. Checking for an
// object first gives one clear message when the JSON holds an array or a scalar in its place.
const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw std::runtime_error("expected an object");
    const auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error("key '" + std::string(key) + "' not found");
    return *found;
}

// Whole numbers only: a fraction or a number past 64 bits is not a dimension
// (and converting one would be undefined).
std::vector<std::int64_t> dimensions(const nlohmann::json& value) {
    if (!value.is_array()) throw std::runtime_error("'dims' is not an array");
    std::vector<std::int64_t> dims;
    dims.reserve(value.size());
    for (const auto& item : value) {
        // The unsigned test has to come first: the library's is_number_integer is also true for
        // unsigned values, so the other order would skip the range check on values past the signed
        // maximum.
        if (item.is_number_unsigned()) {
            if (item.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw std::runtime_error("'dims' holds a value past 64 bits");
            dims.push_back(static_cast<std::int64_t>(item.get<std::uint64_t>()));
        } else if (item.is_number_integer()) {
            dims.push_back(item.get<std::int64_t>());
        } else if (item.is_number_float()) {
            const double d = item.get<double>();
            // Accepts 50.0 as 50 and rejects 50.5. The 9.2e18 bound lies just under 2^63 (about
            // 9.223e18), so the cast below stays in range. Negative whole numbers pass here and
            // are left to the shape comparison in load.
            if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
                throw std::runtime_error("'dims' holds a value that is not a whole number");
            dims.push_back(static_cast<std::int64_t>(d));
        } else {
            throw std::runtime_error("'dims' holds a value that is not a number");
        }
    }
    return dims;
}

// Appends row after row, plane after plane, so the last index varies fastest: {{{1, 2}, {3, 4}}}
// gives 1, 2, 3, 4.
std::vector<float> flattened(const std::vector<std::vector<std::vector<float>>>& data) {
    std::vector<float> out;
    for (const auto& plane : data)
        for (const auto& row : plane) out.insert(out.end(), row.begin(), row.end());
    return out;
}

}  // namespace supertonic3_voice_style
}  // namespace

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData::Component& component) {
    json = nlohmann::json{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData::Component& component) {
    using supertonic3_voice_style::required;
    // Decoding into a local first means that a throw halfway leaves the caller's component
    // unchanged.
    Supertonic3VoiceStyleData::Component decoded;
    decoded.data = required(json, "data").get<std::vector<std::vector<std::vector<float>>>>();
    decoded.dims = supertonic3_voice_style::dimensions(required(json, "dims"));
    const nlohmann::json& type = required(json, "type");
    if (!type.is_string()) throw std::runtime_error("'type' is not a string");
    decoded.type = type.get<std::string>();
    component = std::move(decoded);
}

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData& data) {
    json = nlohmann::json{{"style_ttl", data.styleTtl}, {"style_dp", data.styleDp}};
}

void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData& data) {
    using supertonic3_voice_style::required;
    Supertonic3VoiceStyleData decoded;
    decoded.styleTtl = required(json, "style_ttl").get<Supertonic3VoiceStyleData::Component>();
    decoded.styleDp = required(json, "style_dp").get<Supertonic3VoiceStyleData::Component>();
    data = std::move(decoded);
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& from) {
    const std::string path = from.string();
    std::string bytes;
    try {
        bytes = orvanta::platform::files::readFile(from);
    } catch (const std::exception& e) {
        throw Supertonic3Error(Supertonic3Error::VoiceStyleLoadFailed{path, e.what()});
    }
    Supertonic3VoiceStyleData data;
    try {
        // Malformed JSON, a missing key and a wrongly typed value all end in the catch below; the
        // "decode: " prefix tells them apart from a read failure, which uses the same error case.
        data = nlohmann::json::parse(bytes).get<Supertonic3VoiceStyleData>();
    } catch (const std::exception& e) {
        throw Supertonic3Error(Supertonic3Error::VoiceStyleLoadFailed{path, std::string("decode: ") + e.what()});
    }
    using C = Supertonic3Constants;
    // The comparison is on whole vectors, so a different number of dimensions is a mismatch just
    // as a different size is.
    const std::vector<std::int64_t> ttlShape{1, C::ttlStyleTokens, C::ttlStyleDim};
    const std::vector<std::int64_t> dpShape{1, C::dpStyleTokens, C::dpStyleDim};
    if (data.styleTtl.dims != ttlShape)
        throw Supertonic3Error(Supertonic3Error::VoiceStyleShapeMismatch{"style_ttl", ttlShape, data.styleTtl.dims});
    if (data.styleDp.dims != dpShape)
        throw Supertonic3Error(Supertonic3Error::VoiceStyleShapeMismatch{"style_dp", dpShape, data.styleDp.dims});

    Supertonic3VoiceStyle style;
    // "voice_styles/M1.json" gives the name "M1".
    style.name = from.stem().string();
    style.ttlValues = supertonic3_voice_style::flattened(data.styleTtl.data);
    style.ttlDims = std::move(data.styleTtl.dims);
    style.dpValues = supertonic3_voice_style::flattened(data.styleDp.data);
    style.dpDims = std::move(data.styleDp.dims);
    return style;
}

}  // namespace nimbrel
