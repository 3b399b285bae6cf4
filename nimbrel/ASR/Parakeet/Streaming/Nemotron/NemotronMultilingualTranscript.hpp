#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// The stream's committed tokens since the last finish(), its position in
// encoder frames, and what the last finish() handed out.
struct NemotronMultilingualTranscript {
    std::vector<std::int64_t> accumulatedTokenIds;
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::int64_t processedChunks = 0;
    std::optional<std::string> firstDetectedLanguage;
    std::vector<TokenTiming> lastFinishTokenTimings;
    std::int64_t lastFinishTokenCount = 0;
    std::optional<std::string> lastFinishDetectedLanguage;
    std::int64_t lastFinishProcessedChunks = 0;

    // The first language seen in the stream is kept.
    void recordDetectedLanguage(const std::string& language);
    // Hands the tokens over to the last-finish record and starts collecting anew.
    void closeUtterance();
    // A new stream: the tokens, their timings, the position and the language go.
    void clearStream();
};

}  // namespace nimbrel
