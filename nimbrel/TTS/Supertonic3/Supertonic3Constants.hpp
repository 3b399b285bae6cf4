/*
 * Holds the engine's fixed sizes, defaults and language tables as compile-time values, with small
 * lookups over the tables. The lookups compare codes exactly, so "EN" does not match "en".
 * Synthesis takes its chunk limit from here, but its sample rate from the loaded configuration.
 */
#pragma once

#include <array>
#include <string_view>

namespace nimbrel {

// Fixed values of the Supertonic3 engine and its models.
struct Supertonic3Constants {
    static constexpr int sampleRate = 44100;
    static constexpr int baseChunkSize = 512;
    static constexpr int chunkCompressFactor = 6;
    static constexpr int latentDim = 24;
    static constexpr int ttlStyleTokens = 50;
    static constexpr int ttlStyleDim = 256;
    static constexpr int dpStyleTokens = 8;
    static constexpr int dpStyleDim = 16;
    static constexpr int textEmbDim = 256;
    static constexpr int textTFixed = 128;
    static constexpr int defaultTotalSteps = 8;
    static constexpr float defaultSpeed = 1.05f;
    // In seconds; at 44100 samples per second this makes 2205 samples of silence.
    static constexpr float defaultSilenceDuration = 0.05f;
    static constexpr int maxChunkLengthLatin = 70;
    static constexpr int maxChunkLengthCJK = 57;
    // The unsupported-language error lists the codes in this order. The array size must follow the
    // list: too small does not compile, too large leaves empty codes at the end.
    static constexpr std::array<std::string_view, 32> availableLanguages{
        "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
        "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
    static constexpr std::array<std::string_view, 2> cjkLanguages{"ko", "ja"};

    static constexpr bool isAvailableLanguage(std::string_view code) {
        for (const auto language : availableLanguages)
            if (language == code) return true;
        return false;
    }
    static constexpr bool isCJKLanguage(std::string_view code) {
        for (const auto language : cjkLanguages)
            if (language == code) return true;
        return false;
    }
    // The chunk length limit, in characters, for a language.
    static constexpr int maxChunkLength(std::string_view code) {
        // Does not reject unknown codes: "ja" gives 57, while "fr" and a code in neither table
        // give 70.
        return isCJKLanguage(code) ? maxChunkLengthCJK : maxChunkLengthLatin;
    }
};

}  // namespace nimbrel
