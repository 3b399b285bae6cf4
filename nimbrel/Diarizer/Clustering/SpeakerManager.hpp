#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Clustering/Speaker.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace nimbrel {

// The in-memory register of known speakers that keeps speaker identities
// stable across the chunks of a session. A plain value with no lock: copying
// it copies the register, and an owner used from several threads serialises
// every call (the chunked diariser holds its instance under its own lock).
// The register is ordered by id text, so every walk and tie-break is the same
// from run to run. Nothing here throws; refusals are logged (category
// "SpeakerManager") and leave the register unchanged. Speakers handed out are copies.
class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    using Clock = std::chrono::system_clock;
    using Predicate = std::function<bool(const Speaker&)>;

    struct Match {
        std::optional<std::string> speakerId;
        float distance = 0.0f;
    };
    struct MatchingSpeaker {
        std::string id;
        float distance = 0.0f;
        bool operator==(const MatchingSpeaker&) const = default;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergeablePair&) const = default;
    };
    struct GlobalSpeakerStats {
        std::int64_t totalSpeakers = 0;
        float totalDuration = 0.0f;
        float averageConfidence = 0.0f;
        std::int64_t speakersWithHistory = 0;
        bool operator==(const GlobalSpeakerStats&) const = default;
    };

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    AppLogger logger{"SpeakerManager"};
    // Cosine distance below which assignSpeaker matches a known speaker.
    float speakerThreshold;
    // Cosine distance below which a matched segment also refines the speaker's embedding.
    float embeddingThreshold;
    // Shortest speech (seconds, inclusive) of an unmatched segment that creates a speaker.
    float minSpeechDuration;
    // Kept for callers; nothing here reads it.
    float minEmbeddingUpdateDuration;

    // --- Seeding and reset
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent);

    // --- Assignment
    // The known speaker for a 256-value print (refined), a new one when none is
    // close enough and the speech is long enough, else nothing.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);
    // The first speaker (in id order) at the smallest cosine distance; (none, +inf) when none is finite.
    Match findClosestSpeaker(std::span<const float> embedding) const;
    // Refines the stored speaker when the distance is below embeddingThreshold,
    // else only adds the duration.
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                               float distance);

    // --- Queries (the threshold bound is inclusive here)
    Match findSpeaker(std::span<const float> embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<MatchingSpeaker> findMatchingSpeakers(std::span<const float> embedding,
                                                      std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const Predicate& predicate) const;
    bool hasSpeaker(const std::string& id) const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;
    std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    GlobalSpeakerStats getGlobalSpeakerStats() const;

    // --- Editing
    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                       std::optional<Clock::time_point> createdAt, std::optional<Clock::time_point> updatedAt,
                       bool isPermanent);
    void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactive(Clock::time_point since, bool keepIfPermanent = true);
    void removeSpeakersInactive(double forSeconds, bool keepIfPermanent = true);
    // Every predicate call happens before anything is removed.
    void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    // Moves one history entry, unchanged, to the end of the target's history.
    bool reassignSegment(orvanta::platform::Uuid segmentId, const std::string& from, const std::string& to);

private:
    std::map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace nimbrel
