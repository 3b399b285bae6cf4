#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <limits>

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

    std::vector<Node> nodes{{0, 0, 0, 0, -1, false, 0, -1}};
    std::vector<std::vector<std::int64_t>> endsAt(text.size() + 1);
    endsAt[0].push_back(0);

    std::vector<JapaneseMecabDictionary::CharInfo> infos;
    infos.reserve(scalars.size());
    for (const Scalar& s : scalars) infos.push_back(dict.charInfo(s.value));

    // The end of the last same-category run measured, reused by the
    // positions inside it so a long run is walked once.
    std::size_t runFrom = 0, runTo = 0;
    std::uint32_t runType = std::numeric_limits<std::uint32_t>::max();

    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const Scalar& here = scalars[i];
        if (endsAt[here.offset].empty()) continue;
        if (u_hasBinaryProperty(static_cast<UChar32>(here.value), UCHAR_WHITE_SPACE)) {
            auto& target = endsAt[here.offset + here.length];
            const auto& from = endsAt[here.offset];
            target.insert(target.end(), from.begin(), from.end());
            continue;
        }
        candidates.clear();
        for (const auto& e : dict.system().entries(text, here.offset))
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
            const auto unknownEntries = dict.unknown().entries(category);
            for (const std::int64_t length : lengths)
                for (const auto& e : unknownEntries)
                    candidates.push_back({length, e.leftID, e.rightID, e.cost, e.featureOffset, true});
        }

        const std::vector<std::int64_t>& predecessors = endsAt[here.offset];
        for (const Candidate& c : candidates) {
            std::int64_t best = -1, bestCost = 0;
            for (const std::int64_t p : predecessors) {
                const Node& node = nodes[static_cast<std::size_t>(p)];
                const std::int64_t total = node.cost + c.cost + dict.connectionCost(node.rightID, c.leftID);
                if (best < 0 || total < bestCost) {
                    best = p;
                    bestCost = total;
                }
            }
            const auto start = static_cast<std::int64_t>(here.offset);
            nodes.push_back({start, start + c.byteLength, bestCost, c.rightID, c.featureOffset, c.isUnknown,
                             static_cast<std::int64_t>(d), best});
            endsAt[static_cast<std::size_t>(start + c.byteLength)].push_back(static_cast<std::int64_t>(nodes.size() - 1));
        }
    }

    std::int64_t winner = -1, winnerCost = 0;
    for (const std::int64_t f : endsAt[text.size()]) {
        if (f == 0) continue;
        const Node& node = nodes[static_cast<std::size_t>(f)];
        const std::int64_t total = node.cost + dict.connectionCost(node.rightID, 0);
        if (winner < 0 || total < winnerCost) {
            winner = f;
            winnerCost = total;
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
