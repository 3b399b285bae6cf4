// Clause analysis: items grouped into units (multi-word phrases matched
// longest first), then a forward walk that derives the grammatical context
// for homographs and marks where pauses fall.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace nimbrel {

namespace orbenneClause {

constexpr std::string_view verbKey = "verb";
constexpr std::string_view nounKey = "noun";
constexpr std::string_view pastKey = "past";

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> contractionBase{{
    {"won't", "will"},
    {"can't", "can"},
    {"shan't", "shall"},
}};

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The word lower-cased with "’" folded to "'".
std::string foldedLower(std::string_view word) {
    std::string out = kokoroText::lowercased(word);
    for (std::size_t at = out.find("’"); at != std::string::npos; at = out.find("’", at)) {
        out.replace(at, std::string_view("’").size(), "'");
        ++at;
    }
    return out;
}

// The word whose flags steer the context: contractions read as their base verb.
std::string_view contextBase(std::string_view lw) {
    for (const auto& [contracted, base] : contractionBase) {
        if (lw == contracted) return base;
    }
    if (endsWith(lw, "n't")) return lw.substr(0, lw.size() - 3);
    if (endsWith(lw, "'ll")) return "will";
    if (endsWith(lw, "'ve")) return "have";
    if (endsWith(lw, "'s")) return "is";
    return lw;
}

void countDown(OrbenneG2p::Counters& counters) {
    for (int* counter : {&counters.verb, &counters.verbS, &counters.noun, &counters.past}) {
        if (*counter > 0) --*counter;
    }
}

bool acceptsPhrase(const OrbenneG2p::PhraseEntry& entry, bool atEnd, bool atStart) {
    if (entry.mid || entry.midcap || entry.vowel || entry.rvar || (entry.final && atEnd)) return true;
    return atStart && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd);
}

}  // namespace orbenneClause

std::optional<std::string_view> OrbenneG2p::Counters::homographKey(std::string_view token) const {
    if (verb > 0) return orbenneClause::verbKey;
    if (verbS > 0 && orbenneClause::endsWith(kokoroText::lowercased(token), "s")) return orbenneClause::verbKey;
    if (past > 0) return orbenneClause::pastKey;
    if (noun > 0) return orbenneClause::nounKey;
    return std::nullopt;
}

OrbenneG2p::ClauseAnalysis OrbenneG2p::analyzeClause(const std::vector<Item>& items, bool clauseInitial,
                                                     const std::vector<bool>& breakBefore) const {
    using namespace orbenneClause;
    ClauseAnalysis analysis;
    const std::size_t n = items.size();
    const auto breakAt = [&](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };

    // Units, the longest accepted phrase first.
    std::string key;
    for (std::size_t k = 0; k < n;) {
        if (std::holds_alternative<Hyph>(items[k])) {
            analysis.units.push_back({UnitKind::hyph, nullptr, k, 1});
            ++k;
            continue;
        }
        if (std::holds_alternative<Literal>(items[k])) {
            analysis.units.push_back({UnitKind::literal, nullptr, k, 1});
            ++k;
            continue;
        }
        const std::size_t maxLen = std::min(n - k, maxPhraseLength);
        bool matched = false;
        for (std::size_t length = maxLen; length >= 2 && !matched; --length) {
            key.clear();
            bool usable = true;
            for (std::size_t j = k; j < k + length && usable; ++j) {
                const auto* word = std::get_if<Word>(&items[j]);
                if (word == nullptr || (j > k && breakAt(j))) {
                    usable = false;
                    break;
                }
                if (j > k) key += ' ';
                key += kokoroText::lowercased(word->text);
            }
            if (!usable) continue;
            const auto found = phrases.find(key);
            if (found == phrases.end()) continue;
            const bool atEnd = k + length == n;
            const bool atStart = clauseInitial && k == 0;
            if (!acceptsPhrase(found->second, atEnd, atStart)) continue;
            analysis.units.push_back({UnitKind::phrase, &found->second, k, length});
            k += length;
            matched = true;
        }
        if (!matched) {
            analysis.units.push_back({UnitKind::word, nullptr, k, 1});
            ++k;
        }
    }

    // Context, forward.
    analysis.keys.assign(analysis.units.size(), std::nullopt);
    analysis.pauseBefore.assign(analysis.units.size(), false);
    Counters counters;
    std::size_t sinceBreak = 0;
    for (std::size_t u = 0; u < analysis.units.size(); ++u) {
        const Unit& unit = analysis.units[u];
        if (breakAt(unit.start)) sinceBreak = 0;
        if (unit.kind == UnitKind::word) {
            const std::string& text = std::get<Word>(items[unit.start]).text;
            analysis.keys[u] = counters.homographKey(text);
            if (sinceBreak >= 2 && unit.start + 1 != n && !pauseWords.empty() &&
                pauseWords.contains(kokoroText::lowercased(text))) {
                analysis.pauseBefore[u] = true;
                sinceBreak = 0;
            }
        }
        for (std::size_t j = unit.start; j < unit.start + unit.length; ++j) {
            if (const auto* word = std::get_if<Word>(&items[j])) {
                const std::string lw = foldedLower(word->text);
                if (lw == "i" && word->text != "I") {
                    countDown(counters);
                } else {
                    const std::string_view base = contextBase(lw);
                    if (pastf.contains(base)) {
                        counters.verb = 0;
                        counters.noun = 0;
                        counters.past = 3;
                    } else if (verbf.contains(base)) {
                        counters.verbS = 0;
                        counters.verb = 2;
                        counters.noun = 0;
                    } else if (verbsf.contains(base)) {
                        counters.verb = 0;
                        counters.noun = 0;
                        counters.verbS = 2;
                        counters.past = 0;
                    } else if (nounf.contains(base)) {
                        counters.verb = 0;
                        counters.verbS = 0;
                        counters.noun = 2;
                        counters.past = 0;
                    }
                    if (!verbextend.contains(base)) countDown(counters);
                }
            }
            if (!analysis.pauseBefore[u]) ++sinceBreak;
        }
    }
    return analysis;
}

}  // namespace nimbrel
