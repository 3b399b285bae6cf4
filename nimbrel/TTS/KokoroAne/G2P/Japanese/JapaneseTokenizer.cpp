#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace nimbrel {

namespace {

struct Scalar {
    std::size_t offset;
    std::size_t length;
    char32_t value;
};

struct Node {
    std::int64_t start;
    std::int64_t end;
    std::int64_t cost;
    std::int32_t rightID;
    std::int32_t previous;
    std::uint32_t featureOffset;
    std::uint8_t charType;
    bool isUnknown;
};

// A word ending at a position, and when it took its place there (which
// breaks ties between equal costs, first come first). The words ending at
// one position lie side by side in a block of their own (see Place); their
// order there does not matter, the stamps decide.
struct Ending {
    std::int64_t cost;  // the node's, kept here so the connection loop reads these alone
    std::uint64_t order;
    std::int32_t node;
    std::int32_t context;  // the node's right context; -1 for the beginning of the text
};

// The block of the words ending at a position: where it starts among all
// endings, how many it holds and has room for. A full block moves to the
// end with twice the room, so a position's words are read in one run
// rather than along a chain of loads that wait on each other. The cheapest
// word there so far is kept beside it, to pass over the words it beats.
struct Place {
    std::int64_t least;
    std::int32_t leastContext;
    std::int32_t first;
    std::int32_t count;
    std::int32_t room;
};

// An unknown entry kept for its right context: the cost through it and the
// word it follows.
struct Cheapest {
    std::size_t entry;
    std::int64_t cost;
    std::int64_t previous;
};

struct BestEntry {
    std::int64_t node = -1;
    std::int64_t cost = 0;
    std::uint64_t order = 0;
    std::uint64_t stamp = 0;
};

// (position, right context) -> the ending kept there, for the positions
// with many, as an open-addressed table; a new generation empties it
// without touching its cells.
class SlotTable {
public:
    void clear() {
        if (++generation_ == 0) {
            std::fill(cells_.begin(), cells_.end(), Cell{});
            generation_ = 1;
        }
        used_ = 0;
    }

    // The ending stored for `key`, or -1.
    std::int32_t get(std::uint64_t key) const {
        if (cells_.empty()) return -1;
        const std::size_t mask = cells_.size() - 1;
        for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
            const Cell& cell = cells_[at];
            if (cell.generation != generation_) return -1;
            if (cell.key == key) return cell.value;
        }
    }

    // Stores the ending of a key not stored yet.
    void put(std::uint64_t key, std::int32_t value) {
        if (2 * (used_ + 1) > cells_.size()) grow();
        const std::size_t mask = cells_.size() - 1;
        std::size_t at = hash(key) & mask;
        while (cells_[at].generation == generation_) at = (at + 1) & mask;
        cells_[at] = {key, value, generation_};
        ++used_;
    }

private:
    struct Cell {
        std::uint64_t key = 0;
        std::int32_t value = -1;
        std::uint32_t generation = 0;
    };
    static std::size_t hash(std::uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20); }
    void grow() {
        std::vector<Cell> old(std::max<std::size_t>(64, 2 * cells_.size()));
        old.swap(cells_);
        const std::size_t mask = cells_.size() - 1;
        for (const Cell& cell : old) {
            if (cell.generation != generation_) continue;
            std::size_t at = hash(cell.key) & mask;
            while (cells_[at].generation == generation_) at = (at + 1) & mask;
            cells_[at] = cell;
        }
    }
    std::vector<Cell> cells_;
    std::uint32_t generation_ = 1;
    std::size_t used_ = 0;
};

// Cells of a trivial type claimed without being written first, growing by
// doubling: the endings of all positions, block after block, and the words.
template <typename Cell>
class Cells {
public:
    Cell& operator[](std::size_t k) noexcept { return cells_[k]; }
    const Cell& operator[](std::size_t k) const noexcept { return cells_[k]; }
    Cell* data() noexcept { return cells_.get(); }
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept { size_ = 0; }
    // Claims `count` more cells; the first of them.
    std::size_t claim(std::size_t count) {
        if (size_ + count > room_) {
            const std::size_t room = std::max<std::size_t>({64, 2 * room_, size_ + count});
            std::unique_ptr<Cell[]> cells(new Cell[room]);
            std::copy_n(cells_.get(), size_, cells.get());
            cells_ = std::move(cells);
            room_ = room;
        }
        size_ += count;
        return size_ - count;
    }
    // The index of a new last cell holding `cell`.
    std::size_t push(const Cell& cell) {
        const std::size_t at = claim(1);
        cells_[at] = cell;
        return at;
    }

private:
    std::unique_ptr<Cell[]> cells_;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
};

// Buffers kept by each thread between calls, so that a call allocates
// nothing once they have grown to its text.
struct Scratch {
    std::vector<Scalar> scalars;
    std::vector<JapaneseMecabDictionary::CharInfo> infos;
    Cells<Node> nodes;
    Cells<Ending> endings;
    std::vector<Place> places;  // by byte position
    SlotTable slots;
    std::vector<JapaneseMecabDictionary::Entry> candidates;
    std::vector<std::int64_t> lengths;
    std::vector<Ending> carried;
    std::vector<Cheapest> cheapest;
    std::vector<std::uint64_t> cheapestStamp;                    // right context -> when last seen
    std::vector<std::size_t> cheapestIndex;                      // right context -> index in cheapest
    std::vector<BestEntry> bestByLeftID;
    std::uint64_t stamp = 0;

    // Texts this long leave their buffers behind rather than holding them.
    static constexpr std::size_t keptTextBytes = 1 << 20;
    void release() { *this = Scratch{}; }
};

Scratch& scratch() {
    thread_local Scratch kept;
    return kept;
}

void readScalars(std::string_view text, std::vector<Scalar>& scalars) {
    scalars.clear();
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < size) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        if (c < 0) c = 0xFFFD;
        scalars.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin), static_cast<char32_t>(c)});
    }
}

}  // namespace

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    if (text.empty() || !dictionary) return {};
    const JapaneseMecabDictionary& dict = *dictionary;
    Scratch& s = scratch();
    struct Release {
        Scratch& s;
        bool big;
        ~Release() {
            if (big) s.release();
        }
    } release{s, text.size() > Scratch::keptTextBytes};

    readScalars(text, s.scalars);
    const std::vector<Scalar>& scalars = s.scalars;

    // Words ending at one position with one right context continue alike,
    // so only the cheapest of them (the first on a tie) can be on the best
    // path: each position keeps one word per right context. The lattice then
    // grows with the contexts, not with entries times candidate lengths, which
    // a damaged dictionary could make huge.
    Cells<Node>& nodes = s.nodes;
    Cells<Ending>& endings = s.endings;
    std::vector<Place>& places = s.places;
    nodes.clear();
    nodes.push(Node{0, 0, 0, 0, -1, 0, 0, false});
    endings.clear();
    places.assign(text.size() + 1, Place{std::numeric_limits<std::int64_t>::max(), 0, 0, 0, 0});
    s.slots.clear();
    std::uint64_t order = 0;
    // A position holds a few contexts as a rule, looked through to find one;
    // past `walked`, which only a damaged dictionary reaches, they go to the
    // table (by their index in the block, which a move keeps).
    constexpr std::int32_t walked = 12;
    const auto keyOf = [](std::size_t at, std::int64_t context) {
        return static_cast<std::uint64_t>(at) << 32 ^ static_cast<std::uint64_t>(context + 1);
    };
    const auto slotOf = [&](std::size_t at, std::int32_t context) -> std::int32_t {
        const Place place = places[at];
        if (place.count > walked) {
            const std::int32_t k = s.slots.get(keyOf(at, context));
            return k < 0 ? -1 : place.first + k;
        }
        const Ending* const here = endings.data() + place.first;
        for (std::int32_t k = 0; k < place.count; ++k)
            if (here[k].context == context) return place.first + k;
        return -1;
    };
    const auto append = [&](std::size_t at, std::int32_t node, std::int32_t context) {
        Place& place = places[at];
        if (place.count == place.room) {
            const std::int32_t room = place.room == 0 ? 8 : 2 * place.room;
            const auto moved = static_cast<std::int32_t>(endings.claim(static_cast<std::size_t>(room)));
            std::copy_n(endings.data() + place.first, place.count, endings.data() + moved);
            place.first = moved;
            place.room = room;
        }
        const std::int32_t k = place.count++;
        const std::int64_t cost = nodes[static_cast<std::size_t>(node)].cost;
        endings[static_cast<std::size_t>(place.first + k)] = {cost, order++, node, context};
        if (cost < place.least) {
            place.least = cost;
            place.leastContext = context;
        }
        if (place.count == walked + 1) {
            for (std::int32_t j = 0; j < place.count; ++j)
                s.slots.put(keyOf(at, endings[static_cast<std::size_t>(place.first + j)].context), j);
        } else if (place.count > walked + 1) {
            s.slots.put(keyOf(at, context), k);
        }
    };
    // Offers an existing word for position `at`; it replaces a dearer one.
    // The beginning of the text is a context of its own.
    const auto offer = [&](std::size_t at, std::int32_t node) {
        const auto context = node == 0 ? -1 : nodes[static_cast<std::size_t>(node)].rightID;
        const std::int32_t slot = slotOf(at, context);
        if (slot < 0) {
            append(at, node, context);
        } else if (const std::int64_t cost = nodes[static_cast<std::size_t>(node)].cost;
                   cost < endings[static_cast<std::size_t>(slot)].cost) {
            Ending& kept = endings[static_cast<std::size_t>(slot)];
            kept.node = node;
            kept.cost = cost;
            kept.order = order++;
            Place& place = places[at];
            if (cost < place.least) {
                place.least = cost;
                place.leastContext = context;
            }
        }
    };
    append(0, 0, -1);

    std::vector<JapaneseMecabDictionary::CharInfo>& infos = s.infos;
    infos.clear();
    for (const Scalar& scalar : scalars) infos.push_back(dict.charInfo(scalar.value));

    // The end of the last same-category run measured, reused by the
    // positions inside it so a long run is walked once.
    std::size_t runFrom = 0, runTo = 0;
    std::uint32_t runType = std::numeric_limits<std::uint32_t>::max();

    // The best way into a word from the words ending at `at`: it depends on
    // the word's left context alone, so it is found once per context and
    // position. Contexts outside the matrix all connect at no cost: one cell.
    const std::int64_t contexts = dict.rightSize();
    const std::int64_t rightContexts = dict.leftSize();
    s.bestByLeftID.resize(static_cast<std::size_t>(contexts) + 1);
    const auto bestIn = [&](std::size_t at, std::int64_t leftID) -> const BestEntry& {
        const bool inside = leftID >= 0 && leftID < contexts;
        BestEntry& best = s.bestByLeftID[static_cast<std::size_t>(inside ? leftID : contexts)];
        if (best.stamp != s.stamp) {
            best = BestEntry{-1, std::numeric_limits<std::int64_t>::max(), 0, s.stamp};
            const JapaneseMecabDictionary::ConnectionRow row = dict.connectionRow(inside ? leftID : -1);
            const Place place = places[at];
            const Ending* const here = endings.data() + place.first;
            for (std::int32_t k = 0; k < place.count; ++k) {
                const Ending& ending = here[k];
                // The beginning of the text connects as context 0.
                const std::int64_t right = std::max(ending.context, 0);
                const std::int64_t total = ending.cost + (right < rightContexts ? row.cost(right) : 0);
                if (total < best.cost || (total == best.cost && ending.order < best.order)) {
                    best.node = ending.node;
                    best.cost = total;
                    best.order = ending.order;
                }
            }
            if (best.node < 0) best.cost = 0;
        }
        return best;
    };

    // A word from `start` of `length` bytes: it takes its context's place at
    // its end when that is empty or dearer.
    const auto settle = [&](std::size_t start, std::size_t length, std::int64_t cost, std::int64_t rightID,
                           std::int64_t previous, std::int64_t feature, std::uint32_t type, bool isUnknown) {
        const auto end = start + length;
        const auto context = static_cast<std::int32_t>(rightID);
        const Node made{static_cast<std::int64_t>(start),
                        static_cast<std::int64_t>(end),
                        cost,
                        context,
                        static_cast<std::int32_t>(previous),
                        static_cast<std::uint32_t>(feature),
                        static_cast<std::uint8_t>(type),
                        isUnknown};
        // A word the cheapest one at its end beats before every next word
        // could never be on the cheapest path nor tie with it, and if kept
        // could only push out a dearer word of its own context: it is not
        // made. That is about two words in three, most of them unknown words.
        Place& place = places[end];
        if (cost > place.least && dict.outweighs(std::max(place.leastContext, 0), context, cost - place.least)) return;
        const std::int32_t slot = slotOf(end, context);
        if (slot < 0) {
            append(end, static_cast<std::int32_t>(nodes.push(made)), context);
            return;
        }
        Ending& kept = endings[static_cast<std::size_t>(slot)];
        if (cost >= kept.cost) return;
        Node& keptNode = nodes[static_cast<std::size_t>(kept.node)];
        // Nothing links to a word ending ahead of the current position
        // yet, so a dearer one made here is replaced where it stands.
        if (keptNode.end == made.end) {
            keptNode = made;
        } else {
            kept.node = static_cast<std::int32_t>(nodes.push(made));
        }
        kept.cost = cost;
        kept.order = order++;
        if (cost < place.least) {
            place.least = cost;
            place.leastContext = context;
        }
    };

    std::vector<JapaneseMecabDictionary::Entry>& candidates = s.candidates;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const Scalar& here = scalars[i];
        if (places[here.offset].count == 0) continue;
        ++s.stamp;
        // No white space lies past U+3000: kana and kanji skip the property look-up.
        if (here.value <= 0x3000 && u_hasBinaryProperty(static_cast<UChar32>(here.value), UCHAR_WHITE_SPACE)) {
            // Carried in the order they came, as if appended to the list there.
            const Place place = places[here.offset];
            s.carried.assign(endings.data() + place.first, endings.data() + place.first + place.count);
            std::sort(s.carried.begin(), s.carried.end(),
                      [](const Ending& a, const Ending& b) { return a.order < b.order; });
            for (const Ending& e : s.carried) offer(here.offset + here.length, e.node);
            continue;
        }
        candidates.clear();
        dict.system().appendEntries(text, here.offset, candidates);
        // A key of no bytes (only a damaged dictionary has one) is no word:
        // it would end where it starts and feed the position it is read from.
        // Keys come shortest first, so such entries lead.
        std::size_t firstKnown = 0;
        while (firstKnown < candidates.size() && candidates[firstKnown].byteLength <= 0) ++firstKnown;
        const std::size_t known = candidates.size() - firstKnown;

        const JapaneseMecabDictionary::CharInfo info = infos[i];
        const std::uint32_t d = info.defaultType();
        std::vector<std::int64_t>& lengths = s.lengths;
        lengths.clear();
        s.cheapest.clear();
        if (known == 0 || info.invoke()) {
            if (info.group()) {
                if (!(runType == d && i >= runFrom && i < runTo)) {
                    std::size_t j = i;
                    while (j < scalars.size() && infos[j].isKindOf(d)) ++j;
                    runFrom = i;
                    runTo = j;
                    runType = d;
                }
                if (runTo > i) {
                    const std::size_t endByte = runTo < scalars.size() ? scalars[runTo].offset : text.size();
                    lengths.push_back(static_cast<std::int64_t>(endByte - here.offset));
                }
            }
            std::int64_t sum = 0;
            for (std::size_t j = 0; j < info.length(); ++j) {
                if (i + j >= scalars.size() || !infos[i + j].isKindOf(d)) break;
                sum += static_cast<std::int64_t>(scalars[i + j].length);
                lengths.push_back(sum);
            }
            if (lengths.empty()) lengths.push_back(static_cast<std::int64_t>(here.length));
            // Every length ends in its own place with the same entries, and of
            // the entries sharing a right context only the cheapest way through
            // can be kept there: only those are tried, in their stored order.
            const std::vector<JapaneseMecabDictionary::Entry>& unknownEntries = dict.unknownEntries(d);
            for (std::size_t k = 0; k < unknownEntries.size(); ++k) {
                const auto& e = unknownEntries[k];
                const BestEntry& best = bestIn(here.offset, e.leftID);
                const std::int64_t total = best.cost + e.cost;
                const auto context = static_cast<std::size_t>(e.rightID);
                if (context >= s.cheapestStamp.size()) {
                    s.cheapestStamp.resize(context + 1, 0);
                    s.cheapestIndex.resize(context + 1, 0);
                }
                if (s.cheapestStamp[context] != s.stamp) {
                    s.cheapestStamp[context] = s.stamp;
                    s.cheapestIndex[context] = s.cheapest.size();
                    s.cheapest.push_back({k, total, best.node});
                } else if (total < s.cheapest[s.cheapestIndex[context]].cost) {
                    s.cheapest[s.cheapestIndex[context]] = {k, total, best.node};
                }
            }
            std::sort(s.cheapest.begin(), s.cheapest.end(),
                      [](const Cheapest& x, const Cheapest& y) { return x.entry < y.entry; });
        }

        for (std::size_t c = firstKnown; c < candidates.size(); ++c) {
            const JapaneseMecabDictionary::Entry& candidate = candidates[c];
            const BestEntry& best = bestIn(here.offset, candidate.leftID);
            settle(here.offset, static_cast<std::size_t>(candidate.byteLength), best.cost + candidate.cost,
                  candidate.rightID, best.node, candidate.featureOffset, d, false);
        }
        if (s.cheapest.empty()) continue;
        const std::vector<JapaneseMecabDictionary::Entry>& unknownEntries = dict.unknownEntries(d);
        for (const std::int64_t length : s.lengths)
            for (const Cheapest& c : s.cheapest) {
                const JapaneseMecabDictionary::Entry& e = unknownEntries[c.entry];
                settle(here.offset, static_cast<std::size_t>(length), c.cost, e.rightID, c.previous, e.featureOffset,
                      d, true);
            }
    }

    std::int64_t winner = -1, winnerCost = 0;
    std::uint64_t winnerOrder = 0;
    const Place last = places[text.size()];
    for (std::int32_t k = 0; k < last.count; ++k) {
        const Ending& f = endings[static_cast<std::size_t>(last.first + k)];
        if (f.node == 0) continue;
        const Node& node = nodes[static_cast<std::size_t>(f.node)];
        const std::int64_t total = f.cost + dict.connectionCost(node.rightID, 0);
        if (winner < 0 || total < winnerCost || (total == winnerCost && f.order < winnerOrder)) {
            winner = f.node;
            winnerCost = total;
            winnerOrder = f.order;
        }
    }
    if (winner < 0) return {};

    std::size_t length = 0;
    for (std::int64_t at = winner; at >= 1; at = nodes[static_cast<std::size_t>(at)].previous) ++length;
    std::vector<Word> words(length);
    for (std::int64_t at = winner; at >= 1; at = nodes[static_cast<std::size_t>(at)].previous) {
        const Node& node = nodes[static_cast<std::size_t>(at)];
        Word& word = words[--length];
        word.surface.assign(text.data() + node.start, static_cast<std::size_t>(node.end - node.start));
        if (!node.isUnknown) dict.system().readings(node.featureOffset, word.pron, word.kana);
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
    }
    return words;
}

}  // namespace nimbrel
