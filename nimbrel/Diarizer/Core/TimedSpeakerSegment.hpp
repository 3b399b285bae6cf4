#pragma once

#include "platform/Foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace nimbrel {

// One stretch of speech of one speaker. The id is drawn at construction, so
// two segments with the same content stay distinct.
struct TimedSpeakerSegment {
    orvanta::platform::Uuid id;
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    float qualityScore = 0;

    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds, float endTimeSeconds,
                        float qualityScore);

    // Not clamped: a reversed segment gives a negative duration.
    float durationSeconds() const noexcept { return endTimeSeconds - startTimeSeconds; }
};

}  // namespace nimbrel
