// Pronunciation choice: the clause's units walked from the last to the first,
// so each word sees the phone its right neighbour actually begins with, and
// whether any primary stress still follows it.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace nimbrel {

namespace orbenneChoice {

// Each phone here exists both as UTF-8 text, for appending and suffix tests, and for the linking r
// as a scalar too, since the next phone is carried as a scalar. Both letters take two bytes, which
// the size checks in chooseVariant count on through size().
constexpr std::string_view linkingR = "ɹ";
constexpr std::string_view flap = "ɾ";
constexpr char32_t linkingRScalar = U'ɹ';

// UTF-8 bytes after the first of a sequence have the top bits 10: ɹ is C9 B9, so B9 passes and C9
// does not.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset where the last user-perceived character begins: the last base
// scalar together with the combining marks after it.
std::size_t lastCharacterStart(std::string_view text) {
    // Walks backwards one scalar at a time. Empty text gives 0, and so does text made up of
    // nothing but marks.
    std::size_t at = text.size();
    while (at > 0) {
        std::size_t begin = at - 1;
        while (begin > 0 && isContinuationByte(text[begin])) --begin;
        const char32_t scalar = kokoroText::firstScalar(text.substr(begin, at - begin));
        at = begin;
        // A combining mark keeps the walk going, so a base letter is never cut off from its marks;
        // the first scalar that is not a mark ends it.
        if ((U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_M_MASK) == 0) break;
    }
    return at;
}

std::string_view lastCharacter(std::string_view text) { return text.substr(lastCharacterStart(text)); }
std::string_view withoutLastCharacter(std::string_view text) { return text.substr(0, lastCharacterStart(text)); }

// No phone counts as no vowel, so a word with nothing after it never takes its prevocalic form.
bool isVowel(std::optional<char32_t> phone) { return phone && OrbenneG2p::contains(OrbenneG2p::vowelScalars, *phone); }

bool hasPrimaryStress(std::string_view pronunciation) {
    return pronunciation.find(OrbenneG2p::primaryStress) != std::string_view::npos;
}

// Context of one choice.
struct Context {
    bool atEnd = false;
    bool atStart = false;
    std::optional<char32_t> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressedAfter = false;
    // Cleared by selectHyph when it builds a compound from its parts.
    bool allowStart = true;  // the last part of an unknown compound never takes the start form
};

// Picks one form of a lexicon row. Clause end wins over everything; the unstressed form is used
// only when the row has one, no primary stress follows and no break comes next. The result's flag
// is true just for forms built from the unstressed one.
OrbenneG2p::WordChoice chooseVariant(const OrbenneG2p::Row& row, const Context& context) {
    if (context.atEnd) return {row.final.value_or(row.mid), false};
    if (!row.unstr || context.stressedAfter || context.nextIsBreak) {
        // The break is tested first because the next word's phone should not shape a word that is
        // followed by a pause. A row without a pause form falls back to mid.
        if (context.nextIsBreak) return {row.pause.value_or(row.mid), false};
        if (context.nextFirstPhone == linkingRScalar && row.rvar) return {*row.rvar, false};
        if (isVowel(context.nextFirstPhone) && row.vowel) return {*row.vowel, false};
        // Reached only when no right-hand context form applied, so a clause-initial word before a
        // vowel takes its vowel form if it has one.
        if (context.allowStart && context.atStart && row.start) return {*row.start, false};
        return {row.mid, false};
    }
    const std::string& unstr = *row.unstr;
    // The row stores no prevocalic version of the unstressed form, so one is derived by seeing how
    // the vowel form differs from mid and making the same change to the unstressed form. An empty
    // mid has no last character to compare.
    if (row.vowel && isVowel(context.nextFirstPhone) && !row.mid.empty()) {
        const std::string_view last = lastCharacter(row.mid);
        const std::string_view vowel = *row.vowel;
        // The vowel form is mid plus a linking r: with mid "fɔ", vowel "fɔɹ" and unstressed "ɔ",
        // the last characters agree and the result is "ɔɹ".
        if (vowel.size() == row.mid.size() + linkingR.size() && vowel.starts_with(row.mid) && vowel.ends_with(linkingR) &&
            unstr.ends_with(last)) {
            return {unstr + std::string(linkingR), true};
        }
        const std::string_view midStem = withoutLastCharacter(row.mid);
        // The vowel form swaps mid's last character for a flap: mid "æt", vowel "æɾ" and
        // unstressed "ət" give "əɾ". An unstressed form with another ending has nothing to swap
        // and is kept as it is.
        if (vowel.size() == midStem.size() + flap.size() && vowel.starts_with(midStem) && vowel.ends_with(flap)) {
            if (unstr.ends_with(last)) return {std::string(withoutLastCharacter(unstr)) + std::string(flap), true};
            return {unstr, true};
        }
    }
    return {unstr, true};
}

// Two or more characters, all letters, all upper case.
bool isCapitalsWord(std::string_view word) {
    // ASCII words are settled from bytes alone. Empty text passes this test too and is then turned
    // down by the length check.
    if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    }
    const auto characters = kokoroText::characters(word);
    if (characters.size() < 2) return false;
    for (const std::string_view character : characters) {
        if (!kokoroText::isLetter(character)) return false;
    }
    return kokoroText::uppercased(word) == word;
}

bool startsUpperCase(std::string_view word) {
    return !word.empty() && u_isupper(static_cast<UChar32>(kokoroText::firstScalar(word)));
}

// A whole word's choice; `row` is its lexicon row when already looked up.
OrbenneG2p::WordChoice chooseWord(const OrbenneG2p& g2p, std::string_view word,
                                  std::optional<const OrbenneG2p::Row*> row, std::optional<std::string_view> flag,
                                  const Context& context) {
    // Spelling out comes before both the homograph reading and the lexicon row, so a capitals word
    // is read as a word only if its lowercase form is listed in allcapsWords.
    if (isCapitalsWord(word) && !g2p.allcapsWords.contains(kokoroText::lowercased(word)))
        return {g2p.spellLetters(word), false};
    // A homograph reading is used as stored, whatever the context. An unknown word or a flag with
    // no reading falls through to the lexicon.
    if (flag) {
        const auto readings = g2p.homographs.find(kokoroText::lowercased(word));
        if (readings != g2p.homographs.end()) {
            const auto reading = readings->second.find(*flag);
            if (reading != readings->second.end()) return {reading->second, false};
        }
    }
    // An empty optional means the row has not been looked up yet; a null pointer inside it means
    // the lookup was done and found nothing, which goes straight to the out-of-vocabulary reading.
    const OrbenneG2p::Row* found = row ? *row : g2p.lookup(word);
    if (found == nullptr) return {g2p.oovPron(word), false};
    return chooseVariant(*found, context);
}

}  // namespace orbenneChoice

// Leading stress marks are skipped so that a stressed vowel still counts as a vowel for the word
// before it. Text that is empty or holds only marks has no first phone.
std::optional<char32_t> OrbenneG2p::firstPhone(std::string_view pronunciation) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(pronunciation.size());
    while (at < length) {
        UChar32 scalar = 0;
        U8_NEXT(pronunciation.data(), at, length, scalar);
        // U8_NEXT reports a malformed sequence as a negative value, which must be replaced before
        // the cast to an unsigned scalar.
        if (scalar < 0) scalar = 0xFFFD;
        if (!contains(stressMarks, static_cast<char32_t>(scalar))) return static_cast<char32_t>(scalar);
    }
    return std::nullopt;
}

OrbenneG2p::WordChoice OrbenneG2p::selectWord(std::string_view word, std::optional<std::string_view> flag, bool atEnd,
                                              bool atStart, std::optional<char32_t> nextFirstPhone, bool nextIsBreak,
                                              bool stressedAfter) const {
    using namespace orbenneChoice;
    return chooseWord(*this, word, std::nullopt, flag,
                      {atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter, true});
}

std::string OrbenneG2p::selectHyph(const std::vector<std::string>& parts, std::optional<std::string_view> flag,
                                   bool atEnd, bool atStart, std::optional<char32_t> nextFirstPhone, bool nextIsBreak,
                                   bool stressedAfter) const {
    using namespace orbenneChoice;
    if (parts.empty()) return {};
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += '-';
        joined += parts[i];
    }
    // A lexicon row for the whole compound is preferred and treated like a single word, flag and
    // start form included. The parts are read separately only when there is none.
    if (const Row* row = lookup(joined)) {
        return chooseWord(*this, joined, row, flag, {atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter, true})
            .pronunciation;
    }
    std::string out;
    // Only the last part touches the following word, so the earlier ones take their mid form
    // regardless of context. Parts are joined with no space, making the compound one unit of
    // sound.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const Row* row = lookup(parts[i]);
        out += row != nullptr ? row->mid : oovPron(parts[i]);
    }
    const std::string& last = parts.back();
    if (isCapitalsWord(last) && !allcapsWords.contains(kokoroText::lowercased(last))) {
        out += spellLetters(last);
    } else if (const Row* row = lookup(last)) {
        out += chooseVariant(*row, {atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter, false}).pronunciation;
    } else {
        out += oovPron(last);
    }
    return out;
}

// Returns one pronunciation per analysed unit, not per item, in reading order although they are
// filled from the back. The loop's state describes what lies to the right of the current unit: its
// first phone, whether a break precedes it, and whether primary stress occurs there.
std::vector<std::string> OrbenneG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                     const std::vector<bool>& breakBefore) const {
    using namespace orbenneChoice;
    if (items.empty()) return {};
    const ClauseAnalysis analysis = analyzeClause(items, clauseInitial, breakBefore);
    const std::size_t n = items.size();
    std::vector<std::string> results(analysis.units.size());
    std::optional<char32_t> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressedAfter = false;
    bool stressedAnywhereAfter = false;

    // The words of a phrase read one by one, the last in its clause-final form when it ends the clause.
    const auto wordByWord = [&](const Unit& unit, bool atEnd) {
        std::string out;
        for (std::size_t j = unit.start; j < unit.start + unit.length; ++j) {
            // Every item of a phrase unit must hold a Word, since std::get throws for any other
            // alternative.
            const std::string& word = std::get<Word>(items[j]).text;
            if (j > unit.start) out += ' ';
            const Row* row = lookup(word);
            if (row == nullptr) {
                out += oovPron(word);
            } else if (atEnd && j + 1 == unit.start + unit.length) {
                out += row->final.value_or(row->mid);
            } else {
                out += row->mid;
            }
        }
        return out;
    };

    // Reads the next phone and break state by reference, so it must be called before the loop
    // updates them for the current unit. Start forms come before final ones: a phrase that fills a
    // whole clause-initial clause takes its start form if it has one.
    const auto choosePhrase = [&](const Unit& unit, bool atEnd, bool atStart) -> std::string {
        const PhraseEntry& entry = *unit.phrase;
        const bool cap = startsUpperCase(std::get<Word>(items[unit.start]).text);
        if (atStart) {
            if (cap && entry.startcap) return *entry.startcap;
            if (entry.start) return *entry.start;
        }
        if (atEnd && entry.final) return *entry.final;
        if (nextFirstPhone && !atEnd && !nextIsBreak) {
            if (*nextFirstPhone == linkingRScalar && entry.rvar) return *entry.rvar;
            if (isVowel(nextFirstPhone) && entry.vowel) return *entry.vowel;
        }
        // Without a stored final form, the phrase is rebuilt from its words so that the last can
        // take its own final form, which the phrase's mid form would not show.
        if (atEnd) return wordByWord(unit, true);
        if (cap && entry.midcap) return *entry.midcap;
        if (entry.mid) return *entry.mid;
        return wordByWord(unit, false);
    };

    // The index is unsigned, so it is tested before being decremented; the body sees the last unit
    // down to 0 and the loop ends without running past zero.
    for (std::size_t u = analysis.units.size(); u-- > 0;) {
        const Unit& unit = analysis.units[u];
        const bool atEnd = unit.start + unit.length == n;
        const bool atStart = clauseInitial && unit.start == 0;
        std::string chosen;
        switch (unit.kind) {
            case UnitKind::word: {
                const std::string& text = std::get<Word>(items[unit.start]).text;
                // A time's "a m", as the normalisers write it: the letter, not the article.
                if (text == "a" && u + 1 < analysis.units.size() && analysis.units[u + 1].kind == UnitKind::word) {
                    const std::string& after = std::get<Word>(items[analysis.units[u + 1].start]).text;
                    if (after == "m" || after == "M") {
                        // Leaves the switch before selectWord, but the letter's stress and first
                        // phone are still recorded below for the word on its left.
                        chosen = spellLetters("A");
                        break;
                    }
                }
                WordChoice choice = selectWord(text, analysis.keys[u], atEnd, atStart,
                                               nextFirstPhone, nextIsBreak, stressedAfter);
                if (choice.reduced) stressedAfter = false;
                chosen = std::move(choice.pronunciation);
                break;
            }
            case UnitKind::phrase:
                chosen = choosePhrase(unit, atEnd, atStart);
                break;
            case UnitKind::literal:
                chosen = std::get<Literal>(items[unit.start]).text;
                break;
            case UnitKind::hyph:
                chosen = selectHyph(std::get<Hyph>(items[unit.start]).parts, analysis.keys[u], atEnd, atStart,
                                    nextFirstPhone, nextIsBreak, stressedAnywhereAfter);
                stressedAfter = stressedAnywhereAfter;
                break;
        }
        // Literals and phrases count here as well as words, because the test is made on the chosen
        // text.
        if (hasPrimaryStress(chosen)) {
            stressedAfter = true;
            stressedAnywhereAfter = true;
        }
        nextFirstPhone = firstPhone(chosen);
        // Becomes the left neighbour's view of what follows it. pauseBefore is indexed by unit and
        // breakBefore by item, so a unit 2 starting at item 3 reads pauseBefore[2] and
        // breakBefore[3]. The size check lets breakBefore be shorter than the items, or empty,
        // meaning no break there.
        nextIsBreak = analysis.pauseBefore[u] || (unit.start < breakBefore.size() && breakBefore[unit.start]);
        // The move comes last because the stress test and firstPhone above still read the text.
        results[u] = std::move(chosen);
    }
    return results;
}

}  // namespace nimbrel
