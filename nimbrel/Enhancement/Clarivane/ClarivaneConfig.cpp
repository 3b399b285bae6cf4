/*
 * Translates variants, chunk sizes and errors to text, and chunk sizes to sample counts. Parsing
 * compares the input with toRaw of each listed value, so every spelling is written once and both
 * directions agree.
 */
#include "nimbrel/Enhancement/Clarivane/ClarivaneConfig.hpp"

namespace nimbrel {

namespace {

// Needs one overload per error case; std::visit does not compile if a case has none.
struct DescribeClarivaneError {
    std::string operator()(const ClarivaneError::ModelLoadingFailed& c) const { return "Failed to load Clarivane model: " + c.message; }
    std::string operator()(const ClarivaneError::LengthMismatch& c) const {
        return "Clarivane mic (" + std::to_string(c.mic) + ") and reference (" + std::to_string(c.reference) +
               ") sample counts differ";
    }
    std::string operator()(const ClarivaneError::ModelProcessingFailed& c) const { return "Clarivane processing failed: " + c.message; }
    std::string operator()(const ClarivaneError::NotInitialized&) const { return "Clarivane not initialized"; }
};

}  // namespace

std::string ClarivaneError::describe(const Case& c) { return std::visit(DescribeClarivaneError{}, c); }

std::string_view toRaw(ClarivaneVariant variant) noexcept { return variant == ClarivaneVariant::v13 ? "v1.3" : "v1.2"; }

std::optional<ClarivaneVariant> clarivaneVariantFromRaw(std::string_view raw) noexcept {
    // Returns nullopt for unlisted text, such as "1.3" without its prefix.
    for (auto v : allClarivaneVariants)
        if (toRaw(v) == raw) return v;
    return std::nullopt;
}

std::string_view toRaw(ClarivaneChunk chunk) noexcept { return chunk == ClarivaneChunk::realtime16ms ? "16ms" : "256ms"; }

std::optional<ClarivaneChunk> clarivaneChunkFromRaw(std::string_view raw) noexcept {
    for (auto c : allClarivaneChunks)
        if (toRaw(c) == raw) return c;
    return std::nullopt;
}

// At 16 kHz, 256 samples last 16 ms and 4096 last 256 ms; framesPerCall turns these into 1 and 16
// hops.
int samplesPerCall(ClarivaneChunk chunk) noexcept { return chunk == ClarivaneChunk::realtime16ms ? 256 : 4096; }
int framesPerCall(ClarivaneChunk chunk) noexcept { return samplesPerCall(chunk) / 256; }

}  // namespace nimbrel
