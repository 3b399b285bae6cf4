#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// The result of one decode call. Kept tokens have a global frame, a frame
// advance and a confidence each; suppressed ones only a frame.
struct TdtHypothesis {
    float score = 0;
    std::vector<std::int64_t> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<std::int64_t> timestamps;
    std::vector<std::int64_t> tokenDurations;
    std::vector<float> tokenConfidences;
    std::vector<std::int64_t> suppressedTokens;
    std::vector<std::int64_t> suppressedTimestamps;
    std::optional<std::int64_t> lastToken;

    bool isEmpty() const noexcept { return ySequence.empty() && suppressedTokens.empty(); }
};

struct TdtDurationMapping {
    // durationBins[index]; ASRError "Duration bin index out of range: <index>" otherwise.
    static int mapDurationBin(std::int64_t index, const std::vector<int>& durationBins);
};

}  // namespace nimbrel
