#pragma once

#include <cstdint>
#include <vector>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace nimbrel {

// What the diariser carries from one chunk to the next: the speaker cache and
// the FIFO of frame embeddings (frame-major, preEncoderDims per frame), each
// with the speaker probabilities of its frames (numSpeakers per frame). The
// arrays keep their full capacity; the lengths say how many frames are valid.
struct Nemotron3StreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds;

    // Zero-filled arrays at full size. Refuses (Nemotron3Error invalidState) a
    // configuration whose cache or FIFO size is not usable, before allocating.
    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    bool operator==(const Nemotron3StreamingState&) const = default;
};

// The speaker probabilities of one chunk: frameCount output frames (10 ms
// apart) of numSpeakers values, speaker s of frame f at f * numSpeakers + s.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;

    bool operator==(const Nemotron3ChunkResult&) const = default;
};

// One run of speech of a speaker slot, in seconds from the first frame of the
// probability matrix it was made from.
struct Nemotron3Segment {
    std::int64_t speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;

    bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace nimbrel
