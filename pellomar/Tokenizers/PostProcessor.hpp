#pragma once

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/GrowthLimit.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Post-processors add the special tokens a model expects around an encoded
// sequence and join sentence pairs. They work on token strings only.
// Building throws PellomarCoreError (invalidConfiguration) for a
// configuration that cannot be used; post-processing throws TokenizerError
// (tooLong) only for templates that would make more tokens than the
// GrowthLimit of their input allows.
namespace pellomar::tokenizers {

using hub::Config;

enum class PostProcessorType { TemplateProcessing, ByteLevel, RobertaProcessing, BertProcessing, Sequence };
std::string_view toRaw(PostProcessorType type);
std::optional<PostProcessorType> postProcessorTypeFromRaw(std::string_view raw);

using TokenList = std::vector<std::string>;

class PostProcessor {
public:
    virtual ~PostProcessor() = default;
    // `tokensPair` is the second sequence of a sentence pair, if any.
    virtual TokenList postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                  bool addSpecialTokens) const = 0;
    TokenList operator()(const TokenList& tokens, const std::optional<TokenList>& tokensPair = std::nullopt,
                         bool addSpecialTokens = true) const {
        return postProcess(tokens, tokensPair, addSpecialTokens);
    }
    // Post-processes within `limit` (a number of tokens), which a sequence
    // hands on to its members.
    virtual TokenList postProcessWithin(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                        bool addSpecialTokens, const GrowthLimit& limit) const;

    // The ids of postProcess for a single sequence, made from the ids of its
    // tokens (`idOf` gives a token's id): possible for post-processors that
    // only place special tokens around the sequence, which need no token
    // strings; nothing for the others.
    using IdOf = std::function<std::optional<int>(std::string_view)>;
    virtual std::optional<std::vector<int>> postProcessIds(std::vector<int> ids, bool addSpecialTokens,
                                                           const IdOf& idOf) const;
};

struct PostProcessorFactory {
    // No post-processor for a configuration without a string "type"; throws
    // "Unsupported PostProcessor type: …" for an unknown one.
    static std::unique_ptr<PostProcessor> fromConfig(const Config& config);
};

class TemplateProcessing final : public PostProcessor {
public:
    explicit TemplateProcessing(const Config& config);
    TokenList postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                          bool addSpecialTokens) const override;
    std::optional<std::vector<int>> postProcessIds(std::vector<int> ids, bool addSpecialTokens,
                                                   const IdOf& idOf) const override;
    TokenList postProcessWithin(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                bool addSpecialTokens, const GrowthLimit& limit) const override;

private:
    std::vector<Config> single_;
    std::vector<Config> pair_;
};

class ByteLevelPostProcessor final : public PostProcessor {
public:
    explicit ByteLevelPostProcessor(const Config& = Config()) {}
    TokenList postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                          bool addSpecialTokens) const override;
    std::optional<std::vector<int>> postProcessIds(std::vector<int> ids, bool addSpecialTokens,
                                                   const IdOf& idOf) const override;
};

class RobertaProcessing final : public PostProcessor {
public:
    explicit RobertaProcessing(const Config& config);
    TokenList postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                          bool addSpecialTokens) const override;

private:
    std::string trimmed(const std::string& token) const;

    std::pair<std::uint64_t, std::string> sep_;
    std::pair<std::uint64_t, std::string> cls_;
    bool trimOffset_ = true;
    bool addPrefixSpace_ = true;
};

class BertProcessing final : public PostProcessor {
public:
    explicit BertProcessing(const Config& config);
    TokenList postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                          bool addSpecialTokens) const override;
    std::optional<std::vector<int>> postProcessIds(std::vector<int> ids, bool addSpecialTokens,
                                                   const IdOf& idOf) const override;

private:
    std::pair<std::uint64_t, std::string> sep_;
    std::pair<std::uint64_t, std::string> cls_;
};

class SequenceProcessing final : public PostProcessor {
public:
    explicit SequenceProcessing(const Config& config);
    TokenList postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                          bool addSpecialTokens) const override;
    TokenList postProcessWithin(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                bool addSpecialTokens, const GrowthLimit& limit) const override;

private:
    std::vector<std::unique_ptr<PostProcessor>> processors_;
};

}  // namespace pellomar::tokenizers
