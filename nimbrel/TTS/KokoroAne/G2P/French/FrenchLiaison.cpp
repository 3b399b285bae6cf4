/*
 * Adds or changes the consonant that links a French word to a vowel after it. applyLiaison picks a
 * branch by the last letter of the spelling, then checks the last phoneme, so that a consonant
 * already heard is normally not doubled, and returns the phonemes extended, altered or unchanged.
 * It does not look at the next word: startsWithVowel is a separate test of an onset, and the
 * caller must establish that a link is due. The word sets are built on first use and not changed
 * afterwards.
 */
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <string>
#include <unordered_set>

namespace nimbrel::FrenchPhonology {

namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& sLiaisonWords() {
    static const WordSet words{"plus", "nous", "vous", "sous", "dans",  "pas",    "mais",     "très", "jamais", "trois",
                               "moins", "puis", "depuis", "alors", "toujours", "après", "dès", "chez", "assez"};
    return words;
}

const WordSet& voicedFinalS() {
    static const WordSet words{"six", "dix"};
    return words;
}

const WordSet& nasalLiaisonWords() {
    // "lun" is "l'un" once applyLiaison has dropped the apostrophe.
    static const WordSet words{"en",   "on",  "un",  "bien",    "son",   "mon", "ton",
                               "aucun", "rien", "bon", "certain", "plein", "lun"};
    return words;
}

const WordSet& tLiaisonWords() {
    static const WordSet words{"tout",    "sont",   "ont",  "fait", "peut", "doit",   "vont",  "font",
                               "dont",    "quand",  "grand", "petit", "avant", "pendant", "devant", "était",
                               "est",     "furent", "sept", "huit", "vingt",  "fort"};
    return words;
}

// Nasal vowels need no entries: ɑ̃ is ɑ plus a combining tilde, so its first scalar already
// matches.
constexpr std::u32string_view liaisonVowels = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view liaisonConsonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";

bool isStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

bool endsWithAny(std::string_view word, std::initializer_list<std::string_view> endings) {
    for (std::string_view ending : endings) {
        if (word.ends_with(ending)) return true;
    }
    return false;
}

// The phonemes with their last user-perceived character replaced.
std::string replacingLastCharacter(std::string_view phonemes, std::string_view by) {
    const auto chars = kokoroText::characters(phonemes);
    std::string out(phonemes.substr(0, phonemes.size() - (chars.empty() ? 0 : chars.back().size())));
    out += by;
    return out;
}

}  // namespace

bool startsWithVowel(std::string_view phonemes) {
    for (char32_t c : kokoroText::scalars(phonemes)) {
        if (isStressMark(c)) continue;
        // The first scalar that is not a stress mark decides, so the ʼ that opens the citation
        // form of hertz gives false.
        return c == U'j' || c == U'w' || liaisonVowels.find(c) != std::u32string_view::npos;
    }
    return false;
}

// The spelling is compared with lower-case letters and words, so a capital final letter gets no
// liaison.
std::string applyLiaison(std::string_view spelling, std::string_view phonemes) {
    std::string word;
    for (char c : spelling) {
        if (c != '\'') word += c;
    }
    if (word.empty()) return std::string(phonemes);
    const auto letters = kokoroText::characters(word);
    const std::string_view last = letters.back();
    const std::u32string s = kokoroText::scalars(phonemes);
    char32_t h = 0;
    // A combining tilde is a scalar of its own, so h is U+0303 after a final nasal vowel.
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        if (!isStressMark(*it)) {
            h = *it;
            break;
        }
    }
    if (h == 0) return std::string(phonemes);
    const std::string p(phonemes);
    if (last == "s" || last == "x" || last == "z") {
        if (h == U'z' || h == U's') {
            if (voicedFinalS().contains(word)) return replacingLastCharacter(p, "z");
            // Here z is added even after a sounded s: "masses", mas, gives masz.
            if (word.ends_with("es")) return p + "z";
            return p;
        }
        // Must come before the endings below, where -us and -ès would stop "plus" (ply to plyz)
        // and "très".
        if (sLiaisonWords().contains(word)) return p + "z";
        // The prepositions in -rs link as rarely as their r would let them.
        if (word == "vers" || word == "envers" || word == "travers") return p;
        // The nouns in -ix, -aix, -oix (prix, paix, choix, voix) and -ès
        // (accès, succès, progrès) take none: "le prix est", "l'accès à".
        if (endsWithAny(word, {"is", "us", "és", "ès", "ix"})) return p;
        return p + "z";
    }
    if (last == "n") {
        return nasalLiaisonWords().contains(word) && h == U'\u0303' ? p + "n" : p;
    }
    if (last == "t" || last == "d") {
        // A t already sounded (chantent) is the liaison itself: a second one would double it.
        if (word.ends_with("ent") && h != U't' && liaisonConsonants.find(h) != std::u32string_view::npos) return p + "t";
        // Must come before the word list, or "sept", sɛt, would become sɛtt.
        if (h == U'd' || h == U't') return p;
        // A final d links as t too: "grand", ɡʁɑ̃, gives ɡʁɑ̃t.
        if (tLiaisonWords().contains(word)) return p + "t";
        if (endsWithAny(word, {"ait", "aient", "eut", "ont"})) return p + "t";
        return p;
    }
    if (last == "f") {
        return word == "neuf" && h == U'f' ? replacingLastCharacter(p, "v") : p;
    }
    if (last == "r") {
        // The adjectives in -ier before their noun: premier étage, dernier acte.
        return (word == "premier" || word == "dernier") && h == U'e' ? p + "ʁ" : p;
    }
    if (last == "p") {
        if (word != "trop" && word != "beaucoup") return p;
        // "trop", tʁo, gives tʁop; a p already sounded is kept single.
        return h == U'p' ? p : p + "p";
    }
    return p;
}

}  // namespace nimbrel::FrenchPhonology
