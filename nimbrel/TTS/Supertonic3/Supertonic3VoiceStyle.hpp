#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel {

// A voice-style file as written: two style tensors with their shapes.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;  // outermost level first
        std::vector<std::int64_t> dims;
        std::string type;  // element type label, kept as read
        bool operator==(const Component&) const = default;
    };
    Component styleTtl;  // "style_ttl"
    Component styleDp;   // "style_dp"
    bool operator==(const Supertonic3VoiceStyleData&) const = default;
};

void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData::Component& component);
void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData::Component& component);
void to_json(nlohmann::json& json, const Supertonic3VoiceStyleData& data);
void from_json(const nlohmann::json& json, Supertonic3VoiceStyleData& data);

// A loaded voice style: the two tensors flattened in row order.
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;
    bool operator==(const Supertonic3VoiceStyle&) const = default;

    // Reads and checks a voice-style file; the name is the file's stem.
    // Throws Supertonic3Error voiceStyleLoadFailed (unreadable or
    // undecodable) or voiceStyleShapeMismatch ("style_ttl" checked first).
    static Supertonic3VoiceStyle load(const std::filesystem::path& from);
};

}  // namespace nimbrel
