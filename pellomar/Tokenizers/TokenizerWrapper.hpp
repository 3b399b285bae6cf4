/*
 * Wraps a shared pointer to the abstract tokenizer in a small copyable value, so callers use plain
 * member calls while virtual dispatch picks the implementation behind them.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pellomar/Tokenizers/Tokenizer.hpp"

namespace pellomar::tokenizers {

// The loaded tokenizer as the Whisper package holds it. Every operation goes
// to the same operation of `impl`, unchanged; copies share the tokenizer,
// which never changes once built.
struct TokenizerWrapper {
    // Must be set before any method is called, because they all dereference it and a
    // default-constructed wrapper holds null. The last owner to go destroys the tokenizer.
    std::shared_ptr<const Tokenizer> impl;

    std::vector<std::string> tokenize(std::string_view text) const { return impl->tokenize(text); }
    // Special tokens added.
    std::vector<int> encode(std::string_view text) const { return impl->encode(text); }
    std::vector<int> encode(std::string_view text, bool addSpecialTokens) const {
        return impl->encode(text, addSpecialTokens);
    }
    // Special tokens kept.
    std::string decode(const std::vector<int>& tokens) const { return impl->decode(tokens); }
    std::string decode(const std::vector<int>& tokens, bool skipSpecialTokens) const {
        return impl->decode(tokens, skipSpecialTokens);
    }
    std::optional<int> convertTokenToId(std::string_view token) const { return impl->convertTokenToId(token); }
    // Uses the batch method of `impl` instead of looping over convertTokenToId here, so a
    // tokenizer that overrides the batch form keeps its own behaviour.
    std::vector<std::optional<int>> convertTokensToIds(const std::vector<std::string>& tokens) const {
        return impl->convertTokensToIds(tokens);
    }
    std::optional<std::string> convertIdToToken(int id) const { return impl->convertIdToToken(id); }
    std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<int>& ids) const {
        return impl->convertIdsToTokens(ids);
    }

    // These lookups return by value, so a result stays usable after the wrapper is gone; an empty
    // optional from `impl` is passed on as it is.
    std::optional<std::string> bosToken() const { return impl->bosToken(); }
    std::optional<int> bosTokenId() const { return impl->bosTokenId(); }
    std::optional<std::string> eosToken() const { return impl->eosToken(); }
    std::optional<int> eosTokenId() const { return impl->eosTokenId(); }
    std::optional<std::string> unknownToken() const { return impl->unknownToken(); }
    std::optional<int> unknownTokenId() const { return impl->unknownTokenId(); }
};

}  // namespace pellomar::tokenizers
