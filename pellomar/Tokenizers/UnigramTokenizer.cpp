#include "pellomar/Tokenizers/UnigramTokenizer.hpp"

#include "pellomar/Utilities/Logging.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>
#include <cstdint>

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

// The vocabulary as a double-array trie over bytes: the child of node s for
// byte c sits at base[s] + c when check there is s. A walk costs one array
// read per byte, whatever the vocabulary size.
class UnigramTokenizer::PieceTrie {
public:
    // `tokens[id]` for each id; a token listed twice keeps its first id.
    explicit PieceTrie(const std::vector<SentencePieceToken>& tokens) {
        // A plain trie first, children kept sorted by byte.
        struct Node {
            std::vector<std::pair<unsigned char, std::uint32_t>> children;
            std::int32_t value = -1;
        };
        std::vector<Node> nodes(1);
        for (std::size_t id = 0; id < tokens.size(); ++id) {
            const std::string& token = tokens[id].token;
            if (token.empty()) {
                continue;  // the empty prefix is never a match
            }
            std::uint32_t at = 0;
            for (const char ch : token) {
                const auto c = static_cast<unsigned char>(ch);
                auto& children = nodes[at].children;
                auto it = std::lower_bound(children.begin(), children.end(), c,
                                           [](const auto& child, unsigned char b) { return child.first < b; });
                if (it == children.end() || it->first != c) {
                    const auto next = static_cast<std::uint32_t>(nodes.size());
                    it = children.insert(it, {c, next});
                    nodes.emplace_back();
                }
                at = it->second;
            }
            if (nodes[at].value < 0) {
                nodes[at].value = static_cast<std::int32_t>(id);
            }
        }
        // Then each node's children are placed where all their slots are free.
        std::vector<std::int32_t> slotOf(nodes.size(), -1);
        slotOf[0] = 0;
        grow(256);
        units_[0].check = 0;
        std::size_t searchFrom = 1;
        std::vector<std::uint32_t> queue{0};
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const Node& node = nodes[queue[q]];
            const auto slot = static_cast<std::size_t>(slotOf[queue[q]]);
            units_[slot].value = node.value;
            if (node.children.empty()) {
                continue;
            }
            while (searchFrom < units_.size() && units_[searchFrom].check >= 0) {
                ++searchFrom;
            }
            std::size_t base = searchFrom > node.children.front().first ? searchFrom - node.children.front().first : 1;
            for (;; ++base) {
                grow(base + 256);
                bool free = true;
                for (const auto& [c, child] : node.children) {
                    if (units_[base + c].check >= 0) {
                        free = false;
                        break;
                    }
                }
                if (free) {
                    break;
                }
            }
            units_[slot].base = static_cast<std::int32_t>(base);
            for (const auto& [c, child] : node.children) {
                units_[base + c].check = static_cast<std::int32_t>(slot);
                slotOf[child] = static_cast<std::int32_t>(base + c);
                queue.push_back(child);
            }
        }
    }

    // The node reached from `from` by byte `c`, or -1.
    std::int32_t child(std::int32_t from, unsigned char c) const noexcept {
        const std::size_t to = static_cast<std::size_t>(units_[static_cast<std::size_t>(from)].base) + c;
        return to < units_.size() && units_[to].check == from ? static_cast<std::int32_t>(to) : -1;
    }
    // The id of the token that ends at `node`, or -1.
    std::int32_t value(std::int32_t node) const noexcept { return units_[static_cast<std::size_t>(node)].value; }

private:
    // A slot's fields side by side: a step of a walk reads one place.
    struct Unit {
        std::int32_t base = 0;
        std::int32_t check = -1;
        std::int32_t value = -1;
    };

    void grow(std::size_t size) {
        if (units_.size() < size) {
            units_.resize(size);
        }
    }

    std::vector<Unit> units_;
};

UnigramTokenizer::~UnigramTokenizer() = default;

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
    pieces_ = std::make_unique<const PieceTrie>(vocab_);
}

template <typename Emit>
void UnigramTokenizer::segment(std::string_view text, Emit&& emit) const {
    // The lattice of TokenLattice, walked once: a node's best predecessor is
    // final by the time the node is made, since every node ending where it
    // starts began before. Nodes ending at one place are examined in the
    // order they were made (earlier start first) and the first of equal
    // scores stays, as TokenLattice::viterbi does.
    struct Node {
        std::uint32_t start;  // in characters
        std::uint32_t end;
        float score;
        float backtraceScore;
        std::int32_t prev;     // best predecessor, -1 for the begin node
        std::int32_t nextEnd;  // the next node ending at the same place
        std::int32_t id;       // vocabulary id, -1 for an unknown character
    };
    struct Scratch {
        std::vector<std::size_t> bounds;  // byte offset of each character boundary
        std::vector<Node> nodes;
        std::vector<std::int32_t> endHead;
        std::vector<std::int32_t> endTail;
        std::vector<std::int32_t> path;
    };
    thread_local Scratch scratch;
    auto& bounds = scratch.bounds;
    unicode::graphemeBoundaries(text, bounds);
    const std::size_t n = bounds.size() - 1;
    if (n == 0) {
        return;
    }
    auto& nodes = scratch.nodes;
    auto& endHead = scratch.endHead;
    auto& endTail = scratch.endTail;
    nodes.clear();
    endHead.assign(n + 1, -1);
    endTail.assign(n + 1, -1);
    const auto addEnding = [&](std::int32_t index) {
        const std::uint32_t end = nodes[static_cast<std::size_t>(index)].end;
        if (endTail[end] < 0) {
            endHead[end] = index;
        } else {
            nodes[static_cast<std::size_t>(endTail[end])].nextEnd = index;
        }
        endTail[end] = index;
    };
    // The best predecessor among the nodes ending at `p` for a node of `score`.
    const auto best = [&](std::uint32_t p, float score, float& total) {
        std::int32_t chosen = -1;
        for (std::int32_t l = endHead[p]; l >= 0; l = nodes[static_cast<std::size_t>(l)].nextEnd) {
            const float candidate = nodes[static_cast<std::size_t>(l)].backtraceScore + score;
            if (chosen < 0 || candidate > total) {
                chosen = l;
                total = candidate;
            }
        }
        return chosen;
    };
    const auto insert = [&](std::uint32_t start, std::uint32_t end, float score, std::int32_t id) {
        float total = 0;
        const std::int32_t prev = best(start, score, total);
        nodes.push_back({start, end, score, prev >= 0 ? total : 0.0f, prev, -1, id});
        addEnding(static_cast<std::int32_t>(nodes.size() - 1));
    };

    nodes.push_back({0, 0, 0.0f, 0.0f, -1, -1, -1});  // the begin node
    addEnding(0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::uint32_t p = 0; p < n; ++p) {
        bool singleCharacter = false;
        std::int32_t at = 0;
        std::uint32_t next = p + 1;  // the first character boundary at or after the bytes walked
        for (std::size_t i = bounds[p]; i < text.size(); ++i) {
            at = pieces_->child(at, bytes[i]);
            if (at < 0) {
                break;
            }
            if (bounds[next] < i + 1) {
                ++next;
            }
            const std::int32_t id = pieces_->value(at);
            // A piece counts only where it ends on a character boundary.
            if (id >= 0 && bounds[next] == i + 1) {
                insert(p, next, vocab_[static_cast<std::size_t>(id)].score, id);
                singleCharacter = singleCharacter || next == p + 1;
            }
        }
        if (!singleCharacter) {
            insert(p, p + 1, unknownPiece_.score, -1);
        }
    }
    float total = 0;
    std::int32_t node = best(static_cast<std::uint32_t>(n), 0.0f, total);

    auto& path = scratch.path;
    path.clear();
    for (; node > 0; node = nodes[static_cast<std::size_t>(node)].prev) {
        path.push_back(node);
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node& piece = nodes[static_cast<std::size_t>(*it)];
        emit(bounds[piece.start], bounds[piece.end], piece.id);
    }
}

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
    std::vector<std::string> out;
    segment(text, [&](std::size_t from, std::size_t to, std::int32_t) { out.emplace_back(text.substr(from, to - from)); });
    return out;
}

void UnigramTokenizer::appendTokenIds(std::string_view text, std::vector<std::optional<int>>& out) const {
    // A piece's trie value is the first id of its token, which is the id
    // tokensToIds_ holds for it. An unknown node's character has no
    // single-character piece, so it is in no way a vocabulary token: its id
    // is the unknown id.
    segment(text, [&](std::size_t, std::size_t, std::int32_t id) {
        out.push_back(id >= 0 ? std::optional<int>(id) : unknownTokenId_);
    });
}

std::optional<int> UnigramTokenizer::convertTokenToId(std::string_view token) const {
    if (const auto found = tokensToIds_.find(token); found != tokensToIds_.end()) {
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
