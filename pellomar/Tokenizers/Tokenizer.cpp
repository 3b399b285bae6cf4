/*
 * Supplies the text of each tokenizer error and the default batch conversions that tokenizers and
 * models inherit. The batch methods hold no state and call the virtual single-item lookups, so a
 * subclass that defines only those gets matching batch behaviour.
 */
#include "pellomar/Tokenizers/Tokenizer.hpp"

#include <limits>

namespace pellomar::tokenizers {

namespace {

// std::visit needs an overload for each alternative of Case, so adding an error case without its
// text here stops the build.
std::string describeTokenizerError(const TokenizerError::Case& c) {
    struct Visitor {
        std::string operator()(const TokenizerError::UnsupportedTokenizer& e) const {
            return "The tokenizer type '" + e.name + "' is not supported.";
        }
        std::string operator()(const TokenizerError::TooLong& e) const { return "Input is too long: " + e.text; }
        std::string operator()(const TokenizerError::MismatchedConfig& e) const {
            return "Tokenizer configuration mismatch: " + e.text;
        }
        std::string operator()(const TokenizerError::MissingConfig&) const {
            return "Tokenizer configuration is missing.";
        }
        std::string operator()(const TokenizerError::MissingTokenizerClassInConfig&) const {
            return "The tokenizer class is not specified in the configuration.";
        }
        std::string operator()(const TokenizerError::MissingVocab&) const {
            return "Vocabulary file is missing from the tokenizer configuration.";
        }
        std::string operator()(const TokenizerError::MalformedVocab&) const {
            return "The vocabulary file is malformed or corrupted.";
        }
    };
    return std::visit(Visitor{}, c);
}

}  // namespace

std::string TokenizerError::describe(const Case& c) { return describeTokenizerError(c); }

// The result has one entry per token in the same order; a lookup that finds nothing leaves an
// empty optional in its place, so result[i] still belongs to tokens[i].
std::vector<std::optional<int>> Tokenizer::convertTokensToIds(const std::vector<std::string>& tokens) const {
    std::vector<std::optional<int>> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens) {
        out.push_back(convertTokenToId(token));
    }
    return out;
}

std::vector<std::optional<std::string>> Tokenizer::convertIdsToTokens(const std::vector<int>& ids) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(ids.size());
    for (int id : ids) {
        out.push_back(convertIdToToken(id));
    }
    return out;
}

// Adds to `out` without clearing it, so ids from successive calls build up in order. An override
// that skips the strings must append the same ids as this loop.
void TokenizingModel::appendTokenIds(std::string_view text, std::vector<std::optional<int>>& out) const {
    for (const auto& token : tokenize(text)) {
        out.push_back(convertTokenToId(token));
    }
}

std::vector<std::optional<int>> TokenizingModel::convertTokensToIds(const std::vector<std::string>& tokens) const {
    std::vector<std::optional<int>> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens) {
        out.push_back(convertTokenToId(token));
    }
    return out;
}

std::vector<std::optional<std::string>> TokenizingModel::convertIdsToTokens(const std::vector<int>& ids) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(ids.size());
    for (int id : ids) {
        out.push_back(convertIdToToken(id));
    }
    return out;
}

std::optional<int> tokenIdFrom(const Config& value) {
    const auto id = value.integer();
    // The range is tested before the cast, since narrowing first could turn a large number into a
    // different, valid-looking id. With a 32-bit int, 2147483648 gives nothing, while -1 is in
    // range and is returned.
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*id);
}

}  // namespace pellomar::tokenizers
