/*
 * Holds speakers in a map keyed by id text and matches voice prints against them by cosine
 * distance. A print given to assignSpeaker is checked, normalised and compared with the stored
 * speakers; it then either updates the closest one through updateExistingSpeaker or, if the speech
 * is long enough, becomes a new entry under the next free number. Seeding, reset and insertion
 * also set the two id counters, while removing or merging speakers leaves them alone, so a removed
 * number is not handed out again until a reset or a new seeding. The permanent mark shields a
 * speaker only in calls whose keep, preserve or stop flag is set.
 */
#include "nimbrel/Diarizer/Clustering/SpeakerManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "nimbrel/Diarizer/Clustering/SpeakerLogText.hpp"
#include "nimbrel/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "nimbrel/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "platform/Foundation/Clock.hpp"

namespace nimbrel {

using orvanta::platform::Uuid;

namespace {

// Starting value of the closest-speaker search: a finite distance beats it, while an infinite one
// or NaN does not. It is also the distance reported when nobody matches.
constexpr float kNoDistance = std::numeric_limits<float>::infinity();
// Ceiling of the id counters, and the value the update total in getGlobalSpeakerStats is held at.
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

// The number after `value`, held at the largest one (that id then has no successor).
std::int64_t successor(std::int64_t value) { return value == kMaxId ? kMaxId : value + 1; }

// Gives +inf for prints of unequal or zero length and for prints without magnitude, so such a
// speaker stays outside a finite threshold instead of raising an error.
float distance(std::span<const float> a, std::span<const float> b) { return SpeakerUtilities::cosineDistance(a, b); }

// The format must take exactly one double. snprintf cuts at the buffer size, and 64 bytes are
// enough for the largest float with one or two decimals (39 digits before the point).
std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Thresholds and durations are stored as given, without a range check. The register starts empty
// with the next id at 1, so the first speaker created gets id "1".
SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

// --- Seeding and reset -------------------------------------------------------------

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // Must run before the loop, or it would wipe the speakers just seeded. With
    // preserveIfPermanent the permanent ones survive and can still collide with a seed below.
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    // Largest numeric id among the seeds this call stores, merges or overwrites; a seed left
    // through continue does not count.
    std::int64_t highest = 0;
    for (const auto& s : speakers) {
        // A stored print of another length would be infinitely far from each 256-value print and
        // could never be matched, so the seed is refused.
        if (s.currentEmbedding.size() != embeddingSize) {
            logger.warning("Skipping speaker " + s.id + " - invalid embedding size: " +
                           std::to_string(s.currentEmbedding.size()));
            continue;
        }
        // A hit is either a speaker from before this call or an earlier seed with the same id in
        // this very list.
        const auto stored = speakerDatabase_.find(s.id);
        if (stored == speakerDatabase_.end()) {
            speakerDatabase_.emplace(s.id, s);
        } else {
            Speaker& existing = stored->second;
            // Inside this switch, continue moves on to the next seed, while break leaves only the
            // switch and goes on to the id count and the log line below.
            switch (mode) {
                case SpeakerInitializationMode::skip:
                    logger.warning("Speaker " + s.id + " is already initialized. Skipping new speaker.");
                    continue;
                case SpeakerInitializationMode::merge:
                    if (existing.isPermanent && preserveIfPermanent) {
                        logger.warning("Failed to merge Speaker " + s.id + " into Speaker " + existing.id +
                                       " because the existing speaker is permanent. Skipping");
                        continue;
                    }
                    logger.warning("Speaker " + s.id + " is already initialized. Merging with old speaker.");
                    existing.mergeWith(s, s.name);
                    break;
                case SpeakerInitializationMode::overwrite:
                // Reached in reset mode too: by a kept permanent speaker, or by a list that
                // repeats an id, where the last seed wins.
                case SpeakerInitializationMode::reset:
                    if (existing.isPermanent && preserveIfPermanent) {
                        logger.warning("Failed to overwrite Speaker " + s.id + " because it is permanent. Skipping");
                        continue;
                    }
                    logger.warning("Speaker " + s.id + " is already initialized. Overwriting old speaker.");
                    // Replaces the whole record, permanent mark included: a permanent speaker
                    // overwritten here stays permanent only if the seed is marked so.
                    existing = s;
                    break;
            }
        }
        // Ids that are not numbers yield no value and have no influence on the counters.
        if (const auto value = numericSpeakerId(s.id)) highest = std::max(highest, *value);
        logger.info("Initialized known speaker: " + s.id + " with " + std::to_string(s.rawEmbeddings.size()) +
                    " raw embeddings");
    }
    // The counters are set afresh from this list, not raised from their old values: seeds "2" and
    // "7" give highest 7 and next 8, and an empty list gives 0 and 1.
    highestSpeakerId_ = highest;
    nextSpeakerId_ = successor(highest);
    logger.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Empties the register, or drops only the non-permanent speakers, then rebuilds both counters from
// the ids that remain. If only "5" is kept the next id is 6; if nothing is kept numbering restarts
// at 1, so earlier ids come back for other voices.
void SpeakerManager::reset(bool keepIfPermanent) {
    std::int64_t highest = 0;
    if (keepIfPermanent) {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        for (const auto& [id, speaker] : speakerDatabase_)
            if (const auto value = numericSpeakerId(id)) highest = std::max(highest, *value);
    } else {
        speakerDatabase_.clear();
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = successor(highest);
    logger.info("Speaker database reset");
}

// --- Assignment ----------------------------------------------------------------------

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> speakerThreshold,
                                                     const std::optional<std::string>& /*newName*/) {
    // Has to come before the search: a print of the wrong length would be infinitely far from all
    // 256-value speakers and could then be stored as a new one.
    if (embedding.size() != embeddingSize) {
        logger.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    // A print with NaN, infinite or only zero values matches nobody, so it
    // would only ever create a speaker that nothing can reach again.
    float sumOfSquares = 0.0f;
    for (const float v : embedding) sumOfSquares += v * v;
    // Written as a negated comparison so that NaN fails as well. Finite values whose squares
    // overflow a float are refused too: 1e20 squared is beyond the float range and makes the sum
    // infinite.
    if (!(sumOfSquares > 0.0f) || !std::isfinite(sumOfSquares)) {
        logger.error("Invalid embedding: no finite direction");
        return std::nullopt;
    }
    // The one normalised copy serves the search, the update and the new speaker, so the loudness
    // of the input has no effect on what is stored.
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    // The parameter hides the member of the same name, hence the explicit this.
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    const auto closest = findClosestSpeaker(normalized);
    // The bound is exclusive here, unlike in findSpeaker: with a threshold of 0.65, a distance of
    // 0.64 updates the speaker, while exactly 0.65 goes on to the creation path.
    if (closest.speakerId && closest.distance < threshold) {
        updateExistingSpeaker(*closest.speakerId, normalized, speechDuration, closest.distance);
        // Read again after the update, so the returned copy already contains it.
        return getSpeaker(*closest.speakerId);
    }
    // The negation also turns away a NaN duration. Only creation needs the minimum; a short
    // segment that matched has already been credited above.
    if (!(speechDuration >= minSpeechDuration)) {
        logger.debug("Audio segment too short (" + speakerlog::number(speechDuration) + "s) to create new speaker");
        return std::nullopt;
    }
    // The counter may name an id seeded or kept from before: move past those,
    // never replacing a stored speaker.
    std::int64_t number = nextSpeakerId_;
    // With the counter at 3 and both "3" and "4" stored, the loop stops at 5. The test for the
    // largest id comes before the increment because signed overflow is undefined.
    while (speakerDatabase_.contains(std::to_string(number))) {
        if (number == kMaxId) {
            logger.error("No speaker id left to create a new speaker");
            return std::nullopt;
        }
        ++number;
    }
    const std::string id = std::to_string(number);
    // At the largest id the counter stays where it is; the next creation then finds that id taken
    // and gives up in the loop above.
    nextSpeakerId_ = successor(number);
    highestSpeakerId_ = std::max(highestSpeakerId_, number);

    const auto now = Clock::now();
    Speaker speaker(id, "Speaker " + id, normalized, speechDuration, now, now, false);
    // The print that founds the speaker is also offered as its first history entry, under a fresh
    // segment id and with the speaker's own creation time.
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), normalized, now));
    // The loop above has shown the id to be free, so emplace inserts and the reference names the
    // new entry; the return then copies it.
    const auto& stored = speakerDatabase_.emplace(id, std::move(speaker)).first->second;
    logger.info("Created new speaker " + id + " (distance to closest: " + speakerlog::number(closest.distance) + ")");
    return stored;
}

// Scans all speakers linearly. The strict comparison keeps the first of equal distances, and since
// ids are ordered as text, "10" comes before "2". An empty register gives no id and +inf.
SpeakerManager::Match SpeakerManager::findClosestSpeaker(std::span<const float> embedding) const {
    Match best{std::nullopt, kNoDistance};
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float d = distance(embedding, speaker.currentEmbedding);
        if (d < best.distance) best = {id, d};
    }
    return best;
}

// Applies a match to the stored speaker. The distance is taken from the caller and not recomputed,
// so it must belong to this same print and speaker.
void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
    const auto stored = speakerDatabase_.find(speakerId);
    if (stored == speakerDatabase_.end()) {
        logger.error("Speaker " + speakerId + " not found in database");
        return;
    }
    Speaker& speaker = stored->second;
    // With an embeddingThreshold of 0.45, a match at 0.30 goes into the main embedding, while one
    // at 0.50 only counts as speech time. A NaN distance takes the second path.
    if (distance < embeddingThreshold) {
        // updateMainEmbedding ignores a print without direction, duration included.
        speaker.updateMainEmbedding(duration, embedding, Uuid::random(), 0.9f);
    } else {
        speaker.duration += duration;
        // Marks the speaker as recently heard although its print did not change, which keeps it
        // out of removeSpeakersInactive.
        speaker.updatedAt = Clock::now();
    }
}

// --- Queries ---------------------------------------------------------------------------

SpeakerManager::Match SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                  std::optional<float> speakerThreshold) const {
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    const auto closest = findClosestSpeaker(embedding);
    // The id test still matters when the caller passes an infinite threshold, because +inf <= +inf
    // holds for an empty register. On failure the distance of the near miss is dropped as well.
    if (closest.speakerId && closest.distance <= threshold) return closest;
    return {std::nullopt, kNoDistance};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    std::span<const float> embedding, std::optional<float> speakerThreshold) const {
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    std::vector<MatchingSpeaker> matches;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float d = distance(embedding, speaker.currentEmbedding);
        // NaN fails this test, so the sort below only sees values it can order.
        if (d <= threshold) matches.push_back({id, d});
    }
    // Stable, so speakers at the same distance remain in id order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
    return matches;
}

// The predicate sees the stored speakers themselves while the map is being walked, so it must not
// remove speakers from this register.
std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_)
        if (predicate(speaker)) ids.push_back(id);
    return ids;
}

bool SpeakerManager::hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }

// Changes made to the returned copy do not reach the register until they are written back, for
// example with upsertSpeaker.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) return std::nullopt;
    return stored->second;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> list;
    list.reserve(speakerDatabase_.size());
    for (const auto& [id, speaker] : speakerDatabase_) list.push_back(speaker);
    return list;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakerDatabase_.size());
    for (const auto& [id, speaker] : speakerDatabase_) ids.push_back(id);  // the map keeps text order
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_)
        if (speaker.isPermanent) ids.push_back(id);
    return ids;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // Also prevents the division by a zero speaker count further down.
    if (speakerDatabase_.empty()) return {};
    GlobalSpeakerStats stats;
    std::int64_t totalUpdates = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        ++stats.totalSpeakers;
        stats.totalDuration += speaker.duration;
        // The builtin returns true on overflow after storing a wrapped sum, which the next line
        // replaces with the nearest limit. Two addends overflow only when they have the same sign,
        // so the sign of this count tells which limit applies.
        if (__builtin_add_overflow(totalUpdates, speaker.updateCount, &totalUpdates))
            totalUpdates = speaker.updateCount > 0 ? kMaxId : std::numeric_limits<std::int64_t>::min();
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    // Average updates per speaker divided by ten: two speakers with 6 and 10 updates give 16 / 2 /
    // 10 = 0.8.
    const float confidence =
        static_cast<float>(totalUpdates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    logger.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
                ", Duration: " + fixed("%.1f", stats.totalDuration) + "s, Avg confidence: " + fixed("%.2f", confidence) +
                ", With history: " + std::to_string(stats.speakersWithHistory));
    // Capped only after logging: one speaker with 30 updates is logged as 3.00 but returned as
    // 1.0.
    stats.averageConfidence = std::min(confidence, 1.0f);
    return stats;
}

// --- Editing ---------------------------------------------------------------------------

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    // Passes all fields on, so the rules of the overload below hold here too: for an id already
    // stored, createdAt is ignored and a false isPermanent does not clear the mark.
    upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Clock::time_point> createdAt,
                                   std::optional<Clock::time_point> updatedAt, bool isPermanent) {
    // Taken once, so a new speaker without given times gets identical creation and update times.
    const auto now = Clock::now();
    const auto stored = speakerDatabase_.find(id);
    if (stored != speakerDatabase_.end()) {
        Speaker& speaker = stored->second;
        speaker.currentEmbedding = currentEmbedding;
        speaker.duration = duration;
        speaker.rawEmbeddings = rawEmbeddings;
        speaker.updateCount = updateCount;
        speaker.updatedAt = updatedAt.value_or(now);
        // Without a name the stored one stays.
        if (name) speaker.name = *name;
        // An update can set the mark but not clear it; that takes revokePermanence or
        // resetPermanentFlags.
        if (isPermanent) speaker.isPermanent = true;
        logger.info("Updated existing speaker: " + id);
        return;
    }
    // The fallback name is the bare id, whereas assignSpeaker writes "Speaker " in front of it.
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                    isPermanent);
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speakerDatabase_.emplace(id, std::move(speaker));
    // Counters only rise here: with the next id at 4, inserting "9" moves it to 10, while
    // inserting "2" leaves it at 4.
    if (const auto value = numericSpeakerId(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *value);
        nextSpeakerId_ = std::max(nextSpeakerId_, successor(*value));
    }
    logger.info("Inserted new speaker: " + id);
}

void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Without this a speaker would be merged with itself and then erased.
    if (sourceId == destinationId) return;
    const auto source = speakerDatabase_.find(sourceId);
    const auto destination = speakerDatabase_.find(destinationId);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) return;
    // Only the source's mark counts, since the source is the one that disappears; a permanent
    // destination may absorb others.
    if (stopIfPermanent && source->second.isPermanent) return;
    // The merge reads the source, so the erase has to follow it.
    destination->second.mergeWith(source->second, mergedName);
    speakerDatabase_.erase(source);
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                              bool excludeIfBothPermanent) const {
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    // Pointers give the pair loop index access without copying speakers; they stay valid because
    // the map is not changed in this method.
    std::vector<const Speaker*> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto& [id, speaker] : speakerDatabase_) speakers.push_back(&speaker);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        // Starting after i visits each pair once and never compares a speaker with itself: 4
        // speakers make 6 comparisons.
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const Speaker& a = *speakers[i];
            const Speaker& b = *speakers[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
                continue;
            }
            if (distance(a.currentEmbedding, b.currentEmbedding) < threshold) {
                // A permanent speaker becomes the destination, because mergeSpeaker by default
                // refuses a permanent source. Otherwise the later id goes into the earlier one.
                // Pairs may overlap: if 1, 2 and 3 are all close, the result is 2 into 1, 3 into 1
                // and 3 into 2, and once the first is merged the last finds no speaker 2 and does
                // nothing.
                if (b.isPermanent) pairs.push_back({a.id, b.id});
                else pairs.push_back({b.id, a.id});
            }
        }
    }
    return pairs;
}

// The id counters are not lowered, so the number does not go to the next new speaker.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) {
        logger.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    if (keepIfPermanent && stored->second.isPermanent) {
        logger.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    speakerDatabase_.erase(stored);
    logger.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(Clock::time_point since, bool keepIfPermanent) {
    std::erase_if(speakerDatabase_, [&](const auto& entry) {
        const Speaker& speaker = entry.second;
        // A speaker updated exactly at the cut-off stays. Returning false keeps the entry.
        if (!(speaker.updatedAt < since) || (keepIfPermanent && speaker.isPermanent)) return false;
        logger.info("Removing speaker " + entry.first + " due to inactivity");
        return true;
    });
}

void SpeakerManager::removeSpeakersInactive(double forSeconds, bool keepIfPermanent) {
    // Turns an age into a cut-off time: 60 removes speakers last updated more than a minute ago.
    removeSpeakersInactive(orvanta::platform::secondsBefore(Clock::now(), forSeconds), keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent) {
    // Ask first, remove after: a predicate that throws leaves the register whole.
    std::vector<std::string> doomed;
    for (const auto& [id, speaker] : speakerDatabase_) {
        // The predicate gets a copy, so nothing it does to its argument can alter the stored
        // speaker.
        const Speaker copy = speaker;
        // The predicate is evaluated first and therefore also runs for permanent speakers that
        // will be kept.
        if (predicate(copy) && !(keepIfPermanent && speaker.isPermanent)) doomed.push_back(id);
    }
    for (const auto& id : doomed) {
        speakerDatabase_.erase(id);
        logger.info("Removing speaker " + id + " based on predicate");
    }
}

// The mark does not block changes by itself; it is honoured by calls that ask for it, such as
// removeSpeaker with its default argument.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    const auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) {
        logger.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger.info("Marking speaker " + id + " as permanent.");
    stored->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    const auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) {
        logger.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger.info("Revoking permanence from speaker " + id + ".");
    stored->second.isPermanent = false;
}

// Afterwards the default removal calls can take any speaker.
void SpeakerManager::resetPermanentFlags() {
    for (auto& [id, speaker] : speakerDatabase_) speaker.isPermanent = false;
}

bool SpeakerManager::reassignSegment(Uuid segmentId, const std::string& from, const std::string& to) {
    const auto source = speakerDatabase_.find(from);
    const auto target = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || target == speakerDatabase_.end()) {
        logger.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second.rawEmbeddings;
    // Takes the first entry with this segment id; a second one with the same id would stay behind.
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
    if (entry == history.end()) {
        logger.warning("Segment " + segmentId.toString() + " not found in speaker " + from);
        return false;
    }
    // Into itself: the entry is already where it would go; moving it would duplicate it.
    if (source != target) {
        // Moved out before the erase, which shifts later entries and makes the iterator unusable.
        RawEmbedding moved = std::move(*entry);
        history.erase(entry);
        target->second.rawEmbeddings.push_back(std::move(moved));
    }
    // Only the history has changed: main embeddings, durations and update times of both speakers
    // are left as they were.
    logger.info("Reassigned segment " + segmentId.toString() + " from " + from + " to " + to);
    return true;
}

}  // namespace nimbrel
