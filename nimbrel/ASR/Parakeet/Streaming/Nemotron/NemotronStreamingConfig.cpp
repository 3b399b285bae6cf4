/*
 * Reads, checks and supplies the geometry of a streaming model. One table ties each metadata key
 * to its field and range, and both load() and validate() walk it, so the two accept the same
 * scalar values. load() looks at each key by itself; relations between fields, such as the mel
 * frames against the cache, are checked only by validate(). A caller that wants both has to call
 * validate() on the loaded record.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataValues.hpp"
#include "platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

namespace {

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Bounds far above any released model and far below sizes that overflow the
// 32-bit tensor inputs or exhaust memory. A damaged file must not silently
// turn into another geometry.
struct ScalarKey {
    // Used in lookups and error messages alike, so it must match the spelling in the metadata
    // file.
    const char* key;
    // A pointer to member lets one loop write the field in load() and read it in validate(). A new
    // scalar needs a single table row.
    std::int64_t NemotronStreamingConfig::*field;
    std::int64_t min;
    std::int64_t max;
};
constexpr std::array<ScalarKey, 11> scalarKeys{{
    {"sample_rate", &NemotronStreamingConfig::sampleRate, 1'000, 384'000},
    {"mel_features", &NemotronStreamingConfig::melFeatures, 1, 1'024},
    {"chunk_mel_frames", &NemotronStreamingConfig::chunkMelFrames, 1, 100'000},
    {"chunk_ms", &NemotronStreamingConfig::chunkMs, 1, 1'000'000},
    {"pre_encode_cache", &NemotronStreamingConfig::preEncodeCache, 0, 100'000},
    {"total_mel_frames", &NemotronStreamingConfig::totalMelFrames, 1, 200'000},
    {"vocab_size", &NemotronStreamingConfig::vocabSize, 1, int32Max},
    {"blank_idx", &NemotronStreamingConfig::blankIdx, 0, int32Max},
    {"encoder_dim", &NemotronStreamingConfig::encoderDim, 1, 65'536},
    {"decoder_hidden", &NemotronStreamingConfig::decoderHidden, 1, 65'536},
    {"decoder_layers", &NemotronStreamingConfig::decoderLayers, 1, 256},
}};

struct ShapeKey {
    const char* key;
    std::vector<std::int64_t> NemotronStreamingConfig::*field;
};
constexpr std::array<ShapeKey, 2> shapeKeys{{
    {"cache_channel_shape", &NemotronStreamingConfig::cacheChannelShape},
    {"cache_time_shape", &NemotronStreamingConfig::cacheTimeShape},
}};
// The prefix tells a damaged file from a bad record: load() reports with this one, validate() with
// its own.
const NemotronMetadataValues values{"Invalid metadata.json: "};

}  // namespace

// The three values belong together: 112 frames of 10 ms make 1120 ms, and 112 plus the 9 cached
// frames make 121. Changing one means changing the others.
NemotronStreamingConfig NemotronStreamingConfig::metadataDefaults() {
    NemotronStreamingConfig config;
    config.chunkMelFrames = 112;
    config.chunkMs = 1120;
    config.totalMelFrames = 121;
    return config;
}

NemotronStreamingConfig NemotronStreamingConfig::load(const std::filesystem::path& from) {
    const std::string text = orvanta::platform::files::readFile(from);
    const auto json = nlohmann::json::parse(text);
    if (!json.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");

    // Missing keys take the 1120 ms values, not the 2240 ms member defaults.
    NemotronStreamingConfig config = metadataDefaults();
    for (const auto& spec : scalarKeys) {
        // Nothing is derived from other keys here: a file with "vocab_size" 2000 and no
        // "blank_idx" keeps a blank id of 1024. A key present with a null value is not missing and
        // goes through the type check.
        if (const auto it = json.find(spec.key); it != json.end()) config.*spec.field = values.boundedInteger(spec.key, *it, spec.min, spec.max);
    }
    for (const auto& spec : shapeKeys) {
        if (const auto it = json.find(spec.key); it != json.end()) config.*spec.field = values.shape(spec.key, *it);
    }
    return config;
}

void NemotronStreamingConfig::validate() const {
    static const NemotronMetadataValues check{"Invalid streaming configuration: "};
    // The ranges come first, so the comparisons below work on values already known to be sane.
    for (const auto& spec : scalarKeys) check.checkBounded(spec.key, this->*spec.field, spec.min, spec.max);
    // Audio reaches the models at 16 kHz and the chunks are cut in 160-sample hops.
    if (sampleRate != 16000) check.invalid("sample_rate", "must be 16000, got " + std::to_string(sampleRate));
    // The total includes the cached frames: with a cache of 9, a total of 8 is refused and 9 is
    // just accepted.
    if (totalMelFrames < preEncodeCache) {
        check.invalid("total_mel_frames", "must be at least pre_encode_cache (" + std::to_string(preEncodeCache) + "), got " +
                                              std::to_string(totalMelFrames));
    }
    for (const auto& spec : shapeKeys) check.checkShape(spec.key, this->*spec.field);
}

NemotronStreamingConfig NemotronStreamingConfig::builtIn(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return NemotronStreamingConfig{};
        case NemotronChunkSize::ms1120: return metadataDefaults();
        // Leaves the switch for the throw below, which also catches a value outside the
        // enumerators.
        case NemotronChunkSize::ms560: break;
    }
    throw ASRError::processingFailed("No built-in geometry for " + std::to_string(toRaw(size)) +
                                     " ms chunks: the model folder must provide metadata.json");
}

}  // namespace nimbrel
