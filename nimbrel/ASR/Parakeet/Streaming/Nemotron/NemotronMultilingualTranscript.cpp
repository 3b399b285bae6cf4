/*
 * Tracks a token stream across utterances: closing one empties the token lists, while position,
 * chunk count and language run on until the stream is cleared.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTranscript.hpp"

namespace nimbrel {

void NemotronMultilingualTranscript::recordDetectedLanguage(const std::string& language) {
    if (!firstDetectedLanguage) firstDetectedLanguage = language;
}

void NemotronMultilingualTranscript::closeUtterance() {
    // The copies must come before the clears below, or the record would hold a zero count and no
    // timings.
    lastFinishTokenCount = static_cast<std::int64_t>(accumulatedTokenIds.size());
    lastFinishDetectedLanguage = firstDetectedLanguage;
    lastFinishProcessedChunks = processedChunks;
    lastFinishTokenTimings = accumulatedTokenTimings;
    accumulatedTokenIds.clear();
    accumulatedTokenTimings.clear();
}

void NemotronMultilingualTranscript::clearStream() {
    accumulatedTokenIds.clear();
    accumulatedTokenTimings.clear();
    lastFinishTokenTimings.clear();
    processedChunks = 0;
    absoluteFrameBase = 0;
    firstDetectedLanguage.reset();
}

}  // namespace nimbrel
