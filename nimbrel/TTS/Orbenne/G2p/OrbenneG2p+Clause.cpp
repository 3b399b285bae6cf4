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

// These keys and the ones below are what Counters::homographKey hands back as the context of a
// homograph; its nullopt means that no context is running.
constexpr std::string_view verbKey = "verb";
constexpr std::string_view nounKey = "noun";
constexpr std::string_view pastKey = "past";

// The general "n't" rule would cut these to "wo", "ca" and "sha", so contextBase looks here first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> contractionBase{{
    {"won't", "will"},
    {"can't", "can"},
    {"shan't", "shall"},
}};

constexpr std::string_view curlyApostrophe = "’";

// `word` lower-cased onto the end of `out`, as kokoroText::lowercased has it.
void appendLowercased(std::string& out, std::string_view word) {
    // One non-ASCII byte sends the whole word to kokoroText::lowercased. Nothing has been appended
    // by then, so the word can't go in twice. ASCII words are folded in place, touching only the
    // bytes of `out` after `from`.
    for (const char c : word) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += kokoroText::lowercased(word);
            return;
        }
    }
    const std::size_t from = out.size();
    out.append(word);
    char* const end = out.data() + out.size();
    for (char* c = out.data() + from; c != end; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    }
}

// A lower-case word with "’" folded to "'"; `scratch` holds the result only
// when there was one to fold.
std::string_view foldApostrophes(std::string_view lower, std::string& scratch) {
    // The result views either the caller's text or `scratch`, so it holds only until `scratch` is
    // next written.
    std::size_t at = lower.find(curlyApostrophe);
    if (at == std::string_view::npos) return lower;
    scratch = lower;
    // The first offset was found in `lower` but fits `scratch` too, which starts as the same
    // bytes. Each 3-byte mark shrinks to one byte, and the search resumes just past it.
    for (; at != std::string::npos; at = scratch.find(curlyApostrophe, at)) {
        scratch.replace(at, curlyApostrophe.size(), "'");
        ++at;
    }
    return scratch;
}

// The word whose flags steer the context: contractions read as their base verb.
std::string_view contextBase(std::string_view lw) {
    for (const auto& [contracted, base] : contractionBase) {
        if (lw == contracted) return base;
    }
    // "don't" gives "do" and "she'll" gives "will". The ending alone decides, so a possessive such
    // as "dog's" reads as "is" as well.
    if (lw.ends_with("n't")) return lw.substr(0, lw.size() - 3);
    if (lw.ends_with("'ll")) return "will";
    if (lw.ends_with("'ve")) return "have";
    if (lw.ends_with("'s")) return "is";
    return lw;
}

// Stops at zero, so a context that has run out stays out until a flagged word sets it again.
void countDown(OrbenneG2p::Counters& counters) {
    for (int* counter : {&counters.verb, &counters.verbS, &counters.noun, &counters.past}) {
        if (*counter > 0) --*counter;
    }
}

// Most forms let a phrase match anywhere, but `final` counts only at the clause's end and `start`
// or `startcap` only at its start. There atEndOnly also asks for the end, so the phrase must fill
// the whole clause.
bool acceptsPhrase(const OrbenneG2p::PhraseEntry& entry, bool atEnd, bool atStart) {
    if (entry.mid || entry.midcap || entry.vowel || entry.rvar || (entry.final && atEnd)) return true;
    return atStart && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd);
}

}  // namespace orbenneClause

// The order settles overlaps: analyzeClause can leave `past` running beneath a newly set `verb`,
// and the verb then wins.
std::optional<std::string_view> OrbenneG2p::Counters::homographKey(std::string_view token) const {
    if (verb > 0) return orbenneClause::verbKey;
    // Only "S" lower-cases to "s", so the last byte tells.
    if (verbS > 0 && (token.ends_with('s') || token.ends_with('S'))) return orbenneClause::verbKey;
    if (past > 0) return orbenneClause::pastKey;
    if (noun > 0) return orbenneClause::nounKey;
    return std::nullopt;
}

// `keys` and `pauseBefore` run parallel to `units`. A unit's key is read before its own words
// touch the counters, so its context comes only from words earlier in the clause. `breakBefore`
// may be shorter than `items`; entries it lacks count as no break.
OrbenneG2p::ClauseAnalysis OrbenneG2p::analyzeClause(const std::vector<Item>& items, bool clauseInitial,
                                                     const std::vector<bool>& breakBefore) const {
    using namespace orbenneClause;
    ClauseAnalysis analysis;
    const std::size_t n = items.size();
    const auto breakAt = [&](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };

    // Each word lower-cased once, back to back in one buffer, for the phrase
    // keys, the pause words and the context.
    std::string lowerText;
    std::size_t letters = 0;
    for (const Item& item : items) {
        if (const auto* word = std::get_if<Word>(&item)) letters += word->text.size();
    }
    lowerText.reserve(letters);
    // Offsets rather than views: lower-casing non-ASCII text can change its length, so `lowerText`
    // may outgrow the reserve and move. Items that aren't words keep {0, 0} and read as empty.
    std::vector<std::pair<std::size_t, std::size_t>> lowerSpans(n);
    for (std::size_t j = 0; j < n; ++j) {
        const auto* word = std::get_if<Word>(&items[j]);
        if (word == nullptr) continue;
        const std::size_t from = lowerText.size();
        appendLowercased(lowerText, word->text);
        lowerSpans[j] = {from, lowerText.size() - from};
    }
    const auto lower = [&](std::size_t j) {
        return std::string_view(lowerText).substr(lowerSpans[j].first, lowerSpans[j].second);
    };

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
        // With maxPhraseLength 4 and three items left, lengths 3 and 2 are tried. Length 1 never
        // is: a single word falls through to a word unit below.
        for (std::size_t length = maxLen; length >= 2 && !matched; --length) {
            key.clear();
            bool usable = true;
            for (std::size_t j = k; j < k + length && usable; ++j) {
                const auto* word = std::get_if<Word>(&items[j]);
                // A phrase may begin at a break but not run across one, which is why the later
                // walk need only test for a break at a unit's first item.
                if (word == nullptr || (j > k && breakAt(j))) {
                    usable = false;
                    break;
                }
                if (j > k) key += ' ';
                key += lower(j);
            }
            if (!usable) continue;
            const auto found = phrases.find(key);
            if (found == phrases.end()) continue;
            const bool atEnd = k + length == n;
            const bool atStart = clauseInitial && k == 0;
            if (!acceptsPhrase(found->second, atEnd, atStart)) continue;
            // The unit points into `phrases`, so the analysis must not outlive this object or a
            // change to that map.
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
    std::string scratch;
    for (std::size_t u = 0; u < analysis.units.size(); ++u) {
        const Unit& unit = analysis.units[u];
        if (breakAt(unit.start)) sinceBreak = 0;
        if (unit.kind == UnitKind::word) {
            const std::string& text = std::get<Word>(items[unit.start]).text;
            analysis.keys[u] = counters.homographKey(text);
            // At least two items must stand since the last break or pause, and the clause's last
            // item never gets one. The pausing word itself isn't counted afterwards: in "a b P c d
            // P" both P qualify, in "a b P c P" just the first. Phrases count by their items.
            if (sinceBreak >= 2 && unit.start + 1 != n && !pauseWords.empty() && pauseWords.contains(lower(unit.start))) {
                analysis.pauseBefore[u] = true;
                sinceBreak = 0;
            }
        }
        for (std::size_t j = unit.start; j < unit.start + unit.length; ++j) {
            if (const auto* word = std::get_if<Word>(&items[j])) {
                const std::string_view lw = foldApostrophes(lower(j), scratch);
                // A small "i" is kept from acting as a flag word; it just lets the running counts
                // drop.
                if (lw == "i" && word->text != "I") {
                    countDown(counters);
                } else {
                    const std::string_view base = contextBase(lw);
                    // The first set holding the word wins. The counts include this word, which
                    // normally takes one off again below: `past` at 3 is left at 2 and so covers
                    // the next two words, while the counts of 2 cover one.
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
                    // A verbextend word stretches the context. If `verb` stands at 1 when it
                    // comes, and it sets no flag itself, it leaves the 1 for the word after it.
                    if (!verbextend.contains(base)) countDown(counters);
                }
            }
            if (!analysis.pauseBefore[u]) ++sinceBreak;
        }
    }
    return analysis;
}

}  // namespace nimbrel
