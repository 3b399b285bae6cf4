#pragma once

// The text decoder: runs the decoder model one token at a time over a
// key-value cache that is passed in and returned with every prediction.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "pellomar/Utilities/Concurrency.hpp"
#include "tarrowind/Core/ModelComponents.hpp"
#include "tarrowind/Core/Models.hpp"
#include "tarrowind/Core/Text/LogitsFilter.hpp"
#include "tarrowind/Core/Text/TokenSampler.hpp"
#include "tarrowind/Core/WhisperTokenizer.hpp"

namespace tarrowind {

// The decoder's tensors of one run: E = cache width, S = cache positions,
// W = encoder frames. Copies share the arrays.
struct DecodingInputs {
    std::vector<int> initialPrompt;
    MLMultiArray inputIds;               // [1] int32
    MLMultiArray cacheLength;            // [1] int32
    MLMultiArray keyCache;               // [1, E, 1, S] float16
    MLMultiArray valueCache;             // [1, E, 1, S] float16
    MLMultiArray alignmentWeights;       // [S, W] float16
    MLMultiArray kvCacheUpdateMask;      // [1, S] int32, 1 at the position a step writes
    MLMultiArray decoderKeyPaddingMask;  // [1, S] float16, 0 attended, -10000 not

    static DecodingInputs make(std::vector<int> prompt, std::int64_t embedDim, std::int64_t sequenceLength,
                               std::int64_t windowSize);
    // Points the masks back at position 0 over the first `maxTokenContext`
    // positions (held to the masks' length); caches are left alone.
    void reset(std::int64_t maxTokenContext);
};

// What the progress callback answers: false asks the decoder to end the
// window early.
using DecodingCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

// The logits and this step's cache columns of one prediction.
struct TextDecoderOutput {
    std::optional<MLMultiArray> logits;
    std::optional<DecodingCache> cache;
};

class TextDecoding {
public:
    virtual ~TextDecoding() = default;

    virtual std::shared_ptr<WhisperTokenizer> tokenizer() const = 0;
    virtual void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) = 0;
    virtual bool isModelMultilingual() const = 0;
    virtual void setIsModelMultilingual(bool value) = 0;
    virtual bool supportsWordTimestamps() const = 0;
    virtual std::optional<std::int64_t> logitsSize() const = 0;
    virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;
    virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;
    virtual std::optional<std::int64_t> windowSize() const = 0;
    virtual std::optional<std::int64_t> embedSize() const = 0;

    // Fresh tensors for a run. Throws WhisperError (prepareDecoderInputsFailed)
    // when a dimension cannot be read or the cache has fewer than 224
    // positions.
    virtual DecodingInputs prepareDecoderInputs(const std::vector<int>& prompt);
    // Builds the initial prompt into the inputs (in place) and returns them.
    virtual DecodingInputs prefillDecoderInputs(DecodingInputs inputs, const std::optional<DecodingOptions>& options);
    virtual TextDecoderOutput predictLogits(const DecodingInputs& inputs, const MLMultiArray& encoderOutput) = 0;
    virtual DecodingResult decodeText(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                      const DecodingOptions& options, const DecodingCallback& callback) = 0;
    virtual DecodingResult detectLanguage(const MLMultiArray& encoderOutput, DecodingInputs& inputs,
                                          TokenSampling& sampler, const DecodingOptions& options,
                                          Float16 temperature) = 0;
    // The log-probability the model gives `continuation` right after
    // `prefix` (which must not be empty), no prompt before it: what a text
    // would score as the window's transcript. None when the decoder cannot
    // tell (the default).
    virtual std::optional<double> sequenceLogProbability(const MLMultiArray& encoderOutput, std::span<const int> prefix,
                                                         std::span<const int> continuation);

    // Writes the slices' columns into the caches from column `index`.
    // Throws WhisperError (decodingFailed) for a slice that does not fit.
    static void updateKVCache(const MLMultiArray& keyTensor, const MLMultiArray& keySlice,
                              const MLMultiArray& valueTensor, const MLMultiArray& valueSlice, std::int64_t index);
    // Writes one step's weights into row index + 1 of [S, W] (a slice of
    // several rows, one per step, into rows index + 1 on); a row outside the
    // tensor is skipped.
    static void updateAlignmentWeights(const MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice,
                                       std::int64_t index);
};

// The decoder over the "TextDecoder" model.
class TextDecoder : public TextDecoding, public WhisperMLModel {
public:
    TextDecoder();

    std::shared_ptr<WhisperTokenizer> tokenizer() const override;
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) override;
    bool isModelMultilingual() const override { return isModelMultilingual_; }
    void setIsModelMultilingual(bool value) override { isModelMultilingual_ = value; }
    // Filters applied before the ones built per window.
    std::vector<std::shared_ptr<LogitsFiltering>> logitsFilters;

    bool supportsWordTimestamps() const override { return outputDimension("alignment_heads_weights", 0).has_value(); }
    std::optional<std::int64_t> logitsSize() const override { return outputDimension("logits", 2); }
    std::optional<std::int64_t> kvCacheEmbedDim() const override { return inputDimension("key_cache", 1); }
    std::optional<std::int64_t> kvCacheMaxSequenceLength() const override { return inputDimension("key_cache", 3); }
    std::optional<std::int64_t> windowSize() const override { return inputDimension("encoder_output_embeds", 3); }
    std::optional<std::int64_t> embedSize() const override { return inputDimension("encoder_output_embeds", 1); }

    // Also drops the prompt model.
    void unloadModel() override;

    // The "PromptDecoder" model, when the model folder has one: the prompt's
    // forced tokens in one prediction instead of one per token (the
    // original's own first pass, so the same caches and logits as the model
    // it was converted from computes). Without it every token is a step.
    void loadPromptModel(const std::filesystem::path& at, MLComputeUnits computeUnits, bool prewarmMode);
    bool hasPromptModel() const { return promptModel_.model().has_value(); }
    // One prediction over `tokens` from cache position 0: the logits after
    // each of them ([1, n, vocabulary]) and a cache column per token; none
    // without a prompt model.
    // Throws WhisperError (decodingFailed, "Invalid model output") when the
    // model gives logits without both cache updates.
    std::optional<TextDecoderOutput> predictPrompt(std::span<const int> tokens, const MLMultiArray& encoderOutput);

    // One prediction; an output without logits when no model is loaded.
    // Throws WhisperError (decodingFailed, "Invalid model output") when the
    // model gives logits without both cache updates.
    TextDecoderOutput predictLogits(const DecodingInputs& inputs, const MLMultiArray& encoderOutput) override;
    DecodingResult decodeText(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const DecodingCallback& callback) override;
    DecodingResult detectLanguage(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                  const DecodingOptions& options, Float16 temperature) override;
    // One prediction with the prompt model, else a step per token.
    std::optional<double> sequenceLogProbability(const MLMultiArray& encoderOutput, std::span<const int> prefix,
                                                 std::span<const int> continuation) override;

    virtual std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(const DecodingOptions& options,
                                                                             int initialPromptIndex,
                                                                             const WhisperTokenizer& tokenizer);
    void debugCaches(const DecodingInputs& inputs, std::int64_t tokenIndex) const;

    const std::shared_ptr<pellomar::EarlyStopActor> earlyStopActor;

private:
    std::shared_ptr<LanguageLogitsFilter> languageFilter(const WhisperTokenizer& tokenizer, int logitsDim);

    WhisperMLModel promptModel_;
    mutable std::mutex mutex_;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    bool isModelMultilingual_ = false;
    std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter_;
};

}  // namespace tarrowind
