#pragma once

#include "pellomar/Tokenizers/Decoder.hpp"
#include "pellomar/Tokenizers/Normalizer.hpp"
#include "pellomar/Tokenizers/PostProcessor.hpp"
#include "pellomar/Tokenizers/PreTokenizer.hpp"
#include "pellomar/Tokenizers/Tokenizer.hpp"
#include "pellomar/Utilities/Regex.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellomar::tokenizers {

// A tokenizer assembled from `tokenizer_config.json` and `tokenizer.json`:
// added tokens are cut out first, then each section is normalised,
// pre-tokenised and run through the model; a post-processor adds special
// tokens; decoding maps ids back and runs the decoder. Immutable once built
// and safe to use from several threads. Tokenizing, encoding and decoding
// throw TokenizerError (tooLong) when the files make a text grow past the
// bounds of GrowthLimit or a regular expression runs out of its budget.
class PreTrainedTokenizer : public Tokenizer {
public:
    // Throws TokenizerError (missingTokenizerClassInConfig, unsupportedTokenizer
    // when `strict` and the class is unknown, missingVocab, malformedVocab)
    // and PellomarCoreError (invalidConfiguration) for components it cannot
    // build.
    PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict = false);
    ~PreTrainedTokenizer() override;

    std::optional<std::string> bosToken() const override;
    std::optional<int> bosTokenId() const override;
    std::optional<std::string> eosToken() const override;
    std::optional<int> eosTokenId() const override;
    std::optional<std::string> unknownToken() const override;
    std::optional<int> unknownTokenId() const override;
    virtual bool fuseUnknownTokens() const;

    virtual std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const;
    virtual std::string normalize(std::string_view text) const;
    virtual std::vector<std::string> postProcess(const std::vector<std::string>& tokens, bool addSpecialTokens) const;
    // (A byte-level BPE pipeline decodes ids without its token strings, so
    // without this step, whenever the ids allow: see ByteLevelIdDecoder.)
    virtual std::vector<std::string> decodeTokens(const std::vector<std::string>& tokens) const;
    virtual std::string cleanUp(std::string_view text) const;
    virtual std::vector<std::string> fuseUnknown(const std::vector<std::string>& tokens) const;

    std::vector<std::string> tokenize(std::string_view text) const override;
    std::vector<int> encode(std::string_view text, bool addSpecialTokens) const override;
    std::vector<int> encode(std::string_view text) const override;
    using Tokenizer::decode;
    std::string decode(const std::vector<int>& tokens, bool skipSpecialTokens) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;

    const TokenizingModel& model() const { return *model_; }
    const std::unordered_set<std::string>& addedTokens() const { return addedTokens_; }
    const std::unordered_map<std::string, int>& specialTokens() const { return specialTokens_; }
    const Config& tokenizerConfig() const { return tokenizerConfig_; }
    bool cleanUpTokenizationSpaces() const { return cleanUpTokenizationSpaces_; }
    const PreTokenizer* preTokenizer() const { return preTokenizer_.get(); }
    const Normalizer* normalizer() const { return normalizer_.get(); }
    const PostProcessor* postProcessor() const { return postProcessor_.get(); }
    const Decoder* decoder() const { return decoder_.get(); }
    const std::optional<Regex>& addedTokensRegex() const { return addedTokensRegex_; }
    // The text cut around added tokens, in order: the pieces between them
    // and each added token found, as split(text, *addedTokensRegex()) cuts
    // it (the whole text without added tokens).
    void forEachSection(std::string_view text, const std::function<void(std::string_view)>& section) const;

protected:
    // The ids of post-processed `content`.
    std::vector<int> encodeTokens(const std::vector<std::string>& content, bool addSpecialTokens) const;

private:
    // The ids of tokenize(text) before post-processing (unknown runs fused),
    // without the token strings.
    std::vector<int> contentIds(std::string_view text) const;

    std::unique_ptr<TokenizingModel> model_;
    std::unordered_set<std::string> addedTokens_;
    std::unordered_map<std::string, int> specialTokens_;
    std::unordered_set<int> specialTokenIds_;
    std::optional<Regex> addedTokensRegex_;
    // The added tokens in the pattern's order when none takes white space
    // along: then they are searched for without the engine.
    std::vector<std::string> addedTokenLiterals_;
    std::size_t longestAddedToken_ = 0;
    std::unique_ptr<PreTokenizer> preTokenizer_;
    std::unique_ptr<Normalizer> normalizer_;
    std::unique_ptr<PostProcessor> postProcessor_;
    std::unique_ptr<Decoder> decoder_;
    Config tokenizerConfig_;
    bool cleanUpTokenizationSpaces_ = true;
    bool postProcessesIds_ = true;
    // Decoding of ids to text for a byte-level BPE pipeline, its table made
    // on first use.
    struct IdDecoding;
    std::unique_ptr<IdDecoding> idDecoding_;
};

// The Llama variant: with `legacy` false, no normaliser, a Metaspace
// pre-tokeniser and a leading "▁"; the post-processor follows
// add_bos_token / add_eos_token unless the file has a template.
class LlamaPreTrainedTokenizer : public PreTrainedTokenizer {
public:
    LlamaPreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict = false);
    std::vector<std::string> tokenize(std::string_view text) const override;
    using PreTrainedTokenizer::encode;
    std::vector<int> encode(std::string_view text, bool addSpecialTokens) const override;
    bool isLegacy() const { return isLegacy_; }

private:
    bool isLegacy_ = true;
};

// The model registry.
struct TokenizerModel {
    // Picks the model by `tokenizer_class` ("Fast" removed) and builds it.
    static std::unique_ptr<TokenizingModel> from(const Config& tokenizerConfig, const Config& tokenizerData,
                                                 const AddedTokens& addedTokens, bool strict);
    // The `content` of `unk_token`, or `unk_token` itself when it is a string.
    static std::optional<std::string> unknownToken(const Config& tokenizerConfig);
};

// Tokenizer classes with a behaviour of their own, by class name.
struct PreTrainedTokenizerClasses {
    using Factory = std::function<std::unique_ptr<PreTrainedTokenizer>(const Config&, const Config&, bool)>;
    static const std::map<std::string, Factory>& tokenizerClasses();
};

// A string, or the `content` of an object; nothing otherwise.
std::optional<std::string> addedTokenAsString(const Config& value);
std::optional<std::string> addedTokenAsString(const std::optional<Config>& value);

// The template post-processor that add_bos_token / add_eos_token ask for,
// unless the configured post-processor already is a template. Throws
// TokenizerError (mismatchedConfig) when a token is asked for but missing.
std::optional<Config> maybeUpdatePostProcessor(const Config& tokenizerConfig, const Config& processorConfig);

}  // namespace pellomar::tokenizers
