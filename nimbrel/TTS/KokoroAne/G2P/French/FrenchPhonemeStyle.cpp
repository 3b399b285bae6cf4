/*
 * Rewrites the plain IPA of one French word into the phoneme style of the voices and puts a stress
 * mark on it. The rewriting decodes UTF-8 to scalars, so that one index is one sound or mark, then
 * runs numbered steps in which the spelling decides what the sounds alone cannot. Stress goes on
 * afterwards, since a mark set before a vowel would break the neighbour tests of those steps. Both
 * halves find the stressed vowel through lastVowelIndex.
 */
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"

namespace nimbrel::FrenchPhonology {

namespace {

using kokoroText::scalars;
using kokoroText::utf8;

// A nasal vowel is one of these followed by combiningTilde. The tilde is in neither set, so tests
// on direct neighbours fail across it.
constexpr std::u32string_view vowelScalars = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view consonantScalars = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
// As the second of two consonants, these start a syllable together with the first, which leaves
// the vowel before the pair in an open syllable.
constexpr std::u32string_view onsetSecondScalars = U"ʁlj";
constexpr char32_t combiningTilde = U'\u0303';
constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }
bool isVowel(char32_t c) { return in(vowelScalars, c); }
bool isConsonant(char32_t c) { return in(consonantScalars, c); }

// Every match of "e(ll|ss|tt|nn|mm|rr)" in the word, by its group.
std::vector<std::string_view> doubledAfterE(std::string_view word) {
    // The views point into `word`, which must outlive the result.
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i + 2 < word.size();) {
        const char a = word[i + 1];
        const char b = word[i + 2];
        if (word[i] == 'e' && a == b && (a == 'l' || a == 's' || a == 't' || a == 'n' || a == 'm' || a == 'r')) {
            out.push_back(word.substr(i + 1, 2));
            // Skips the whole match, so matches never overlap: "belle" gives "ll" and resumes
            // after it.
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

bool hasDoubleO(std::string_view word) {
    for (const char* pair : {"omm", "onn", "opp", "oll", "ott", "orr", "off", "occ"}) {
        if (word.find(pair) != std::string_view::npos) return true;
    }
    return false;
}

bool containsAny(std::string_view word, std::initializer_list<const char*> pieces) {
    for (const char* piece : pieces) {
        if (word.find(piece) != std::string_view::npos) return true;
    }
    return false;
}

void replaceFirst(std::u32string& s, std::u32string_view from, std::u32string_view to) {
    const auto at = s.find(from);
    if (at != std::u32string::npos) s.replace(at, from.size(), to);
}

// Step 8: "ɲ(?!$)" -> "nj", "(?<=[aeɛ])ɲ$" -> "nj", and
// "(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])" -> "i" unless the yod is a
// written "ill" (brillant, griller), which the style keeps.
std::u32string palatalRewrites(const std::u32string& s, bool yodIsWritten) {
    std::u32string first;
    first.reserve(s.size() + 4);
    for (std::size_t k = 0; k < s.size(); ++k) {
        const bool last = k + 1 == s.size();
        // "montagne" ends in "anj", while the final ɲ of "ligne", after i, stays.
        if (s[k] == U'ɲ' && (!last || (k > 0 && in(U"aeɛ", s[k - 1])))) {
            first += U"nj";
        } else {
            first += s[k];
        }
    }
    std::u32string out;
    out.reserve(first.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        // "plije" becomes "plie": p and l precede the i, a yod and a vowel follow it. The bounds
        // on k keep all four neighbours in range.
        if (!yodIsWritten && first[k] == U'i' && k >= 2 && k + 2 < first.size() && first[k + 1] == U'j' &&
            in(U"bdfɡkpstv", first[k - 2]) && in(U"lʁ", first[k - 1]) && in(U"aeiouyøœɛɔɑə", first[k + 2])) {
            out += U'i';
            ++k;
            continue;
        }
        out += first[k];
    }
    return out;
}

}  // namespace

int lastVowelIndex(std::u32string_view s) {
    int at = static_cast<int>(s.size()) - 1;
    while (at >= 0 && !isVowel(s[static_cast<std::size_t>(at)])) --at;
    // A final schwa gives way to the vowel before it: "katʁə" yields 1, the a. In "lə" the schwa
    // is the sole vowel and is returned; with no vowel at all the result is -1.
    if (at < 0 || s[static_cast<std::size_t>(at)] != U'ə') return at;
    for (int earlier = at - 1; earlier >= 0; --earlier) {
        if (isVowel(s[static_cast<std::size_t>(earlier)])) return earlier;
    }
    return at;
}

std::string addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none) return std::string(phonemes);
    std::u32string s = scalars(phonemes);
    const int at = lastVowelIndex(s);
    if (at < 0) return std::string(phonemes);
    // The mark goes right before the vowel, not before its syllable: "mɛzɔ̃" becomes "mɛzˈɔ̃".
    s.insert(s.begin() + at, stress == Stress::primary ? primaryMark : secondaryMark);
    return utf8(s);
}

std::string stripStress(std::string_view phonemes) { return kokoroText::withoutStressMarks(phonemes); }

// `word` is matched against lower-case spellings. It may be empty, as for an elided prefix; the
// steps that need letters then do nothing.
std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
    // 1. Letter forms.
    std::u32string s;
    for (char32_t c : scalars(phonemes)) {
        // wordPhonemes reads the aspirated h from its own copy of the IPA, so the mark can go
        // here.
        if (c == U'ʼ' || c == U'‿') continue;
        // Has to come first: the consonant set knows just the IPA ɡ, and ɥ turned into y counts as
        // a vowel from here on.
        s += c == U'g' ? U'ɡ' : c == U'ɥ' ? U'y' : c;
    }
    // 2. b stays voiced before a voiceless consonant in the spelling.
    if (containsAny(word, {"bt", "bs", "bc"})) {
        // "absent": "apsɑ̃" becomes "absɑ̃". One p at most is changed.
        for (std::size_t k = 0; k + 1 < s.size(); ++k) {
            if (s[k] == U'p' && in(U"tsk", s[k + 1])) {
                s[k] = U'b';
                break;
            }
        }
    }
    // 3. Schwa of the first syllable.
    const std::vector<std::string_view> letters = kokoroText::characters(word);
    if (s.size() >= 2 && letters.size() >= 3) {
        const auto oneOf = [](std::string_view letter, std::string_view set) {
            return letter.size() == 1 && set.find(letter[0]) != std::string_view::npos;
        };
        // "demain": "dmɛ̃" becomes "dəmɛ̃". A schwa already present makes s[1] a vowel, and a
        // second sound such as l or ʁ can follow the first directly, so neither case inserts one.
        if (letters[1] == "e" && !oneOf(letters[0], "aeiouy") && !oneOf(letters[2], "aeiouysxz") &&
            (letters.size() == 3 || letters[3] != letters[2]) && isConsonant(s[0]) && isConsonant(s[1]) &&
            !in(onsetSecondScalars, s[1])) {
            s.insert(s.begin() + 1, U'ə');
        }
    }
    // 4. Open e before a doubled consonant.
    for (std::string_view doubled : doubledAfterE(word)) {
        // Of the six doubled letters, r alone differs from its IPA symbol.
        const char32_t c = doubled == "rr" ? U'ʁ' : static_cast<char32_t>(doubled[0]);
        const std::u32string from{U'e', c};
        const std::u32string to{U'ɛ', c};
        replaceFirst(s, from, to);
    }
    // 5-6. Close and open mid vowels by position.
    const int stressed = lastVowelIndex(s);
    const bool doubleO = hasDoubleO(word);
    const bool spellsOe = word.find("œ") != std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // `stressed` stays valid throughout this loop because each change swaps one scalar for
        // another.
        const bool beforeStress = static_cast<int>(i) < stressed;
        const bool last = i + 1 == s.size();
        // œ closes to ø before the stress, and under it before v, p, t or b unless the word is
        // written with œ: "flœv" becomes "fløv", but "œuvre" keeps its vowel. The nasal œ̃ is left
        // alone.
        if (s[i] == U'œ') {
            if (last) {
                if (beforeStress) s[i] = U'ø';
            } else if (s[i + 1] == combiningTilde) {
            } else if (beforeStress) {
                s[i] = U'ø';
            } else if (in(U"vptb", s[i + 1]) && !spellsOe) {
                s[i] = U'ø';
            }
        } else if (s[i] == U'ɔ') {
            if (!last && s[i + 1] == combiningTilde) continue;
            if (!beforeStress) continue;
            // Two consonants that cannot start a syllable together close this one, so ɔ stays in
            // "ɔktɔbʁ", whereas "ʒɔli" becomes "ʒoli".
            const bool closed = i + 2 < s.size() && isConsonant(s[i + 1]) && isConsonant(s[i + 2]) &&
                                !in(onsetSecondScalars, s[i + 2]);
            if (closed || doubleO) continue;
            s[i] = U'o';
        }
    }
    // 7. Schwa between single consonants.
    if (s.size() >= 5) {
        // "samədi" becomes "samdi". Starting at 2 spares a schwa inserted by step 3. Once one
        // schwa is erased, the next has two consonants before it and stays, so no longer cluster
        // builds up.
        for (std::size_t j = 2; j + 2 < s.size(); ++j) {
            if (s[j] == U'ə' && isConsonant(s[j - 1]) && isConsonant(s[j + 1]) && isVowel(s[j - 2]) &&
                isVowel(s[j + 2])) {
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(j));
            }
        }
    }
    // 8. Palatal nasal and the glide after a consonant cluster.
    s = palatalRewrites(s, containsAny(word, {"rill", "lill"}));
    // 9. Long o and u from a circumflex.
    static const TextRegex circumflex("[ôû][^aeiouyéèêàâîôû]*e?s?$");
    if (!word.empty()) {
        TextRegex::Match match;
        if (circumflex.findFirst(word, match)) {
            // Searched again because step 7 and step 8 may have shifted the indices. "kot" from
            // "côte" becomes "koːt"; "goût" has the sound u, which is not lengthened.
            const int at = lastVowelIndex(s);
            if (at >= 0 && (s[static_cast<std::size_t>(at)] == U'o' || s[static_cast<std::size_t>(at)] == U'y')) {
                s.insert(s.begin() + at + 1, U'ː');
            }
        }
    }
    return utf8(s);
}

}  // namespace nimbrel::FrenchPhonology
