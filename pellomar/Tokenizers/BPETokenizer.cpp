/*
 * Splits a pre-token into vocabulary tokens by byte-pair merging. units() cuts the text into
 * starting symbols, BytePairMerger joins them by rank, and each symbol left over becomes its own
 * token or, when the vocabulary lacks it, one "<0xNN>" token per byte. tokenize() delivers strings
 * through Cache, while appendTokenIds() goes straight to ids through IdCache; the two routes must
 * agree. The vocabulary tables are filled in the constructor and only read by the methods here, so
 * the caches are what threads change together.
 */
#include "pellomar/Tokenizers/BPETokenizer.hpp"

#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
        // The tokens are copied while the lock is held, because a store on another thread may
        // clear the map at any later moment.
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
        // An existing entry stays as it is: two threads that missed the same pre-token have
        // computed the same tokens.
        entries_.emplace(std::string(key), tokens);
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>> entries_;
};

// Ids of earlier pre-tokens for encoding: a fixed table of slots shared by
// all threads, read without locks. Each slot is a run of 64-bit words with a
// version in front, odd while a writer fills it; a reader copies the words
// and keeps them only if the version was even and did not change. A new
// entry simply takes its slot, so memory stays bounded however many new
// words come, and a lost entry is only merged again.
class BPETokenizer::IdCache {
public:
    static constexpr std::size_t slotCount = std::size_t{1} << 15;
    static constexpr std::size_t words = 16;                       // per slot: version, header, key, ids
    static constexpr std::size_t keyWords = 7;
    static constexpr std::size_t longestKey = keyWords * 8;        // bytes
    // The 16 words are 1 version, 1 header, 7 for the key and 7 for ids. That allows keys of up to
    // 56 bytes and, at two 32-bit ids per word, up to 14 ids.
    static constexpr std::size_t mostIds = (words - 2 - keyWords) * 2;

    IdCache() {
        // Zeroed pages are only made resident as slots fill.
        slots_ = static_cast<std::uint64_t*>(std::calloc(slotCount * words, sizeof(std::uint64_t)));
    }
    ~IdCache() { std::free(slots_); }
    IdCache(const IdCache&) = delete;
    IdCache& operator=(const IdCache&) = delete;

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    // Appends the ids stored for `key`, if any.
    bool find(std::string_view key, std::size_t h, std::vector<std::optional<int>>& out) const {
        if (slots_ == nullptr || key.size() > longestKey) {
            return false;
        }
        // The mask picks a slot from the low 15 bits of the hash and works only while slotCount is
        // a power of two. Keys that share those bits compete for one slot.
        std::uint64_t* slot = slots_ + (h & (slotCount - 1)) * words;
        const std::uint64_t before = std::atomic_ref<std::uint64_t>(slot[0]).load(std::memory_order_acquire);
        // Version 0 marks a slot that was never filled.
        if (before == 0 || (before & 1) != 0) {
            return false;
        }
        std::uint64_t copy[words - 1];
        for (std::size_t k = 0; k + 1 < words; ++k) {
            // A writer may change these words during the copy, so they are read atomically; a
            // mixed copy is thrown away by the version check below.
            copy[k] = std::atomic_ref<std::uint64_t>(slot[k + 1]).load(std::memory_order_relaxed);
        }
        // The fence keeps the second version read from moving ahead of the word reads, without
        // which a half-written entry could pass as unchanged.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (std::atomic_ref<std::uint64_t>(slot[0]).load(std::memory_order_relaxed) != before) {
            return false;
        }
        // The header holds the key length in bits 0 to 7, the id count in bits 8 to 15 and the
        // upper half of the hash in bits 32 to 63. A 5-byte key with 2 ids has 5 + 2 * 256 = 517
        // in its low half.
        const std::size_t length = copy[0] & 0xFF;
        const std::size_t count = (copy[0] >> 8) & 0xFF;
        if (length != key.size() || (copy[0] >> 32) != (h >> 32 & 0xFFFFFFFF) || count > mostIds) {
            return false;
        }
        char stored[longestKey];
        std::memcpy(stored, copy + 1, longestKey);
        // The hash bits are only a quick filter; the bytes decide, as different keys can share a
        // hash. `out` is untouched until this test has passed.
        if (std::memcmp(stored, key.data(), length) != 0) {
            return false;
        }
        std::int32_t ids[mostIds];
        std::memcpy(ids, copy + 1 + keyWords, sizeof ids);
        for (std::size_t k = 0; k < count; ++k) {
            out.emplace_back(ids[k]);
        }
        return true;
    }

    void store(std::string_view key, std::size_t h, const std::optional<int>* ids, std::size_t count) {
        if (slots_ == nullptr || key.size() > longestKey || count > mostIds) {
            return;
        }
        std::uint64_t* slot = slots_ + (h & (slotCount - 1)) * words;
        std::atomic_ref<std::uint64_t> version(slot[0]);
        std::uint64_t before = version.load(std::memory_order_relaxed);
        // Moving the version from even to odd claims the slot, and the exchange lets just one of
        // several competing writers succeed.
        if ((before & 1) != 0 || !version.compare_exchange_strong(before, before + 1, std::memory_order_relaxed)) {
            return;  // another thread is writing it: leave it
        }
        // Pairs with the reader's fence: a reader that has seen one of the new words also sees
        // that the version moved on, and drops its copy.
        std::atomic_thread_fence(std::memory_order_release);
        std::uint64_t copy[words - 1] = {};
        copy[0] = key.size() | (count << 8) | ((h >> 32 & 0xFFFFFFFF) << 32);
        std::memcpy(copy + 1, key.data(), key.size());
        std::int32_t packed[mostIds] = {};
        for (std::size_t k = 0; k < count; ++k) {
            // Each id must be present, since the optional is dereferenced unchecked;
            // appendTokenIds stores only results for which this holds.
            packed[k] = *ids[k];
        }
        std::memcpy(copy + 1 + keyWords, packed, sizeof packed);
        for (std::size_t k = 0; k + 1 < words; ++k) {
            std::atomic_ref<std::uint64_t>(slot[k + 1]).store(copy[k], std::memory_order_relaxed);
        }
        // Publishes the words together with an even version again, for example 4, then 5 while
        // writing, then 6.
        version.store(before + 2, std::memory_order_release);
    }

private:
    std::uint64_t* slots_ = nullptr;
};

// Defined here because destroying the unique_ptr members needs the complete cache types, which
// exist only in this file.
BPETokenizer::~BPETokenizer() = default;

// Accepts both forms of a merge: one string such as "a b", cut at its spaces into "a" and "b", or
// a list of texts taken as it is. Elements of another kind are left out. The result is absent only
// when the value is no list at all.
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
    : cache_(std::make_unique<Cache>()), idCache_(std::make_unique<IdCache>()) {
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
    // A merge needs a left and a right symbol; a shorter one keeps its rank
    // position but ranks no pair.
    merger_ = std::make_unique<BytePairMerger>(*merges);

    tokensToIds_.reserve(vocab->size() + addedTokens.size());
    for (const auto& [key, value] : *vocab) {
        if (const auto id = tokenIdFrom(value)) {
            tokensToIds_.insert_or_assign(key.string(), *id);
        }
    }
    // Added tokens come after the vocabulary so that their id wins when both define the same text.
    for (const auto& [content, id] : addedTokens) {
        tokensToIds_.insert_or_assign(content, id);
    }
    idsToTokens_.reserve(tokensToIds_.size());
    for (const auto& [token, id] : tokensToIds_) {
        idsToTokens_.insert_or_assign(id, token);
        largestId_ = std::max(largestId_.value_or(id), id);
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

    // Prepares the id of each merger symbol so that encoding can skip the text lookup. A value of
    // -1 sends the symbol to symbolTokens: it is unknown, contains a space or shares the unknown
    // token's id. These tests mirror the ones made there, and they need unknownTokenId_, so this
    // step has to follow its assignment.
    symbolIds_.assign(merger_->symbolCount(), -1);
    for (std::size_t k = 0; k < symbolIds_.size(); ++k) {
        const std::string& text = merger_->text(static_cast<std::int32_t>(k));
        const auto found = tokensToIds_.find(text);
        if (found != tokensToIds_.end() && text.find(' ') == std::string::npos &&
            (!unknownTokenId_ || found->second != *unknownTokenId_)) {
            symbolIds_[k] = found->second;
        }
    }
}

std::size_t BPETokenizer::vocabCount() const {
    return tokensToIds_.size();
}

std::optional<int> BPETokenizer::convertTokenToId(std::string_view token) const {
    if (const auto found = tokensToIds_.find(token); found != tokensToIds_.end()) {
        return found->second;
    }
    // A text outside the vocabulary gets the unknown token's id, or no id when the model has no
    // such token.
    return unknownTokenId_;
}

std::optional<std::string> BPETokenizer::convertIdToToken(int id) const {
    if (const auto found = idsToTokens_.find(id); found != idsToTokens_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<int> BPETokenizer::rank(std::string_view a, std::string_view b) const {
    const std::int32_t r = merger_->rank(merger_->symbolOf(a), merger_->symbolOf(b));
    // A negative rank is the merger's sign for a pair that does not merge.
    return r < 0 ? std::nullopt : std::optional<int>(r);
}

std::string BPETokenizer::byteEncode(std::string_view text) const {
    std::string out;
    for (char ch : text) {
        // The cast matters where char is signed: byte 0xC3 would otherwise index the table at -61.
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
        // A token such as "<0x0A>" takes 6 characters and a terminator, which fits in 8.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "<0x%02X>", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        out.emplace_back(buffer);
    }
    return out;
}

void BPETokenizer::units(std::string_view token, std::vector<BytePairMerger::Part>& parts) const {
    parts.clear();
    // Parts store their offsets in 32 bits, so a longer text could not be addressed.
    if (token.size() > UINT32_MAX) {
        throw TokenizerError(TokenizerError::TooLong{"a pre-token of " + std::to_string(token.size()) + " bytes"});
    }
    // Below U+0300 every scalar is a character of its own but for a carriage
    // return before a line feed: byte-level text never asks for the
    // segmenter. Ill-formed bytes (read as U+FFFD) go to it too.
    std::size_t i = 0;
    bool simple = true;
    while (i < token.size()) {
        const std::size_t start = i;
        const auto byte = static_cast<unsigned char>(token[i]);
        char32_t c = byte;
        if (byte < 0x80) {
            ++i;
        } else {
            c = unicode::nextScalar(token, i);
        }
        if (c >= 0x300 || (c == '\r' && i < token.size() && token[i] == '\n')) {
            simple = false;
            break;
        }
        parts.push_back({merger_->symbolOfScalar(c), static_cast<std::uint32_t>(start)});
    }
    if (simple) {
        return;
    }
    // The quick pass may have added parts before it stopped; they are dropped and the whole token
    // is cut again at grapheme boundaries, since a combining mark can belong to a character
    // already added.
    parts.clear();
    const auto bounds = unicode::graphemeBoundaries(token);
    // The boundaries include both ends, so n characters come with n + 1 of them.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        parts.push_back({merger_->symbolOf(token.substr(bounds[k], bounds[k + 1] - bounds[k])),
                         static_cast<std::uint32_t>(bounds[k])});
    }
}

std::vector<std::pair<std::size_t, std::size_t>> BPETokenizer::mergedSymbols(std::string_view token) const {
    thread_local std::vector<BytePairMerger::Part> parts;
    units(token, parts);
    merger_->merge(parts);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    out.reserve(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // A part knows only where it begins, so it ends where the next one starts or at the end of
        // the token. Parts at 0 and 3 of "hello" give (0, 3) and (3, 5).
        out.emplace_back(parts[k].begin, k + 1 < parts.size() ? parts[k + 1].begin : token.size());
    }
    if (parts.capacity() > (std::size_t{1} << 16)) {
        parts = {};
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
        // For "hello" with symbols (0, 3) and (3, 5) the result is "hel lo".
        out.append(token.substr(symbols[k].first, symbols[k].second - symbols[k].first));
    }
    return out;
}

void BPETokenizer::symbolTokens(std::string_view symbol, const std::function<void(std::string_view)>& token) const {
    // The merged symbols are joined by spaces and cut again at spaces, so a
    // space inside a symbol separates pieces and is lost.
    const auto keep = [&](std::string_view piece) {
        if (piece.empty()) {
            return;
        }
        const auto found = tokensToIds_.find(piece);
        // A piece that maps to the unknown id is treated like a missing one, so its bytes are kept
        // instead of being lost in the unknown token. A missing "é" becomes "<0xC3>" and "<0xA9>".
        if (found != tokensToIds_.end() && (!unknownTokenId_ || found->second != *unknownTokenId_)) {
            token(piece);
            return;
        }
        for (const auto& byte : hexaEncode(piece)) {
            token(byte);
        }
    };
    std::size_t start = 0;
    // The start may equal the size after a trailing space; that last round yields an empty piece,
    // which `keep` ignores.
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

std::vector<std::string> BPETokenizer::tokenizeUncached(std::string_view text) const {
    std::vector<std::string> out;
    const std::function<void(std::string_view)> add = [&](std::string_view token) { out.emplace_back(token); };
    for (const auto& [begin, end] : mergedSymbols(text)) {
        symbolTokens(text.substr(begin, end - begin), add);
    }
    return out;
}

// Appends the ids that tokenizing the text and converting each token would give, but builds no
// strings for symbols whose id was prepared in the constructor.
void BPETokenizer::appendTokenIds(std::string_view text, std::vector<std::optional<int>>& out) const {
    const std::size_t h = IdCache::hash(text);
    if (idCache_->find(text, h, out)) {
        return;
    }
    thread_local std::vector<BytePairMerger::Part> parts;
    units(text, parts);
    merger_->merge(parts);
    // `out` may already hold ids of earlier pre-tokens; this marks where the ones for this text
    // begin.
    const std::size_t first = out.size();
    bool plain = true;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::int32_t symbol = parts[k].symbol;
        if (symbol >= 0 && symbolIds_[static_cast<std::size_t>(symbol)] >= 0) {
            out.emplace_back(symbolIds_[static_cast<std::size_t>(symbol)]);
            continue;
        }
        plain = false;
        const std::size_t end = k + 1 < parts.size() ? parts[k + 1].begin : text.size();
        symbolTokens(text.substr(parts[k].begin, end - parts[k].begin),
                     [&](std::string_view token) { out.push_back(convertTokenToId(token)); });
    }
    // Only results made wholly of prepared ids are cached. The fallback can append an absent id
    // when there is no unknown token, and the cache has no way to store that.
    if (plain) {
        idCache_->store(text, h, out.data() + first, out.size() - first);
    }
    if (parts.capacity() > (std::size_t{1} << 16)) {
        parts = {};  // a very long piece leaves no large buffer behind on the thread
    }
}

std::vector<std::string> BPETokenizer::tokenize(std::string_view text) const {
    std::vector<std::string> out;
    if (cache_->find(text, out)) {
        return out;
    }
    // No lock is held while merging, so threads that miss the same text at once may each do the
    // work, with equal results.
    out = tokenizeUncached(text);
    cache_->store(text, out);
    return out;
}

}  // namespace pellomar::tokenizers
