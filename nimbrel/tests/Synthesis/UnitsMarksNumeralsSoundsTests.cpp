// What stands next to French and Spanish numbers, on the program's path (the
// front end's own rewriting, the text normaliser, then the front end with no
// lexicon), class by class: units after a number with their agreement, marks
// between and before numbers, Roman numerals after names, before century
// words, after numbered parts and as sequels, capitals that are letters and
// not numerals, and counts before nouns. Each against espeak-ng's IPA for the
// words a speaker says, made by a rule set of this file's own (the number
// words of RomanceNumberWords.hpp, the unit words, genders and plurals
// below); where the two part, the reason is listed.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace UnitsMarksNumeralsSoundsTests {

using nimbrel::KokoroAneLexicon;
using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;
namespace FP = nimbrel::FrenchPhonology;
namespace NTN = nimbrel::NemoTextNormalizer;
namespace fr = nimbrel::testing::frenchWords;
namespace es = nimbrel::testing::spanishWords;

using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Rows;

// Writes n as a Roman numeral by taking the largest step that still fits, again and again: 14
// takes 10 and then 4, giving "XIV". Zero gives an empty string.
std::string roman(unsigned n) {
    // The order must stay descending, with the subtractive pairs as steps of their own. If 1 came
    // before 4, then 4 would come out as "IIII".
    static const std::array<std::pair<unsigned, const char*>, 13> steps{
        {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
         {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}}};
    std::string out;
    for (const auto& [value, letters] : steps) {
        for (; n >= value; n -= value) out += letters;
    }
    return out;
}

// A plain substring test that knows nothing of word limits: "watt" is also found in "kilowatt".
// The conditions in the lists of disagreements are written with that in mind.
bool contains(const std::string& words, const char* piece) { return words.find(piece) != std::string::npos; }

// A number as written and how it counts: whole, or with a decimal comma.
struct Amount {
    // The written form goes into the input text; whole and tenths give the expected words. The
    // three must describe the same number, since nothing checks them against one another.
    std::string written;  // "21", "1,5"
    unsigned whole;
    // A single decimal digit: "1,5" has whole 1 and tenths 5, and "0,5" has whole 0.
    unsigned tenths;      // 0: no decimals
};

// Takes the generator by reference, so each call moves it on and each unit gets two further
// numbers. Adding, removing or reordering units therefore changes the numbers drawn for later
// cases too.
std::vector<Amount> amounts(std::mt19937_64& draw) {
    // The fixed counts are those where the words change: 1 for the singular, 21 for agreement in
    // gender, 80 and 200 for the French plural of vingt and cent, and decimals with a whole part
    // of 0, 1 and 2.
    std::vector<Amount> out{{"1", 1, 0},  {"2", 2, 0},    {"21", 21, 0},  {"80", 80, 0},
                            {"200", 200, 0}, {"1,5", 1, 5}, {"0,5", 0, 5}, {"2,5", 2, 5}};
    for (unsigned k = 0; k < 2; ++k) {
        // 3 + (0 to 996) gives 3 to 999, so no thousands separator is needed. The engine's
        // sequence is fixed by the C++ standard, while that of the library's distributions is not;
        // taking the remainder directly gives the same cases on every platform.
        const unsigned n = 3 + static_cast<unsigned>(draw() % 997);
        out.push_back({std::to_string(n), n, 0});
    }
    return out;
}

// ---------------------------------------------------------------------------
// French

namespace french {

using nimbrel::testing::frenchByRules;
using nimbrel::testing::frenchLetters;
using nimbrel::testing::frenchSound;

// A unit: its symbol, its name in the singular and the plural, its gender.
struct Unit {
    // The spelling that goes into the input. One unit may have several rows for different
    // spellings, as Ko and KB do, with the same words expected.
    const char* symbol;
    const char* one;
    const char* many;
    // Decides un or une in the count, as in "vingt et une tonnes"; the unit's own name does not
    // depend on it.
    bool feminine;
};

// Units take the plural from two (un virgule cinq kilogramme, deux
// kilogrammes): the count's whole part decides, as for any noun.
std::string counted(const Amount& a, const Unit& u) {
    // The feminine form is asked for only with a whole count: "21 t" gives "vingt et une tonnes".
    // With decimals the count keeps its plain form before "virgule".
    std::string words = fr::cardinal(a.whole, u.feminine && a.tenths == 0);
    if (a.tenths != 0) words += " virgule " + fr::cardinal(a.tenths);
    // "1,5 kg" has whole part 1 and stays singular, "2,5 kg" is plural, and "0,5 kg" is singular,
    // "zéro virgule cinq kilogramme". The Spanish rule further down differs here.
    const bool plural = a.whole >= 2;
    return words + " " + (plural ? u.many : u.one);
}

const std::vector<Unit>& units() {
    // Built on the first call and kept, so the returned reference stays valid for the rest of the
    // program.
    static const std::vector<Unit> all{
        {"kg", "kilogramme", "kilogrammes", false},
        {"g", "gramme", "grammes", false},
        {"mg", "milligramme", "milligrammes", false},
        {"t", "tonne", "tonnes", true},
        {"km", "kilomètre", "kilomètres", false},
        {"m", "mètre", "mètres", false},
        {"cm", "centimètre", "centimètres", false},
        {"mm", "millimètre", "millimètres", false},
        {"l", "litre", "litres", false},
        {"ml", "millilitre", "millilitres", false},
        {"cl", "centilitre", "centilitres", false},
        {"m²", "mètre carré", "mètres carrés", false},
        {"m³", "mètre cube", "mètres cubes", false},
        {"cm2", "centimètre carré", "centimètres carrés", false},
        {"km²", "kilomètre carré", "kilomètres carrés", false},
        {"km/h", "kilomètre par heure", "kilomètres par heure", false},
        {"m/s", "mètre par seconde", "mètres par seconde", false},
        {"h", "heure", "heures", true},
        {"min", "minute", "minutes", true},
        {"s", "seconde", "secondes", true},
        {"ms", "milliseconde", "millisecondes", true},
        {"Ko", "kilooctet", "kilooctets", false},
        {"Mo", "mégaoctet", "mégaoctets", false},
        {"Go", "gigaoctet", "gigaoctets", false},
        {"To", "téraoctet", "téraoctets", false},
        {"KB", "kilooctet", "kilooctets", false},
        {"MB", "mégaoctet", "mégaoctets", false},
        {"GB", "gigaoctet", "gigaoctets", false},
        {"kbit/s", "kilobit par seconde", "kilobits par seconde", false},
        {"Mbit/s", "mégabit par seconde", "mégabits par seconde", false},
        {"°C", "degré Celsius", "degrés Celsius", false},
        {"°F", "degré Fahrenheit", "degrés Fahrenheit", false},
        {"W", "watt", "watts", false},
        {"kW", "kilowatt", "kilowatts", false},
        {"kWh", "kilowattheure", "kilowattheures", false},
        {"V", "volt", "volts", false},
        {"A", "ampère", "ampères", false},
    };
    return all;
}

// Builds the whole list of French cases: a class name, the text as written and the words a speaker
// says for it. The seed is fixed, so two runs give the same list. The unit sweep draws from the
// generator before the mark sweep, so a change to the units also changes the pairs of numbers
// joined by signs.
std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261219);
    // Every unit after the same kinds of count, and two drawn ones.
    for (const Unit& u : units()) {
        for (const Amount& a : amounts(draw)) {
            // Stands inside the loop, after the counts were drawn, so skipping a case does not
            // shift the numbers of later units. Of the 37 units five are feminine and lose three
            // decimals each: 370 - 15 leaves 355 cases.
            if (u.feminine && a.tenths != 0) continue;  // une or un virgule: both heard, left out
            out.push_back({"unit sweep", a.written + " " + u.symbol, counted(a, u)});
        }
    }
    // Rows written by hand for what the sweep does not make: no space before the sign ("25°C"),
    // compound measures ("1 h 30 min", "1 m 80"), spaced thousands, units within a sentence and
    // units with no number. Some inputs, such as "1 kg", also occur in the sweep; an entry in the
    // list of disagreements then covers both.
    addRows(out, "units",
            {
                {"1 kg", "un kilogramme"},
                {"2 kg", "deux kilogrammes"},
                {"1,5 kg de farine", "un virgule cinq kilogramme de farine"},
                {"Il pèse 80 kg.", "Il pèse quatre-vingts kilogrammes."},
                {"21 t", "vingt et une tonnes"},
                {"1 t", "une tonne"},
                {"roulez à 130 km/h", "roulez à cent trente kilomètres par heure"},
                {"une pièce de 20 m²", "une pièce de vingt mètres carrés"},
                {"3 m3 d'eau", "trois mètres cubes d'eau"},
                {"un fichier de 700 Mo", "un fichier de sept cents mégaoctets"},
                {"une connexion à 100 Mbit/s", "une connexion à cent mégabits par seconde"},
                {"il fait 25 °C", "il fait vingt-cinq degrés Celsius"},
                {"il fait 25°C", "il fait vingt-cinq degrés Celsius"},
                {"un angle de 90°", "un angle de quatre-vingt-dix degrés"},
                {"0 °C", "zéro degré Celsius"},
                {"1 °C", "un degré Celsius"},
                {"-1 °C", "moins un degré Celsius"},
                {"-10 °C", "moins dix degrés Celsius"},
                {"une ampoule de 60 W", "une ampoule de soixante watts"},
                {"230 V", "deux cent trente volts"},
                {"16 A", "seize ampères"},
                {"3 000 kWh par an", "trois mille kilowattheures par an"},
                {"en 1 h 30 min", "en une heure trente minutes"},
                {"500 ms", "cinq cents millisecondes"},
                {"1 min", "une minute"},
                {"21 min", "vingt et une minutes"},
                {"45 s", "quarante-cinq secondes"},
                {"2,5 l", "deux virgule cinq litres"},
                {"1 L", "un litre"},
                {"33 cl", "trente-trois centilitres"},
                {"12 km", "douze kilomètres"},
                {"100 g", "cent grammes"},
                {"1 m 80", "un mètre quatre-vingts"},
                // A unit with no number before it: said after what prices or
                // counts by it, left a letter where it is none.
                {"3 € le kg", "trois euros le kilogramme"},
                {"1,20 € le litre", "un euro vingt le litre"},
                {"payé au km", "payé au kilomètre"},
                {"mesuré en km", "mesuré en kilomètres"},
                {"du point A au point B", "du point a au point bé"},
                {"de A à Z", "de a à zède"},
                {"la vitesse en km/h", "la vitesse en kilomètres par heure"},
                {"la surface en m²", "la surface en mètres carrés"},
                {"en °C", "en degrés Celsius"},
                {"à −5 °C", "à moins cinq degrés Celsius"},
                {"2 500 kWh", "deux mille cinq cents kilowattheures"},
                {"1 kWh", "un kilowattheure"},
                {"1 000 W", "mille watts"},
                {"5 mm²", "cinq millimètres carrés"},
                {"100 m²", "cent mètres carrés"},
            });

    // The same mark is read by its surroundings: the slash is "ou" between two words and "par"
    // after a price, and a hyphen between spaced numbers is read like the true minus sign. In the
    // telephone number the commas in the expected words stand for the pauses between the groups.
    addRows(out, "marks",
            {
                {"50 %", "cinquante pour cent"},
                {"21 %", "vingt et un pour cent"},
                {"3 ‰", "trois pour mille"},
                {"0,5 ‰", "zéro virgule cinq pour mille"},
                {"2 + 3", "deux plus trois"},
                {"2 + 2 = 4", "deux plus deux égale quatre"},
                {"7 − 2 = 5", "sept moins deux égale cinq"},
                {"7 - 2 = 5", "sept moins deux égale cinq"},
                {"3 × 4", "trois fois quatre"},
                {"3 x 4", "trois fois quatre"},
                {"10 ÷ 2", "dix divisé par deux"},
                {"± 5 %", "plus ou moins cinq pour cent"},
                {"±0,5 mm", "plus ou moins zéro virgule cinq millimètre"},
                {"~ 30 personnes", "environ trente personnes"},
                {"~20 €", "environ vingt euros"},
                {"+5 °C", "plus cinq degrés Celsius"},
                {"-5 °C", "moins cinq degrés Celsius"},
                {"oui/non", "oui ou non"},
                {"50 €/mois", "cinquante euros par mois"},
                {"Dupont & Fils", "Dupont et Fils"},
                {"#3", "numéro trois"},
                {"le ticket #42", "le ticket numéro quarante-deux"},
                {"n° 5", "numéro cinq"},
                {"nº 12", "numéro douze"},
                {"§ 4", "paragraphe quatre"},
                {"l'article 3 § 2", "l'article trois paragraphe deux"},
                {"contact@exemple.com", "contact arobase exemple point com"},
                {"2 × 3 = 6", "deux fois trois égale six"},
                {"5 ÷ 5 = 1", "cinq divisé par cinq égale un"},
                {"10 ‰", "dix pour mille"},
                {"N° 3", "numéro trois"},
                {"le § 3", "le paragraphe trois"},
                {"§§ 2 et 3", "paragraphes deux et trois"},
                {"Martin & Associés", "Martin et Associés"},
                {"+33 6 12 34 56 78", "plus trente-trois, six, douze, trente-quatre, cinquante-six, soixante-dix-huit"},
            });
    // Two drawn numbers joined by each sign.
    static const std::array<std::pair<const char*, const char*>, 5> signs{
        {{"+", "plus"}, {"−", "moins"}, {"×", "fois"}, {"÷", "divisé par"}, {"=", "égale"}}};
    for (unsigned k = 0; k < 30; ++k) {
        // Both numbers lie between 2 and 99, which leaves out 1. The two initialisers run in
        // order, a before b; drawn inside one call's arguments, their order could differ between
        // compilers.
        const unsigned a = 2 + static_cast<unsigned>(draw() % 98), b = 2 + static_cast<unsigned>(draw() % 98);
        // k runs over 30 values and there are five signs, so each sign gets six pairs. For "=" the
        // two sides are drawn like the others and need not be equal; what counts is how the line
        // is read.
        const auto& [sign, word] = signs[k % signs.size()];
        out.push_back({"mark sweep", std::to_string(a) + " " + sign + " " + std::to_string(b),
                       fr::cardinal(a) + " " + word + " " + fr::cardinal(b)});
    }
    for (unsigned k = 0; k < 10; ++k) {
        // Percentages from 2 to 41, written with a space on both sides of the number, which goes
        // with the unspaced "±0,5 mm" among the rows above.
        const unsigned a = 2 + static_cast<unsigned>(draw() % 40);
        out.push_back({"mark sweep", "± " + std::to_string(a) + " %", "plus ou moins " + fr::cardinal(a) + " pour cent"});
    }

    // French reads a ruler's numeral as a cardinal, except the first, which is written "Ier" or
    // "Ire" and takes the ordinal with its gender. Centuries, republics and millennia take the
    // ordinal, and numbered parts and sequels the cardinal. The rows also cover two numerals
    // joined by "et" and a numeral with more sentence after it.
    addRows(out, "roman numerals",
            {
                {"Louis XIV", "Louis quatorze"},
                {"Jean-Paul II", "Jean-Paul deux"},
                {"Élisabeth II", "Élisabeth deux"},
                {"François Ier", "François premier"},
                {"Élisabeth Ire", "Élisabeth première"},
                {"Napoléon III a régné", "Napoléon trois a régné"},
                {"au XIXe siècle", "au dix-neuvième siècle"},
                {"le XXIe siècle", "le vingt et unième siècle"},
                {"le Ier siècle", "le premier siècle"},
                {"le 1er siècle", "le premier siècle"},
                {"les XVIIe et XVIIIe siècles", "les dix-septième et dix-huitième siècles"},
                {"la IIIe République", "la troisième République"},
                {"chapitre IV", "chapitre quatre"},
                {"le chapitre XII", "le chapitre douze"},
                {"tome III", "tome trois"},
                {"acte II, scène 3", "acte deux, scène trois"},
                {"le volume II", "le volume deux"},
                {"la partie IV", "la partie quatre"},
                {"Rocky II", "Rocky deux"},
                {"Les Visiteurs II", "Les Visiteurs deux"},
                {"Benoît XVI", "Benoît seize"},
                {"Jean XXIII", "Jean vingt-trois"},
                {"Pie IX", "Pie neuf"},
                {"Louis-Philippe Ier", "Louis-Philippe premier"},
                {"Henri IV et Louis XIII", "Henri quatre et Louis treize"},
                {"le IIe millénaire", "le deuxième millénaire"},
                {"du XVe au XVIIIe siècle", "du quinzième au dix-huitième siècle"},
                {"le concile Vatican II", "le concile Vatican deux"},
                {"les tomes II et III", "les tomes deux et trois"},
            });
    // Capitals that are letters, not numerals.
    addRows(out, "letters, not numerals",
            {
                {"la vitamine C", "la vitamine cé"},
                {"le V de la victoire", "le vé de la victoire"},
                {"la génération X", "la génération ixe"},
                {"Monsieur X", "Monsieur ixe"},
                {"la lettre I", "la lettre i"},
                {"le rayon X", "le rayon ixe"},
            });
    // Starts at 2 because a first ruler takes "premier" and not the cardinal. With n = 5 the three
    // cases are "Louis V" as "Louis cinq", "au Ve siècle" as "au cinquième siècle" and "chapitre
    // V" as "chapitre cinq".
    for (unsigned n = 2; n <= 20; ++n) {
        out.push_back({"numeral sweep", "Louis " + roman(n), "Louis " + fr::cardinal(n)});
        out.push_back({"numeral sweep", "au " + roman(n) + "e siècle", "au " + fr::ordinal(n) + " siècle"});
        out.push_back({"numeral sweep", "chapitre " + roman(n), "chapitre " + fr::cardinal(n)});
    }
    // Adds the ordinal of 21, "vingt et unième", which has a form of its own. With 19 numbers of
    // three cases each this makes 58 cases in the class.
    out.push_back({"numeral sweep", "au " + roman(21) + "e siècle", "au " + fr::ordinal(21) + " siècle"});

    // A final un agrees with the noun it counts, as in "vingt et une personnes", but not when
    // mille or millions stands between them: "vingt et un mille personnes". Round millions written
    // in figures are followed by "de", as they are when written out.
    addRows(out, "counts before nouns",
            {
                {"1 000 000 de personnes", "un million de personnes"},
                {"2 000 000 d'habitants", "deux millions d'habitants"},
                {"1 000 000 000 d'euros", "un milliard d'euros"},
                {"un million de personnes", "un million de personnes"},
                {"3 millions de personnes", "trois millions de personnes"},
                {"21 personnes", "vingt et une personnes"},
                {"31 voitures", "trente et une voitures"},
                {"1 001 personnes", "mille une personnes"},
                {"41 minutes", "quarante et une minutes"},
                {"61 tonnes", "soixante et une tonnes"},
                {"1 semaine", "une semaine"},
                {"1 année", "une année"},
                {"21 000 personnes", "vingt et un mille personnes"},
                {"21 millions de personnes", "vingt et un millions de personnes"},
                {"2,5 millions de personnes", "deux virgule cinq millions de personnes"},
                {"1 million d'habitants", "un million d'habitants"},
            });
    return out;
}

// The words with every "pattern" replaced by "with".
std::string replaced(std::string words, const std::string& pattern, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not replaced again. The pattern must not be empty: an empty one matches everywhere, and the
    // loop would not end while text is being inserted.
    for (auto at = words.find(pattern); at != std::string::npos; at = words.find(pattern, at + with.size())) {
        words.replace(at, pattern.size(), with);
    }
    return words;
}

// Where the two part, by reason; everything else must agree. A form with
// two reasons is listed under the later one.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    // Keyed by the input text and filled by assignment, so a later entry replaces an earlier one
    // for the same input. The order of the conditions below therefore decides which reason is
    // kept. "±0,5 mm" is first entered for the k of cinq before milli- and then replaced by the
    // entry on liaison in "plus ou moins".
    std::map<std::string, Known> known;
    // An entry with a note alone: our reading is kept and the reference differs from it.
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    // An entry that also carries words: the other accepted reading, spelt so that it sounds as the
    // reference says it. The entries made by the other two helpers leave this field empty.
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    // An entry for a difference on our side that is left standing, such as a name's vowel that
    // needs a lexicon.
    const auto left = [&](const std::string& input, const char* note) { known[input] = {Why::oursLeft, note, {}}; };
    // Works on the expected words rather than the input, so one condition covers a pronunciation
    // wherever it occurs, in hand-written rows and in drawn numbers alike. Cases that meet no
    // condition get no entry.
    for (const Case& c : all) {
        const std::string& w = c.words;
        // Other readings heard, each pinned in the words said; one form may
        // have several.
        std::string said = w;
        // Stays null while no other reading applies, which is how the code below knows whether to
        // make an entry.
        const char* note = nullptr;
        // Each call starts from the words as changed so far, so several changes can add up: a
        // count with "cinq cent " before kilogrammes gets both the comma and the split "kilo
        // grammes". The note is simply that of the last change.
        const auto also = [&](const char* why, std::string words) {
            note = why;
            said = std::move(words);
        };
        // kilo- with a closed o before a consonant or a vowel (its o is
        // open in the reference, closed in kilomètre).
        if (contains(said, "kilogramme") || contains(said, "kilooctet")) {
            // Splitting the word lets kilo be read as a word by itself. The pattern is the
            // singular, so a plural keeps its s and becomes "kilo grammes".
            also("kilo- with a closed o", replaced(replaced(said, "kilogramme", "kilo gramme"), "kilooctet", "kilo octet"));
        }
        // The k of cinq kept before a consonant (it drops it before milli-
        // and before cent, keeps it before méga-).
        if (contains(said, "cinq milli") || contains(said, "cinq cent ")) {
            // The comma parts cinq from what follows, so it is read as at a pause. The space after
            // "cent" keeps the plural "cinq cents" and words such as centimètres out of this.
            also("the k of cinq before a consonant", replaced(replaced(said, "cinq milli", "cinq, milli"), "cinq cent ", "cinq, cent "));
        }
        // A lone A after a number is kept its letter's name, as in a class, a
        // row or a door ("la 3 A"); the unit is heard in a bench's text.
        if (contains(said, "ampère")) {
            // The plural has to go first. With the singular first, "seize ampères" would become
            // "seize as" instead of "seize a".
            also("a lone A after a number said as its letter", replaced(replaced(said, "ampères", "a"), "ampère", "a"));
        }
        // Fahrenheit's second vowel open (the reading kept).
        if (contains(said, "Fahrenheit")) also("Fahrenheit's e open", replaced(said, "Fahrenheit", "farènailletes"));
        // Made before the conditions that follow, so an entry about the reference can still
        // replace it.
        if (note != nullptr) heard(c.input, note, said);
        // "the t of bit" is heard (kilobit, mégabit); it drops it.
        if (contains(w, "lobit") || contains(w, "gabit")) reference(c.input, "the t of bit");
        // -seconde's s voiced after milli-.
        if (contains(w, "milliseconde")) reference(c.input, "s of milliseconde voiced");
        // A loan's initial w takes no liaison (kept); it links into it.
        if (contains(w, "watt") && !contains(w, "kilowatt")) {
            // What stands before the unit decides whether a liaison is possible: "deux watts" and
            // "un watt" are listed, while "soixante watts" ends in no linking consonant and must
            // agree.
            const std::string before = w.substr(0, w.find(" watt"));
            if (before.ends_with("s") || before.ends_with("x") || before.ends_with("un")) reference(c.input, "liaison into watt");
        }
        // It says plus before a number as the adverb (kept: plys), and makes
        // no liaison in plus ou moins.
        if (contains(w, "plus ou moins")) reference(c.input, "no liaison in plus ou moins");
        else if (contains(w, "plus ")) reference(c.input, "+ said plys");
        // The cut stems take in more than one number: "quatr" covers both quatre and quatorze, so
        // 84 and 94, and "onz" covers 91. Since this is a substring test, 182 is caught as well as
        // 82.
        if (contains(w, "quatre-vingt-deux") || contains(w, "quatre-vingt-quatr") || contains(w, "quatre-vingt-cinq") ||
            contains(w, "quatre-vingt-sept") || contains(w, "quatre-vingt-onz")) {
            reference(c.input, "t of quatre-vingt-");
        }
        // "huitième" also matches inside "dix-huitième", so the 8th, 18th and 19th centuries are
        // covered, whether they come from the sweep or from the rows.
        if (contains(w, "huitième") || contains(w, "dix-neuvième")) reference(c.input, "ordinal's t as s, or dix-neuvième's z");
    }
    // From here on entries are made by exact input. They follow the loop so that they take the
    // place of whatever it entered for the same text; if a row's input is reworded, its entry here
    // must be changed with it.
    heard("1,20 € le litre", "the cents named", "un euro vingt centimes le litre");
    // deux links into et or not; ours does not.
    heard("§§ 2 et 3", "no liaison from deux into et", "paragraphes deux, et trois");
    // A ruler's numeral links into nothing (kept).
    heard("Napoléon III a régné", "no liaison from a ruler's numeral", "Napoléon trois, a régné");
    // It closes the o of tomes (not of tome), and links deux into et.
    reference("les tomes II et III", "the o of tomes closed");
    reference("Élisabeth II", "Élisabeth read as English");
    reference("Élisabeth Ire", "Élisabeth read as English");
    // Names without a lexicon: Paul's and Rocky's o open.
    left("Jean-Paul II", "a name's o said closed without a lexicon");
    left("Rocky II", "a name's o said closed without a lexicon");
    return known;
}

}  // namespace french

// Runs the French cases against espeak-ng and compares class by class. Our side is frenchSound;
// the reference's IPA goes through frenchLetters so that both are in the same notation before they
// are compared.
TEST(FrenchUnitsMarksNumeralsSounds, AgreesWithTheReferenceClassByClass) {
    // Without the program there is nothing to compare with, so the test is skipped and not failed.
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = french::cases();
    // Derived from the very list that is tested, so the entries for drawn numbers follow the draw.
    const std::map<std::string, Known> known = french::knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"unit sweep", 255},    {"units", 38},          {"marks", 28},         {"mark sweep", 21},
        {"roman numerals", 20}, {"letters, not numerals", 6}, {"numeral sweep", 55}, {"counts before nouns", 15}};
    const auto reference = [](const std::string& ipa) { return french::frenchLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"French", "fr", french::frenchSound, reference}, all, known, floors);
}

// ---------------------------------------------------------------------------
// Spanish

namespace spanish {

using nimbrel::testing::spanishLetters;
using nimbrel::testing::spanishSound;

struct Unit {
    const char* symbol;
    const char* one;
    const char* many;
    bool feminine;
};

// The plural for any count but one (uno coma cinco kilogramos, cero coma
// cinco); a whole count agrees with the unit and shortens before it.
std::string counted(const Amount& a, const Unit& u) {
    using es::Form;
    // One choice of three forms. Before "coma" the number stands alone, "uno coma cinco"; a
    // feminine unit gives "veintiuna toneladas"; a masculine one gets the shortened form,
    // "veintiún kilogramos".
    std::string words = es::cardinal(a.whole, a.tenths != 0 ? Form::alone : u.feminine ? Form::feminine : Form::masculine);
    if (a.tenths != 0) words += " coma " + es::cardinal(a.tenths);
    // Only an exact 1 is singular. "0,5 kg" is "cero coma cinco kilogramos" and "1,5 kg" is plural
    // too, where French has the singular for both.
    const bool plural = !(a.whole == 1 && a.tenths == 0);
    return words + " " + (plural ? u.many : u.one);
}

const std::vector<Unit>& units() {
    static const std::vector<Unit> all{
        {"kg", "kilogramo", "kilogramos", false},
        {"g", "gramo", "gramos", false},
        {"mg", "miligramo", "miligramos", false},
        {"t", "tonelada", "toneladas", true},
        {"km", "kilómetro", "kilómetros", false},
        {"m", "metro", "metros", false},
        {"cm", "centímetro", "centímetros", false},
        {"mm", "milímetro", "milímetros", false},
        {"l", "litro", "litros", false},
        {"ml", "mililitro", "mililitros", false},
        {"m²", "metro cuadrado", "metros cuadrados", false},
        {"m³", "metro cúbico", "metros cúbicos", false},
        {"cm2", "centímetro cuadrado", "centímetros cuadrados", false},
        {"km²", "kilómetro cuadrado", "kilómetros cuadrados", false},
        {"km/h", "kilómetro por hora", "kilómetros por hora", false},
        {"m/s", "metro por segundo", "metros por segundo", false},
        {"h", "hora", "horas", true},
        {"min", "minuto", "minutos", false},
        {"s", "segundo", "segundos", false},
        {"ms", "milisegundo", "milisegundos", false},
        {"KB", "kilobyte", "kilobytes", false},
        {"MB", "megabyte", "megabytes", false},
        {"GB", "gigabyte", "gigabytes", false},
        {"TB", "terabyte", "terabytes", false},
        {"kbit/s", "kilobit por segundo", "kilobits por segundo", false},
        {"Mbit/s", "megabit por segundo", "megabits por segundo", false},
        {"°C", "grado Celsius", "grados Celsius", false},
        {"°F", "grado Fahrenheit", "grados Fahrenheit", false},
        {"W", "vatio", "vatios", false},
        {"kW", "kilovatio", "kilovatios", false},
        {"kWh", "kilovatio hora", "kilovatios hora", false},
        {"V", "voltio", "voltios", false},
        {"A", "amperio", "amperios", false},
    };
    return all;
}

// Builds the Spanish cases in the same classes as the French ones, from the same seed but with a
// generator of its own, so changes to the French tables do not alter the numbers drawn here.
std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261219);
    for (const Unit& u : units()) {
        // Feminine units keep their decimals here, because the form before "coma" does not depend
        // on gender. The 33 units with ten counts each give 330 cases.
        for (const Amount& a : amounts(draw)) out.push_back({"unit sweep", a.written + " " + u.symbol, counted(a, u)});
    }
    // Unlike the French rows, thousands here are written with a dot: "3.000 kWh" must be read as
    // three thousand and not as a decimal, while the comma in "2,5 l" is one. The last rows again
    // have units with no number before them, and letters that are no units.
    addRows(out, "units",
            {
                {"1 kg", "un kilogramo"},
                {"1,5 kg", "uno coma cinco kilogramos"},
                {"0,5 kg de harina", "cero coma cinco kilogramos de harina"},
                {"21 kg", "veintiún kilogramos"},
                {"21 t", "veintiuna toneladas"},
                {"201 t", "doscientas una toneladas"},
                {"a 120 km/h", "a ciento veinte kilómetros por hora"},
                {"un piso de 90 m²", "un piso de noventa metros cuadrados"},
                {"3 m3 de agua", "tres metros cúbicos de agua"},
                {"un archivo de 700 MB", "un archivo de setecientos megabytes"},
                {"una conexión de 300 Mbit/s", "una conexión de trescientos megabits por segundo"},
                {"hace 25 °C", "hace veinticinco grados Celsius"},
                {"hace 25°C", "hace veinticinco grados Celsius"},
                {"un ángulo de 90°", "un ángulo de noventa grados"},
                {"0 °C", "cero grados Celsius"},
                {"1 °C", "un grado Celsius"},
                {"-1 °C", "menos un grado Celsius"},
                {"-10 °C", "menos diez grados Celsius"},
                {"una bombilla de 60 W", "una bombilla de sesenta vatios"},
                {"230 V", "doscientos treinta voltios"},
                {"16 A", "dieciséis amperios"},
                {"3.000 kWh al año", "tres mil kilovatios hora al año"},
                {"en 1 h y 30 min", "en una hora y treinta minutos"},
                {"500 ms", "quinientos milisegundos"},
                {"1 min", "un minuto"},
                {"21 min", "veintiún minutos"},
                {"45 s", "cuarenta y cinco segundos"},
                {"2,5 l", "dos coma cinco litros"},
                {"33 cl", "treinta y tres centilitros"},
                {"12 km", "doce kilómetros"},
                {"100 g", "cien gramos"},
                {"3 € el kg", "tres euros el kilogramo"},
                {"pagado por km", "pagado por kilómetro"},
                {"medido en km", "medido en kilómetros"},
                {"del punto A al punto B", "del punto a al punto be"},
                {"de la A a la Z", "de la a a la zeta"},
                {"la velocidad en km/h", "la velocidad en kilómetros por hora"},
                {"la superficie en m²", "la superficie en metros cuadrados"},
                {"en °C", "en grados Celsius"},
                {"a −5 °C", "a menos cinco grados Celsius"},
                {"1 kWh", "un kilovatio hora"},
                {"1.000 W", "mil vatios"},
                {"5 mm²", "cinco milímetros cuadrados"},
                {"100 m²", "cien metros cuadrados"},
            });

    // Before a sign a number keeps its full form, as "21 %" shows with "veintiuno por ciento",
    // since no noun follows to shorten it. "por" serves both for multiplying and for a price per
    // month, while "÷" is "entre".
    addRows(out, "marks",
            {
                {"50 %", "cincuenta por ciento"},
                {"21 %", "veintiuno por ciento"},
                {"3 ‰", "tres por mil"},
                {"0,5 ‰", "cero coma cinco por mil"},
                {"2 + 3", "dos más tres"},
                {"2 + 2 = 4", "dos más dos igual a cuatro"},
                {"7 − 2 = 5", "siete menos dos igual a cinco"},
                {"7 - 2 = 5", "siete menos dos igual a cinco"},
                {"3 × 4", "tres por cuatro"},
                {"3 x 4", "tres por cuatro"},
                {"10 ÷ 2", "diez entre dos"},
                {"± 5 %", "más o menos cinco por ciento"},
                {"±0,5 mm", "más o menos cero coma cinco milímetros"},
                {"~ 30 personas", "aproximadamente treinta personas"},
                {"~20 €", "aproximadamente veinte euros"},
                {"+5 °C", "más cinco grados Celsius"},
                {"-5 °C", "menos cinco grados Celsius"},
                {"sí/no", "sí o no"},
                {"50 €/mes", "cincuenta euros por mes"},
                {"Pérez & Hijos", "Pérez y Hijos"},
                {"#3", "número tres"},
                {"el ticket #42", "el ticket número cuarenta y dos"},
                {"n.º 5", "número cinco"},
                {"nº 12", "número doce"},
                {"§ 4", "párrafo cuatro"},
                {"el artículo 3 § 2", "el artículo tres párrafo dos"},
                {"info@empresa.com", "info arroba empresa punto com"},
                {"2 × 3 = 6", "dos por tres igual a seis"},
                {"5 ÷ 5 = 1", "cinco entre cinco igual a uno"},
                {"10 ‰", "diez por mil"},
                {"N.º 3", "número tres"},
                {"el § 3", "el párrafo tres"},
                {"§§ 2 y 3", "párrafos dos y tres"},
                {"Tom & Jerry", "Tom y Jerry"},
                {"+34 612 345 678", "más treinta y cuatro, seiscientos doce, trescientos cuarenta y cinco, seiscientos setenta y ocho"},
            });
    static const std::array<std::pair<const char*, const char*>, 5> signs{
        {{"+", "más"}, {"−", "menos"}, {"×", "por"}, {"÷", "entre"}, {"=", "igual a"}}};
    for (unsigned k = 0; k < 30; ++k) {
        // Again 2 to 99, with a drawn before b, so a sum never contains the number 1 itself,
        // though it may contain 21 or 31.
        const unsigned a = 2 + static_cast<unsigned>(draw() % 98), b = 2 + static_cast<unsigned>(draw() % 98);
        const auto& [sign, word] = signs[k % signs.size()];
        out.push_back({"mark sweep", std::to_string(a) + " " + sign + " " + std::to_string(b),
                       es::cardinal(a) + " " + word + " " + es::cardinal(b)});
    }
    for (unsigned k = 0; k < 10; ++k) {
        const unsigned a = 2 + static_cast<unsigned>(draw() % 40);
        out.push_back({"mark sweep", "± " + std::to_string(a) + " %", "más o menos " + es::cardinal(a) + " por ciento"});
    }

    // Kings and popes take the ordinal up to ten and the cardinal from
    // eleven; centuries and numbered parts the cardinal.
    addRows(out, "roman numerals",
            {
                {"Felipe II", "Felipe segundo"},
                {"Isabel II", "Isabel segunda"},
                {"Juan Pablo II", "Juan Pablo segundo"},
                {"Alfonso X", "Alfonso décimo"},
                {"Alfonso XIII", "Alfonso trece"},
                {"Juan Carlos I", "Juan Carlos primero"},
                {"Felipe VI reinó", "Felipe sexto reinó"},
                {"Luis XIV", "Luis catorce"},
                {"Benedicto XVI", "Benedicto dieciséis"},
                {"Carlos V", "Carlos quinto"},
                {"el siglo XXI", "el siglo veintiuno"},
                {"en el siglo XIX", "en el siglo diecinueve"},
                {"los siglos XVIII y XIX", "los siglos dieciocho y diecinueve"},
                {"capítulo IV", "capítulo cuatro"},
                {"el capítulo XII", "el capítulo doce"},
                {"tomo III", "tomo tres"},
                {"acto II, escena 3", "acto dos, escena tres"},
                {"el volumen II", "el volumen dos"},
                {"la parte IV", "la parte cuatro"},
                {"Rocky II", "Rocky dos"},
                {"Conquista Mundial II", "Conquista Mundial dos"},
                {"Torrente III", "Torrente tres"},
                {"Pío XII", "Pío doce"},
                {"León XIII", "León trece"},
                {"Juan XXIII", "Juan veintitrés"},
                {"Carlos III", "Carlos tercero"},
                {"Fernando VII", "Fernando séptimo"},
                {"Carlos I de España y V de Alemania", "Carlos primero de España y quinto de Alemania"},
                {"el siglo V a. C.", "el siglo cinco antes de Cristo"},
                {"los tomos II y III", "los tomos dos y tres"},
                // A ruler's title makes a name not on the list a ruler's.
                {"el rey Haldric II", "el rey Haldric segundo"},
                {"la reina Ginebra II", "la reina Ginebra segunda"},
                {"el faraón Akenatón IV y el rey Konrad I", "el faraón Akenatón cuarto y el rey Konrad primero"},
            });
    // A capital is a letter where no ruler, century or numbered part comes before it: "la V de
    // victoria" is "la uve", although "Carlos V" is "quinto" and "el siglo V" is "cinco".
    addRows(out, "letters, not numerals",
            {
                {"Yo, X, declaro", "Yo, equis, declaro"},
                {"la vitamina C", "la vitamina ce"},
                {"la V de victoria", "la uve de victoria"},
                {"la generación X", "la generación equis"},
                {"los rayos X", "los rayos equis"},
                {"el señor X", "el señor equis"},
                {"la letra I", "la letra i"},
            });
    for (unsigned n = 1; n <= 20; ++n) {
        // The change from ordinal to cardinal lies between 10 and 11: "Felipe X" is "Felipe
        // décimo" and "Felipe XI" is "Felipe once". Both sides of it are in the sweep.
        out.push_back({"numeral sweep", "Felipe " + roman(n), "Felipe " + (n <= 10 ? es::ordinal(n, false) : es::cardinal(n))});
        out.push_back({"numeral sweep", "capítulo " + roman(n), "capítulo " + es::cardinal(n)});
        // The first century is left out of the sweep, so this line gives 19 cases where the two
        // above give 20 each.
        if (n >= 2) out.push_back({"numeral sweep", "el siglo " + roman(n), "el siglo " + es::cardinal(n)});
    }
    // The same ordinals in the feminine, "Isabel segunda". It stops at ten because the cardinals
    // take over after that. Together with the 59 cases above, the class has 69.
    for (unsigned n = 1; n <= 10; ++n) {
        out.push_back({"numeral sweep", "Isabel " + roman(n), "Isabel " + es::ordinal(n, true)});
    }

    // Both separators for thousands occur, the dot and the space. "21 personas" agrees as
    // "veintiuna", but before mil and millones the form is "veintiún". A thousand million is "mil
    // millones", where French has a word of its own, milliard.
    addRows(out, "counts before nouns",
            {
                {"1.000.000 de euros", "un millón de euros"},
                {"1 000 000 de personas", "un millón de personas"},
                {"2.000.000 de habitantes", "dos millones de habitantes"},
                {"un millón de personas", "un millón de personas"},
                {"31 años", "treinta y un años"},
                {"21 personas", "veintiuna personas"},
                {"1 001 personas", "mil una personas"},
                {"41 minutos", "cuarenta y un minutos"},
                {"61 toneladas", "sesenta y una toneladas"},
                {"1 semana", "una semana"},
                {"21 000 personas", "veintiún mil personas"},
                {"1 000 millones", "mil millones"},
                {"21 millones de personas", "veintiún millones de personas"},
                {"1.000.000.000 de personas", "mil millones de personas"},
                {"2,5 millones de personas", "dos coma cinco millones de personas"},
                {"41 millones de años", "cuarenta y un millones de años"},
            });
    return out;
}

std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    // As in the French list, a later entry for the same input replaces an earlier one.
    std::map<std::string, Known> known;
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    for (const Case& c : all) {
        // Two of the patterns below differ only in the accent: "un kil" finds "un kilogramo" and
        // "treinta y un kilogramos", but not "veintiún kilogramos", whose ú is a different byte
        // sequence. "en kil" is for units with no number, as in "en km/h".
        const std::string& w = c.words;
        // It makes the n of un velar before kilo- alone (not before banco,
        // un coche), where we keep it as before any k.
        if (contains(w, "un kil") || contains(w, "ún kil") || contains(w, "en kil")) reference(c.input, "n velar before kilo- only");
        // A lone A after a number keeps its letter's name (a door: 3.º A).
        if (contains(w, "amperio")) {
            // Puts back the long form of the number, since the letter's name does not shorten it:
            // "veintiún amperios" becomes "veintiuno a". The plurals are replaced before the
            // singular on the next line, because "un amperio" is also found inside "un amperios"
            // and would leave an s behind.
            std::string said = french::replaced(french::replaced(w, "ún amperios", "uno a"), "un amperios", "uno a");
            // Takes "un amperio" first, then the remaining plurals and singulars, where the number
            // needs no change: "dieciséis amperios" becomes "dieciséis a".
            said = french::replaced(french::replaced(french::replaced(said, "un amperio", "uno a"), "amperios", "a"), "amperio", "a");
            heard(c.input, "a lone A after a number said as its letter (uno a)", said);
        }
    }
    // Luis is one syllable (the academy writes it without an accent for that).
    reference("Luis XIV", "Luis in two syllables");
    // A numeral after "y" is read as the one before only right after it.
    known["Carlos I de España y V de Alemania"] = {Why::oursLeft, "a ruler's second numeral after y, words away", {}};
    return known;
}

}  // namespace spanish

// The Spanish counterpart of the French comparison, with its own sound function, its own reader
// for the reference's IPA and its own list of disagreements.
TEST(SpanishUnitsMarksNumeralsSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = spanish::cases();
    const std::map<std::string, Known> known = spanish::knownDisagreements(all);
    // The keys are the class names given to the cases, so a renamed class must be renamed here
    // too. Some floors leave no room: the numeral sweep has 69 cases and the marks have 35 rows.
    // The 31 for Roman numerals is the 33 rows less the two listed by name among the
    // disagreements.
    const std::map<std::string, std::size_t> floors{
        {"unit sweep", 304},    {"units", 38},          {"marks", 35},         {"mark sweep", 40},
        {"roman numerals", 31}, {"letters, not numerals", 7}, {"numeral sweep", 69}, {"counts before nouns", 16}};
    const auto reference = [](const std::string& ipa) { return spanish::spanishLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"Spanish", "es", spanish::spanishSound, reference}, all, known, floors);
}

// Readings the reference does not judge (it closes the o of tomes) or that
// agreed with it before they were mended, held to our reading of the words said.
TEST(UnitsMarksNumeralsSounds, FrenchNumeralsAndLettersReadAsTheirWords) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"Monsieur X", "Monsieur ixe"},
        {"Madame V est venue", "Madame vé est venue"},
        {"Maître X", "Maître ixe"},
        {"les tomes II et III", "les tomes deux et trois"},
        {"les chapitres IV et V", "les chapitres quatre et cinq"},
        {"les actes I à III", "les actes un à trois"},
    };
    // Both sides go through our own front end, so the written form must sound just like its words
    // spelt out. No outside program is needed, and the test also runs where the comparison above
    // is skipped.
    for (const auto& [input, words] : rows) EXPECT_EQ(french::frenchSound(input), french::frenchSound(words)) << input;
}

// A sign of mathematics no rule reads is named unread and adds nothing to
// the phonemes, where it was passed on to the voice as a symbol.
TEST(UnitsMarksNumeralsSounds, SignsWithNoReadingAreNamedUnread) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"∫ f = 1", "∫"}, {"la dérivée ∂f", "∂"}, {"soit ∇ 2", "∇"}, {"∑ 3", "∑"}, {"3 ∝ 4", "∝"}, {"2 ≅ 2", "≅"}};
    // Each input goes through both languages, even where its words are French; what matters is the
    // sign, which neither front end may read or pass on.
    for (const auto& [input, sign] : rows) {
        std::vector<std::string> unread;
        // The steps follow the program's path: the front end rewrites the text for the normaliser,
        // the normaliser turns it into words, and the front end makes phonemes of them. The sign
        // must therefore come through the first two steps to be reported by the third.
        const std::string normalized = NTN::normalize(FP::forNormalizer(input), NTN::Language::french);
        const std::string phonemes = french::frenchByRules().phonemize(normalized, &unread);
        // Looks for the sign as a whole element of the list, so it must be named by itself and not
        // as part of a longer piece.
        EXPECT_NE(std::find(unread.begin(), unread.end(), sign), unread.end()) << "French " << input;
        EXPECT_EQ(phonemes.find(sign), std::string::npos) << "French " << input << ": " << phonemes;
        // Needed because the Spanish call is given the same list: a sign left there by the French
        // call would satisfy the Spanish check by itself.
        unread.clear();
        const std::string spanish = nimbrel::SpanishG2P::phonemize(
            NTN::normalize(nimbrel::SpanishG2P::forNormalizer(input), NTN::Language::spanish), KokoroAneLexicon::empty, &unread);
        EXPECT_NE(std::find(unread.begin(), unread.end(), sign), unread.end()) << "Spanish " << input;
        // Being named unread is not enough; the sign must also be absent from the phoneme string,
        // and the message shows that string if it is not.
        EXPECT_EQ(spanish.find(sign), std::string::npos) << "Spanish " << input << ": " << spanish;
    }
}

}  // namespace UnitsMarksNumeralsSoundsTests
