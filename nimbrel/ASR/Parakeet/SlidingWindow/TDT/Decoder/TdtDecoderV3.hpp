#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Language.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// The greedy token-and-duration decoder. One value serves one call at a time.
class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config);

    struct Arguments {
        std::int64_t contextFrameAdjustment = 0;
        bool isLastChunk = false;
        std::int64_t globalFrameOffset = 0;
        std::optional<Language> language;
        const Vocabulary* vocabulary = nullptr;
        // Absent: the default punctuation ids 7883, 7956 and 8020.
        std::optional<std::set<std::int64_t>> punctuationTokenIds;
        std::optional<std::int64_t> emitTokensAfterGlobalFrame;
        std::optional<std::int64_t> initialTimeIndexOverride;
        std::stop_token stopToken;
    };

    // Decodes one window; `decoderState` is updated in place. Throws
    // ASRError, the runtime's errors, or CancellationError.
    TdtHypothesis decodeWithTimings(const orvanta::platform::ml::MLMultiArray& encoderOutput, std::int64_t encoderSequenceLength,
                                    std::int64_t actualAudioFrames, const orvanta::platform::ml::MLModel& decoderModel,
                                    const orvanta::platform::ml::MLModel& jointModel, TdtDecoderState& decoderState,
                                    const Arguments& arguments);

    const ASRConfig& config() const noexcept { return config_; }

    // Keeps a decision in the language's script, from the top-K candidates.
    static void tokenLanguageFilter(std::int64_t& label, float& score, const std::optional<std::vector<std::int64_t>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits, std::optional<Language> language,
                                    const Vocabulary* vocabulary, std::int64_t blankId);
    // Replaces a blocklisted English piece by the best Latin candidate.
    static void applyEnglishBlocklist(std::int64_t& label, float& score, const std::optional<std::vector<std::int64_t>>& topKIds,
                                      const std::optional<std::vector<float>>& topKLogits, const Vocabulary* vocabulary, std::int64_t blankId);
    static const std::set<std::int64_t>& englishBlocklistIds();

private:
    AppLogger logger_{"TDT"};
    ASRConfig config_;
    TdtModelInference modelInference_;
};

}  // namespace nimbrel
