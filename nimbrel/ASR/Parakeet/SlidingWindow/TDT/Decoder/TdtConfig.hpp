#pragma once

#include <vector>

namespace nimbrel {

// Settings of the greedy token-and-duration decoder.
struct TdtConfig {
    bool includeTokenDuration = true;
    int maxSymbolsPerStep = 10;
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    bool operator==(const TdtConfig&) const = default;

    // ASRError when the decoder could not run on these values: no duration
    // bins, a negative bin (time would run backwards), fewer than one symbol
    // per step or token per chunk, or a negative id or count.
    void validate() const;

    static const TdtConfig& defaultConfig();
};

}  // namespace nimbrel
