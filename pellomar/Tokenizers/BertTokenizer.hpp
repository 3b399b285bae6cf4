/*
 * Declares the WordPiece tokenizer model and the two stages it is built from. BertTokenizer owns
 * both stages by value and shares one constant vocabulary with its WordpieceTokenizer, so the
 * pieces found and the ids looked up come from the same map. Its tokenize passes the words from
 * BasicTokenizer one at a time to WordpieceTokenizer and joins the results in text order.
 */
#pragma once

#include "pellomar/Tokenizers/Tokenizer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellomar::tokenizers {

using Vocabulary = std::unordered_map<std::string, int>;

// Splits text into words and punctuation marks.
class BasicTokenizer {
public:
    explicit BasicTokenizer(bool doLowerCase) : doLowerCase_(doLowerCase) {}
    std::vector<std::string> tokenize(std::string_view text) const;

    bool doLowerCase() const { return doLowerCase_; }
    // Never split nor lower-cased.
    const std::vector<std::string>& neverSplit() const { return neverSplit_; }

private:
    bool doLowerCase_;
    // Compared with a whole piece between blanks, before it is lower-cased, so the upper case here
    // matters.
    std::vector<std::string> neverSplit_{"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"};
};

// Cuts one word into the longest vocabulary pieces, greedily from the left;
// pieces after the first carry "##".
class WordpieceTokenizer {
public:
    explicit WordpieceTokenizer(std::shared_ptr<const Vocabulary> vocab) : vocab_(std::move(vocab)) {}
    std::vector<std::string> tokenize(std::string_view word) const;

    const std::string& unkToken() const { return unkToken_; }
    int maxInputCharsPerWord() const { return maxInputCharsPerWord_; }

private:
    std::string unkToken_ = "[UNK]";
    // Counted in grapheme clusters, not bytes: a word of 100 is still cut into pieces, one of 101
    // becomes a single unkToken_.
    int maxInputCharsPerWord_ = 100;
    std::shared_ptr<const Vocabulary> vocab_;
};

// The WordPiece model.
class BertTokenizer : public PreTrainedTokenizerModel {
public:
    // Throws TokenizerError (missingVocab) when `model.vocab` is not a dictionary.
    BertTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokens& addedTokens);

    std::vector<std::string> tokenize(std::string_view text) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;

    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<int> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<int> eosTokenId() const override { return eosTokenId_; }
    // Has a value even when the vocabulary lacks this token and unknownTokenId() is empty.
    std::optional<std::string> unknownToken() const override { return wordpieceTokenizer_.unkToken(); }
    std::optional<int> unknownTokenId() const override;
    bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

    const BasicTokenizer& basicTokenizer() const { return basicTokenizer_; }
    const WordpieceTokenizer& wordpieceTokenizer() const { return wordpieceTokenizer_; }
    const Vocabulary& vocab() const { return *vocab_; }
    bool tokenizeChineseChars() const { return tokenizeChineseChars_; }

private:
    // Must stay declared before wordpieceTokenizer_: members are initialised in declaration order,
    // and that one is built from a copy of this pointer.
    std::shared_ptr<const Vocabulary> vocab_;
    // The inverse of vocab_, filled once in the constructor; it stays in step because the
    // vocabulary is not changed afterwards.
    std::unordered_map<int, std::string> idsToTokens_;
    BasicTokenizer basicTokenizer_;
    WordpieceTokenizer wordpieceTokenizer_;
    bool tokenizeChineseChars_ = true;
    std::optional<std::string> bosToken_;
    // Empty when no such token is configured, and also when the configured one is not in the
    // vocabulary; eosTokenId_ follows the same rule.
    std::optional<int> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<int> eosTokenId_;
    bool fuseUnknownTokens_ = false;
};

}  // namespace pellomar::tokenizers
