#pragma once

#include "pellomar/Tokenizers/Tokenizer.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellomar::tokenizers {

// A prefix tree of element sequences.
template <typename Element, typename Hash = std::hash<Element>>
class TrieNode {
public:
    bool isLeaf = false;
    std::unordered_map<Element, std::unique_ptr<TrieNode>, Hash> children;

    const TrieNode* child(const Element& e) const {
        const auto found = children.find(e);
        return found == children.end() ? nullptr : found->second.get();
    }
};

// Yields, shortest first, every stored sequence that is a prefix of a text,
// and stops for good at the first element that leaves the tree.
template <typename Element, typename Hash = std::hash<Element>>
class LeavesWithCommonPrefixIterator {
public:
    // `text` must outlive the iterator.
    LeavesWithCommonPrefixIterator(const TrieNode<Element, Hash>* root, std::span<const Element> text)
        : node_(root), text_(text) {}

    std::optional<std::vector<Element>> next() {
        while (node_ != nullptr) {
            if (position_ >= text_.size()) {
                return std::nullopt;
            }
            const Element& element = text_[position_++];
            seq_.push_back(element);
            node_ = node_->child(element);
            if (node_ == nullptr) {
                return std::nullopt;
            }
            if (node_->isLeaf) {
                return seq_;
            }
        }
        return std::nullopt;
    }

private:
    const TrieNode<Element, Hash>* node_;
    std::span<const Element> text_;
    std::vector<Element> seq_;
    std::size_t position_ = 0;
};

template <typename Element, typename Hash = std::hash<Element>>
class Trie {
public:
    Trie() : root_(std::make_unique<TrieNode<Element, Hash>>()) {}

    void insert(const std::vector<Element>& sequence) {
        TrieNode<Element, Hash>* node = root_.get();
        for (const auto& element : sequence) {
            auto& slot = node->children[element];
            if (!slot) {
                slot = std::make_unique<TrieNode<Element, Hash>>();
            }
            node = slot.get();
        }
        node->isLeaf = true;
    }
    void append(const std::vector<std::vector<Element>>& sequences) {
        for (const auto& s : sequences) {
            insert(s);
        }
    }
    LeavesWithCommonPrefixIterator<Element, Hash> commonPrefixSearch(std::span<const Element> text) const {
        return LeavesWithCommonPrefixIterator<Element, Hash>(root_.get(), text);
    }
    const TrieNode<Element, Hash>& root() const { return *root_; }

private:
    std::unique_ptr<TrieNode<Element, Hash>> root_;
};

class TokenLatticeNode {
public:
    TokenLatticeNode(int tokenId, std::size_t startOffset, std::size_t length, float score)
        : tokenId(tokenId), startOffset(startOffset), length(length), score(score) {}
    TokenLatticeNode(const TokenLatticeNode&) = default;
    TokenLatticeNode& operator=(const TokenLatticeNode&) = delete;
    // Releases the chain of predecessors one by one, so a long chain cannot
    // exhaust the stack.
    ~TokenLatticeNode();

    const int tokenId;
    const std::size_t startOffset;  // in characters
    const std::size_t length;       // in characters
    const float score;
    std::shared_ptr<TokenLatticeNode> prev;
    float backtraceScore = 0;

    std::string description() const;
};

class TokenLattice {
public:
    TokenLattice(std::string sentence, int bosTokenId, int eosTokenId);

    // start and start + length must lie within 0…length of the sentence.
    void insert(std::size_t startOffset, std::size_t length, float score, int tokenId);
    // The best path's nodes from the start of the text to its end.
    std::vector<std::shared_ptr<TokenLatticeNode>> viterbi();
    std::vector<std::string> tokens();

    const std::string& sentence() const { return sentence_; }
    std::size_t count() const { return bounds_.size() - 1; }
    const std::vector<std::shared_ptr<TokenLatticeNode>>& nodes() const { return nodes_; }

private:
    std::string sentence_;
    std::vector<std::size_t> bounds_;  // character boundaries of the sentence
    int bosTokenId_;
    int eosTokenId_;
    std::vector<std::shared_ptr<TokenLatticeNode>> nodes_;
    std::vector<std::vector<std::shared_ptr<TokenLatticeNode>>> beginNodes_;
    std::vector<std::vector<std::shared_ptr<TokenLatticeNode>>> endNodes_;
};

// The Unigram model: the highest-scoring segmentation of a text into
// vocabulary pieces. The vocabulary is held as a byte-level double-array
// trie and the best path is found in one pass over flat arrays; the result
// is the one TokenLattice gives for the same lattice (a piece matches where
// its bytes do and end on a character boundary, which is where its
// characters do).
class UnigramTokenizer : public PreTrainedTokenizerModel {
public:
    struct SentencePieceToken {
        std::string token;
        float score = 0;
    };

    // Throws TokenizerError: missingVocab when `model.vocab` is not a list,
    // malformedVocab for a bad entry or a missing, non-integer or
    // out-of-range `unk_id`. The added tokens are not used.
    UnigramTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokens& addedTokens);
    ~UnigramTokenizer() override;

    std::vector<std::string> tokenize(std::string_view text) const override;
    void appendTokenIds(std::string_view text, std::vector<std::optional<int>>& out) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;

    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<int> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<int> eosTokenId() const override { return eosTokenId_; }
    std::optional<std::string> unknownToken() const override { return unknownPiece_.token; }
    std::optional<int> unknownTokenId() const override { return unknownTokenId_; }
    bool fuseUnknownTokens() const override { return true; }

    const std::vector<SentencePieceToken>& vocab() const { return vocab_; }
    const SentencePieceToken& unknownPiece() const { return unknownPiece_; }
    float minScore() const { return minScore_; }

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    class PieceTrie;

    // The best path's pieces in order: emit(from, to, id) with byte offsets
    // into `text` and the piece's id, -1 for an unknown character.
    template <typename Emit>
    void segment(std::string_view text, Emit&& emit) const;

    std::vector<SentencePieceToken> vocab_;
    SentencePieceToken unknownPiece_;
    std::optional<int> unknownTokenId_;
    float minScore_ = 999;
    std::unordered_map<std::string, int, StringHash, std::equal_to<>> tokensToIds_;
    std::optional<std::string> bosToken_ = " ";
    std::optional<int> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<int> eosTokenId_;
    std::unique_ptr<const PieceTrie> pieces_;
};

class T5Tokenizer final : public UnigramTokenizer {
public:
    using UnigramTokenizer::UnigramTokenizer;
};

}  // namespace pellomar::tokenizers
