#include "pellomar/Tokenizers/BytePairMerger.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>
#include <climits>

namespace pellomar::tokenizers {

namespace {

// Words of up to this many units merge by scanning their pairs each round,
// which beats the heap on the short words that make up nearly all text.
constexpr std::size_t shortWord = 96;

// Scratch of long words beyond this many units is given back after use.
constexpr std::size_t keptScratch = std::size_t{1} << 16;

constexpr char32_t scalarTableSize = 0x800;  // every scalar of one or two UTF-8 bytes

std::uint64_t pairKey(std::int32_t left, std::int32_t right) noexcept {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
}

std::uint64_t mix(std::uint64_t key) noexcept {
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ULL;
    return key ^ (key >> 29);
}

}  // namespace

BytePairMerger::BytePairMerger(const std::vector<std::vector<std::string>>& merges) {
    struct Ranked {
        std::int32_t left;
        std::int32_t right;
        std::int32_t rank;
        std::int32_t result;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(merges.size());
    for (std::size_t i = 0; i < merges.size(); ++i) {
        const auto& merge = merges[i];
        if (merge.size() < 2) {
            continue;
        }
        const std::int32_t left = intern(merge[0]);
        const std::int32_t right = intern(merge[1]);
        ranked.push_back({left, right, static_cast<std::int32_t>(i), intern(merge[0] + merge[1])});
    }
    std::size_t size = 16;
    while (size < 2 * ranked.size()) {
        size *= 2;
    }
    table_.assign(size, Entry{});
    mask_ = size - 1;
    for (const Ranked& r : ranked) {
        const std::uint64_t key = pairKey(r.left, r.right);
        for (std::uint64_t slot = mix(key) & mask_;; slot = (slot + 1) & mask_) {
            Entry& entry = table_[slot];
            if (entry.key == key || entry.key == ~std::uint64_t{0}) {
                entry = {key, r.rank, r.result};  // a later listing of the pair wins
                break;
            }
        }
    }
    scalarSymbols_.resize(scalarTableSize);
    for (char32_t c = 0; c < scalarTableSize; ++c) {
        scalarSymbols_[c] = symbolOf(unicode::utf8(c));
    }
}

std::int32_t BytePairMerger::intern(const std::string& text) {
    const auto [at, added] = symbols_.try_emplace(text, static_cast<std::int32_t>(texts_.size()));
    if (added) {
        texts_.push_back(text);
    }
    return at->second;
}

std::int32_t BytePairMerger::symbolOf(std::string_view text) const {
    const auto found = symbols_.find(text);
    return found == symbols_.end() ? foreign : found->second;
}

std::int32_t BytePairMerger::symbolOfScalar(char32_t scalar) const {
    return scalar < scalarTableSize ? scalarSymbols_[scalar] : symbolOf(unicode::utf8(scalar));
}

const BytePairMerger::Entry* BytePairMerger::find(std::int32_t left, std::int32_t right) const {
    if (left < 0 || right < 0) {
        return nullptr;
    }
    const std::uint64_t key = pairKey(left, right);
    for (std::uint64_t slot = mix(key) & mask_;; slot = (slot + 1) & mask_) {
        const Entry& entry = table_[slot];
        if (entry.key == key) {
            return &entry;
        }
        if (entry.key == ~std::uint64_t{0}) {
            return nullptr;
        }
    }
}

std::int32_t BytePairMerger::rank(std::int32_t left, std::int32_t right) const {
    const Entry* e = find(left, right);
    return e != nullptr ? e->rank : -1;
}

void BytePairMerger::merge(std::vector<Part>& parts) const {
    if (parts.size() < 2) {
        return;
    }
    if (parts.size() <= shortWord) {
        mergeShort(parts);
    } else {
        mergeLong(parts);
    }
}

void BytePairMerger::mergeShort(std::vector<Part>& parts) const {
    // ranks[i] and results[i] describe the pair (i, i + 1).
    thread_local std::vector<std::int32_t> ranks;
    thread_local std::vector<std::int32_t> results;
    std::size_t n = parts.size();
    ranks.resize(n - 1);
    results.resize(n - 1);
    const auto rate = [&](std::size_t i) {
        const Entry* e = find(parts[i].symbol, parts[i + 1].symbol);
        ranks[i] = e != nullptr ? e->rank : INT_MAX;
        results[i] = e != nullptr ? e->result : 0;
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        rate(i);
    }
    while (n > 1) {
        std::int32_t lowest = INT_MAX;
        std::size_t first = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (ranks[i] < lowest) {
                lowest = ranks[i];
                first = i;
            }
        }
        if (lowest == INT_MAX) {
            break;
        }
        // One rank is one pair, and no pair a merge makes can be that pair
        // again (its symbol is longer than either part): the walk needs no
        // list of this round's places.
        for (std::size_t i = first; i + 1 < n; ++i) {
            if (ranks[i] != lowest) {
                continue;
            }
            parts[i].symbol = results[i];
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            ranks.erase(ranks.begin() + static_cast<std::ptrdiff_t>(i));
            results.erase(results.begin() + static_cast<std::ptrdiff_t>(i));
            --n;
            if (i + 1 < n) {
                rate(i);
            }
            if (i > 0) {
                rate(i - 1);
            }
        }
    }
}

void BytePairMerger::mergeLong(std::vector<Part>& parts) const {
    // Symbols in a linked list; candidates in a heap by rank, then place.
    // A candidate is still good when both its symbols are alive, adjacent
    // and unchanged (a symbol that merges gets a longer, different number).
    const auto n = static_cast<std::int32_t>(parts.size());
    constexpr std::int32_t none = -1;
    // Places only grow along the list, so the left index orders them; the
    // left symbol needs no check (it only changes by merging with its right
    // neighbour, which then is no longer alive).
    struct Candidate {
        std::int32_t rank;
        std::int32_t left;
        std::int32_t right;
        std::int32_t rightSymbol;
        std::int32_t result;
        bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
    };
    thread_local std::vector<std::int32_t> next;
    thread_local std::vector<std::int32_t> prev;
    thread_local std::vector<char> alive;
    thread_local std::vector<Candidate> heap;
    thread_local std::vector<Candidate> round;
    thread_local std::vector<std::int32_t> merged;
    next.resize(parts.size());
    prev.resize(parts.size());
    alive.assign(parts.size(), 1);
    heap.clear();
    for (std::int32_t k = 0; k < n; ++k) {
        next[static_cast<std::size_t>(k)] = k + 1 < n ? k + 1 : none;
        prev[static_cast<std::size_t>(k)] = k - 1;
    }
    const auto at = [](auto& v, std::int32_t k) -> auto& { return v[static_cast<std::size_t>(k)]; };
    const auto push = [&](std::int32_t left) {
        if (!at(alive, left)) {
            return;
        }
        const std::int32_t right = at(next, left);
        if (right == none) {
            return;
        }
        const std::int32_t a = at(parts, left).symbol;
        const std::int32_t b = at(parts, right).symbol;
        if (const Entry* e = find(a, b)) {
            heap.push_back({e->rank, left, right, b, e->result});
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
        }
    };
    for (std::int32_t k = 0; k + 1 < n; ++k) {
        push(k);
    }
    std::int32_t living = n;
    while (!heap.empty() && living > 1) {
        const std::int32_t current = heap.front().rank;
        round.clear();
        while (!heap.empty() && heap.front().rank == current) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<>());
            round.push_back(heap.back());  // left to right
            heap.pop_back();
        }
        merged.clear();
        for (const Candidate& c : round) {
            const bool good = at(alive, c.left) && at(alive, c.right) && at(next, c.left) == c.right &&
                              at(parts, c.right).symbol == c.rightSymbol;
            if (!good) {
                continue;  // taken by an earlier merge of this round
            }
            at(parts, c.left).symbol = c.result;
            const std::int32_t after = at(next, c.right);
            at(next, c.left) = after;
            if (after != none) {
                at(prev, after) = c.left;
            }
            at(alive, c.right) = 0;
            --living;
            merged.push_back(c.left);
        }
        // Pairs this round made compete from the next round on.
        for (const std::int32_t m : merged) {
            if (!at(alive, m)) {
                continue;
            }
            if (at(prev, m) != none) {
                push(at(prev, m));
            }
            push(m);
        }
    }
    std::size_t kept = 0;
    for (std::int32_t k = 0; k != none; k = at(next, k)) {
        parts[kept++] = at(parts, k);
    }
    parts.resize(kept);
    // A very long word leaves no large buffers behind on the thread.
    if (next.capacity() > keptScratch) {
        next = {};
        prev = {};
        alive = {};
        heap = {};
        round = {};
        merged = {};
    }
}

}  // namespace pellomar::tokenizers
