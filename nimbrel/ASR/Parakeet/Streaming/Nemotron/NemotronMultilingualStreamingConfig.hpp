#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Geometry, prompt table and language-tag ids of a multilingual cache-aware
// streaming model, as its "metadata.json" describes them. The member
// defaults are also what a key missing from the file takes, except for the
// three values derived from others at load time (see load).
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

    // One mel frame per 160 samples.
    std::int64_t chunkSamples() const noexcept { return chunkMelFrames * 160; }

    // Reads a "metadata.json". Missing keys take the defaults; "chunk_ms"
    // defaults to chunk_mel_frames × 10, "total_mel_frames" to
    // chunk_mel_frames + 9 and "blank_idx" to the vocabulary size read.
    // Read and JSON parse failures pass through unchanged; a top level that
    // is not an object is an ASRError processingFailed "Invalid multilingual
    // metadata.json format"; a present key whose value has the wrong type or
    // lies outside its sane range is an ASRError processingFailed naming the
    // key, so a damaged file never turns silently into another model.
    static NemotronMultilingualStreamingConfig load(const std::filesystem::path& from);

    // Throws ASRError processingFailed "Invalid multilingual streaming
    // configuration: "<key>" ..." (the metadata key of the faulty value) for
    // a record the recogniser cannot run: a value outside the range load()
    // accepts, a sample rate other than the 16 kHz it feeds its models, fewer
    // mel frames than the mel cache carries, an empty or oversized cache
    // shape, or a default or dictionary prompt outside the prompt table.
    void validate() const;

    // Prompt id of a language code: the exact key, then with "_" as "-",
    // then as ll-RR, then the bare lower-cased language; defaultPromptId for
    // an absent, empty or unknown code.
    std::int64_t promptId(std::optional<std::string_view> language) const;

    // Family folder of a language code: "latin" for codes starting (any
    // case) with en, es, fr, it, pt or de; "multilingual" for any other.
    static std::string languageDirectory(std::string_view languageCode);
};

}  // namespace nimbrel
