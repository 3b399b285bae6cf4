#pragma once

#include "pellomar/Hub/Config.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace pellomar::tokenizers {

using hub::Config;

struct TokenizerErrorCases {
    struct UnsupportedTokenizer { std::string name; bool operator==(const UnsupportedTokenizer&) const = default; };
    struct TooLong { std::string text; bool operator==(const TooLong&) const = default; };
    struct MismatchedConfig { std::string text; bool operator==(const MismatchedConfig&) const = default; };
    struct MissingConfig { bool operator==(const MissingConfig&) const = default; };
    struct MissingTokenizerClassInConfig { bool operator==(const MissingTokenizerClassInConfig&) const = default; };
    struct MissingVocab { bool operator==(const MissingVocab&) const = default; };
    struct MalformedVocab { bool operator==(const MalformedVocab&) const = default; };
    using Case = std::variant<UnsupportedTokenizer, TooLong, MismatchedConfig, MissingConfig,
                              MissingTokenizerClassInConfig, MissingVocab, MalformedVocab>;
};

// Errors of tokenizer construction, and `tooLong` from running a tokenizer
// whose files grow a text past its GrowthLimit or hold a regular expression
// that runs out of its budget on it.
class TokenizerError : public orvanta::platform::TypedError<TokenizerError, TokenizerErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// The public face of a tokenizer. Ids are vocabulary indices.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
    // With special tokens added.
    virtual std::vector<int> encode(std::string_view text) const = 0;
    virtual std::vector<int> encode(std::string_view text, bool addSpecialTokens) const = 0;
    std::vector<int> operator()(std::string_view text, bool addSpecialTokens = true) const {
        return encode(text, addSpecialTokens);
    }
    // Special tokens kept.
    virtual std::string decode(const std::vector<int>& tokens) const { return decode(tokens, false); }
    virtual std::string decode(const std::vector<int>& tokens, bool skipSpecialTokens) const = 0;

    virtual std::optional<int> convertTokenToId(std::string_view token) const = 0;
    virtual std::vector<std::optional<int>> convertTokensToIds(const std::vector<std::string>& tokens) const;
    virtual std::optional<std::string> convertIdToToken(int id) const = 0;
    virtual std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<int>& ids) const;

    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<int> bosTokenId() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<int> eosTokenId() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<int> unknownTokenId() const = 0;
};

// The model stage: one pre-token to token strings, and id lookups.
class TokenizingModel {
public:
    virtual ~TokenizingModel() = default;

    virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
    std::vector<std::string> operator()(std::string_view text) const { return tokenize(text); }
    // The ids of tokenize(text), each as convertTokenToId gives it, appended
    // to `out`: what encoding needs, without the token strings.
    virtual void appendTokenIds(std::string_view text, std::vector<std::optional<int>>& out) const;

    virtual std::optional<int> convertTokenToId(std::string_view token) const = 0;
    virtual std::vector<std::optional<int>> convertTokensToIds(const std::vector<std::string>& tokens) const;
    virtual std::optional<std::string> convertIdToToken(int id) const = 0;
    virtual std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<int>& ids) const;

    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<int> bosTokenId() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<int> eosTokenId() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<int> unknownTokenId() const = 0;
    // Whether runs of unknown tokens are fused into one.
    virtual bool fuseUnknownTokens() const = 0;
};

// Added tokens: token string to id.
using AddedTokens = std::unordered_map<std::string, int>;

// A model built from the tokenizer configuration, the tokenizer data and the
// added tokens; models of this kind have a constructor
// (const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokens&).
class PreTrainedTokenizerModel : public TokenizingModel {};

// Reads an id from a Config integer; ids outside the `int` range are no ids.
std::optional<int> tokenIdFrom(const Config& value);

}  // namespace pellomar::tokenizers
