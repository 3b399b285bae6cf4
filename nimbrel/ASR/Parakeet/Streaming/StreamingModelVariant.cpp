/*
 * Describes each streaming configuration through constant data: names, engine family and
 * repository come from one table indexed by the enum value, while chunk sizes and windows come
 * from switches. Raw names convert both ways, and an unknown one gives nullopt. The chunk lookups
 * double as family tests, which createManager uses to pick a recogniser. Nothing here changes at
 * run time, and the returned views point at string literals, so callers may keep them.
 */
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

#include <string>

namespace nimbrel {

namespace {

struct VariantRow {
    StreamingModelVariant variant;
    std::string_view raw;
    std::string_view displayName;
    StreamingEngineFamily family;
    Repo repo;
};

// Rows must stand in enum order, because row() indexes by enumerator value: nemotron2240ms has
// value 3 and must be the fourth row. The size follows allStreamingModelVariants, so a surplus row
// does not compile, but a forgotten one leaves a zero-initialised row at the end without an error.
constexpr std::array<VariantRow, allStreamingModelVariants.size()> kVariants{{
    {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou160},
    {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou320},
    {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou1280},
    {StreamingModelVariant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming2240},
    {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming1120},
    {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming560},
    {StreamingModelVariant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
}};

// There is no bounds check: the argument must be a real enumerator, as an out-of-range cast would
// read past the table.
const VariantRow& row(StreamingModelVariant variant) noexcept { return kVariants[static_cast<std::size_t>(variant)]; }

}  // namespace

std::string_view toRaw(StreamingModelVariant variant) noexcept { return row(variant).raw; }

std::optional<StreamingModelVariant> streamingModelVariantFromRaw(std::string_view raw) noexcept {
    for (const auto& r : kVariants) {
        if (r.raw == raw) return r.variant;
    }
    return std::nullopt;
}

std::string_view toRaw(StreamingEngineFamily family) noexcept {
    switch (family) {
    case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
    case StreamingEngineFamily::nemotron: return "nemotron";
    case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
    }
    // Reached only by a value outside the enum; leaving out a default lets compilers warn when a
    // new family has no case.
    return "";
}

std::optional<StreamingEngineFamily> streamingEngineFamilyFromRaw(std::string_view raw) noexcept {
    // Comparing through toRaw keeps each spelling in one place. A new family must also join this
    // list, or its name will not parse back.
    for (auto family : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron, StreamingEngineFamily::parakeetUnified}) {
        if (toRaw(family) == raw) return family;
    }
    return std::nullopt;
}

std::string_view displayName(StreamingModelVariant variant) noexcept { return row(variant).displayName; }

StreamingEngineFamily engineFamily(StreamingModelVariant variant) noexcept { return row(variant).family; }

Repo repo(StreamingModelVariant variant) noexcept { return row(variant).repo; }

// After its offline check, createManager asks this, then nemotronChunkSize, and dereferences
// unifiedConfig for whatever remains. A new streaming variant therefore has to be answered by one
// of the three, and the default branches keep the compiler from pointing out a forgotten case.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept {
    switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return StreamingChunkSize::ms160;
    case StreamingModelVariant::parakeetEou320ms: return StreamingChunkSize::ms320;
    case StreamingModelVariant::parakeetEou1280ms: return StreamingChunkSize::ms1280;
    default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept {
    switch (variant) {
    case StreamingModelVariant::nemotron2240ms: return NemotronChunkSize::ms2240;
    case StreamingModelVariant::nemotron1120ms: return NemotronChunkSize::ms1120;
    case StreamingModelVariant::nemotron560ms: return NemotronChunkSize::ms560;
    default: return std::nullopt;
    }
}

namespace {

// Every unified window shares the model's geometry; only chunk and look-ahead differ.
constexpr UnifiedConfig unifiedWindow(std::int64_t chunkFrames, std::int64_t rightFrames) noexcept {
    UnifiedConfig config;
    config.leftFrames = 70;
    config.chunkFrames = chunkFrames;
    config.rightFrames = rightFrames;
    config.sampleRate = 16000;
    config.frameSamples = 1280;
    config.melFeatures = 128;
    config.decoderLayers = 2;
    config.decoderHidden = 640;
    config.blankIdx = 1024;
    config.maxSymbolsPerFrame = 10;
    return config;
}

}  // namespace

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) noexcept {
    switch (variant) {
    // A frame is 1280 samples at 16000 Hz, or 80 ms, and the milliseconds in a name are chunk plus
    // look-ahead: (13 + 13) * 80 = 2080, (7 + 7) * 80 = 1120, (2 + 2) * 80 = 320, (7 + 1) * 80 =
    // 640.
    case StreamingModelVariant::parakeetUnified2080ms: return unifiedWindow(13, 13);
    case StreamingModelVariant::parakeetUnified1120ms: return unifiedWindow(7, 7);
    case StreamingModelVariant::parakeetUnified320ms: return unifiedWindow(2, 2);
    case StreamingModelVariant::parakeetUnified640ms: return unifiedWindow(7, 1);
    default: return std::nullopt;
    }
}

// The base is built before variant_, so the message has to use the parameter.
StreamingRecognizerUnavailable::StreamingRecognizerUnavailable(StreamingModelVariant variant)
    : std::runtime_error("No streaming recogniser is available for " + std::string(displayName(variant))), variant_(variant) {}

}  // namespace nimbrel
