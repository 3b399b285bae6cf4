#pragma once

// The original end-to-end Whisper graph (front end, beam search over the
// encoder and decoder graphs) that scripts/whisper-convert.py keeps beside
// the converted model folder: the yardstick our pipeline is compared with,
// in the tests and in the benchmark.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "tarrowind/Core/Models.hpp"
#include "tarrowind/Core/WhisperTokenizer.hpp"

namespace tarrowind::testing {

namespace ml = orvanta::platform::ml;

// Decoding options under which the package searches as the end-to-end graph
// does: greedy, with none of its filters, thresholds or fallback.
inline DecodingOptions searchLikeTheOriginal(std::optional<std::string> language = std::nullopt) {
    DecodingOptions options;
    options.language = std::move(language);
    options.task = DecodingTask::transcribe;
    options.withoutTimestamps = true;
    options.temperatureFallbackCount = 0;
    options.suppressBlank = false;
    options.suppressTokens = {};
    options.compressionRatioThreshold = std::nullopt;
    options.logProbThreshold = std::nullopt;
    options.firstTokenLogProbThreshold = std::nullopt;
    options.noSpeechThreshold = std::nullopt;
    return options;
}

// The special tokens of a multilingual vocabulary (51,865 entries).
inline constexpr SpecialTokens multilingualSpecialTokens{.endToken = 50257,
                                                         .englishToken = 50259,
                                                         .noSpeechToken = 50362,
                                                         .noTimestampsToken = 50363,
                                                         .specialTokenBegin = 50257,
                                                         .startOfPreviousToken = 50361,
                                                         .startOfTranscriptToken = 50258,
                                                         .timeTokenBegin = 50364,
                                                         .transcribeToken = 50359,
                                                         .translateToken = 50358,
                                                         .whitespaceToken = 220};

class EndToEndWhisper {
public:
    // `variantsFolder`: the folder holding "EndToEnd.mlmodelc"; `endOfText`:
    // the vocabulary's end of text (50256 English-only, 50257 multilingual).
    explicit EndToEndWhisper(const std::filesystem::path& variantsFolder, int endOfText = 50256)
        : model_(ml::MLModel::load(variantsFolder / "EndToEnd.mlmodelc")), endOfText_(endOfText) {}

    // Greedy decoding (one beam) of up to 30 s of 16 kHz samples after
    // `prompt`; the whole sequence, prompt included, up to and without the
    // padding after the end of text.
    std::vector<int> tokens(std::span<const float> samples, const std::vector<int>& prompt, int maxLength = 224) const {
        ml::MLMultiArray audio({1, static_cast<std::int64_t>(samples.size())}, ml::MLMultiArrayDataType::float32);
        std::copy(samples.begin(), samples.end(), audio.data<float>());
        ml::MLMultiArray ids({1, static_cast<std::int64_t>(prompt.size())}, ml::MLMultiArrayDataType::int32);
        std::copy(prompt.begin(), prompt.end(), ids.data<std::int32_t>());
        ml::MLDictionaryFeatureProvider input({
            {"audio_pcm", ml::MLFeatureValue(audio)},
            {"max_length", ml::MLFeatureValue(scalar(maxLength))},
            {"min_length", ml::MLFeatureValue(scalar(1))},
            {"num_beams", ml::MLFeatureValue(scalar(1))},
            {"num_return_sequences", ml::MLFeatureValue(scalar(1))},
            {"length_penalty", ml::MLFeatureValue(number(1))},
            {"repetition_penalty", ml::MLFeatureValue(number(1))},
            {"decoder_input_ids", ml::MLFeatureValue(ids)},
        });
        const auto output = model_.prediction(input);
        const auto* sequences = output.find("sequences");
        const auto array = sequences->multiArrayValue();
        const auto* values = array->data<std::int32_t>();
        std::vector<int> result(values, values + array->count());
        // The sequence is padded with the end-of-text token: keep the first.
        for (std::size_t i = prompt.size(); i < result.size(); ++i) {
            if (result[i] == endOfText_) {
                result.resize(i + 1);
                break;
            }
        }
        return result;
    }

    // The token the graph ranks first after `prompt`. Two steps are asked for:
    // the runtime's search fails when the encoder graph's step alone reaches
    // the maximum length.
    int firstToken(std::span<const float> samples, const std::vector<int>& prompt) const {
        return tokens(samples, prompt, static_cast<int>(prompt.size()) + 2).at(prompt.size());
    }

private:
    static ml::MLMultiArray scalar(int value) {
        ml::MLMultiArray array({1}, ml::MLMultiArrayDataType::int32);
        array.data<std::int32_t>()[0] = value;
        return array;
    }
    static ml::MLMultiArray number(float value) {
        ml::MLMultiArray array({1}, ml::MLMultiArrayDataType::float32);
        array.data<float>()[0] = value;
        return array;
    }

    ml::MLModel model_;
    int endOfText_;
};

}  // namespace tarrowind::testing
