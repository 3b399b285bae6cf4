/*
 * Builds a pronunciation for a word that the lexicon doesn't list. oovPron first looks for a
 * listed stem under a possessive or plural ending, then spells capitals letter by letter, then
 * tries to take the ending off a listed plural. What is left is cut at its changes of case, and
 * each part is looked up, spelled or sent through the same steps again. The order matters, since
 * the first rule that fits returns. The lexicon rows and the table of letter names are only read.
 */
#include <unicode/uchar.h>

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace orbenneG2pOutOfLexicon {

// Case in the sense of a character's case mappings: upper case when lower-casing
// changes it and upper-casing does not, and the other way round.
bool isUpper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    const auto s = static_cast<UChar32>(c);
    // A caseless character maps to itself both ways and so is neither upper nor lower; camelParts
    // lets it begin a part, as it does a digit.
    return u_toupper(s) == s && u_tolower(s) != s;
}

bool isLower(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    const auto s = static_cast<UChar32>(c);
    return u_tolower(s) == s && u_toupper(s) != s;
}

bool isLetter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Combining marks don't count as letters here, unlike in the isLetter of
    // OrbenneG2p+Phonemize.cpp, so spellLetters drops them.
    return u_isalpha(static_cast<UChar32>(c)) != 0;
}

std::string foldedLower(std::string_view word) {
    std::string lower = kokoroText::lowercased(word);
    static constexpr std::string_view rightQuote = "\xE2\x80\x99";  // ’
    for (auto at = lower.find(rightQuote); at != std::string::npos; at = lower.find(rightQuote, at + 1)) {
        lower.replace(at, rightQuote.size(), "'");
    }
    return lower;
}

std::u32string lastScalar(std::string_view text) {
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(text);
    return scalars.empty() ? std::u32string() : scalars.substr(scalars.size() - 1);
}

}  // namespace orbenneG2pOutOfLexicon

std::string OrbenneG2p::oovPron(std::string_view word) const {
    using namespace orbenneG2pOutOfLexicon;
    const std::string lw = foldedLower(word);
    const std::string_view lower = lw;
    // "cat's" looks up "cat", and "dogs'" loses both bytes of "s'" to look up "dog". When the stem
    // has no row, the later rules still get their turn.
    for (const std::string_view suffix : {std::string_view("'s"), std::string_view("s'")}) {
        if (!lower.ends_with(suffix)) continue;
        if (const Row* row = lookup(lower.substr(0, lower.size() - suffix.size()))) return suffixS(row->mid);
    }
    if (lower.ends_with('s')) {
        if (const Row* row = lookup(lower.substr(0, lower.size() - 1))) return suffixS(row->mid);
    }

    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(word);
    // Digits and caseless scripts also equal their own upper-casing, so a run of them is spelled
    // here too. One without letters, such as "42", comes back empty.
    if (scalars.size() > 1 && kokoroText::uppercased(word) == word && word.find('\'') == std::string_view::npos) {
        return spellLetters(word);
    }
    // Only the plural listed ("gigabytes"): its ending taken off, as a
    // measure before a noun is said in the singular.
    if (!lower.ends_with('s')) {
        if (const Row* row = lookup(lw + "s")) {
            const std::string_view plural = row->mid;
            // ɪ takes two bytes and z one, hence the 3. This ending is tested before the plain z,
            // which would leave the ɪ behind.
            if (plural.ends_with("\xC9\xAAz")) return std::string(plural.substr(0, plural.size() - 3));  // ɪz
            if (plural.ends_with('s') || plural.ends_with('z')) return std::string(plural.substr(0, plural.size() - 1));
        }
    }

    const std::vector<std::string> parts = camelParts(word);
    if (parts.size() < 2) return spellLetters(word);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        const std::string& part = parts[i];
        const std::u32string partScalars = orvanta::platform::decodeUtf8Lossy(part);
        // A lone letter is said by its name even if the lexicon has a row for it, so this test
        // comes before the lookup.
        if (partScalars.size() == 1 && isLetter(partScalars[0])) {
            const auto name = letters.find(kokoroText::lowercased(part));
            joined += letterNameWithStress(name == letters.end() ? std::string_view() : name->second, primaryStress);
        } else if (const Row* row = lookup(part)) {
            joined += row->mid;
        } else {
            // The recursion ends because a word is only split into two or more parts, each shorter
            // than the word itself.
            joined += oovPron(part);
        }
    }
    return joined;
}

std::string OrbenneG2p::suffixS(std::string_view pronunciation) {
    if (pronunciation.empty()) return std::string(pronunciation);
    // Decoded first because the last sound may take several bytes, and the sets hold whole
    // characters.
    const std::u32string last = orbenneG2pOutOfLexicon::lastScalar(pronunciation);
    std::string out(pronunciation);
    if (!last.empty() && contains(sibilant, last[0])) {
        out += "ɪz";
    } else if (!last.empty() && contains(voiceless, last[0])) {
        out += "s";
    } else {
        out += "z";
    }
    return out;
}

std::string OrbenneG2p::spellLetters(std::string_view word) const {
    using namespace orbenneG2pOutOfLexicon;
    std::vector<char32_t> kept;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(kokoroText::lowercased(word))) {
        if (isLetter(c)) kept.push_back(c);
    }
    std::string out;
    std::string letter;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        letter.clear();
        orvanta::platform::appendUtf8(letter, kept[i]);
        const auto name = letters.find(letter);
        // Three letters get secondary, secondary and primary stress, run together without spaces.
        // A letter missing from the table adds its stress mark alone, which heardPhonemes in
        // OrbenneG2p+Phonemize.cpp takes as unread.
        out += letterNameWithStress(name == letters.end() ? std::string_view() : name->second,
                                    i + 1 == kept.size() ? primaryStress : secondaryStress);
    }
    return out;
}

std::string OrbenneG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::u32string bare;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(name)) {
        if (!contains(stressMarks, c)) bare.push_back(c);
    }
    std::size_t vowel = 0;
    while (vowel < bare.size() && !contains(vowelScalars, bare[vowel])) ++vowel;
    // With no vowel, or an empty name, the mark goes to the front.
    if (vowel == bare.size()) vowel = 0;
    std::string out = orvanta::platform::encodeUtf8(std::u32string_view(bare).substr(0, vowel));
    out += mark;
    out += orvanta::platform::encodeUtf8(std::u32string_view(bare).substr(vowel));
    return out;
}

std::vector<std::string> OrbenneG2p::camelParts(std::string_view word) {
    using namespace orbenneG2pOutOfLexicon;
    const std::u32string s = orvanta::platform::decodeUtf8Lossy(word);
    std::vector<std::u32string> parts;
    std::u32string current;
    std::size_t i = 0;
    while (i < s.size()) {
        if (isUpper(s[i])) {
            std::size_t runEnd = i;
            while (runEnd < s.size() && isUpper(s[runEnd])) ++runEnd;
            // Capitals that reach the end stay together: "MyTV" gives "My" and "TV".
            if (runEnd == s.size()) {
                parts.push_back(s.substr(i));
                break;
            }
            // The last capital of a run belongs to the small letters after it: in "HTMLParser" the
            // run is "HTMLP", so "HTML" is stored and "P" waits in `current` to become "Parser".
            // Before a digit the whole run is one part, as in "MP3".
            if (isLower(s[runEnd]) || s[runEnd] == U'\'') {
                if (runEnd - i > 1) parts.push_back(s.substr(i, runEnd - i - 1));
                current.assign(1, s[runEnd - 1]);
            } else {
                parts.push_back(s.substr(i, runEnd - i));
                current.clear();
            }
            i = runEnd;
            continue;
        }
        // Taking one character unconditionally keeps the loop moving on digits and symbols, so
        // "abc12" gives "abc", "1" and "2".
        current.push_back(s[i++]);
        while (i < s.size() && (isLower(s[i]) || s[i] == U'\'')) current.push_back(s[i++]);
        parts.push_back(std::move(current));
        current.clear();
    }
    std::vector<std::string> out;
    for (const auto& part : parts) {
        if (!part.empty()) out.push_back(orvanta::platform::encodeUtf8(part));
    }
    return out;
}

}  // namespace nimbrel
