#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orvanta::platform::ml {
class MLModel;
}

namespace nimbrel {

struct UnifiedMelExtractor;
class UnifiedRnntDecoder;

// The offline plan: windows of 15 s rounded down to whole encoder frames,
// overlapping by 2 s (at most half a window), each starting on a frame.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const noexcept;   // 239360 at 16 kHz
    std::int64_t overlapSamples() const noexcept;  // 32000
    std::int64_t strideSamples() const noexcept;   // 207360
    // Start of every window, ascending; a window past the first is planned
    // only when it brings audio beyond the previous window's end.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

// Samples of the zero-padded model window every offline encoder pass sees (15 s).
std::int64_t unifiedOfflineModelWindowSamples(const UnifiedConfig& config) noexcept;

// Decodes window [chunkStart, chunkEnd) of `samples` from a freshly reset
// decoder; timestamps are global encoder frames. ASRError notInitialized
// when the extractor, encoder or decoder is missing; processingFailed when
// the encoder gives no "encoder" or "encoder_length" or the range lies
// outside the samples.
std::vector<ChunkToken> transcribeUnifiedWindow(std::span<const float> samples, std::int64_t chunkStart, std::int64_t chunkEnd,
                                                const UnifiedConfig& config, const UnifiedMelExtractor* melExtractor,
                                                const orvanta::platform::ml::MLModel* encoder, UnifiedRnntDecoder* decoder);

// Decodes one window [start, end) and returns its tokens with global timestamps.
using UnifiedWindowTranscriber = std::function<std::vector<ChunkToken>(std::int64_t start, std::int64_t end)>;

// Every window of a recording of `totalSamples`, merged at the overlaps,
// stably sorted by time and cleaned of words doubled at a seam. The first
// failing window ends the call with its error.
std::vector<ChunkToken> unifiedDecodedTokens(std::span<const float> samples, const Vocabulary& vocabulary, const UnifiedBatchLayout& layout,
                                             const UnifiedWindowTranscriber& transcribeWindow);

// Token timings in seconds: tokens without a piece are left out, a timing
// ends where the next begins (never before its own start), and the last one
// ends no later than `clipDuration` (never before its own start).
std::vector<TokenTiming> unifiedTokenTimings(const std::vector<ChunkToken>& tokens, double secondsPerFrame, const Vocabulary& vocabulary,
                                             std::optional<double> clipDuration);

}  // namespace nimbrel
