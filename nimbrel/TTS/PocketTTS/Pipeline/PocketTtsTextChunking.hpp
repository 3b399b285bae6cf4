#pragma once

// Text operations of the PocketTTS synthesiser: the token budget per chunk,
// normalisation before speaking, frame estimates and the chunker that cuts
// text into pieces fitting both the token limit and the 512-position cache.
// The synthesiser exposes them as its own static operations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace nimbrel {

class SentencePieceTokenizer;
struct PocketTtsVoiceData;

// The synthesiser names it TextChunk.
struct PocketTtsTextChunk {
    // Not yet normalised.
    std::string text;
    // True when the chunk continues a sentence cut inside.
    bool isMidSentence = false;
    bool operator==(const PocketTtsTextChunk&) const = default;
};

struct PocketTtsNormalizedText {
    std::string text;
    // Frames still generated after the end-of-speech step.
    int framesAfterEos = 0;
    bool operator==(const PocketTtsNormalizedText&) const = default;
};

struct PocketTtsTextChunking {
    using TextChunk = PocketTtsTextChunk;

    // Throws PocketTTSError::processingFailed for a budget below 1 or a voice
    // position outside [0, 510].
    static int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition);
    // Cache positions the voice takes before any text (saturates at INT_MAX).
    static int voiceCachePosition(const PocketTtsVoiceData& voice);

    static PocketTtsNormalizedText normalizeText(std::string_view text, bool isMidSentence,
                                                 PocketTtsLanguage language);
    static int estimateMaxFrames(std::string_view text);
    // Without white space and line breaks at either end (Unicode's set).
    static std::string trimWhitespace(std::string_view text);
    static int estimateRequiredCacheFrames(std::string_view text);

    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                        int maxTokens, std::optional<int> preferredMaxTokens,
                                                        std::optional<int> voiceCachePosition,
                                                        PocketTtsLanguage language);
    static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
    static std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
    static std::vector<std::string> splitOversizedSentence(std::string_view sentence,
                                                           const SentencePieceTokenizer& tokenizer, int maxTokens,
                                                           std::optional<int> voiceCachePosition,
                                                           PocketTtsLanguage language);
    static std::vector<std::string> splitAtWordBoundaries(std::string_view sentence,
                                                          const SentencePieceTokenizer& tokenizer, int maxTokens,
                                                          std::optional<int> voiceCachePosition,
                                                          PocketTtsLanguage language);

    PocketTtsTextChunking() = delete;
};

}  // namespace nimbrel
