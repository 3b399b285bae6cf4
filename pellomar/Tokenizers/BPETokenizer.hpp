#pragma once

#include "pellomar/Tokenizers/BytePairMerger.hpp"
#include "pellomar/Tokenizers/Tokenizer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellomar::tokenizers {

// A left and a right symbol: the key of the merge ranks.
struct BytePair {
    std::string a;
    std::string b;
    bool operator==(const BytePair&) const = default;
};

// Byte-pair encoding: merges a pre-token's characters by the ranked merge
// list and returns the vocabulary pieces; pieces outside the vocabulary fall
// back to "<0xHH>" byte tokens.
class BPETokenizer : public PreTrainedTokenizerModel {
public:
    // Throws TokenizerError: missingVocab when `model.vocab` is not a
    // dictionary, malformedVocab when `model.merges` is missing or not a list.
    BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokens& addedTokens);
    ~BPETokenizer() override;

    // The merges of a `merges` entry: a "a b" line split at every space
    // (empty pieces kept), a list taken by its string elements; other
    // elements skipped. Nothing when the entry is not a list.
    static std::optional<std::vector<std::vector<std::string>>> mergesFromConfig(const Config& merges);

    virtual std::size_t vocabCount() const;
    // The largest id of a token, if any.
    std::optional<int> largestId() const { return largestId_; }

    std::vector<std::string> tokenize(std::string_view text) const override;
    void appendTokenIds(std::string_view text, std::vector<std::optional<int>>& out) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;

    // The text's UTF-8 bytes as byte-level characters.
    virtual std::string byteEncode(std::string_view text) const;
    // One "<0xHH>" token per UTF-8 byte of the text.
    virtual std::vector<std::string> hexaEncode(std::string_view text) const;
    // The merge loop on one string: the merged symbols joined by spaces.
    virtual std::string bpe(std::string_view token) const;

    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<int> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<int> eosTokenId() const override { return eosTokenId_; }
    std::optional<std::string> unknownToken() const override { return unknownToken_; }
    std::optional<int> unknownTokenId() const override { return unknownTokenId_; }
    bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

    // The rank of a merge, if the pair is ranked.
    std::optional<int> rank(std::string_view a, std::string_view b) const;

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    // The units merging starts from: the characters (grapheme clusters) of
    // `token`, each with its symbol.
    void units(std::string_view token, std::vector<BytePairMerger::Part>& parts) const;
    // Byte offsets [begin, end) of the merged symbols of `token`.
    std::vector<std::pair<std::size_t, std::size_t>> mergedSymbols(std::string_view token) const;
    // The tokens of one merged symbol, as tokenize gives them.
    void symbolTokens(std::string_view symbol, const std::function<void(std::string_view)>& token) const;
    std::vector<std::string> tokenizeUncached(std::string_view text) const;

    std::unique_ptr<BytePairMerger> merger_;
    // For each symbol, its id when it stands for itself as a token (in the
    // vocabulary, not the unknown token, no space inside), else -1.
    std::vector<std::int32_t> symbolIds_;
    std::unordered_map<std::string, int, StringHash, std::equal_to<>> tokensToIds_;
    std::unordered_map<int, std::string> idsToTokens_;
    std::optional<std::string> bosToken_;
    std::optional<int> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<int> eosTokenId_;
    std::optional<std::string> unknownToken_;
    std::optional<int> unknownTokenId_;
    bool fuseUnknownTokens_ = false;
    std::optional<int> largestId_;

    // Results of earlier pre-tokens. Merging is deterministic, so a cached
    // result is exactly what the merge loop would give again.
    class Cache;
    std::unique_ptr<Cache> cache_;
    class IdCache;
    std::unique_ptr<IdCache> idCache_;
};

}  // namespace pellomar::tokenizers
