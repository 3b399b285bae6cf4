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
    // Symbols in a linked list. The rank of each adjacent pair is kept at
    // its left symbol's place, with the least rank of each block of places
    // above it, of each block of blocks, and so on. A round finds its places
    // left to right down those minima, so a long word is walked in order, not
    // in the scattered order of a heap as large as the word.
    constexpr std::int32_t none = -1;
    constexpr std::int32_t unranked = INT_MAX;
    constexpr unsigned fanShift = 4;  // a block of ranks is one cache line
    constexpr std::size_t fan = std::size_t{1} << fanShift;
    const std::size_t n = parts.size();
    // What a merge reads and writes of a place, together in one line.
    struct Node {
        std::int32_t symbol;
        std::int32_t next;
        std::int32_t prev;
        std::int32_t result;  // of the pair it starts
    };
    thread_local std::vector<Node> nodes;
    thread_local std::vector<std::vector<std::int32_t>> levels;  // levels[0]: the pairs' ranks
    thread_local std::vector<std::int32_t> merged;              // this round's left places
    thread_local std::vector<std::int32_t> touched;             // places whose rank changed
    thread_local std::vector<std::int32_t> blocks;              // a round's blocks of level 0
    thread_local std::vector<std::int32_t> places;              // a round's places
    nodes.resize(n);
    std::size_t depth = 1;
    for (std::size_t size = n; size > fan; size = (size + fan - 1) / fan) {
        ++depth;
    }
    levels.resize(depth);
    for (std::size_t k = 0, size = n; k < depth; ++k, size = (size + fan - 1) / fan) {
        levels[k].resize(size);
    }
    std::vector<std::int32_t>& ranks = levels[0];
    const auto node = [&](std::int32_t k) -> Node& { return nodes[static_cast<std::size_t>(k)]; };
    const auto rate = [&](std::int32_t left) {
        Node& l = node(left);
        const Entry* e = l.next == none ? nullptr : find(l.symbol, node(l.next).symbol);
        ranks[static_cast<std::size_t>(left)] = e != nullptr ? e->rank : unranked;
        l.result = e != nullptr ? e->result : 0;
    };
    // The least of block `b` of level `k - 1`, into level `k`.
    const auto refresh = [&](std::size_t k, std::size_t b) {
        const auto& below = levels[k - 1];
        const auto first = below.begin() + static_cast<std::ptrdiff_t>(b * fan);
        const auto last = below.begin() + static_cast<std::ptrdiff_t>(std::min(below.size(), (b + 1) * fan));
        levels[k][b] = *std::min_element(first, last);
    };
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::int32_t>(k);
        nodes[k] = {parts[k].symbol, k + 1 < n ? i + 1 : none, i - 1, 0};
    }
    for (std::size_t k = 0; k < n; ++k) {
        rate(static_cast<std::int32_t>(k));
    }
    for (std::size_t k = 1; k < depth; ++k) {
        for (std::size_t b = 0; b < levels[k].size(); ++b) {
            refresh(k, b);
        }
    }
    // The blocks of level 0 that hold rank `r`, the least there is, left to
    // right, found down the minima.
    const auto gather = [&](std::int32_t r) {
        blocks.clear();
        const auto down = [&](const auto& self, std::size_t k, std::size_t i) -> void {
            if (k == 1) {
                blocks.push_back(static_cast<std::int32_t>(i));
                return;
            }
            const auto& below = levels[k - 1];
            for (std::size_t j = i * fan, end = std::min(below.size(), (i + 1) * fan); j < end; ++j) {
                if (below[j] == r) {
                    self(self, k - 1, j);
                }
            }
        };
        if (depth == 1) {
            blocks.push_back(0);
            return;
        }
        const auto& top = levels.back();
        for (std::size_t i = 0; i < top.size(); ++i) {
            if (top[i] == r) {
                down(down, depth - 1, i);
            }
        }
    };
    std::size_t living = n;
    while (living > 1) {
        const auto& top = levels.back();
        const std::int32_t current = *std::min_element(top.begin(), top.end());
        if (current == unranked) {
            break;
        }
        // One rank is one pair, and the pairs a merge makes are not merged
        // before the next round: places ahead keep the ranks they had.
        merged.clear();
        touched.clear();
        // The round's places are found first and their lines asked for
        // ahead, so that the misses of a round spread over a long word
        // overlap instead of following one another.
        gather(current);
        places.clear();
        constexpr std::size_t ahead = 8;
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            if (j + ahead < blocks.size()) {
                __builtin_prefetch(&ranks[static_cast<std::size_t>(blocks[j + ahead]) * fan]);
            }
            const std::size_t first = static_cast<std::size_t>(blocks[j]) * fan;
            for (std::size_t q = first, end = std::min(n, first + fan); q < end; ++q) {
                if (ranks[q] == current) {
                    places.push_back(static_cast<std::int32_t>(q));
                }
            }
        }
        for (std::size_t j = 0; j < places.size(); ++j) {
            if (j + ahead < places.size()) {
                __builtin_prefetch(&nodes[static_cast<std::size_t>(places[j + ahead])]);
            }
            const auto q = static_cast<std::size_t>(places[j]);
            if (ranks[q] != current) {
                continue;  // taken by the merge before it
            }
            Node& left = nodes[q];
            const std::int32_t right = left.next;
            const std::int32_t after = node(right).next;
            left.symbol = left.result;
            left.next = after;
            if (after != none) {
                node(after).prev = static_cast<std::int32_t>(q);
            }
            ranks[q] = unranked;
            ranks[static_cast<std::size_t>(right)] = unranked;
            --living;
            merged.push_back(static_cast<std::int32_t>(q));
            touched.push_back(right);
        }
        // Pairs this round made compete from the next round on.
        for (std::size_t j = 0; j < merged.size(); ++j) {
            const std::int32_t m = merged[j];
            const std::int32_t before = node(m).prev;
            if (before != none) {
                rate(before);
            }
            rate(m);
        }
        std::size_t kept = touched.size();
        touched.resize(kept + 2 * merged.size());
        for (std::size_t j = 0; j < merged.size(); ++j) {
            touched[kept++] = node(merged[j]).prev;
            touched[kept++] = merged[j];
        }
        touched.resize(kept);
        for (std::size_t k = 1; k < depth; ++k) {
            std::size_t last = SIZE_MAX;
            for (const std::int32_t t : touched) {
                if (t == none) {
                    continue;
                }
                const std::size_t b = static_cast<std::size_t>(t) >> (fanShift * k);
                if (b != last) {
                    refresh(k, b);
                    last = b;
                }
            }
        }
    }
    std::size_t kept = 0;
    for (std::int32_t k = 0; k != none; k = node(k).next) {
        parts[kept++] = {node(k).symbol, parts[static_cast<std::size_t>(k)].begin};
    }
    parts.resize(kept);
    // A very long word leaves no large buffers behind on the thread.
    if (nodes.capacity() > keptScratch) {
        nodes = {};
        levels = {};
        merged = {};
        touched = {};
        blocks = {};
        places = {};
    }
}

}  // namespace pellomar::tokenizers
