#pragma once

#include "nimbrel/Repo.hpp"

#include <string_view>

namespace nimbrel {

// The chunk sizes of the end-of-utterance models. The two shorter ones
// overlap consecutive chunks (the shift is shorter than the chunk).
enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkParameters {
    int chunkSamples;    // 16 kHz samples per encoder call
    int melFrames;       // mel frames of one chunk
    int durationMs;      // chunkSamples in milliseconds (630 for ms320)
    std::string_view modelSubdirectory;
    int validOutputLen;  // encoder frames decoded per chunk
    int preCacheSize;    // time length of the pre-encode mel cache
    int shiftSamples;    // buffer advance after each chunk
};

const StreamingChunkParameters& parameters(StreamingChunkSize size) noexcept;
Repo repo(StreamingChunkSize size) noexcept;

}  // namespace nimbrel
