// The Spanish front end with no lexicon: every word read by its spelling
// rules. Each rule class (stress, diphthong or hiatus, the letters whose sound
// depends on what stands around them) is checked on the words of Debian's
// Spanish hunspell dictionary it applies to, against espeak-ng's IPA for the
// same words, an independent reference. What is compared is what the class
// decides (where the stress falls, how many syllables, which of θ and s…),
// so that one class's disagreement does not count against another; each
// word apart is put down to a reason (the reference wrong, both readings
// heard, a fault of ours left), and the floors are today's agreement. Plain
// cases with the readings of the grammar come first.
// ORVANTA_READING_MISSES=1 lists every word apart; ORVANTA_HUNSPELL_DIR
// names another folder for the dictionary (default the system's).

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/HunspellWords.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SpanishSpellingTests {

using nimbrel::KokoroAneLexicon;
namespace text = nimbrel::kokoroText;

std::string ours(const std::string& word) { return nimbrel::SpanishG2P::phonemize(word, KokoroAneLexicon::empty); }

// The phonemes in broad letters shared by both transcriptions: the front
// end's diphthong letters and affricate written out, approximants as their
// stops, lax vowels as plain ones, glides as their vowels, stress marks
// kept only with `stress`.
std::u32string broad(std::u32string_view ipa, bool stress = false) {
    std::u32string out;
    for (const char32_t c : ipa) {
        switch (c) {
            case U'I': out += U"ai"; break;
            case U'W': out += U"au"; break;
            case U'A': out += U"ei"; break;
            case U'ʧ': out += U"tʃ"; break;
            case U'ɪ':
            case U'j': out += U'i'; break;
            case U'ʊ':
            case U'w': out += U'u'; break;
            case U'ɛ': out += U'e'; break;
            case U'β': out += U'b'; break;
            case U'ð': out += U'd'; break;
            case U'ɣ':
            case U'g': out += U'ɡ'; break;
            case U'ɟ': out += U'ʝ'; break;
            case U'ŋ': out += U'n'; break;
            case U'ˈ':
                if (stress) out += c;
                break;
            case U'ˌ':
            case U'ː': break;
            default:
                if (c >= 0x80 || (c >= 'a' && c <= 'z')) out += c;
        }
    }
    return out;
}

// The syllables heard: vowels, a diphthong's letter of the front end as one,
// glides and the second part of a falling diphthong as none.
std::vector<char32_t> nuclei(std::u32string_view ipa) {
    std::vector<char32_t> out;
    for (const char32_t c : ipa) {
        if (std::u32string_view(U"aeiouɛIWAˈ").find(c) != std::u32string_view::npos) out.push_back(c);
    }
    return out;
}

// Where each stress falls: the vowels as heard in broad letters, every run
// of consonants as one dot, and the marks; so a diphthong written as two
// vowels or a consonant heard otherwise does not move it.
std::u32string stressPlaces(std::u32string_view ipa) {
    std::u32string out;
    for (const char32_t c : broad(ipa, true)) {
        const bool vowel = std::u32string_view(U"aeiouˈ").find(c) != std::u32string_view::npos;
        if (vowel) out += c;
        else if (out.empty() || out.back() != U'.') out += U'.';
    }
    return out;
}

std::u32string syllableCount(std::u32string_view ipa) {
    const auto n = nuclei(ipa);
    return std::u32string(1, static_cast<char32_t>(U'0' + std::count_if(n.begin(), n.end(), [](char32_t c) { return c != U'ˈ'; })));
}

// Only the phonemes of `kept`, in order, in broad letters.
std::function<std::u32string(std::u32string_view)> only(std::u32string kept) {
    return [kept](std::u32string_view ipa) {
        std::u32string out;
        for (const char32_t c : broad(ipa))
            if (kept.find(c) != std::u32string::npos) out += c;
        return out;
    };
}

std::u32string lastPhoneme(std::u32string_view ipa) {
    const std::u32string b = broad(ipa);
    return b.empty() ? b : b.substr(b.size() - 1);
}

std::u32string firstPhoneme(std::u32string_view ipa) {
    std::u32string b;
    for (const char32_t c : ipa) {
        if (c == U'ˈ' || c == U'ˌ') continue;
        b += c == U'ɟ' ? U'ʝ' : c;  // glides kept apart from ʝ
    }
    return b.substr(0, 1);
}

constexpr std::u32string_view vowelLetters = U"aeiouáéíóúü";
constexpr std::u32string_view accented = U"áéíóú";
bool isVowel(char32_t c) { return vowelLetters.find(c) != std::u32string_view::npos; }
bool has(std::u32string_view w, std::u32string_view piece) { return w.find(piece) != std::u32string_view::npos; }
bool hasAny(std::u32string_view w, std::u32string_view letters) {
    return w.find_first_of(letters) != std::u32string_view::npos;
}
bool isLower(char32_t c) {
    return (c >= U'a' && c <= U'z') || c == U'á' || c == U'é' || c == U'í' || c == U'ó' || c == U'ú' || c == U'ü' ||
           c == U'ñ';
}
bool isUpper(char32_t c) {
    return (c >= U'A' && c <= U'Z') || c == U'Á' || c == U'É' || c == U'Í' || c == U'Ó' || c == U'Ú' || c == U'Ü' ||
           c == U'Ñ';
}
bool adverb(std::u32string_view w) { return w.size() >= 7 && w.ends_with(U"mente"); }
bool hasAccent(std::u32string_view w) { return hasAny(w, accented); }
// A vowel letter next to another, one of them i, u (ü) or a final y after a vowel.
bool vowelPair(std::u32string_view w, bool accent) {
    for (std::size_t k = 0; k + 1 < w.size(); ++k) {
        const char32_t a = w[k];
        const char32_t b = w[k + 1] == U'y' && k + 2 == w.size() ? U'i' : w[k + 1];
        if (!isVowel(a) || !isVowel(b)) continue;
        if (k > 0 && (w[k - 1] == U'q' || w[k - 1] == U'g') && a == U'u') continue;  // the u of qu, gu
        const bool weakAccented = a == U'í' || a == U'ú' || b == U'í' || b == U'ú';
        const bool weak = std::u32string_view(U"iuü").find(a) != std::u32string_view::npos ||
                          std::u32string_view(U"iuü").find(b) != std::u32string_view::npos;
        if (accent ? weakAccented : (weak && !weakAccented)) return true;
    }
    return false;
}

std::string withoutSecondaryStress(std::string phonemes) {
    constexpr std::string_view mark = "ˌ";
    for (auto at = phonemes.find(mark); at != std::string::npos; at = phonemes.find(mark)) phonemes.erase(at, mark.size());
    return phonemes;
}

// Readings of the grammar, each rule with words on its other side.
TEST(SpanishSpelling, ReadsTheRulesOfTheGrammar) {
    const struct {
        const char* word;
        const char* phonemes;
    } cases[] = {
        // A final y after a consonant is a vowel and the word is stressed as
        // one ending in a vowel; after a vowel it closes a diphthong, stressed.
        {"sexy", "sˈeksi"},        {"curry", "kˈuri"},         {"pony", "pˈoni"},         {"ferry", "fˈeri"},
        {"brandy", "bɾˈandi"},     {"estoy", "estˈoɪ"},        {"Uruguay", "uɾuɣwˈI"},    {"jersey", "xeɾsˈA"},
        {"convoy", "kombˈoɪ"},     {"virrey", "birˈA"},        {"muy", "mˈuj"},
        // Two stresses in an adverb in -mente, one in a verb in -mentar.
        {"rápidamente", "rˈapiðamˈente"}, {"fielmente", "fjˈelmˈente"}, {"fácilmente", "fˈaθilmˈente"},
        {"feamente", "fˈeamˈente"},
        {"felizmente", "felˈiθmˈente"},   {"simplemente", "sˈimplemˈente"}, {"aumente", "Wmˈɛnte"},
        {"lamente", "lamˈɛnte"},          {"comente", "komˈɛnte"},         {"clemente", "klemˈɛnte"},
        {"demente", "demˈɛnte"},          {"fomente", "fomˈɛnte"},         {"alimente", "alimˈɛnte"},
        {"documente", "dokumˈɛnte"},
        // A word's first x is s; ks inside, and the old x of México.
        {"xilófono", "silˈofono"},  {"xenofobia", "senofˈoβja"}, {"taxi", "tˈaksi"},   {"examen", "eksˈamen"},
        {"México", "mˈexiko"},
        // The r after sub- is strong, as after n, l and s; br of one syllable elsewhere.
        {"subrayar", "suβraʝˈaɾ"},  {"subrogar", "suβroɣˈaɾ"},   {"subrepticio", "suβrepːtˈiθjo"},
        {"honra", "ˈonra"},         {"alrededor", "alreðeðˈoɾ"}, {"Israel", "israˈel"}, {"sublime", "suβlˈime"},
        {"sobre", "sˈoβɾe"},        {"abrir", "aβɾˈiɾ"},
        // Vowels parted by a written accent or by two strong vowels; a glide
        // before a vowel starts its syllable.
        {"prohíbe", "pɾoˈiβe"},     {"rehúso", "reˈuso"},        {"búho", "bˈuo"},         {"ahí", "aˈi"},
        {"alcohol", "alkoˈol"},     {"cacahuete", "kakawˈete"},  {"vihuela", "biwˈela"},
        // hie- at the start is said as ye-; hue- keeps its glide.
        {"hielo", "ʝˈelo"},         {"hierba", "ʝˈeɾβa"},        {"hiena", "ʝˈena"},       {"hueso", "wˈeso"},
        {"huevo", "wˈeβo"},
        // A loan's doubled consonant is one; Spanish's own cc, ll, nn and rr are kept.
        {"watt", "wˈat"},           {"pizza", "pˈiθa"},          {"puzzle", "pˈuθle"},     {"Picasso", "pikˈaso"},
        {"acción", "akθjˈon"},      {"perro", "pˈero"},          {"llave", "ʎˈaβe"},
        // Diphthongs and hiatus as written.
        {"día", "dˈia"},            {"país", "paˈis"},           {"reír", "reˈiɾ"},        {"buey", "bwˈA"},
        {"ruido", "rwˈiðo"},        {"continúa", "kontinˈua"},   {"pingüino", "piŋɡwˈino"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutSecondaryStress(ours(c.word)), c.phonemes) << c.word;
}

enum class Why {
    reference,  // espeak-ng reads the word wrong
    bothHeard,  // the two readings are both heard
    oursLeft,   // a fault of ours, left
};

const char* whyName(Why why) {
    return why == Why::reference ? "reference wrong" : why == Why::bothHeard ? "both heard" : "ours, left";
}

// Why a word is read apart, by what it is written like and how each reads it.
struct Known {
    Why why;
    const char* note;
    std::function<bool(const std::u32string& word, std::u32string_view mine, std::u32string_view theirs)> matches;
};

std::size_t marks(std::u32string_view ipa) { return static_cast<std::size_t>(std::count(ipa.begin(), ipa.end(), U'ˈ')); }

const std::vector<Known>& knownReasons() {
    static const std::vector<Known> reasons{
        {Why::reference, "hie- read with the glide, not as ye-",
         [](const std::u32string& w, auto, auto) { return w.starts_with(U"hie"); }},
        {Why::oursLeft, "sub- before br written with one b (subranquial, subrigadier): the r is not strong",
         [](const std::u32string& w, auto, auto) { return w.starts_with(U"subran") || w.starts_with(U"subrig"); }},
        {Why::reference, "the r after sub- not strong",
         [](const std::u32string& w, auto, auto) { return w.starts_with(U"subr"); }},
        {Why::reference, "one stress in an adverb in -mente",
         [](const std::u32string& w, auto mine, auto theirs) {
             return w.ends_with(U"mente") && marks(mine) == 2 && marks(theirs) == 1;
         }},
        {Why::reference, "two stresses in a word in -mente made of no adjective (argumente, dirimente)",
         [](const std::u32string& w, auto mine, auto theirs) {
             return w.ends_with(U"mente") && marks(mine) == 1 && marks(theirs) == 2;
         }},
        {Why::reference, "a falling diphthong after a written accent (-áis, -éis) parted into two vowels",
         [](const std::u32string& w, auto, auto) {
             for (std::size_t k = 0; k + 1 < w.size(); ++k)
                 if (std::u32string_view(U"áéó").find(w[k]) != std::u32string_view::npos &&
                     std::u32string_view(U"iuy").find(w[k + 1]) != std::u32string_view::npos)
                     return true;
             return false;
         }},
        {Why::bothHeard, "a rising diphthong parted (gruido, evaluarlo, destriunfá), as verbs in -uir and -uar are often said",
         [](const std::u32string& w, auto, auto) {
             for (std::size_t k = 1; k + 1 < w.size(); ++k)
                 if ((w[k] == U'u' || w[k] == U'ü' || w[k] == U'i') && isVowel(w[k + 1]) && w[k - 1] != U'q' &&
                     !(w[k] == U'u' && w[k - 1] == U'g'))
                     return true;
             return false;
         }},
        {Why::reference, "the conjunction y alone given a stress", [](const std::u32string& w, auto, auto) { return w == U"y"; }},
        {Why::bothHeard, "n before y said as ɲ", [](const std::u32string& w, auto, auto) { return has(w, U"ny"); }},
        {Why::oursLeft, "c before the y of an abbreviation read as k (CONACYT)",
         [](const std::u32string& w, auto, auto) { return has(w, U"CY"); }},
        {Why::bothHeard, "Mexican abbreviations said as words (CURP spelled, ISSSTE with one s)",
         [](const std::u32string& w, auto, auto) { return w == U"CURP" || w == U"ISSSTE"; }},
        // Ending in two consonants, which no Spanish syllable does: spelled.
        {Why::reference, "an abbreviation of no Spanish syllables read as a word (USB, ISSN, ONG)",
         [](const std::u32string& w, auto, auto) {
             const auto vowel = [](char32_t c) {
                 return std::u32string_view(U"AEIOUÁÉÍÓÚÜ").find(c) != std::u32string_view::npos;
             };
             return w.size() > 2 && std::all_of(w.begin(), w.end(), isUpper) && !vowel(w[w.size() - 2]) && !vowel(w.back());
         }},
        {Why::bothHeard, "an English loan or a Catalan name (scooters, Canals)",
         [](const std::u32string& w, auto, auto) { return w == U"scooters" || w == U"Canals"; }},
    };
    return reasons;
}

struct RuleClass {
    const char* name;
    std::function<bool(const std::u32string&)> applies;  // on the word as written (lower case unless `capitals`)
    std::function<std::u32string(std::u32string_view)> decision;
    double floor;
    bool capitals = false;
};

// A fixed-seed order of the words: by FNV-1a hash, the same on any machine.
// A class takes the first words of it that it applies to.
std::uint32_t drawOrder(const std::string& word) {
    std::uint32_t h = 2166136261u ^ 20261219u;
    for (const unsigned char c : word) h = (h ^ c) * 16777619u;
    return h;
}

std::string dictionaryFolder() {
    const char* folder = std::getenv("ORVANTA_HUNSPELL_DIR");
    return folder != nullptr && *folder != '\0' ? folder : "/usr/share/hunspell";
}

TEST(SpanishSpelling, RuleClassesAgreeWithTheReferenceOnDictionaryWords) {
    const auto dictionary = nimbrel::testing::readHunspellWords(dictionaryFolder() + "/es_ES.aff",
                                                                dictionaryFolder() + "/es_ES.dic");
    if (!dictionary) GTEST_SKIP() << "hunspell-es is not installed";
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const bool listMisses = std::getenv("ORVANTA_READING_MISSES") != nullptr;
    constexpr std::size_t sampleSize = 300;

    const auto stressOf = [](const std::u32string& w, std::u32string_view endings) {
        return !adverb(w) && !hasAccent(w) && endings.find(w.back()) != std::u32string_view::npos;
    };
    const std::vector<RuleClass> classes{
        {"stress of a written accent", [](const std::u32string& w) { return !adverb(w) && hasAccent(w); },
         stressPlaces, 1.0},
        {"stress of words ending in a vowel, n or s", [&](const std::u32string& w) { return stressOf(w, U"aeiouns"); },
         stressPlaces, 0.996},
        {"stress of words ending in another consonant",
         [&](const std::u32string& w) { return stressOf(w, U"bcdfghjklmpqrtvwxzñ"); }, stressPlaces, 1.0},
        {"stress of words ending in -y", [](const std::u32string& w) { return w.ends_with(U"y"); }, stressPlaces, 0.989},
        {"two stresses of adverbs in -mente", [](const std::u32string& w) { return adverb(w); }, stressPlaces, 0.983},
        {"hiatus of a written accent", [](const std::u32string& w) { return vowelPair(w, true); }, syllableCount, 1.0},
        {"diphthongs of i, u and y", [](const std::u32string& w) { return vowelPair(w, false); }, syllableCount, 0.813},
        {"vowels parted by h",
         [](const std::u32string& w) {
             for (std::size_t k = 1; k + 1 < w.size(); ++k)
                 if (w[k] == U'h' && isVowel(w[k - 1]) && isVowel(w[k + 1])) return true;
             return false;
         },
         syllableCount, 0.979},
        {"c before e and i, z and s",
         [](const std::u32string& w) {
             return has(w, U"ce") || has(w, U"ci") || has(w, U"cé") || has(w, U"cí") || has(w, U"z") || has(w, U"s");
         },
         only(U"θs"), 1.0},
        {"g before e and i, and j",
         [](const std::u32string& w) {
             return has(w, U"ge") || has(w, U"gi") || has(w, U"gé") || has(w, U"gí") || has(w, U"j");
         },
         only(U"xɡ"), 1.0},
        {"gu and gü before e and i",
         [](const std::u32string& w) {
             return has(w, U"gue") || has(w, U"gui") || has(w, U"gué") || has(w, U"guí") || has(w, U"gü");
         },
         only(U"ɡu"), 1.0},
        {"ll and y", [](const std::u32string& w) { return has(w, U"ll") || has(w, U"y"); }, only(U"ʎʝʃʒ"), 0.996},
        {"x", [](const std::u32string& w) { return has(w, U"x"); }, only(U"ksxʃ"), 1.0},
        {"silent h",
         [](const std::u32string& w) {
             for (std::size_t k = 0; k < w.size(); ++k)
                 if (w[k] == U'h' && (k == 0 || std::u32string_view(U"csp").find(w[k - 1]) == std::u32string_view::npos))
                     return true;
             return false;
         },
         only(U"hx"), 1.0},
        {"hie-, hue- and hui-",
         [](const std::u32string& w) { return w.starts_with(U"hie") || w.starts_with(U"hue") || w.starts_with(U"hui"); },
         firstPhoneme, 0.666},
        {"qu", [](const std::u32string& w) { return has(w, U"qu"); }, only(U"ku"), 1.0},
        {"r and rr", [](const std::u32string& w) { return has(w, U"r"); }, only(U"rɾ"), 1.0},
        {"strong r after n, l and s",
         [](const std::u32string& w) { return has(w, U"nr") || has(w, U"lr") || has(w, U"sr"); }, only(U"rɾ"), 1.0},
        {"r after sub- and ab-", [](const std::u32string& w) { return w.starts_with(U"subr") || w.starts_with(U"abr"); },
         only(U"rɾ"), 0.879},
        {"b and v", [](const std::u32string& w) { return has(w, U"b") || has(w, U"v"); }, only(U"bvf"), 1.0},
        {"ch", [](const std::u32string& w) { return has(w, U"ch"); }, only(U"tʃk"), 1.0},
        {"ñ", [](const std::u32string& w) { return has(w, U"ñ"); }, only(U"ɲn"), 1.0},
        {"w and k of loans", [](const std::u32string& w) { return has(w, U"w") || has(w, U"k"); }, only(U"ukɡb"), 1.0},
        {"tl", [](const std::u32string& w) { return has(w, U"tl"); },
         [](std::u32string_view ipa) { return broad(ipa); }, 1.0},
        {"cc", [](const std::u32string& w) { return has(w, U"cc"); }, only(U"kθs"), 1.0},
        {"final d", [](const std::u32string& w) { return w.ends_with(U"d"); }, lastPhoneme, 1.0},
        {"names with a capital",
         [](const std::u32string& w) {
             return w.size() > 1 && isUpper(w[0]) && std::none_of(w.begin() + 1, w.end(), isUpper);
         },
         [](std::u32string_view ipa) { return broad(ipa, true); }, 0.996, true},
        {"abbreviations in capitals",
         [](const std::u32string& w) { return w.size() > 1 && std::all_of(w.begin(), w.end(), isUpper); },
         [](std::u32string_view ipa) { return broad(ipa, true); }, 0.699, true},
    };

    // Spanish letters only; none in capitals, or some.
    const auto spanishWord = [](const std::u32string& w, bool capitals) {
        bool upper = false;
        for (const char32_t c : w) {
            if (isLower(c)) continue;
            if (!isUpper(c)) return false;
            upper = true;
        }
        return !w.empty() && upper == capitals;
    };
    struct Drawn {
        std::uint32_t order;
        std::u32string scalars;
        const std::string* word;
    };
    std::vector<Drawn> lowerWords, capitalWords;
    for (const std::string& word : dictionary->forms) {
        std::u32string w = text::scalars(word);
        if (spanishWord(w, false)) lowerWords.push_back({drawOrder(word), std::move(w), &word});
        else if (spanishWord(w, true)) capitalWords.push_back({drawOrder(word), std::move(w), &word});
    }
    for (auto* list : {&lowerWords, &capitalWords})
        std::sort(list->begin(), list->end(), [](const Drawn& a, const Drawn& b) { return a.order < b.order; });
    std::printf("hunspell-es: %zu words in lower case, %zu with capitals\n", lowerWords.size(), capitalWords.size());
    for (const RuleClass& rule : classes) {
        std::vector<std::string> words;
        for (const Drawn& drawn : rule.capitals ? capitalWords : lowerWords) {
            if (words.size() == sampleSize) break;
            if (rule.applies(drawn.scalars)) words.push_back(*drawn.word);
        }
        ASSERT_GT(words.size(), 15u) << rule.name;
        std::string lines;
        for (const auto& word : words) lines += word + ".\n";
        const auto reference = nimbrel::testing::espeakIpaLines("es", lines);
        ASSERT_TRUE(reference.has_value());
        ASSERT_EQ(reference->size(), words.size()) << rule.name;
        std::size_t compared = 0;
        std::size_t agreed = 0;
        std::string apart;
        std::size_t shown = 0;
        std::vector<std::size_t> byReason(knownReasons().size() + 1, 0);
        for (std::size_t k = 0; k < words.size(); ++k) {
            if ((*reference)[k].find('(') != std::string::npos) continue;  // read in another language
            ++compared;
            const std::string mine = ours(words[k]);
            const std::u32string theirs = text::scalars((*reference)[k]);
            if (rule.decision(text::scalars(mine)) == rule.decision(theirs)) {
                ++agreed;
                continue;
            }
            const std::u32string w = text::scalars(words[k]);
            const std::u32string mineScalars = text::scalars(mine);
            const auto& reasons = knownReasons();
            const auto reason = std::find_if(reasons.begin(), reasons.end(),
                                             [&](const Known& known) { return known.matches(w, mineScalars, theirs); });
            ++byReason[static_cast<std::size_t>(reason - reasons.begin())];
            if (listMisses || (reason == reasons.end() && shown++ < 6))
                apart += "\n    " + words[k] + " " + mine + " / " + (*reference)[k];
        }
        const double agreement = compared == 0 ? 1.0 : static_cast<double>(agreed) / static_cast<double>(compared);
        std::printf("Spanish spelling rules, %s: %zu words, agreement with espeak-ng %.1f %%\n", rule.name, compared,
                    agreement * 100.0);
        for (std::size_t r = 0; r < knownReasons().size(); ++r)
            if (byReason[r] != 0)
                std::printf("  %zu apart, %s: %s\n", byReason[r], whyName(knownReasons()[r].why), knownReasons()[r].note);
        if (byReason.back() != 0) std::printf("  %zu apart for no reason listed%s\n", byReason.back(), apart.c_str());
        else if (!apart.empty()) std::printf("%s\n", apart.c_str() + 1);
        EXPECT_GE(agreement, rule.floor) << rule.name;
    }
}

}  // namespace SpanishSpellingTests
