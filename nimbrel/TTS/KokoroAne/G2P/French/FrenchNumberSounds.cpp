// How number words sound: their final consonants depend on what follows them
// (six/dix/huit before a consonant, the t of vingt in 21-29, liaison into a
// noun and none between number words), so they are read here, not from the
// lexicon or the spelling rules.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel::FrenchPhonology {

namespace {

const std::unordered_map<std::string_view, std::string_view>& numberIpa() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"zéro", "zeʁo"},      {"un", "œ̃"},          {"une", "yn"},          {"deux", "dø"},
        {"trois", "tʁwa"},     {"quatre", "katʁ"},    {"cinq", "sɛ̃k"},        {"six", "sis"},
        {"sept", "sɛt"},       {"huit", "ɥit"},       {"neuf", "nœf"},        {"dix", "dis"},
        {"onze", "ɔ̃z"},        {"douze", "duz"},      {"treize", "tʁɛz"},     {"quatorze", "katɔʁz"},
        {"quinze", "kɛ̃z"},     {"seize", "sɛz"},      {"vingt", "vɛ̃"},        {"vingts", "vɛ̃"},
        {"trente", "tʁɑ̃t"},    {"quarante", "kaʁɑ̃t"}, {"cinquante", "sɛ̃kɑ̃t"}, {"soixante", "swasɑ̃t"},
        {"cent", "sɑ̃"},        {"cents", "sɑ̃"},       {"mille", "mil"},       {"million", "miljɔ̃"},
        {"millions", "miljɔ̃"}, {"milliard", "miljaʁ"}, {"milliards", "miljaʁ"}, {"et", "e"},
    };
    return table;
}

// Nouns before which "neuf" is said /nœv/.
const std::unordered_set<std::string_view>& neufVoicedBefore() {
    static const std::unordered_set<std::string_view> words{"ans", "heures", "hommes"};
    return words;
}

// Consonant-initial words that follow a number without being counted by it.
const std::unordered_set<std::string_view>& keepsFinalBefore() {
    static const std::unordered_set<std::string_view> words{"de",   "du",   "des",    "sur", "par", "dans", "sans",
                                                            "sous", "chez", "contre", "ni",  "mais", "que", "qui"};
    return words;
}

// Vowel-initial words that follow a number without being counted by it, and
// take no liaison from it ("la version 1 avec", "deux environ").
const std::unordered_set<std::string_view>& noLiaisonInto() {
    static const std::unordered_set<std::string_view> words{"avec", "environ", "alors", "aussi", "ainsi", "encore", "ensuite"};
    return words;
}

// "septième", "septièmes": an ordinal, in the singular or the plural.
bool isOrdinalPiece(std::string_view piece) { return piece.ends_with("ième") || piece.ends_with("ièmes"); }

// A unit after vingt in the same word (vingt-deux, vingt-et-un, vingt-huitième),
// where its t is said; not cent or mille (vingt-mille).
bool isUnitPiece(std::string_view piece) {
    static const std::unordered_set<std::string_view> units{"et", "un", "une", "deux", "trois", "quatre",
                                                            "cinq", "six", "sept", "huit", "neuf"};
    if (units.contains(piece)) return true;
    if (!isOrdinalPiece(piece)) return false;
    for (std::string_view stem : {"deux", "trois", "quatr", "cinqu", "six", "sept", "huit", "neuv"}) {
        if (piece.starts_with(stem)) return true;
    }
    return false;
}

}  // namespace

bool isNumberWord(std::string_view word) { return numberIpa().contains(word); }

bool isNumberCompound(std::string_view word) {
    if (word.empty() || word == "et") return false;
    std::size_t from = 0;
    std::size_t pieces = 0;
    while (true) {
        const std::size_t dash = word.find('-', from);
        const std::string_view piece = word.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from);
        const bool last = dash == std::string_view::npos;
        // "vingt-deuxième", "vingt-deuxièmes": the last piece may be an ordinal.
        if (!isNumberWord(piece) && !(last && pieces > 0 && isOrdinalPiece(piece))) return false;
        ++pieces;
        if (last) return true;
        from = dash + 1;
    }
}

static std::string numberWordIpaIn(std::string_view piece, std::string_view previousPiece, const NumberContext& next) {
    const auto found = numberIpa().find(piece);
    if (found == numberIpa().end()) return {};
    std::string ipa(found->second);
    const bool vowelOnset = !next.pause && next.vowelOnset;
    // Liaison into a word of its own: not into another number word ("cent un",
    // "deux onze") nor into "et", except the set "vingt et un".
    const bool linked = vowelOnset && !next.isNumber && !next.sameWord && !next.aspirated && next.word != "et" &&
                        !noLiaisonInto().contains(next.word);
    // Before a word it does not count ("six de ces hommes", "page dix du
    // manuel") a number keeps its final consonant, as at a pause. An
    // aspirated h counts as a consonant (six héros, huit haricots).
    const bool beforeConsonant = !next.pause && (!next.vowelOnset || next.aspirated) && !keepsFinalBefore().contains(next.word);

    if (piece == "six" || piece == "dix") {
        if (next.sameWord && (next.word.starts_with("huit") || next.word.starts_with("neu"))) {
            ipa.back() = 'z';  // dix-huit, dix-neuf
        } else if (linked) {
            ipa.back() = 'z';
        } else if (beforeConsonant) {
            ipa.pop_back();
        }
    } else if (piece == "huit") {
        if (beforeConsonant) ipa.pop_back();
    } else if (piece == "neuf") {
        if (linked && neufVoicedBefore().contains(next.word)) ipa.back() = 'v';
    } else if (piece == "vingt") {
        // Its t is said in 21-29 and before a vowel, never in quatre-vingt-.
        if (previousPiece != "quatre" && ((next.sameWord && isUnitPiece(next.word)) || linked || (vowelOnset && next.word == "et"))) ipa += 't';
    } else if (linked) {
        if (piece == "cent") ipa += 't';
        if (piece == "un") ipa += 'n';
        if (piece == "deux" || piece == "trois" || piece == "vingts" || piece == "cents" || piece == "millions" ||
            piece == "milliards") {
            ipa += 'z';
        }
    }
    return ipa;
}

std::string numberWordIpa(std::string_view piece, std::string_view previousPiece, const NumberContext& next) {
    // A number word that does not multiply this one starts another number
    // (a phone number's pairs "soixante-huit cinquante-trois"): as at a pause.
    static const std::unordered_set<std::string_view> multipliers{"cent", "cents", "mille", "million", "millions",
                                                                  "milliard", "milliards"};
    NumberContext context = next;
    if (next.isNumber && !next.sameWord && next.word != "et" && !multipliers.contains(next.word)) context.pause = true;
    return numberWordIpaIn(piece, previousPiece, context);
}


}  // namespace nimbrel::FrenchPhonology
