#pragma once

#include <optional>

namespace nimbrel {

// Bounds on the number of speakers the offline clustering may produce.
struct SpeakerCountConstraints {
    std::optional<int> numSpeakers;  // set when the two bounds coincide
    int minSpeakers = 1;
    int maxSpeakers = 1;

    bool operator==(const SpeakerCountConstraints&) const = default;

    // Consistent bounds within 1 ... numEmbeddings (at least 1) from the user's
    // optional counts; an exact count overrides both bounds, and a minimum above
    // the maximum is clamped down to it with a warning.
    static SpeakerCountConstraints resolve(int numEmbeddings, std::optional<int> numSpeakers = std::nullopt,
                                           std::optional<int> minSpeakers = std::nullopt,
                                           std::optional<int> maxSpeakers = std::nullopt);
};

}  // namespace nimbrel
