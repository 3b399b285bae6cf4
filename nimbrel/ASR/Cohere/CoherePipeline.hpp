#pragma once

#include "nimbrel/ASR/Cohere/CohereAsrConfig.hpp"
#include "nimbrel/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// Transcribes 16 kHz mono audio with the Cohere model: its own mel front
// end, an encoder over a fixed 35 s block, and a decoder stepped one token at
// a time with its key/value caches kept outside the model. Longer recordings
// go in 35 s windows every 30 s whose token streams are joined. The only
// state is the front end, which never changes, so calls may overlap.
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };
    static std::string_view compiledFileName(DecoderVariant variant);
    static bool usesStaticSelfMask(DecoderVariant variant);
    static std::string_view toString(DecoderVariant variant);  // "v2", "v1"

    struct LoadedModels {
        orvanta::platform::ml::MLModel encoder;
        orvanta::platform::ml::MLModel decoder;
        std::unordered_map<int, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
        // Some window's decoding stopped at maxNewTokens or at the decoder's
        // 108 positions before the end token: its text may be missing its end.
        bool reachedStepLimit = false;
    };

    struct DecodeResult {
        std::vector<int> tokens;
        bool reachedStepLimit = false;
    };

    // The front end must give at least 128 bands and no more than 3500
    // frames for 35 s (a hop of at least 160 samples); std::invalid_argument otherwise.
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    // Throws CohereAsrError (modelNotFound, decodingFailed), the model
    // layer's load errors, and std::runtime_error when "vocab.json" cannot be read or parsed.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   orvanta::platform::ml::MLComputeUnits computeUnits);

    // Audio longer than 35 s is transcribed in windows as transcribeLong
    // does, never cut. A negative maxNewTokens counts as 0.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models, CohereAsrConfig::Language language,
                                   int maxNewTokens, float repetitionPenalty, int noRepeatNgram) const;
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models, CohereAsrConfig::Language language,
                                       int maxNewTokens, float repetitionPenalty, int noRepeatNgram) const;

    // The greedy loop over one encoder pass: the ten prompt tokens, then at
    // most maxNewTokens generated tokens (fewer when the end token comes or
    // the 108 decoder positions run out).
    static DecodeResult decodeCacheExternal(const orvanta::platform::ml::MLMultiArray& encoderHidden, int encoderValidFrames,
                                            CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                            int noRepeatNgram, const orvanta::platform::ml::MLModel& decoder, bool useStaticSelfMask);

    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);
    static std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens, int minMatch);

    static orvanta::platform::ml::MLMultiArray buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                                       orvanta::platform::ml::MLMultiArrayDataType dtype);
    static orvanta::platform::ml::MLMultiArray buildSelfAttentionMask(int step, bool useStatic, orvanta::platform::ml::MLMultiArrayDataType dtype);
    static void zeroFill(const orvanta::platform::ml::MLMultiArray& array);
    static std::vector<float> copyLogitsFloat32(const orvanta::platform::ml::MLMultiArray& array);
    static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty);
    static void applyNoRepeatNgram(std::vector<float>& scores, std::span<const int> history, int n);
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    static std::string convertTokensToText(std::span<const int> tokenIds, const std::unordered_map<int, std::string>& vocabulary);

private:
    struct WindowResult {
        DecodeResult decoded;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };
    WindowResult transcribeWindow(std::span<const float> samples, const LoadedModels& models, CohereAsrConfig::Language language,
                                  int maxNewTokens, float repetitionPenalty, int noRepeatNgram) const;
    struct EncoderOutput {
        orvanta::platform::ml::MLMultiArray hidden;
        int encoderValidFrames = 1;
    };
    static EncoderOutput runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                                    const orvanta::platform::ml::MLModel& encoder);
    static std::unordered_map<int, std::string> loadVocabulary(const std::filesystem::path& vocabDir);

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

}  // namespace nimbrel
