#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace nimbrel {

// Geometry of a cache-aware streaming Nemotron model, as its "metadata.json"
// describes it. The member defaults (no arguments) are the 2240 ms model;
// keys missing from "metadata.json" take the 1120 ms values instead (see
// metadataDefaults). Both sets are the models' own and are kept as they are.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    bool operator==(const NemotronStreamingConfig&) const = default;

    // One mel frame per 160 samples.
    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }

    // The values a key missing from "metadata.json" takes: the 1120 ms model.
    static NemotronStreamingConfig metadataDefaults();

    // Reads a "metadata.json". Read and JSON parse failures pass through
    // unchanged; a top level that is not an object, or a present key whose
    // value has the wrong type or lies outside its sane range, is an
    // ASRError processingFailed (the latter naming the key). Integral numbers
    // written with a fraction (2240.0) count as integers.
    static NemotronStreamingConfig load(const std::filesystem::path& from);

    // Throws ASRError processingFailed "Invalid streaming configuration:
    // "<key>" ..." (the metadata key of the faulty value) for a record the
    // recogniser cannot run: a value outside the range load() accepts, a
    // sample rate other than the 16 kHz it feeds its models, fewer mel frames
    // than the mel cache carries, or an empty or oversized cache shape.
    void validate() const;

    // The built-in geometry of a chunk size, for a model folder without
    // "metadata.json": 2240 and 1120 ms only. The 560 ms model has no
    // built-in values, so asking for them is an ASRError processingFailed.
    static NemotronStreamingConfig builtIn(NemotronChunkSize size);
};

}  // namespace nimbrel
