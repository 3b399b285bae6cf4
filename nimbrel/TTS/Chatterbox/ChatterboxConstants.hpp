#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace nimbrel {

// Dimensions, special tokens, recommended sampling values and languages of the
// multilingual Chatterbox engine.
struct ChatterboxConstants {
    static constexpr int hiddenSize = 1024;
    static constexpr int textVocabSize = 2454;
    // Speech tokens plus start and stop; the length of a logits row.
    static constexpr int outputVocabSize = 8194;
    static constexpr int prefillLength = 256;
    static constexpr int maxContext = 1024;
    static constexpr int melFrameBucket = 1000;
    static constexpr int sampleRate = 24000;
    static constexpr int samplesPerMelFrame = 480;
    static constexpr int layerCount = 30;
    static constexpr int kvHeads = 16;
    static constexpr int headDim = 64;
    // Rows of the shipped voice; the engine reads the real count from the voice file.
    static constexpr int condLength = 34;
    static constexpr int startTextToken = 255;
    static constexpr int stopTextToken = 0;
    static constexpr int startSpeechToken = 6561;
    static constexpr int stopSpeechToken = 6562;
    static constexpr int speechVocabSize = 6561;
    static constexpr int flowTokenBucket = 500;
    static constexpr int hiftHarmonics = 9;
    static constexpr float cfgWeight = 0.5f;
    static constexpr float temperature = 0.8f;
    static constexpr float repetitionPenalty = 2.0f;
    static constexpr float minP = 0.05f;
    static constexpr float topP = 1.0f;
    static constexpr int maxNewTokens = 1000;
    static inline const std::set<std::string, std::less<>> supportedLanguages{
        "ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    // Languages of the model that this front end does not serve.
    static inline const std::set<std::string, std::less<>> unsupportedLanguages{"zh", "ja", "he", "ko", "ru"};
    static constexpr std::string_view defaultLanguage = "en";
    static constexpr std::string_view defaultVoice = "default";
};

}  // namespace nimbrel
