#include "pellomar/Tokenizers/UnigramTokenizer.hpp"

#include "pellomar/Utilities/Logging.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>

namespace pellomar::tokenizers {

TokenLatticeNode::~TokenLatticeNode() {
    std::shared_ptr<TokenLatticeNode> next = std::move(prev);
    while (next && next.use_count() == 1) {
        std::shared_ptr<TokenLatticeNode> after = std::move(next->prev);
        next.reset();
        next = std::move(after);
    }
}

std::string TokenLatticeNode::description() const {
    return "TokenLatticeNode(tokenId: " + std::to_string(tokenId) + ", startOffset: " + std::to_string(startOffset) +
           ", length: " + std::to_string(length) + ", score: " + Logging::describe(score) +
           ", prev: " + (prev ? "true" : "false") + ", backtraceScore: " + Logging::describe(backtraceScore);
}

TokenLattice::TokenLattice(std::string sentence, int bosTokenId, int eosTokenId)
    : sentence_(std::move(sentence)),
      bounds_(unicode::graphemeBoundaries(sentence_)),
      bosTokenId_(bosTokenId),
      eosTokenId_(eosTokenId) {
    const std::size_t n = count();
    beginNodes_.resize(n + 1);
    endNodes_.resize(n + 1);
    auto begin = std::make_shared<TokenLatticeNode>(bosTokenId_, 0, 0, 0.0f);
    auto end = std::make_shared<TokenLatticeNode>(eosTokenId_, n, 0, 0.0f);
    nodes_ = {begin, end};
    beginNodes_[n].push_back(end);
    endNodes_[0].push_back(begin);
}

void TokenLattice::insert(std::size_t startOffset, std::size_t length, float score, int tokenId) {
    const std::size_t n = count();
    if (startOffset > n || length > n - startOffset) {
        return;  // outside the sentence: nothing to insert
    }
    auto node = std::make_shared<TokenLatticeNode>(tokenId, startOffset, length, score);
    beginNodes_[startOffset].push_back(node);
    endNodes_[startOffset + length].push_back(node);
    nodes_.push_back(std::move(node));
}

std::vector<std::shared_ptr<TokenLatticeNode>> TokenLattice::viterbi() {
    const std::size_t n = count();
    for (std::size_t p = 0; p <= n; ++p) {
        if (beginNodes_[p].empty()) {
            return {};
        }
        for (const auto& r : beginNodes_[p]) {
            r->prev.reset();
            const std::shared_ptr<TokenLatticeNode>* best = nullptr;
            float bestScore = 0;
            for (const auto& l : endNodes_[p]) {
                const float score = l->backtraceScore + r->score;
                if (best == nullptr || score > bestScore) {
                    best = &l;
                    bestScore = score;
                }
            }
            if (best != nullptr) {
                r->prev = std::make_shared<TokenLatticeNode>(**best);
                r->backtraceScore = bestScore;
            }
        }
    }
    const auto& end = beginNodes_[n].front();
    if (!end->prev) {
        return {};
    }
    std::vector<std::shared_ptr<TokenLatticeNode>> path;
    for (const TokenLatticeNode* node = end->prev.get(); node != nullptr; node = node->prev.get()) {
        if (node->prev) {
            path.push_back(std::make_shared<TokenLatticeNode>(*node));
        }
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<std::string> TokenLattice::tokens() {
    std::vector<std::string> out;
    for (const auto& node : viterbi()) {
        const std::size_t from = bounds_[node->startOffset];
        const std::size_t to = bounds_[node->startOffset + node->length];
        out.push_back(sentence_.substr(from, to - from));
    }
    return out;
}

UnigramTokenizer::UnigramTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokens&) {
    const Config& model = tokenizerData["model"];
    const auto* entries = model["vocab"].arrayValue();
    if (entries == nullptr) {
        throw TokenizerError(TokenizerError::MissingVocab{});
    }
    vocab_.reserve(entries->size());
    for (const Config& entry : *entries) {
        const auto* pair = entry.arrayValue();
        if (pair == nullptr || pair->empty()) {
            throw TokenizerError(TokenizerError::MalformedVocab{});
        }
        const auto token = pair->front().string();
        const Config& last = pair->back();
        std::optional<float> score = last.floating();
        if (const auto integer = last.integer()) {
            score = static_cast<float>(*integer);
        }
        if (!token || !score) {
            throw TokenizerError(TokenizerError::MalformedVocab{});
        }
        vocab_.push_back({*token, *score});
        minScore_ = std::min(minScore_, *score);
    }
    const auto unkId = model["unkId"].integer();
    // The unknown id must name a vocabulary entry.
    if (!unkId || *unkId < 0 || static_cast<std::size_t>(*unkId) >= vocab_.size()) {
        throw TokenizerError(TokenizerError::MalformedVocab{});
    }
    unknownTokenId_ = static_cast<int>(*unkId);
    unknownPiece_ = {vocab_[static_cast<std::size_t>(*unkId)].token, minScore_ - 10};

    tokensToIds_.reserve(vocab_.size());
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
        // A token listed twice keeps its first id.
        tokensToIds_.emplace(vocab_[id].token, static_cast<int>(id));
    }
    if (const auto found = tokensToIds_.find(" "); found != tokensToIds_.end()) {
        bosTokenId_ = found->second;
    }
    eosToken_ = tokenizerConfig["eosToken"].string();
    if (eosToken_) {
        if (const auto found = tokensToIds_.find(*eosToken_); found != tokensToIds_.end()) {
            eosTokenId_ = found->second;
        }
    }
    for (const auto& piece : vocab_) {
        std::vector<std::string> characters;
        for (std::string_view c : unicode::graphemes(piece.token)) {
            characters.emplace_back(c);
        }
        trie_.insert(characters);
    }
}

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
    std::vector<std::string> characters;
    for (std::string_view c : unicode::graphemes(text)) {
        characters.emplace_back(c);
    }
    TokenLattice lattice(std::string(text), bosTokenId_.value_or(0), eosTokenId_.value_or(0));
    const std::span<const std::string> all(characters);
    for (std::size_t p = 0; p < characters.size(); ++p) {
        bool singleCharacter = false;
        auto matches = trie_.commonPrefixSearch(all.subspan(p));
        while (const auto match = matches.next()) {
            std::string token;
            for (const auto& c : *match) {
                token += c;
            }
            const auto found = tokensToIds_.find(token);
            if (found == tokensToIds_.end()) {
                continue;
            }
            lattice.insert(p, match->size(), vocab_[static_cast<std::size_t>(found->second)].score, found->second);
            singleCharacter = singleCharacter || match->size() == 1;
        }
        if (!singleCharacter) {
            lattice.insert(p, 1, unknownPiece_.score, unknownTokenId_.value_or(0));
        }
    }
    return lattice.tokens();
}

std::optional<int> UnigramTokenizer::convertTokenToId(std::string_view token) const {
    if (const auto found = tokensToIds_.find(std::string(token)); found != tokensToIds_.end()) {
        return found->second;
    }
    return unknownTokenId_;
}

std::optional<std::string> UnigramTokenizer::convertIdToToken(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= vocab_.size()) {
        return std::nullopt;
    }
    return vocab_[static_cast<std::size_t>(id)].token;
}

}  // namespace pellomar::tokenizers
