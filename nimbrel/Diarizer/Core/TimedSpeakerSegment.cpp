/*
 * Builds one speaker segment, moving the speaker id and embedding into place so that temporaries
 * are not copied; times and score are stored unchecked.
 */
#include "nimbrel/Diarizer/Core/TimedSpeakerSegment.hpp"

#include <utility>

namespace nimbrel {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(orvanta::platform::Uuid::random()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

}  // namespace nimbrel
