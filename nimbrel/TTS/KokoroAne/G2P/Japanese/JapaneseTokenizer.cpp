#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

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
    std::int64_t rightID;
    std::int64_t featureOffset;
    bool isUnknown;
    std::int64_t charType;
    std::int64_t previous;
};

struct Candidate {
    std::int64_t byteLength;
    std::int64_t leftID;
    std::int64_t rightID;
    std::int64_t cost;
    std::int64_t featureOffset;
    bool isUnknown;
};

// A word ending at a position, and when it took its place in that
// position's list (which breaks ties between equal costs, first come first).
struct Ending {
    std::int64_t node;
    std::uint64_t order;
};

struct BestEntry {
    std::int64_t node = -1;
    std::int64_t cost = 0;
    std::uint64_t order = 0;
};

std::vector<Scalar> scalarsOf(std::string_view text) {
    std::vector<Scalar> scalars;
    scalars.reserve(text.size());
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
    return scalars;
}

}  // namespace

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    if (text.empty() || !dictionary) return {};
    const JapaneseMecabDictionary& dict = *dictionary;
    const std::vector<Scalar> scalars = scalarsOf(text);

    // Words ending at one position with one right context continue alike,
    // so only the cheapest of them (the first on a tie) can be on the best
    // path: each position keeps one word per right context. The lattice then
    // grows with the contexts, not with entries times candidate lengths, which
    // a damaged dictionary could make huge.
    std::vector<Node> nodes{{0, 0, 0, 0, -1, false, 0, -1}};
    std::vector<std::vector<Ending>> endsAt(text.size() + 1);
    std::unordered_map<std::uint64_t, std::size_t> slotOf;  // (position, context) -> index in endsAt
    std::uint64_t order = 0;
    // The slot key of a word: the beginning of the text is a context of its own.
    const auto keyOf = [&](std::size_t at, std::int64_t node) {
        const std::int64_t context = node == 0 ? -1 : nodes[static_cast<std::size_t>(node)].rightID;
        return static_cast<std::uint64_t>(at) << 32 ^ static_cast<std::uint64_t>(context + 1);
    };
    // Offers an existing word for position `at`; it replaces a dearer one.
    const auto offer = [&](std::size_t at, std::int64_t node) {
        auto& list = endsAt[at];
        const auto [slot, added] = slotOf.try_emplace(keyOf(at, node), list.size());
        if (added) {
            list.push_back({node, order++});
        } else if (nodes[static_cast<std::size_t>(node)].cost <
                   nodes[static_cast<std::size_t>(list[slot->second].node)].cost) {
            list[slot->second] = {node, order++};
        }
    };
    endsAt[0].push_back({0, order++});

    std::vector<JapaneseMecabDictionary::CharInfo> infos;
    infos.reserve(scalars.size());
    for (const Scalar& s : scalars) infos.push_back(dict.charInfo(s.value));

    // The end of the last same-category run measured, reused by the
    // positions inside it so a long run is walked once.
    std::size_t runFrom = 0, runTo = 0;
    std::uint32_t runType = std::numeric_limits<std::uint32_t>::max();

    std::vector<Candidate> candidates;
    std::vector<Ending> carried;
    std::vector<std::pair<std::size_t, std::int64_t>> cheapest;  // (unknown entry, cost through it)
    std::unordered_map<std::int64_t, std::size_t> cheapestOf;    // right context -> index in cheapest
    // The best way into a word from the words ending at `at`: it depends on
    // the word's left context alone, so it is found once per context.
    std::unordered_map<std::int64_t, BestEntry> bestByLeftID;
    const auto bestIn = [&](std::size_t at, std::int64_t leftID) -> const BestEntry& {
        auto [best, added] = bestByLeftID.try_emplace(leftID, BestEntry{});
        if (added) {
            for (const Ending& e : endsAt[at]) {
                const Node& node = nodes[static_cast<std::size_t>(e.node)];
                const std::int64_t total = node.cost + dict.connectionCost(node.rightID, leftID);
                if (best->second.node < 0 || total < best->second.cost ||
                    (total == best->second.cost && e.order < best->second.order))
                    best->second = {e.node, total, e.order};
            }
        }
        return best->second;
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const Scalar& here = scalars[i];
        if (endsAt[here.offset].empty()) continue;
        bestByLeftID.clear();
        if (u_hasBinaryProperty(static_cast<UChar32>(here.value), UCHAR_WHITE_SPACE)) {
            // Carried in the order they came, as if appended to the list there.
            carried = endsAt[here.offset];
            std::sort(carried.begin(), carried.end(), [](const Ending& a, const Ending& b) { return a.order < b.order; });
            for (const Ending& e : carried) offer(here.offset + here.length, e.node);
            continue;
        }
        candidates.clear();
        // A key of no bytes (only a damaged dictionary has one) is no word:
        // it would end where it starts and feed the position it is read from.
        for (const auto& e : dict.system().entries(text, here.offset))
            if (e.byteLength > 0)
                candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});

        const JapaneseMecabDictionary::CharInfo info = infos[i];
        const std::uint32_t d = info.defaultType();
        if (candidates.empty() || info.invoke()) {
            std::vector<std::int64_t> lengths;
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
            const auto& names = dict.categoryNames();
            const std::string_view category = d < names.size() ? std::string_view(names[d]) : "DEFAULT";
            // Every length ends in its own place with the same entries, and of
            // the entries sharing a right context only the cheapest way through
            // can be kept there: only those are tried, in their stored order.
            const auto unknownEntries = dict.unknown().entries(category);
            cheapest.clear();
            cheapestOf.clear();
            for (std::size_t k = 0; k < unknownEntries.size(); ++k) {
                const auto& e = unknownEntries[k];
                const std::int64_t total = bestIn(here.offset, e.leftID).cost + e.cost;
                const auto [slot, added] = cheapestOf.try_emplace(e.rightID, cheapest.size());
                if (added)
                    cheapest.push_back({k, total});
                else if (total < cheapest[slot->second].second)
                    cheapest[slot->second] = {k, total};
            }
            std::sort(cheapest.begin(), cheapest.end());
            for (const std::int64_t length : lengths)
                for (const auto& [k, total] : cheapest) {
                    const auto& e = unknownEntries[k];
                    candidates.push_back({length, e.leftID, e.rightID, e.cost, e.featureOffset, true});
                }
        }

        const auto start = static_cast<std::int64_t>(here.offset);
        for (const Candidate& c : candidates) {
            const BestEntry* best = &bestIn(here.offset, c.leftID);
            const Node made{start,       start + c.byteLength, best->cost + c.cost, c.rightID, c.featureOffset,
                            c.isUnknown, static_cast<std::int64_t>(d), best->node};
            const auto end = static_cast<std::size_t>(made.end);
            auto& list = endsAt[end];
            const auto key = static_cast<std::uint64_t>(end) << 32 ^ static_cast<std::uint64_t>(c.rightID + 1);
            const auto [slot, fresh] = slotOf.try_emplace(key, list.size());
            if (fresh) {
                nodes.push_back(made);
                list.push_back({static_cast<std::int64_t>(nodes.size() - 1), order++});
                continue;
            }
            Ending& kept = list[slot->second];
            Node& keptNode = nodes[static_cast<std::size_t>(kept.node)];
            if (made.cost >= keptNode.cost) continue;
            // Nothing links to a word ending ahead of the current position
            // yet, so a dearer one made here is replaced where it stands.
            if (keptNode.end == made.end) {
                keptNode = made;
            } else {
                nodes.push_back(made);
                kept.node = static_cast<std::int64_t>(nodes.size() - 1);
            }
            kept.order = order++;
        }
    }

    std::int64_t winner = -1, winnerCost = 0;
    std::uint64_t winnerOrder = 0;
    for (const Ending& f : endsAt[text.size()]) {
        if (f.node == 0) continue;
        const Node& node = nodes[static_cast<std::size_t>(f.node)];
        const std::int64_t total = node.cost + dict.connectionCost(node.rightID, 0);
        if (winner < 0 || total < winnerCost || (total == winnerCost && f.order < winnerOrder)) {
            winner = f.node;
            winnerCost = total;
            winnerOrder = f.order;
        }
    }
    if (winner < 0) return {};

    std::vector<std::int64_t> path;
    for (std::int64_t at = winner; at >= 1; at = nodes[static_cast<std::size_t>(at)].previous) path.push_back(at);
    std::vector<Word> words;
    words.reserve(path.size());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node& node = nodes[static_cast<std::size_t>(*it)];
        Word word;
        word.surface = std::string(text.substr(static_cast<std::size_t>(node.start),
                                               static_cast<std::size_t>(node.end - node.start)));
        if (!node.isUnknown) {
            auto feature = dict.system().feature(node.featureOffset);
            word.pron = std::move(feature.pron);
            word.kana = std::move(feature.kana);
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace nimbrel
