/*
 * Turns optional speaker counts into one consistent pair of bounds: each bound is chosen and
 * clamped by itself, then the two are reconciled.
 */
#include "nimbrel/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

namespace {

const AppLogger& speakerCountLogger() {
    static const AppLogger logger("SpeakerCountConstraints");
    return logger;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers,
                                                         std::optional<int> maxSpeakers) {
    int upper = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : numEmbeddings;
    // The floor of 1 is applied last, so zero embeddings still give a bound of 1.
    upper = std::max(std::min(upper, numEmbeddings), 1);
    int lower = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    lower = std::max(std::min(lower, numEmbeddings), 1);

    // Only a separate minimum and maximum can get here, as an exact count makes both bounds equal.
    // With 10 embeddings, a minimum of 5 and a maximum of 3 become 3 and 3, and numSpeakers is
    // then set to 3 as well.
    if (upper < lower) {
        speakerCountLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" +
                                     std::to_string(upper) + "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }

    SpeakerCountConstraints resolved;
    if (lower == upper) resolved.numSpeakers = lower;
    resolved.minSpeakers = lower;
    resolved.maxSpeakers = upper;
    speakerCountLogger().debug("Resolved constraints: numSpeakers=" +
                               (resolved.numSpeakers ? std::to_string(*resolved.numSpeakers) : std::string("nil")) +
                               ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return resolved;
}

}  // namespace nimbrel
