#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// The Cohere transcription model as the package runs it: audio limits, the
// windowing of long recordings, the model's dimensions, its mel constants,
// the special tokens and the languages with their decoder prompts.
namespace CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = maxAudioSeconds - chunkOverlapSeconds;
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;
inline constexpr int numMelBins = 128;

// The model's reference front-end values; the front end takes its own configuration.
namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unkToken = 0;
inline constexpr int noSpeechToken = 1;
inline constexpr int padToken = 2;
inline constexpr int eosToken = 3;
inline constexpr int startToken = 4;
inline constexpr int startOfContext = 7;
inline constexpr int emoUndefined = 16;
inline constexpr int pnc = 5;
inline constexpr int noitn = 9;
inline constexpr int notimestamp = 11;
inline constexpr int nodiarize = 13;
inline constexpr int wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese, chinese, vietnamese, korean };

// The fourteen languages in declaration order, English first.
const std::array<Language, 14>& allCases();
std::string_view toRaw(Language language);
// Exact, case-sensitive match of the raw value ("fr"); nothing otherwise.
std::optional<Language> languageFromRaw(std::string_view raw);
std::string_view englishName(Language language);
int tokenId(Language language);
// The ten decoder prompt ids; the language token stands at positions 4 and 5.
std::vector<int> promptSequence(Language language);

}  // namespace CohereAsrConfig

struct CohereAsrErrorCases {
    struct ModelNotFound {
        std::string message;
    };
    struct EncodingFailed {
        std::string message;
    };
    struct DecodingFailed {
        std::string message;
    };
    struct InvalidInput {
        std::string message;
    };
    struct GenerationFailed {
        std::string message;
    };
    using Case = std::variant<ModelNotFound, EncodingFailed, DecodingFailed, InvalidInput, GenerationFailed>;
};

// Errors of the Cohere recogniser; each case's message follows its fixed prefix.
class CohereAsrError : public orvanta::platform::TypedError<CohereAsrError, CohereAsrErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
