/*
 * Builds a table of ranked merges over numbered symbols and uses it to turn pre-tokens into token
 * ids. The constructor interns the texts of both sides and of the result of each merge, then looks
 * up ids once, so encoding mostly handles integers. An encode call cuts its word into parts,
 * merges them in place through the table and emits an id for each part left that has one. Short
 * words are rescanned after each merge or round, long ones use a heap, and both paths must choose
 * the same merges in the same order.
 */
#include "nimbrel/Shared/Bpe/BpeModel.hpp"

#include "platform/Foundation/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <queue>
#include <utility>

namespace nimbrel {

namespace bpe_model_detail {

constexpr std::int32_t foreign = -1;
// Words up to this many units are merged by scanning; longer ones through a heap.
constexpr std::size_t shortWord = 48;

// Each side passes through uint32 first, since a negative number would otherwise sign-extend over
// the left half. Symbols 1 and 2 give 0x0000000100000002.
std::uint64_t pairKey(std::int32_t left, std::int32_t right) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

// A table index takes only the low bits of the key, which come from the right symbol alone.
// Without mixing, pairs that share a right side would all start probing at the same slot.
std::uint64_t mix(std::uint64_t key) {
    key ^= key >> 31;
    key *= 0x9e3779b97f4a7c15ULL;
    key ^= key >> 29;
    return key;
}

// A ranked pair waiting in the heap of a long word: the part where it starts
// and the two symbols it had when it was pushed.
struct Candidate {
    std::int64_t rank;
    std::int32_t at;
    std::int32_t left;
    std::int32_t right;
    // With std::greater this puts the lowest rank on top of the heap and, among equal ranks, the
    // leftmost part, which is the choice mergeShort makes by scanning.
    bool operator>(const Candidate& other) const {
        return rank != other.rank ? rank > other.rank : at > other.at;
    }
};

}  // namespace bpe_model_detail

namespace bmd = bpe_model_detail;

const std::array<std::string, 256>& byteLevelChars() {
    static const std::array<std::string, 256> chars = [] {
        std::array<std::string, 256> out;
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            // Byte 32 is the 33rd to be remapped and becomes 288, byte 127 follows with 289, and
            // byte 173 comes last with 323. Remapped bytes start above 255, so no two bytes share
            // a character.
            orvanta::platform::appendUtf8(out[static_cast<std::size_t>(b)],
                                          printable ? static_cast<char32_t>(b) : next++);
        }
        return out;
    }();
    return chars;
}

std::optional<BpeModel::Merge> BpeModel::mergeOfRule(std::string_view rule, std::int64_t rank) {
    const auto space = rule.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 == rule.size() ||
        rule.find(' ', space + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return Merge{std::string(rule.substr(0, space)), std::string(rule.substr(space + 1)), rank};
}

std::optional<std::string> BpeModel::ruleOfElement(const nlohmann::json& element) {
    if (element.is_string()) return element.get<std::string>();
    if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
        // A space inside either string survives here, so ["a b", "c"] becomes "a b c", which
        // mergeOfRule then rejects.
        return element[0].get<std::string>() + " " + element[1].get<std::string>();
    }
    return std::nullopt;
}

BpeModel::BpeModel(Options options, const std::vector<Merge>& merges) : options_(std::move(options)) {
    // At most half the slots ever fill, so probing in slot and find is sure to reach a free one.
    // Three merges need 8 and get the minimum of 16; eight need 18 and get 32.
    std::size_t capacity = 16;
    while (capacity < 2 * merges.size() + 2) capacity *= 2;
    table_.assign(capacity, Entry{});
    mask_ = capacity - 1;
    for (const Merge& merge : merges) {
        const std::int32_t left = intern(merge.left);
        const std::int32_t right = intern(merge.right);
        Entry* entry = slot(bmd::pairKey(left, right));
        if (entry->key != ~std::uint64_t{0}) {
            // Only the rank can change for a repeated pair; the result symbol stays the one from
            // its first listing.
            if (options_.repeated == RepeatedPair::keepLast) entry->rank = merge.rank;
            continue;
        }
        entry->key = bmd::pairKey(left, right);
        entry->rank = merge.rank;
        // Interning may grow texts_ but never table_, so the entry pointer is still valid here.
        entry->result = intern(options_.join ? options_.join(merge.left, merge.right) : merge.left + merge.right);
    }
    // This must wait until the merges are all read, because a symbol's number is its index in both
    // texts_ and symbolIds_.
    symbolIds_.reserve(texts_.size());
    for (const std::string& text : texts_) {
        symbolIds_.push_back(options_.idOf ? options_.idOf(text) : std::nullopt);
    }
    const auto& chars = byteLevelChars();
    for (std::size_t b = 0; b < 256; ++b) {
        byteSymbols_[b] = symbolOf(chars[b]);
        // A foreign part has no place in symbolIds_, so the id of a byte that no merge names is
        // kept by byte value instead.
        if (byteSymbols_[b] == bmd::foreign && options_.idOf) byteIds_[b] = options_.idOf(chars[b]);
    }
}

BpeModel::~BpeModel() = default;
BpeModel::BpeModel(BpeModel&&) noexcept = default;
BpeModel& BpeModel::operator=(BpeModel&&) noexcept = default;

// Equal text always gets the same number, counted from 0 in order of first sight. That is how the
// result of one merge can serve as a side of another.
std::int32_t BpeModel::intern(std::string text) {
    if (const auto found = symbols_.find(std::string_view(text)); found != symbols_.end()) return found->second;
    const auto symbol = static_cast<std::int32_t>(texts_.size());
    texts_.push_back(text);
    symbols_.emplace(std::move(text), symbol);
    return symbol;
}

std::int32_t BpeModel::symbolOf(std::string_view text) const {
    const auto found = symbols_.find(text);
    return found == symbols_.end() ? bmd::foreign : found->second;
}

// Linear probing from the mixed key, wrapping at the end of the table. Gives the entry that holds
// the key or the free one where it belongs; the caller tells them apart by the entry's key and
// fills a free one.
BpeModel::Entry* BpeModel::slot(std::uint64_t key) {
    for (std::uint64_t at = bmd::mix(key) & mask_;; at = (at + 1) & mask_) {
        Entry& entry = table_[at];
        if (entry.key == key || entry.key == ~std::uint64_t{0}) return &entry;
    }
}

const BpeModel::Entry* BpeModel::find(std::int32_t left, std::int32_t right) const {
    // Two foreign units would form the all-ones key and match a free slot as if it were a merge,
    // so negatives must be turned away before the lookup.
    if (left < 0 || right < 0) return nullptr;
    const std::uint64_t key = bmd::pairKey(left, right);
    for (std::uint64_t at = bmd::mix(key) & mask_;; at = (at + 1) & mask_) {
        const Entry& entry = table_[at];
        if (entry.key == key) return &entry;
        // Entries are never removed, so a free slot proves the key is not stored further along.
        if (entry.key == ~std::uint64_t{0}) return nullptr;
    }
}

void BpeModel::merge(std::vector<Part>& parts) const {
    if (parts.size() < 2) return;
    if (parts.size() <= bmd::shortWord) {
        mergeShort(parts);
    } else {
        mergeLong(parts);
    }
}

// Each pass looks at all adjacent pairs, so the cost can grow with the square of the length; merge
// therefore sends only words of up to shortWord parts here.
void BpeModel::mergeShort(std::vector<Part>& parts) const {
    while (parts.size() >= 2) {
        const Entry* best = nullptr;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const Entry* entry = find(parts[i].symbol, parts[i + 1].symbol);
            // Only a strictly lower rank replaces the choice: the leftmost of equals wins.
            if (entry != nullptr && (best == nullptr || entry->rank < best->rank)) {
                best = entry;
                bestAt = i;
            }
        }
        if (best == nullptr) return;
        if (options_.order == MergeOrder::pairAtATime) {
            parts[bestAt].symbol = best->result;
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
            continue;
        }
        // Copied out because the compaction below overwrites these parts. It can start at bestAt,
        // since an earlier occurrence of the pair would have been chosen instead.
        const std::int32_t left = parts[bestAt].symbol;
        const std::int32_t right = parts[bestAt + 1].symbol;
        std::size_t out = bestAt;
        for (std::size_t i = bestAt; i < parts.size();) {
            // For the parts a a a and the pair a a, the first two merge and i jumps to the third,
            // which is copied alone, leaving aa a.
            if (i + 1 < parts.size() && parts[i].symbol == left && parts[i + 1].symbol == right) {
                parts[out++] = {best->result, parts[i].begin};
                i += 2;
            } else {
                parts[out++] = parts[i++];
            }
        }
        parts.resize(out);
    }
}

// The same merges as mergeShort, over a linked list with the ranked pairs in
// a heap ordered by rank, then place: no word costs more than n log n.
void BpeModel::mergeLong(std::vector<Part>& parts) const {
    using bmd::Candidate;
    const auto count = static_cast<std::int32_t>(parts.size());
    std::vector<std::int32_t> next(parts.size());
    std::vector<std::int32_t> previous(parts.size());
    std::vector<bool> alive(parts.size(), true);
    for (std::int32_t i = 0; i < count; ++i) {
        // A next of count and a previous of -1 mark the two ends of the list; candidate tests for
        // both.
        next[static_cast<std::size_t>(i)] = i + 1;
        previous[static_cast<std::size_t>(i)] = i - 1;
    }
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    const auto candidate = [&](std::int32_t at) -> std::optional<Candidate> {
        if (at < 0 || at >= count) return std::nullopt;
        const std::int32_t after = next[static_cast<std::size_t>(at)];
        if (after >= count) return std::nullopt;
        const std::int32_t left = parts[static_cast<std::size_t>(at)].symbol;
        const std::int32_t right = parts[static_cast<std::size_t>(after)].symbol;
        const Entry* entry = find(left, right);
        if (entry == nullptr) return std::nullopt;
        return Candidate{entry->rank, at, left, right};
    };
    // Merges leave outdated entries in the heap, so each is checked when popped. It no longer
    // holds if its part was absorbed or if either symbol has changed.
    const auto current = [&](const Candidate& c) {
        const auto at = static_cast<std::size_t>(c.at);
        if (!alive[at] || parts[at].symbol != c.left) return false;
        const std::int32_t after = next[at];
        return after < count && parts[static_cast<std::size_t>(after)].symbol == c.right;
    };
    // Merges the pair at `at`; the pairs it makes go to `made`.
    std::vector<Candidate> made;
    const auto mergeAt = [&](const Candidate& c) {
        const auto at = static_cast<std::size_t>(c.at);
        const std::int32_t after = next[at];
        // The lookup cannot fail, because current has just confirmed the pair, which came from a
        // successful find.
        parts[at].symbol = find(c.left, c.right)->result;
        alive[static_cast<std::size_t>(after)] = false;
        next[at] = next[static_cast<std::size_t>(after)];
        if (next[at] < count) previous[static_cast<std::size_t>(next[at])] = c.at;
        // The merged part forms new pairs with both neighbours; their old heap entries go stale
        // because a symbol changed.
        if (const auto before = candidate(previous[at])) made.push_back(*before);
        if (const auto following = candidate(c.at)) made.push_back(*following);
    };

    for (std::int32_t i = 0; i + 1 < count; ++i) {
        if (const auto c = candidate(i)) heap.push(*c);
    }
    std::vector<Candidate> otherPairs;
    while (!heap.empty()) {
        const Candidate top = heap.top();
        heap.pop();
        if (!current(top)) continue;
        made.clear();
        mergeAt(top);
        if (options_.order == MergeOrder::roundByRound) {
            // The rest of the round: every other occurrence of the same pair,
            // left to right, before any pair the round makes.
            otherPairs.clear();
            // Equal ranks leave the heap by position, which gives the left-to-right order. In a a
            // a, merging at part 0 absorbs part 1, so the entry starting at part 1 fails current
            // and nothing overlaps.
            while (!heap.empty() && heap.top().rank == top.rank) {
                const Candidate later = heap.top();
                heap.pop();
                if (!current(later)) continue;
                // Different pairs may share a rank. They are set aside and pushed back after the
                // round, to compete again in a later one.
                if (later.left != top.left || later.right != top.right) {
                    otherPairs.push_back(later);
                    continue;
                }
                mergeAt(later);
            }
            for (const Candidate& c : otherPairs) heap.push(c);
        }
        // Held back until the round is over, so that a new pair of equal rank cannot join it. Some
        // may already be stale by now, and current filters them out later.
        for (const Candidate& c : made) heap.push(c);
    }

    // A merge absorbs the right part, so part 0 always survives and the walk can start there. out
    // never passes i, so no part is overwritten before it is read.
    std::size_t out = 0;
    for (std::int32_t i = 0; i < count; i = next[static_cast<std::size_t>(i)]) {
        parts[out++] = parts[static_cast<std::size_t>(i)];
    }
    parts.resize(out);
}

// Empty bounds mean one unit per byte, with begin as a byte offset; otherwise begin is an index
// into bounds. A part without an id adds nothing.
void BpeModel::emit(std::string_view word, std::span<const std::size_t> bounds, const std::vector<Part>& parts,
                    std::vector<std::int64_t>& ids) const {
    for (const Part& part : parts) {
        std::optional<std::int64_t> id;
        if (part.symbol != bmd::foreign) {
            id = symbolIds_[static_cast<std::size_t>(part.symbol)];
        } else if (bounds.empty()) {
            id = byteIds_[static_cast<unsigned char>(word[part.begin])];
        } else if (options_.idOf) {
            // Foreign parts never merge, so this one spans a single unit, up to the next bound.
            id = options_.idOf(word.substr(bounds[part.begin], bounds[part.begin + 1] - bounds[part.begin]));
        }
        if (id) ids.push_back(*id);
    }
}

void BpeModel::encodeBytes(std::string_view word, std::vector<std::int64_t>& ids) const {
    // Kept between calls on the same thread so that its storage is reused; clear drops the
    // previous word's parts.
    thread_local std::vector<Part> parts;
    parts.clear();
    parts.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        parts.push_back({byteSymbols_[static_cast<unsigned char>(word[i])], static_cast<std::uint32_t>(i)});
    }
    merge(parts);
    emit(word, {}, parts, ids);
}

void BpeModel::encodeUnits(std::string_view word, std::span<const std::size_t> bounds,
                           std::vector<std::int64_t>& ids) const {
    thread_local std::vector<Part> parts;
    parts.clear();
    // Fewer than two bounds enclose no unit, and with none at all the size() - 1 below would wrap
    // around.
    if (bounds.size() < 2) return;
    parts.reserve(bounds.size() - 1);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        // Bounds 0, 1, 3 cut "abc" into the units "a" and "bc".
        parts.push_back({symbolOf(word.substr(bounds[k], bounds[k + 1] - bounds[k])), static_cast<std::uint32_t>(k)});
    }
    merge(parts);
    emit(word, bounds, parts, ids);
}

// Follows the same path as encodeUnits up to the merge, then gives text. A known symbol yields its
// interned text, which may differ from the word's own bytes when options_.join built it; a foreign
// one yields its slice of the word.
std::vector<std::string> BpeModel::mergedSymbols(std::string_view word, std::span<const std::size_t> bounds) const {
    std::vector<Part> parts;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        parts.push_back({symbolOf(word.substr(bounds[k], bounds[k + 1] - bounds[k])), static_cast<std::uint32_t>(k)});
    }
    merge(parts);
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (const Part& part : parts) {
        out.push_back(part.symbol != bmd::foreign
                          ? texts_[static_cast<std::size_t>(part.symbol)]
                          : std::string(word.substr(bounds[part.begin], bounds[part.begin + 1] - bounds[part.begin])));
    }
    return out;
}

}  // namespace nimbrel
