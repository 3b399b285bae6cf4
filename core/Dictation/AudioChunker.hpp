#pragma once

#include <span>
#include <vector>

// Cuts a long recording into pieces a speech engine can take in one call.
namespace orvanta::AudioChunker {

// Consecutive chunks of at most `maxSeconds` each (the last may be shorter);
// concatenated they give back `samples` exactly. Each cut sits in the middle
// of the quietest 100 ms window of the 3 s before the limit, so words are not
// split. A limit of one second or less, or a recording within the limit, gives
// one chunk; an empty recording gives none. A limit that is not a positive
// finite number of samples is treated as "no limit".
std::vector<std::vector<float>> split(std::span<const float> samples, int sampleRate, double maxSeconds);

}  // namespace orvanta::AudioChunker
