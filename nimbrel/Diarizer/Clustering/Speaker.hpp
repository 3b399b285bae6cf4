#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Uuid.hpp"

namespace nimbrel {

// One entry of a speaker's embedding history. The embedding is stored L2-normalised.
struct RawEmbedding {
    orvanta::platform::Uuid segmentId;
    std::vector<float> embedding;
    std::chrono::system_clock::time_point timestamp;

    RawEmbedding() = default;
    RawEmbedding(orvanta::platform::Uuid segmentId, const std::vector<float>& embedding,
                 std::chrono::system_clock::time_point timestamp);

    bool operator==(const RawEmbedding&) const = default;
};

struct SendableSpeaker;

// A known speaker of the speaker database: a main embedding kept as the
// normalised mean of a bounded history of raw embeddings. Equality and hash are
// by id alone. `id` identifies the record in its database: do not change it on
// a stored speaker.
struct Speaker {
    static constexpr std::size_t maxRawEmbeddings = 50;

    std::string id;
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0.0f;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Empty record, the starting point of decoding.
    Speaker() = default;
    // A missing id becomes a new random UUID text, a missing name the id, missing
    // dates now (one instant for both); the embedding is L2-normalised.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0.0f, std::optional<std::chrono::system_clock::time_point> createdAt = std::nullopt,
            std::optional<std::chrono::system_clock::time_point> updatedAt = std::nullopt, bool isPermanent = false);

    // Appends an entry with a usable direction (sum of squares above 0.01),
    // evicting the oldest one at 50, and recomputes the main embedding.
    void addRawEmbedding(const RawEmbedding& entry);
    // Main embedding = normalised mean of the history entries that have the
    // first entry's length; nothing happens on an empty history.
    void recalculateMainEmbedding();
    // Adds the embedding to the history, then blends: alpha * mean + (1 - alpha) * new.
    // An embedding without direction changes nothing at all.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, orvanta::platform::Uuid segmentId,
                             float alpha);
    std::optional<RawEmbedding> removeRawEmbedding(orvanta::platform::Uuid segmentId);
    // Takes the other speaker's history (the 50 newest of both when over 50),
    // duration and update count; id, createdAt and isPermanent stay.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName);
    SendableSpeaker toSendable() const;

    bool operator==(const Speaker& other) const noexcept { return id == other.id; }
};

// A read-only snapshot of a speaker with an integer id.
struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0.0f;
    std::vector<float> mainEmbedding;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;

    SendableSpeaker() = default;
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    std::chrono::system_clock::time_point createdAt, std::chrono::system_clock::time_point updatedAt);
    // A numeric id text gives its value; any other text a fixed hash of it in 0...2^63-1.
    explicit SendableSpeaker(const Speaker& speaker);

    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const;

    bool operator==(const SendableSpeaker& other) const noexcept { return id == other.id && name == other.name; }
};

// How the database seeds known speakers whose id it already holds.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// The whole text as a base-10 signed 64-bit integer ("+7", "-3", "007"), else nothing.
std::optional<std::int64_t> numericSpeakerId(std::string_view text) noexcept;

// Keyed JSON forms. Dates are seconds since 2001-01-01T00:00:00Z. Decoding
// needs every key with a value of the right kind and throws nlohmann::json
// exceptions otherwise (numbers beyond a 32-bit float, dates beyond what a time
// point holds and malformed UUIDs included); a history longer than 50 keeps
// its 50 last entries.
void to_json(nlohmann::json& json, const RawEmbedding& entry);
void from_json(const nlohmann::json& json, RawEmbedding& entry);
void to_json(nlohmann::json& json, const Speaker& speaker);
void to_json(nlohmann::ordered_json& json, const Speaker& speaker);
void from_json(const nlohmann::json& json, Speaker& speaker);

}  // namespace nimbrel

template <>
struct std::hash<nimbrel::Speaker> {
    std::size_t operator()(const nimbrel::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id);
    }
};

template <>
struct std::hash<nimbrel::SendableSpeaker> {
    std::size_t operator()(const nimbrel::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
