#include "pellomar/Tokenizers/BPETokenizer.hpp"

#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <cstdio>
#include <mutex>
#include <queue>
#include <shared_mutex>

namespace pellomar::tokenizers {

// A bounded map from pre-token to its tokens, shared by all threads using
// the model. When full it starts afresh, which keeps memory bounded on
// endless streams of new words.
class BPETokenizer::Cache {
public:
    static constexpr std::size_t capacity = 1 << 16;
    static constexpr std::size_t longestKey = 64;  // longer pre-tokens are rare; not worth keeping

    bool find(std::string_view key, std::vector<std::string>& out) const {
        std::shared_lock guard(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            return false;
        }
        out = found->second;
        return true;
    }

    void store(std::string_view key, const std::vector<std::string>& tokens) {
        if (key.size() > longestKey) {
            return;
        }
        std::unique_lock guard(mutex_);
        if (entries_.size() >= capacity) {
            entries_.clear();
        }
        entries_.emplace(std::string(key), tokens);
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>> entries_;
};

BPETokenizer::~BPETokenizer() = default;

std::optional<std::vector<std::vector<std::string>>> BPETokenizer::mergesFromConfig(const Config& merges) {
    const auto* list = merges.arrayValue();
    if (list == nullptr) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> out;
    out.reserve(list->size());
    for (const Config& element : *list) {
        if (const auto* line = element.stringValue()) {
            std::vector<std::string> pieces;
            const std::string text = line->string();
            std::size_t start = 0;
            while (true) {
                const std::size_t space = text.find(' ', start);
                pieces.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
                if (space == std::string::npos) {
                    break;
                }
                start = space + 1;
            }
            out.push_back(std::move(pieces));
        } else if (const auto texts = element.get()) {
            out.push_back(*texts);
        }
    }
    return out;
}

BPETokenizer::BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokens& addedTokens)
    : cache_(std::make_unique<Cache>()) {
    const Config& model = tokenizerData["model"];
    const auto* vocab = model["vocab"].dictionaryValue();
    if (vocab == nullptr) {
        throw TokenizerError(TokenizerError::MissingVocab{});
    }
    const auto merges = mergesFromConfig(model["merges"]);
    if (!merges) {
        // Without a merge list there is no byte-pair model to build.
        throw TokenizerError(TokenizerError::MalformedVocab{});
    }
    bpeRanks_.reserve(merges->size());
    for (std::size_t i = 0; i < merges->size(); ++i) {
        const auto& merge = (*merges)[i];
        // A merge needs a left and a right symbol; a shorter one keeps its
        // rank position but ranks no pair.
        if (merge.size() < 2) {
            continue;
        }
        bpeRanks_.insert_or_assign(BytePair{merge[0], merge[1]}, static_cast<int>(i));
    }

    tokensToIds_.reserve(vocab->size() + addedTokens.size());
    for (const auto& [key, value] : *vocab) {
        if (const auto id = tokenIdFrom(value)) {
            tokensToIds_.insert_or_assign(key.string(), *id);
        }
    }
    for (const auto& [content, id] : addedTokens) {
        tokensToIds_.insert_or_assign(content, id);
    }
    idsToTokens_.reserve(tokensToIds_.size());
    for (const auto& [token, id] : tokensToIds_) {
        idsToTokens_.insert_or_assign(id, token);
    }

    unknownToken_ = TokenizerModel::unknownToken(tokenizerConfig);
    if (unknownToken_) {
        if (auto found = tokensToIds_.find(*unknownToken_); found != tokensToIds_.end()) {
            unknownTokenId_ = found->second;
        }
    }
    eosToken_ = addedTokenAsString(tokenizerConfig["eosToken"]);
    if (eosToken_) {
        if (auto found = tokensToIds_.find(*eosToken_); found != tokensToIds_.end()) {
            eosTokenId_ = found->second;
        }
    }
    bosToken_ = addedTokenAsString(tokenizerConfig["bosToken"]);
    if (bosToken_) {
        if (auto found = tokensToIds_.find(*bosToken_); found != tokensToIds_.end()) {
            bosTokenId_ = found->second;
        }
    }
    fuseUnknownTokens_ = tokenizerConfig["fuseUnk"].boolean().value_or(false);
}

std::size_t BPETokenizer::vocabCount() const {
    return tokensToIds_.size();
}

std::optional<int> BPETokenizer::convertTokenToId(std::string_view token) const {
    if (const auto found = tokensToIds_.find(token); found != tokensToIds_.end()) {
        return found->second;
    }
    return unknownTokenId_;
}

std::optional<std::string> BPETokenizer::convertIdToToken(int id) const {
    if (const auto found = idsToTokens_.find(id); found != idsToTokens_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<int> BPETokenizer::rank(std::string_view a, std::string_view b) const {
    if (const auto found = bpeRanks_.find(PairView{a, b}); found != bpeRanks_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::string BPETokenizer::byteEncode(std::string_view text) const {
    std::string out;
    for (char ch : text) {
        out += byteEncoder()[static_cast<unsigned char>(ch)];
    }
    return out;
}

std::vector<std::string> BPETokenizer::hexaEncode(std::string_view text) const {
    // The byte fallback's split pattern matches every character, one match
    // after the other, so its matches put together are the whole text: the
    // result is one token per byte, in order.
    std::vector<std::string> out;
    out.reserve(text.size());
    for (char ch : text) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "<0x%02X>", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        out.emplace_back(buffer);
    }
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> BPETokenizer::mergedSymbols(std::string_view token) const {
    // Symbols are always adjacent runs of the token, so they are kept as byte
    // ranges in a linked list. Each round takes the lowest-ranked pair
    // present and merges all its occurrences left to right without overlap,
    // exactly as rescanning the word would, but in O(n log n) so that no
    // pre-token, however long, stalls the encoder.
    const auto bounds = unicode::graphemeBoundaries(token);
    const std::size_t n = bounds.size() - 1;
    struct Symbol {
        std::size_t begin;
        std::size_t end;
        std::size_t prev;  // n when none
        std::size_t next;  // n when none
        bool alive;
    };
    std::vector<Symbol> symbols(n);
    for (std::size_t k = 0; k < n; ++k) {
        symbols[k] = {bounds[k], bounds[k + 1], k == 0 ? n : k - 1, k + 1, true};
    }
    const auto text = [&](const Symbol& s) { return token.substr(s.begin, s.end - s.begin); };

    struct Candidate {
        int rank;
        std::size_t left;
        std::size_t right;
        std::size_t leftEnd;
        std::size_t rightEnd;
        bool operator>(const Candidate& o) const {
            return rank != o.rank ? rank > o.rank : symbolsBegin > o.symbolsBegin;
        }
        std::size_t symbolsBegin;
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto push = [&](std::size_t left) {
        if (left >= n || !symbols[left].alive) {
            return;
        }
        const std::size_t right = symbols[left].next;
        if (right >= n) {
            return;
        }
        if (const auto r = rank(text(symbols[left]), text(symbols[right]))) {
            queue.push({*r, left, right, symbols[left].end, symbols[right].end, symbols[left].begin});
        }
    };
    for (std::size_t k = 0; k + 1 < n; ++k) {
        push(k);
    }

    std::size_t alive = n;
    std::vector<Candidate> round;
    std::vector<std::size_t> merged;
    while (!queue.empty() && alive > 1) {
        const int current = queue.top().rank;
        round.clear();
        while (!queue.empty() && queue.top().rank == current) {
            round.push_back(queue.top());  // popped in left-to-right order
            queue.pop();
        }
        merged.clear();
        for (const Candidate& c : round) {
            Symbol& left = symbols[c.left];
            Symbol& right = symbols[c.right];
            const bool valid = left.alive && right.alive && left.next == c.right && left.end == c.leftEnd &&
                               right.end == c.rightEnd;
            if (!valid) {
                continue;  // taken by an earlier merge of this round
            }
            left.end = right.end;
            left.next = right.next;
            if (right.next < n) {
                symbols[right.next].prev = c.left;
            }
            right.alive = false;
            --alive;
            merged.push_back(c.left);
        }
        // Pairs formed by this round compete from the next round on.
        for (std::size_t m : merged) {
            if (!symbols[m].alive) {
                continue;
            }
            if (symbols[m].prev < n) {
                push(symbols[m].prev);
            }
            push(m);
        }
    }

    std::vector<std::pair<std::size_t, std::size_t>> out;
    out.reserve(alive);
    for (std::size_t k = 0; k < n; k = symbols[k].next) {
        out.emplace_back(symbols[k].begin, symbols[k].end);
    }
    return out;
}

std::string BPETokenizer::bpe(std::string_view token) const {
    const auto symbols = mergedSymbols(token);
    if (symbols.size() < 2 && unicode::graphemeCount(token) < 2) {
        return std::string(token);
    }
    std::string out;
    out.reserve(token.size() + symbols.size());
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        if (k > 0) {
            out.push_back(' ');
        }
        out.append(token.substr(symbols[k].first, symbols[k].second - symbols[k].first));
    }
    return out;
}

std::vector<std::string> BPETokenizer::tokenizeUncached(std::string_view text) const {
    std::vector<std::string> out;
    const auto keep = [&](std::string_view piece) {
        if (piece.empty()) {
            return;
        }
        const auto found = tokensToIds_.find(piece);
        if (found != tokensToIds_.end() && (!unknownTokenId_ || found->second != *unknownTokenId_)) {
            out.emplace_back(piece);
            return;
        }
        auto bytes = hexaEncode(piece);
        out.insert(out.end(), std::make_move_iterator(bytes.begin()), std::make_move_iterator(bytes.end()));
    };
    // The merged symbols are joined by spaces and cut again at spaces, so a
    // space inside a symbol separates pieces and is lost.
    for (const auto& [begin, end] : mergedSymbols(text)) {
        std::string_view symbol = text.substr(begin, end - begin);
        std::size_t start = 0;
        while (start <= symbol.size()) {
            const std::size_t space = symbol.find(' ', start);
            const std::size_t stop = space == std::string_view::npos ? symbol.size() : space;
            keep(symbol.substr(start, stop - start));
            if (space == std::string_view::npos) {
                break;
            }
            start = space + 1;
        }
    }
    return out;
}

std::vector<std::string> BPETokenizer::tokenize(std::string_view text) const {
    std::vector<std::string> out;
    if (cache_->find(text, out)) {
        return out;
    }
    out = tokenizeUncached(text);
    cache_->store(text, out);
    return out;
}

}  // namespace pellomar::tokenizers
