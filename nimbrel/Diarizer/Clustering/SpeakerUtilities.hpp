#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "nimbrel/Diarizer/Clustering/Speaker.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace nimbrel {

// Stateless operations on speaker embeddings and histories. Nothing here
// changes a stored speaker; refusals are logged (category "SpeakerUtilities")
// and show in the result.
struct SpeakerUtilities {
    SpeakerUtilities() = delete;

    // Thresholds of the assignment rule (distances are cosine distances, durations seconds).
    struct AssignmentConfig {
        float maxDistanceForAssignment = 0.65f;
        float maxDistanceForUpdate = 0.45f;
        float minSpeakerDuration = 4.0f;
        float minSegmentDuration = 1.0f;

        static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
        static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
        static AssignmentConfig current() { return macOS(); }

        bool operator==(const AssignmentConfig&) const = default;
    };

    struct AssignmentDecision {
        bool shouldAssign = false;
        bool shouldUpdate = false;
        float confidence = 0.0f;  // 1 - distance
        std::string reason;
        bool operator==(const AssignmentDecision&) const = default;
    };

    struct SpeakerCreationParams {
        std::string id;
        std::string name;
        float duration = 0.0f;
        std::vector<float> embedding;
        std::chrono::system_clock::time_point createdAt;
        std::chrono::system_clock::time_point updatedAt;

        SpeakerCreationParams() = default;
        // A missing name becomes "Speaker <id>".
        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                              std::vector<float> embedding, std::chrono::system_clock::time_point createdAt,
                              std::chrono::system_clock::time_point updatedAt);
        bool operator==(const SpeakerCreationParams&) const = default;
    };

    struct Success {
        SpeakerCreationParams params;
    };
    struct Failure {
        std::string reason;
    };
    using SpeakerCreationResult = std::variant<Success, Failure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration = 0.0f;
        bool shouldRecalculate = false;
    };

    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance = 0.0f;
    };
    struct AddedRawEmbedding {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate = false;
    };
    struct RemovedRawEmbedding {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate = false;
    };
    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration = 0.0f;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // 1 - cosine similarity in [0, 2]; +inf for different or zero lengths and
    // for vectors without magnitude. Near-unit vectors use the plain dot product.
    static float cosineDistance(std::span<const float> a, std::span<const float> b);
    // Non-empty, magnitude strictly above minMagnitude, every value finite.
    static bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
    // The first candidate at the smallest distance; (none, +inf) when none is finite.
    static ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                         float duration, std::span<const float> embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                float duration, std::span<const float> embedding,
                                                const AssignmentConfig& config);
    // normalise(alpha * normalise(current) + (1 - alpha) * normalise(new)).
    static std::optional<std::vector<float>> updateEmbedding(std::span<const float> current,
                                                             std::span<const float> newEmbedding, float alpha);
    // Appends a normalised entry, first dropping the oldest when the list is full.
    // A capacity below 1 is taken as 1.
    static std::optional<AddedRawEmbedding> addRawEmbedding(std::vector<RawEmbedding> to,
                                                            orvanta::platform::Uuid segmentId,
                                                            std::span<const float> embedding,
                                                            std::chrono::system_clock::time_point timestamp,
                                                            std::int64_t maxCapacity);
    static RemovedRawEmbedding removeRawEmbedding(std::vector<RawEmbedding> from, orvanta::platform::Uuid segmentId);
    static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
        float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding,
        orvanta::platform::Uuid segmentId, float alpha, float minSegmentDuration);
    // The newest maxCapacity entries of both when over capacity (a capacity below 0 is taken as 0).
    static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                        const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                        std::int64_t maxCapacity);
    // Normalised mean of the embeddings that have the first one's length.
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
};

}  // namespace nimbrel
