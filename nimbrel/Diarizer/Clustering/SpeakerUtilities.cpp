/*
 * Stateless arithmetic on speaker prints: comparing them, checking their quality, blending and
 * averaging them, and keeping bounded lists of raw prints. Inputs are not modified; results come
 * back as new values, and a refusal appears as an empty optional, a Failure or an infinite
 * distance. Most building steps go through validateEmbedding and then L2 normalisation.
 * updateSpeakerWithSegment chains that check with addRawEmbedding and updateEmbedding,
 * mergeSpeakers ends in averageEmbeddings, and createSpeaker wraps validateSpeakerCreation.
 */
#include "nimbrel/Diarizer/Clustering/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nimbrel/Diarizer/Clustering/SpeakerLogText.hpp"
#include "nimbrel/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

using orvanta::platform::Uuid;
using Clock = std::chrono::system_clock;

namespace {

// Stands for "not comparable": it fails each test against a finite threshold and is never chosen
// as the closest.
constexpr float kInfiniteDistance = std::numeric_limits<float>::infinity();
// Smallest L2 length, exclusive, that a print needs before it is stored or blended.
constexpr float kMinMagnitude = 0.1f;

// Made once, on first use, whichever thread gets there first.
const AppLogger& logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

std::vector<float> normalized(std::span<const float> v) { return VDSPOperations::l2Normalize(v); }

}  // namespace

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               Clock::time_point createdAt, Clock::time_point updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt),
      updatedAt(updatedAt) {
    // Uses this->id because the parameter id was moved from in the initialiser list and no longer
    // holds the text.
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

// One minus the cosine similarity, from 0 for the same direction to 2 for opposite ones. For (3,4)
// and (4,3) the dot product is 24 and the lengths are 5 and 5, so the similarity is 0.96 and the
// distance 0.04.
float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return kInfiniteDistance;
    }
    float dot = 0.0f, sa = 0.0f, sb = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sa += a[i] * a[i];
        sb += b[i] * b[i];
    }
    // The negated tests catch NaN sums as well as zero, so a print containing NaN ends up
    // infinitely far away.
    if (!(sa > 0.0f) || !(sb > 0.0f)) {
        logger().warning("Zero magnitude embedding detected");
        return kInfiniteDistance;
    }
    float similarity = 0.0f;
    // When both squared lengths are within 0.001 of 1 the dot product already is the similarity,
    // which saves the roots and the division.
    if (std::fabs(sa - 1.0f) <= 0.001f && std::fabs(sb - 1.0f) <= 0.001f) {
        similarity = dot;
    } else {
        const float na = std::sqrt(sa), nb = std::sqrt(sb);
        if (!(na > 0.0f) || !(nb > 0.0f)) {
            logger().warning("Zero magnitude after normalization guard");
            return kInfiniteDistance;
        }
        similarity = dot / (na * nb);
    }
    // Rounding can push the similarity slightly past either end, so both are clamped: 1.0004 gives
    // distance 0, not a negative one. NaN, possible with infinite inputs, is passed on and fails
    // the callers' comparisons.
    if (similarity <= -1.0f) return 2.0f;
    if (std::isnan(similarity)) return similarity;
    return 1.0f - std::min(similarity, 1.0f);
}

bool SpeakerUtilities::validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    float sumOfSquares = 0.0f;
    for (const float v : embedding) sumOfSquares += v * v;
    const float magnitude = std::sqrt(sumOfSquares);
    // A NaN value makes the magnitude NaN and is already refused here; infinite values pass this
    // test and are caught by the scan below.
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + speakerlog::number(magnitude));
        return false;
    }
    if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    // Falls below zero for distances above 1: a distance of 1.5 gives -0.5.
    const float confidence = 1.0f - distance;
    // Close matches are accepted whatever their duration; length only decides the second flag.
    // With a minSpeakerDuration of 1.0, a distance of 0.15 over 0.5 s gives true, false and a
    // confidence of 0.85.
    if (distance < 0.2f)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    // A NaN distance fails both tests above and is reported as too far.
    return {false, false, confidence,
            distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(std::span<const float> embedding,
                                                                      const std::vector<Speaker>& candidates) {
    const Speaker* best = nullptr;
    float bestDistance = kInfiniteDistance;
    for (const auto& candidate : candidates) {
        const float d = cosineDistance(embedding, candidate.currentEmbedding);
        // Strict, so the first of equally close candidates wins, and candidates at infinite or NaN
        // distance are never picked. With no usable candidate the result is empty.
        if (d < bestDistance) {
            bestDistance = d;
            best = &candidate;
        }
    }
    if (!best) return {std::nullopt, kInfiniteDistance};
    return {*best, bestDistance};
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, float duration, std::span<const float> embedding,
    const AssignmentConfig& config) {
    // Negated so that a NaN duration is refused too. Duration is tested before the print, so its
    // reason is the one reported when both are bad.
    if (!(duration >= config.minSpeakerDuration))
        return Failure{"Duration " + speakerlog::number(duration) + " < minimum " +
                       speakerlog::number(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, kMinMagnitude)) return Failure{"Invalid embedding: failed quality checks"};
    const auto createdAt = Clock::now();
    const auto updatedAt = Clock::now();
    return Success{SpeakerCreationParams(id, name, duration, normalized(embedding), createdAt, updatedAt)};
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, std::span<const float> embedding,
                                                       const AssignmentConfig& config) {
    // Turns the detailed result into an optional: the reason for a refusal goes to the log and the
    // caller only learns that nothing was created.
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<Failure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    auto& p = std::get<Success>(result).params;
    return Speaker(p.id, p.name, p.embedding, p.duration, p.createdAt, p.updatedAt, false);
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(std::span<const float> current,
                                                                    std::span<const float> newEmbedding, float alpha) {
    // Only the new print goes through the quality check; the current one merely has to be
    // non-empty and of the same length.
    if (current.empty() || newEmbedding.size() != current.size() || !validateEmbedding(newEmbedding, kMinMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto c = normalized(current);
    const auto n = normalized(newEmbedding);
    std::vector<float> blended(c.size());
    // Alpha is the share of the current print. With alpha 0.9, current (1,0) and new (0,1) blend
    // to (0.9, 0.1), which normalises to about (0.994, 0.110). Both sides are normalised first so
    // that magnitude does not shift these shares.
    for (std::size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1.0f - alpha) * n[i];
    return normalized(blended);
}

std::optional<SpeakerUtilities::AddedRawEmbedding> SpeakerUtilities::addRawEmbedding(
    std::vector<RawEmbedding> to, Uuid segmentId, std::span<const float> embedding, Clock::time_point timestamp,
    std::int64_t maxCapacity) {
    if (!validateEmbedding(embedding, kMinMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.toString());
        return std::nullopt;
    }
    RawEmbedding entry(segmentId, std::vector<float>(embedding.begin(), embedding.end()), timestamp);
    // A capacity below 1 cannot hold the new entry; keep only it rather than fail.
    const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(maxCapacity, 1));
    // Drops the front entry, the oldest if entries were appended in time order. Capacity is at
    // least 1, so this is never reached with an empty list.
    if (to.size() >= capacity) to.erase(to.begin());
    // Measured after the drop and before the append, so it is true only if the finished list has
    // at least three entries.
    const bool shouldRecalculate = to.size() > 1;
    to.push_back(std::move(entry));
    return AddedRawEmbedding{std::move(to), shouldRecalculate};
}

SpeakerUtilities::RemovedRawEmbedding SpeakerUtilities::removeRawEmbedding(std::vector<RawEmbedding> from,
                                                                           Uuid segmentId) {
    const auto found = std::find_if(from.begin(), from.end(),
                                    [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
    // An unknown segment returns the list as it was, with nothing removed and no recalculation
    // asked for.
    if (found == from.end()) return {std::move(from), std::nullopt, false};
    RawEmbedding removed = std::move(*found);
    from.erase(found);
    // Has to be read before the return, whose first initialiser moves the list away.
    const bool shouldRecalculate = !from.empty();
    return {std::move(from), std::move(removed), shouldRecalculate};
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding, Uuid segmentId, float alpha,
    float minSegmentDuration) {
    // Duration and print are checked before anything is built, so a refused segment yields no
    // partial result.
    if (!(segmentDuration >= minSegmentDuration)) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, kMinMagnitude)) return std::nullopt;
    const auto e = normalized(segmentEmbedding);
    const auto now = Clock::now();
    auto added = addRawEmbedding(currentRawEmbeddings, segmentId, e, now, static_cast<std::int64_t>(Speaker::maxRawEmbeddings));
    if (!added) return std::nullopt;
    SpeakerUpdateResult result;
    // Stays empty if the current main print is empty or of another length; the history and
    // duration below are still filled in, so callers must check this field separately.
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, e, alpha);
    result.updatedRawEmbeddings = std::move(added->updated);
    result.updatedDuration = currentDuration + segmentDuration;
    result.shouldRecalculate = added->shouldRecalculate;
    return result;
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration, std::int64_t maxCapacity) {
    std::vector<RawEmbedding> combined = speaker1Raw;
    combined.insert(combined.end(), speaker2Raw.begin(), speaker2Raw.end());
    // A negative capacity counts as 0, which empties the list and leaves no main embedding.
    const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(maxCapacity, 0));
    if (combined.size() > capacity) {
        // Sorting newest first makes the cut drop the oldest: 4 and 3 entries with capacity 5 lose
        // the two with the earliest timestamps. Within capacity the order stays speaker 1, then
        // speaker 2.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.resize(capacity);
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(combined.size());
    for (const auto& entry : combined) embeddings.push_back(entry.embedding);
    auto mainEmbedding = averageEmbeddings(embeddings);
    // Durations add up in full even when entries were cut.
    return {std::move(combined), speaker1Duration + speaker2Duration, std::move(mainEmbedding)};
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    // The first print sets the dimension, so an empty first one leaves nothing to average.
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> sum(dimension, 0.0f);
    std::size_t count = 0;
    for (const auto& e : embeddings) {
        // Prints of another length are left out of both sum and count. The first always matches
        // itself, so count is at least 1 at the division.
        if (e.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += e[i];
        ++count;
    }
    for (float& v : sum) v /= static_cast<float>(count);
    return normalized(sum);
}

}  // namespace nimbrel
