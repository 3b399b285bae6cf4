#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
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
    const char* key;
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
constexpr std::size_t maxShapeRank = 8;
constexpr std::int64_t maxShapeElements = std::int64_t{1} << 28;  // 1 GiB of float32

[[noreturn]] void invalid(std::string_view key, const std::string& detail) {
    throw ASRError::processingFailed("Invalid metadata.json: \"" + std::string(key) + "\" " + detail);
}

// An integer, or a whole number written with a fraction; nothing for any
// other JSON value (strings, booleans, null, fractions).
std::optional<std::int64_t> integerOf(std::string_view key, const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) invalid(key, "is out of range");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        if (d < -9.2e18 || d > 9.2e18) invalid(key, "is out of range");
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::int64_t readScalar(const ScalarKey& spec, const nlohmann::json& value) {
    const auto number = integerOf(spec.key, value);
    if (!number) invalid(spec.key, "must be an integer");
    if (*number < spec.min || *number > spec.max)
        invalid(spec.key, "must be between " + std::to_string(spec.min) + " and " + std::to_string(spec.max) + ", got " +
                              std::to_string(*number));
    return *number;
}

std::vector<std::int64_t> readShape(const ShapeKey& spec, const nlohmann::json& value) {
    if (!value.is_array()) invalid(spec.key, "must be an array of integers");
    if (value.empty() || value.size() > maxShapeRank)
        invalid(spec.key, "must have 1 to " + std::to_string(maxShapeRank) + " dimensions, got " + std::to_string(value.size()));
    std::vector<std::int64_t> shape;
    std::int64_t elements = 1;
    for (const auto& item : value) {
        const auto dim = integerOf(spec.key, item);
        if (!dim) invalid(spec.key, "must be an array of integers");
        if (*dim < 1) invalid(spec.key, "must have dimensions of at least 1, got " + std::to_string(*dim));
        // Checked at each step so the product cannot overflow.
        if (*dim > maxShapeElements / elements)
            invalid(spec.key, "must describe at most " + std::to_string(maxShapeElements) + " elements");
        elements *= *dim;
        shape.push_back(*dim);
    }
    return shape;
}

}  // namespace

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
        if (const auto it = json.find(spec.key); it != json.end()) config.*spec.field = readScalar(spec, *it);
    }
    for (const auto& spec : shapeKeys) {
        if (const auto it = json.find(spec.key); it != json.end()) config.*spec.field = readShape(spec, *it);
    }
    return config;
}

NemotronStreamingConfig NemotronStreamingConfig::builtIn(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return NemotronStreamingConfig{};
        case NemotronChunkSize::ms1120: return metadataDefaults();
        case NemotronChunkSize::ms560: break;
    }
    throw ASRError::processingFailed("No built-in geometry for " + std::to_string(toRaw(size)) +
                                     " ms chunks: the model folder must provide metadata.json");
}

}  // namespace nimbrel
