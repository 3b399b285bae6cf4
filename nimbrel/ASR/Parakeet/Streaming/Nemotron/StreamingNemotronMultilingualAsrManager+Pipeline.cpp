#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>

namespace nimbrel {

namespace {

std::optional<std::string> rescueEnvironmentValue(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled(const std::optional<std::string>& disableValue) {
    if (!disableValue) return true;
    std::string lower = *disableValue;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "0" || lower == "false" || lower == "no";
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold(const std::optional<std::string>& thresholdValue) {
    constexpr float fallback = 0.0025f;
    if (!thresholdValue || thresholdValue->empty()) return fallback;
    std::string_view text = *thresholdValue;
    if (text.front() == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    return value;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    static const bool enabled = blankRescueEnabled(rescueEnvironmentValue("NIMBREL_DISABLE_BLANK_RESCUE"));
    return enabled;
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    static const float threshold = rescueRmsThreshold(rescueEnvironmentValue("NIMBREL_RESCUE_RMS_THRESHOLD"));
    return threshold;
}

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> nextChunkSamples) {
    // The model work of a chunk is not built yet; only the test seam runs one.
    if (!chunkProcessorForTesting_) throw ASRError(ASRError::NotInitialized{});
    // Staged: nothing is committed unless the whole chunk went through.
    const std::vector<std::int64_t> ids = chunkProcessorForTesting_(chunk, nextChunkSamples);
    const std::int64_t frames = static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
    std::vector<TokenTiming> timings;
    timings.reserve(ids.size());
    for (std::int64_t id : ids) {
        TokenTiming timing;
        timing.token = tokenizer ? tokenizer->rawToken(id).value_or("") : "";
        timing.tokenId = id;
        timing.startTime = static_cast<double>(absoluteFrameBase) * 0.08;
        timing.endTime = timing.startTime + 0.08;
        timing.confidence = 1.0f;
        timings.push_back(std::move(timing));
    }
    accumulatedTokenIds.insert(accumulatedTokenIds.end(), ids.begin(), ids.end());
    accumulatedTokenTimings.insert(accumulatedTokenTimings.end(), timings.begin(), timings.end());
    absoluteFrameBase += frames;
    chunkCount_ += 1;
    processedChunks += 1;
    if (!ids.empty() && partialCallback && tokenizer) {
        // The chunk is committed: a failing callback must not have it offered again.
        const PartialCallback callback = partialCallback;
        try {
            callback(tokenizer->decode(accumulatedTokenIds).text);
        } catch (const std::exception& error) {
            logger.error(std::string("Partial callback failed: ") + error.what());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    rescueFrameCursor = 0;
    rescueSpanOpen = false;
    rescueSpanStartFrame = 0;
    rescueSpanLastSpeechFrame = 0;
    rescueSpanSpeechWindows = 0;
    rescueSpanPreRollFrames = 0;
    rescueSilentWindowRun = 0;
    rescueSpanAudio.clear();
    rescuePreRollTail.clear();
    rescueSpanOverflowed = false;
    inBlankRescue = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    if (vocabularyTerms.empty() || !tokenizer) {
        vocabularyBias.reset();
        return;
    }
    try {
        vocabularyBias = NemotronVocabularyBias::make(vocabularyTerms, tokenizer->base().vocabulary());
    } catch (const std::exception& error) {
        logger.error(std::string("Vocabulary bias could not be built: ") + error.what());
        vocabularyBias.reset();
    }
}

}  // namespace nimbrel
