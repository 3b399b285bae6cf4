#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"

namespace nimbrel {

// Cuts a whole recording's log-mel frames into the streaming model's chunks:
// a core of chunkLen output frames with its left and right context. All sizes
// here are in mel frames.
struct SortformerFeatureLoader {
    struct Chunk {
        std::vector<float> chunkFeatures;  // melFeatures values per frame, left context first
        std::int64_t chunkLength = 0;      // frames of real features; the rest are zeros
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
        bool operator==(const Chunk&) const = default;
    };

    std::int64_t numChunks = 0;  // chunks with a complete right context; informational
    std::int64_t lc = 0;
    std::int64_t rc = 0;
    std::int64_t chunkLen = 0;
    std::int64_t melFeatures = 0;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;

    // Computes the log-mel frames of all of `audio` (16 kHz) with the streaming
    // diariser's front end.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk, contiguous with the previous one. Where the recording
    // ends before a core's right context is complete, the core still comes,
    // with the context that exists (rightOffset) and zeros up to the full
    // chunk size, so that the end of a recording is diarised too.
    std::optional<Chunk> next();
};

}  // namespace nimbrel
