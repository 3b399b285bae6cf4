// How French numbers sound on the program's path (the front end's own
// rewriting, the text normaliser, then the front end with no lexicon), class
// by class: every number 0-1000, a fixed-seed sample of larger ones up to a
// thousand million grouped as French writes them, decimals, negatives,
// ordinals, centuries and regnal numbers, numbers before nouns (agreement,
// liaison, the final consonants, the s of vingts and cents), money,
// percentages, clock times, dates, fractions, ranges and telephone numbers.
// Each against espeak-ng's IPA for the words a speaker says, the cardinals
// and ordinals made by a rule set of this file's own; where the two part, the
// reason is listed.

#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace FrenchNumberWordsSoundsTests {

using nimbrel::testing::frenchSound;

using namespace nimbrel::testing::frenchWords;

using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::containsAny;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;

using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Rows;

// Builds the whole table, each row holding a class name, the input as written and the words a
// speaker says for it. One generator, draw, feeds all the samples in turn, so a draw added,
// removed or moved changes every sample after it, and with them the agreement counts that the
// floors in the test are compared with.
std::vector<Case> cases() {
    std::vector<Case> out;
    // 1001 rows. Those listed as disagreements are 501 to 599, for the k of cinq, and nine in each
    // hundred (82 to 89 and 91 in the first), for the t of vingt. Nine numbers are in both groups,
    // so 99 + 90 - 9 = 180 are listed and 821 remain, which is the floor of the class.
    for (unsigned n = 0; n <= 1000; ++n) out.push_back({"cardinal 0-1000", std::to_string(n), cardinal(n)});

    // Larger numbers, log-uniform up to a thousand million, written without
    // grouping, with blanks (plain, no-break and narrow no-break) and with
    // points.
    std::mt19937_64 draw(20261219);
    // Sixteen chosen values come first: round millions, and numbers where un, vingt or cent stands
    // just before mille or million, as in 21 000, 80 000 and 200 000. The loop below fills the
    // list up to 90, so 74 are drawn.
    std::vector<std::uint64_t> large{1'000'000'000, 1'000'000, 2'000'000, 21'000'000, 80'000'000, 200'000'000,
                                     1'001'000,     101'000,   201'000,   21'000,     80'000,     200'000,
                                     1'080'000,     71'071,    999'999,   300'000'080};
    while (large.size() < 90) {
        // Four to nine digits, each length about as likely as the others. A draw from the whole
        // range at once would give nine digits about nine times in ten and hardly touch the
        // thousands.
        const unsigned length = 4 + static_cast<unsigned>(draw() % 6);
        std::uint64_t low = 1;
        for (unsigned k = 1; k < length; ++k) low *= 10;
        // By now low is the smallest number of the chosen length, and 9 * low is how many numbers
        // have that length. For four digits this is 1000 plus 0 to 8999, so 1000 to 9999; for nine
        // digits the top is 999 999 999.
        large.push_back(low + draw() % (9 * low));
    }
    static const std::array<const char*, 3> blanks{" ", "\u00A0", "\u202F"};
    for (std::size_t k = 0; k < large.size(); ++k) {
        const std::uint64_t n = large[k];
        // The three rows share one wording, since grouping must not change the reading. In the
        // last one a point before three digits has to be taken as a separator, not as a decimal
        // mark.
        out.push_back({"larger, plain", std::to_string(n), cardinal(n)});
        // The remainder takes the three blanks in turn, so each kind groups thirty of the ninety
        // numbers.
        out.push_back({"larger, blanks", grouped(n, blanks[k % 3]), cardinal(n)});
        out.push_back({"larger, points", grouped(n, "."), cardinal(n)});
    }

    // Zeros straight after the comma are said one by one, and what follows them is read as a whole
    // number: 0,05 is zéro virgule zéro cinq, while 12,75 ends in soixante-quinze. A unit stays
    // singular below two, so 1,5 kg has kilogramme but 2,5 km kilomètres. The minus is written
    // both as a hyphen and as U+2212.
    addRows(out, "decimals",
            {
                {"3,5", "trois virgule cinq"},
                {"0,05", "zéro virgule zéro cinq"},
                {"12,75 %", "douze virgule soixante-quinze pour cent"},
                {"0,5", "zéro virgule cinq"},
                {"2,25", "deux virgule vingt-cinq"},
                {"3,14", "trois virgule quatorze"},
                {"1,001", "un virgule zéro zéro un"},
                {"10,8", "dix virgule huit"},
                {"6,5", "six virgule cinq"},
                {"1 234,56", "mille deux cent trente-quatre virgule cinquante-six"},
                {"21,5", "vingt et un virgule cinq"},
                {"80,5", "quatre-vingts virgule cinq"},
                {"1,5 kg", "un virgule cinq kilogramme"},
                {"2,5 km", "deux virgule cinq kilomètres"},
                {"Il mesure 1,85 m.", "Il mesure un virgule quatre-vingt-cinq mètre."},
                {"-5", "moins cinq"},
                {"-3,5", "moins trois virgule cinq"},
                {"−12", "moins douze"},
                {"-21", "moins vingt et un"},
                {"il fait -8 dehors", "il fait moins huit dehors"},
                {"de -10 à +10", "de moins dix à plus dix"},
                {"3,5 millions d'habitants", "trois virgule cinq millions d'habitants"},
                {"0,1", "zéro virgule un"},
                {"100,25", "cent virgule vingt-cinq"},
                {"-0,5", "moins zéro virgule cinq"},
                {"−1", "moins un"},
            });

    // A suffix makes an ordinal of an Arabic or a Roman number, but a bare Roman number after a
    // ruler's name is a cardinal: XIXe is dix-neuvième, Louis XIV is quatorze. One is the
    // exception, as François Ier is premier; yet 21e is vingt et unième. The suffix also tells
    // gender and number, as in 1re, 2de and 1ers.
    addRows(out, "ordinals",
            {
                {"1er", "premier"},
                {"1re", "première"},
                {"1ère", "première"},
                {"2e", "deuxième"},
                {"2d", "second"},
                {"2nd", "second"},
                {"2nde", "seconde"},
                {"3ème", "troisième"},
                {"21e", "vingt et unième"},
                {"100e", "centième"},
                {"le 1er étage", "le premier étage"},
                {"la 1re fois", "la première fois"},
                {"le 2e étage", "le deuxième étage"},
                {"au 3e rang", "au troisième rang"},
                {"la 5e édition", "la cinquième édition"},
                {"le 9e jour", "le neuvième jour"},
                {"la 10e place", "la dixième place"},
                {"le 21e anniversaire", "le vingt et unième anniversaire"},
                {"le 80e anniversaire", "le quatre-vingtième anniversaire"},
                {"le 100e jour", "le centième jour"},
                {"le 2nd tour", "le second tour"},
                {"elle est arrivée 2e", "elle est arrivée deuxième"},
                {"il a fini 1er", "il a fini premier"},
                {"la 2de guerre", "la seconde guerre"},
                {"le XXIe siècle", "le vingt et unième siècle"},
                {"au XIXe siècle", "au dix-neuvième siècle"},
                {"le XVIIIe siècle", "le dix-huitième siècle"},
                {"le IIIe siècle", "le troisième siècle"},
                {"au Ve siècle", "au cinquième siècle"},
                {"le 21e siècle", "le vingt et unième siècle"},
                {"Louis XIV", "Louis quatorze"},
                {"Henri IV", "Henri quatre"},
                {"Louis XVI", "Louis seize"},
                {"Charles X", "Charles dix"},
                {"François Ier", "François premier"},
                {"Napoléon III", "Napoléon trois"},
                {"Louis XIV a régné", "Louis quatorze a régné"},
                {"Henri IV est né", "Henri quatre est né"},
                {"les 3es places", "les troisièmes places"},
                {"les 1ers jours", "les premiers jours"},
                {"Charles II", "Charles deux"},
                {"Pie XII", "Pie douze"},
                {"la IIIe République", "la troisième République"},
                {"le XXe siècle", "le vingtième siècle"},
                {"la 2e", "la deuxième"},
                {"au XXIème siècle", "au vingt et unième siècle"},
                {"le Ier siècle", "le premier siècle"},
                {"la Ve République", "la cinquième République"},
                {"le 1er", "le premier"},
                {"les 2e et 3e étages", "les deuxième et troisième étages"},
            });
    // 2e to 100e after le or la, then 1er.
    for (unsigned n = 2; n <= 100; ++n) {
        // With the three larger numbers below, the class has 102 rows. Six end in -ntième (30, 40,
        // 50, 60, 100 and 200), ten in huitième, three in dix-neuvième (19, 79 and 99), and nine
        // hold the t of quatre-vingt-. 88 falls in two groups, so 27 are listed and 75 remain, the
        // floor.
        out.push_back({"ordinal sweep", "le " + std::to_string(n) + "e", "le " + ordinal(n)});
    }
    for (const unsigned n : {101u, 200u, 1000u}) {
        out.push_back({"ordinal sweep", "le " + std::to_string(n) + "e", "le " + ordinal(n)});
    }

    // The %s is a plain marker replaced by hand below, not a printf format. Each text needs
    // exactly one: without it find gives npos, and replace throws.
    static const std::array<const char*, 5> yearContexts{"en %s", "depuis %s", "en l'an %s", "jusqu'en %s",
                                                         "En %s, tout a changé."};
    for (unsigned y = 1900; y <= 2100; y += 1) {
        // The remainder by five picks the context, so 1900 and 1905 both stand after en, 1901
        // after depuis, and 1904 in the sentence that goes on after a comma. Each year is checked
        // in one context only. Of the 201 years, nine in the 1900s and nine in the 2000s are
        // listed for the t of vingt, which leaves 183.
        const std::string context = yearContexts[y % yearContexts.size()];
        const auto at = context.find("%s");
        // Both strings start as copies of the context, so the position found once fits both, and
        // the words around the year are the same on either side.
        std::string input = context, words = context;
        input.replace(at, 2, std::to_string(y));
        words.replace(at, 2, cardinal(y));
        out.push_back({"years", input, words});
    }

    // Vingt and cent take an s when they are multiplied and come last, so 80 ans has it and 81 ans
    // has not. Mille after them removes it, as in 80 000 habitants, but million is a noun and
    // leaves it, as in 400 millions d'euros. Une shows only where the number ends in un: 81 pages
    // has it, while 71 and 91 end in onze.
    addRows(out, "before nouns",
            {
                // un, une by the noun's gender.
                {"1 heure", "une heure"},
                {"21 personnes", "vingt et une personnes"},
                {"31 pages", "trente et une pages"},
                {"41 ans", "quarante et un ans"},
                {"101 voitures", "cent une voitures"},
                {"1 001 nuits", "mille une nuits"},
                {"1 jour", "un jour"},
                {"1 an", "un an"},
                {"1 personne", "une personne"},
                {"21 jours", "vingt et un jours"},
                {"51 semaines", "cinquante et une semaines"},
                {"61 minutes", "soixante et une minutes"},
                {"81 pages", "quatre-vingt-une pages"},
                {"91 euros", "quatre-vingt-onze euros"},
                {"201 places", "deux cent une places"},
                {"1 fois", "une fois"},
                {"1 million de personnes", "un million de personnes"},
                {"21 fois", "vingt et une fois"},
                {"41 semaines", "quarante et une semaines"},
                {"71 pages", "soixante et onze pages"},
                {"81 personnes", "quatre-vingt-une personnes"},
                {"1 voiture", "une voiture"},
                {"1 001 voitures", "mille une voitures"},
                {"2 001 personnes", "deux mille une personnes"},
                // A count before ou, à or et and another count takes the
                // gender of the noun both count.
                {"1 ou 2 semaines", "une ou deux semaines"},
                {"1 à 2 heures", "une à deux heures"},
                {"entre 1 et 3 fois", "entre une et trois fois"},
                {"21 ou 22 personnes", "vingt et une ou vingt-deux personnes"},
                {"de 1 à 3 pages", "d'une à trois pages"},
                {"1-2 semaines", "une à deux semaines"},
                {"1 ou 2 jours", "un ou deux jours"},
                // Liaison into a vowel or a mute h, none before an aspirated h.
                {"2 ans", "deux ans"},
                {"3 euros", "trois euros"},
                {"2 heures", "deux heures"},
                {"3 enfants", "trois enfants"},
                {"2 hommes", "deux hommes"},
                {"3 hôtels", "trois hôtels"},
                {"1 enfant", "un enfant"},
                {"1 homme", "un homme"},
                {"1 hôtel", "un hôtel"},
                {"20 ans", "vingt ans"},
                {"21 ans", "vingt et un ans"},
                {"22 enfants", "vingt-deux enfants"},
                {"200 euros", "deux cents euros"},
                {"2 haricots", "deux haricots"},
                {"3 héros", "trois héros"},
                {"1 héros", "un héros"},
                {"10 haricots", "dix haricots"},
                {"6 héros", "six héros"},
                {"8 héros", "huit héros"},
                // The final consonants of cinq, six, huit, dix, sept, neuf.
                {"5 jours", "cinq jours"},
                {"5 ans", "cinq ans"},
                {"6 jours", "six jours"},
                {"6 ans", "six ans"},
                {"8 jours", "huit jours"},
                {"8 ans", "huit ans"},
                {"10 jours", "dix jours"},
                {"10 euros", "dix euros"},
                {"7 jours", "sept jours"},
                {"7 ans", "sept ans"},
                {"9 jours", "neuf jours"},
                {"9 ans", "neuf ans"},
                {"9 heures", "neuf heures"},
                {"9 enfants", "neuf enfants"},
                {"18 ans", "dix-huit ans"},
                {"19 ans", "dix-neuf ans"},
                {"26 jours", "vingt-six jours"},
                {"6 hôtels", "six hôtels"},
                // The s of vingt and cent.
                {"80 ans", "quatre-vingts ans"},
                {"80 euros", "quatre-vingts euros"},
                {"81 ans", "quatre-vingt-un ans"},
                {"200 ans", "deux cents ans"},
                {"201 ans", "deux cent un ans"},
                {"80 000 habitants", "quatre-vingt mille habitants"},
                {"200 000 euros", "deux cent mille euros"},
                {"300 enfants", "trois cents enfants"},
                {"280 hommes", "deux cent quatre-vingts hommes"},
                {"400 millions d'euros", "quatre cents millions d'euros"},
                {"80 jours", "quatre-vingts jours"},
                {"100 jours", "cent jours"},
                {"100 ans", "cent ans"},
                {"100 euros", "cent euros"},
                // A number counting nothing after it.
                {"page 21", "page vingt et un"},
                {"la chambre 101", "la chambre cent un"},
                {"le numéro 6", "le numéro six"},
                {"Ils étaient 8.", "Ils étaient huit."},
                {"J'en ai 10.", "J'en ai dix."},
            });
    // Every number of a few kinds before nouns of each onset.
    static const std::array<unsigned, 19> counts{2, 3, 5, 6, 7, 8, 9, 10, 20, 21, 31, 60, 71, 80, 100, 101, 200, 1000, 2000};
    // The flag is true for a feminine noun, which matters only for the counts ending in un: 21, 31
    // and 101. Five nouns start with a vowel sound, heures and hommes after a mute h, and two with
    // a consonant, so each count is heard both where it can link and where it cannot.
    static const std::array<std::pair<const char*, bool>, 7> nouns{{{"ans", false},
                                                                    {"euros", false},
                                                                    {"heures", true},
                                                                    {"enfants", false},
                                                                    {"jours", false},
                                                                    {"personnes", true},
                                                                    {"hommes", false}}};
    // 19 counts by 7 nouns make 133 rows. Eight are listed below: cent before the five vowel
    // onsets, vingt before heures and hommes, and 9 hommes. That leaves the 125 of the floor, so a
    // new count or noun calls for a new floor.
    for (const unsigned n : counts) {
        for (const auto& [noun, feminine] : nouns) {
            out.push_back({"noun sweep", std::to_string(n) + " " + noun, cardinal(n, feminine) + " " + noun});
        }
    }

    // The sign or code may stand before or after the amount, but the currency is said after the
    // number. From a million on the words need d'euros, while mille takes plain euros. The rows
    // for 12,50 €, 3,20 € and 9,99 € give the short form without centimes; the list of
    // disagreements adds the long one.
    addRows(out, "money",
            {
                {"12,50 €", "douze euros cinquante"},
                {"1 250 €", "mille deux cent cinquante euros"},
                {"€ 3", "trois euros"},
                {"0,99 €", "quatre-vingt-dix-neuf centimes"},
                {"5 $", "cinq dollars"},
                {"CHF 20", "vingt francs suisses"},
                {"1 €", "un euro"},
                {"2 €", "deux euros"},
                {"21 €", "vingt et un euros"},
                {"80 €", "quatre-vingts euros"},
                {"100 €", "cent euros"},
                {"1 000 €", "mille euros"},
                {"3,20 €", "trois euros vingt"},
                {"10 €", "dix euros"},
                {"6 €", "six euros"},
                {"9 €", "neuf euros"},
                {"1 000 000 €", "un million d'euros"},
                {"2 millions d'euros", "deux millions d'euros"},
                {"50 CHF", "cinquante francs suisses"},
                {"USD 300", "trois cents dollars"},
                {"1,5 million d'euros", "un virgule cinq million d'euros"},
                {"Le billet coûte 45 €.", "Le billet coûte quarante-cinq euros."},
                {"9,99 €", "neuf euros quatre-vingt-dix-neuf"},
                {"250 000 €", "deux cent cinquante mille euros"},
                {"1 $", "un dollar"},
                {"1 234,56 €", "mille deux cent trente-quatre euros cinquante-six centimes"},
                {"€3", "trois euros"},
                {"2,5 M€", "deux virgule cinq millions d'euros"},
                {"1,01 €", "un euro un centime"},
            });
    // Whole amounts in euros, drawn.
    for (unsigned k = 0; k < 40; ++k) {
        // The first twenty amounts lie between 1 and 100, the others between 100 and 99 099, so
        // that small ones are not lost among large ones. All stay below a million, which is why
        // euros can follow the cardinal directly.
        const unsigned n = k < 20 ? static_cast<unsigned>(draw() % 100) + 1 : static_cast<unsigned>(draw() % 99'000) + 100;
        // A no-break space groups the digits while a plain one stands before the sign, so from 1
        // 000 up both kinds of blank meet in one input.
        out.push_back({"money sweep", grouped(n, "\u00A0") + " €", cardinal(n) + (n == 1 ? " euro" : " euros")});
    }

    // None of these fourteen rows is listed as a disagreement and the floor is 14, so there is no
    // slack here. Quatre-vingts keeps its s before pour cent, as before a noun.
    addRows(out, "percentages",
            {
                {"12 %", "douze pour cent"},
                {"50%", "cinquante pour cent"},
                {"0,5 %", "zéro virgule cinq pour cent"},
                {"100 %", "cent pour cent"},
                {"-2 %", "moins deux pour cent"},
                {"21 %", "vingt et un pour cent"},
                {"80 %", "quatre-vingts pour cent"},
                {"6 %", "six pour cent"},
                {"8 %", "huit pour cent"},
                {"10 %", "dix pour cent"},
                {"5 %", "cinq pour cent"},
                {"3,5 %", "trois virgule cinq pour cent"},
                {"une hausse de 9 %", "une hausse de neuf pour cent"},
                {"les 20 % restants", "les vingt pour cent restants"},
            });

    // Hours and minutes are both feminine, so 1h01 is une heure une and 10h21 ends in vingt et
    // une. Heure is singular for zero as well as for one. Minutes of 00 are not said: 0h00 is just
    // zéro heure. Blanks around the h, or a colon in its place, leave the words unchanged.
    addRows(out, "clock times",
            {
                {"14h30", "quatorze heures trente"},
                {"14 h 30", "quatorze heures trente"},
                {"14:30", "quatorze heures trente"},
                {"8h", "huit heures"},
                {"à midi", "à midi"},
                {"0h15", "zéro heure quinze"},
                {"1h", "une heure"},
                {"21h", "vingt et une heures"},
                {"à 9h05", "à neuf heures cinq"},
                {"à 8 h", "à huit heures"},
                {"à 18h45", "à dix-huit heures quarante-cinq"},
                {"à 12h", "à douze heures"},
                {"à 1h01", "à une heure une"},
                {"à 10h21", "à dix heures vingt et une"},
                {"à 6h", "à six heures"},
                {"à 2h", "à deux heures"},
                {"à 23h59", "à vingt-trois heures cinquante-neuf"},
                {"à 20h", "à vingt heures"},
                {"à 11 h", "à onze heures"},
                {"à 12h30", "à douze heures trente"},
                {"à 13h", "à treize heures"},
                {"à 2 h 30", "à deux heures trente"},
                {"0h00", "zéro heure"},
            });
    for (unsigned h = 0; h <= 23; ++h) {
        // Each minute has its reason: 0 is left unwritten, 5 needs a leading zero, and 41 shows
        // the feminine. 24 hours by 5 give 120 rows; the five at 20 hours are listed for vingt
        // before heures, which leaves the 115 of the floor.
        for (const unsigned m : {0u, 5u, 15u, 30u, 41u}) {
            const std::string written = std::to_string(h) + "h" + (m == 0 ? "" : (m < 10 ? "0" : "") + std::to_string(m));
            // For 9 hours and 5 minutes this builds à neuf heures cinq: the zero written in 9h05
            // is not said, unlike that of a telephone pair.
            std::string words = "à " + cardinal(h, true) + (h > 1 ? " heures" : " heure");
            if (m != 0) words += " " + cardinal(m, true);
            out.push_back({"clock sweep", "à " + written, words});
        }
    }

    // Counted from zero, so month number m is months[m - 1].
    static const std::array<const char*, 12> months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                    "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    // Dates with slashes are read day first: 05/01/2024 is le cinq janvier. Only the first of the
    // month is an ordinal, also when written 01. The decade in les années 80 takes no s, unlike 80
    // before a noun it counts.
    addRows(out, "dates",
            {
                {"le 1er janvier", "le premier janvier"},
                {"le 14/07/2021", "le quatorze juillet deux mille vingt et un"},
                {"le 14 juillet 1789", "le quatorze juillet mille sept cent quatre-vingt-neuf"},
                {"1er mai", "premier mai"},
                {"le 1er mai", "le premier mai"},
                {"le 8 mai 1945", "le huit mai mille neuf cent quarante-cinq"},
                {"le 11 novembre", "le onze novembre"},
                {"le 2 avril", "le deux avril"},
                {"le 6 août", "le six août"},
                {"le 10 octobre", "le dix octobre"},
                {"le 31 décembre", "le trente et un décembre"},
                {"le 21 mars", "le vingt et un mars"},
                {"lundi 3 mars 2025", "lundi trois mars deux mille vingt-cinq"},
                {"en mai 2020", "en mai deux mille vingt"},
                {"le 05/01/2024", "le cinq janvier deux mille vingt-quatre"},
                {"le 25 décembre", "le vingt-cinq décembre"},
                {"les années 80", "les années quatre-vingt"},
                {"le 1er avril", "le premier avril"},
                {"14/07/2021", "quatorze juillet deux mille vingt et un"},
                {"le 01/05/2021", "le premier mai deux mille vingt et un"},
                {"le 9 juin 1999", "le neuf juin mille neuf cent quatre-vingt-dix-neuf"},
            });
    // Starts at 2 because the first is said premier, which a cardinal would not give.
    for (unsigned d = 2; d <= 31; ++d) {
        // The remainder walks through the months, from mars on day 2 and back to janvier on days
        // 12 and 24. Day 20 falls on septembre, and that very row is named in the list of
        // disagreements, so another pairing would leave its entry without a row.
        const char* month = months[d % 12];
        out.push_back({"date sweep", "le " + std::to_string(d) + " " + month, "le " + cardinal(d) + " " + month});
    }
    for (unsigned k = 0; k < 30; ++k) {
        // Days run from 2 to 28, so they exist in every month, February included, and avoid
        // premier; years run from 1900 to 2099. The declarators are evaluated from left to right,
        // so the generator is read as day, month, year each time.
        const unsigned d = static_cast<unsigned>(draw() % 27) + 2, m = static_cast<unsigned>(draw() % 12) + 1,
                       y = static_cast<unsigned>(draw() % 200) + 1900;
        const std::string written =
            (d < 10 ? "0" : "") + std::to_string(d) + "/" + (m < 10 ? "0" : "") + std::to_string(m) + "/" + std::to_string(y);
        out.push_back({"date sweep", "le " + written, "le " + cardinal(d) + " " + months[m - 1] + " " + cardinal(y)});
    }

    // What stands around the fraction decides its form: 1/2 alone is un demi, before heure it is
    // une demi-heure, and after a counted noun it becomes et demi. 15/20 is a mark, said with sur.
    // The single characters ½ and ¾ read like the fractions written out.
    addRows(out, "fractions",
            {
                {"1/2", "un demi"},
                {"3/4", "trois quarts"},
                {"2/3 des", "deux tiers des"},
                {"1/3", "un tiers"},
                {"1/4", "un quart"},
                {"½", "un demi"},
                {"¾", "trois quarts"},
                {"1/2 heure", "une demi-heure"},
                {"1/4 d'heure", "un quart d'heure"},
                {"3/4 de litre", "trois quarts de litre"},
                {"2/3 des votants", "deux tiers des votants"},
                {"Il a 4 ans 1/2.", "Il a quatre ans et demi."},
                {"Il a eu 15/20.", "Il a eu quinze sur vingt."},
            });

    // A hyphen between two numbers is said à, not moins, and the unit is said once, after the
    // second: 5-10 € is cinq à dix euros. One row of the fifteen, de 100 à 200 personnes, is
    // listed, for cent before à, so the floor is 14.
    addRows(out, "ranges",
            {
                {"10-20 personnes", "dix à vingt personnes"},
                {"de 9h à 17h", "de neuf heures à dix-sept heures"},
                {"1939-1945", "mille neuf cent trente-neuf à mille neuf cent quarante-cinq"},
                {"du 5 au 10 mai", "du cinq au dix mai"},
                {"entre 20 et 30 ans", "entre vingt et trente ans"},
                {"de 3 à 5 jours", "de trois à cinq jours"},
                {"5-10 €", "cinq à dix euros"},
                {"10-15 %", "dix à quinze pour cent"},
                {"de 100 à 200 personnes", "de cent à deux cents personnes"},
                {"2-3 fois", "deux à trois fois"},
                {"de 8h30 à 12h", "de huit heures trente à douze heures"},
                {"pages 12-15", "pages douze à quinze"},
                {"du 1er au 15 mai", "du premier au quinze mai"},
                {"de 10 h à 12 h", "de dix heures à douze heures"},
                {"1990-2000", "mille neuf cent quatre-vingt-dix à deux mille"},
            });

    // Telephone numbers said in pairs, each pair as at a pause.
    const auto pairs = [](const std::string& digits) {
        // Takes the digits two at a time. A last odd digit would be dropped, so the strings must
        // have an even length, as the ten-digit ones below do. 0800123456 becomes zéro huit, zéro
        // zéro, douze, trente-quatre, cinquante-six.
        std::string words;
        for (std::size_t at = 0; at + 1 < digits.size(); at += 2) {
            // The comma makes the pause that keeps a pair's last consonant from depending on the
            // next pair.
            if (!words.empty()) words += ", ";
            // A leading zero is said by itself and the value follows, so 01 is zéro un and 00 is
            // zéro twice.
            if (digits[at] == '0') words += "zéro ";
            // std::stoul reads base ten unless told otherwise, so 08 is 8 and not a broken octal
            // number.
            words += cardinal(static_cast<unsigned>(std::stoul(digits.substr(at, 2))));
        }
        return words;
    };
    for (const char* number : {"0123456789", "0612345678", "0140205060", "0800123456", "0771808090", "0499112233"}) {
        const std::string digits = number;
        std::string written;
        // The blank goes before each pair but the first, so the written form has none at either
        // end.
        for (std::size_t at = 0; at < digits.size(); at += 2) written += (written.empty() ? "" : " ") + digits.substr(at, 2);
        out.push_back({"telephone", written, pairs(digits)});
    }
    // Written by hand because the lambda would pair the digits wrongly: after +33 the national
    // zero is gone and the first digit stands alone. The last row has points between the pairs,
    // which must read as blanks do.
    addRows(out, "telephone",
            {
                {"+33 1 23 45 67 89", "plus trente-trois, un, vingt-trois, quarante-cinq, soixante-sept, quatre-vingt-neuf"},
                {"+33 6 12 34 56 78", "plus trente-trois, six, douze, trente-quatre, cinquante-six, soixante-dix-huit"},
                {"01.23.45.67.89", "zéro un, vingt-trois, quarante-cinq, soixante-sept, quatre-vingt-neuf"},
            });
    for (unsigned k = 0; k < 24; ++k) {
        // One digit from 1 to 9 follows the zero, then four pairs from 00 to 99 padded to two
        // digits. That makes ten digits each time, the even length that pairs needs.
        std::string digits = "0" + std::to_string(static_cast<unsigned>(draw() % 9) + 1);
        for (unsigned p = 0; p < 4; ++p) {
            const unsigned pair = static_cast<unsigned>(draw() % 100);
            digits += (pair < 10 ? "0" : "") + std::to_string(pair);
        }
        std::string written;
        for (std::size_t at = 0; at < digits.size(); at += 2) written += (written.empty() ? "" : " ") + digits.substr(at, 2);
        out.push_back({"telephone", written, pairs(digits)});
    }
    return out;
}



// Where the two part, by reason; everything else must agree.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    // Keyed by the input alone, not by its class, so one entry serves an input that stands in two
    // classes, such as 100 ans. A later assignment replaces an earlier one: 585 matches both the
    // rule for cinq cent and the one for quatre-vingt-cinq, and ends up with the second.
    std::map<std::string, Known> known;
    // For rows where espeak-ng is held to be wrong; a note is enough.
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    // For rows where speakers say it both ways. The words spell out the pronunciation we give, if
    // need be against the spelling, as in neuv hommes.
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    for (const Case& c : all) {
        // It says cinq without its k before cent, mille and million (and
        // inconsistently: not before cents ending the number, nor before
        // nouns); we keep it, as most speakers now do.
        if (containsAny(c.words, {"cinq cent ", "cinq mille", "cinq million"})) {
            // The first pattern ends in a blank, so another word must follow cent: 501 matches,
            // while 500, said cinq cents, does not and has to agree.
            heard(c.input, "the k of cinq before cent, mille, million", cinqWithItsK(c.words));
        }
        // It sounds the t of vingt in quatre-vingt-deux ... -neuf and -onze.
        if (containsAny(c.words, {"quatre-vingt-deux", "quatre-vingt-trois", "quatre-vingt-quatr", "quatre-vingt-cinq",
                               "quatre-vingt-six", "quatre-vingt-sept", "quatre-vingt-huit", "quatre-vingt-neu",
                               "quatre-vingt-onz"})) {
            // Some patterns are cut short to take in the ordinals: quatre-vingt-neu covers both
            // neuf and neuvième, and quatre-vingt-onz covers onzième. Quatre-vingt-un and
            // quatre-vingt-dix match none of them, so they have to agree.
            reference(c.input, "t of quatre-vingt-");
        }
        // It says the t of an ordinal's -tième as s after a nasal and in
        // huitième (centième, trentième; not vingtième, septième), and
        // dix-neuvième without its z.
        if (containsAny(c.words, {"ntième", "huitième", "dix-neuvième"})) {
            // The n in ntième is what keeps vingtième and septième out, while trentième and
            // centième match. 88e has already matched the rule above, and this note replaces that
            // one.
            reference(c.input, "ordinal's t as s, or dix-neuvième's z");
        }
        // It makes no liaison after cent before a vowel, nor after vingt
        // before a mute h (cent ans /sɑ̃tɑ̃/, vingt heures /vɛ̃tœʁ/).
        const std::string& w = c.words;
        // The blank after cent and vingt keeps out cents and vingts, which link with their s. The
        // one after à makes it match as a word of its own; it is there for ranges such as de cent
        // à deux cents.
        static const std::vector<std::pair<std::string, std::vector<std::string>>> liaisons{
            {"cent ", {"ans", "euros", "heures", "hommes", "enfants", "à "}}, {"vingt ", {"heures", "hommes"}}};
        for (const auto& [before, nouns] : liaisons) {
            const auto at = w.find(before);
            // The match must begin a word: in quatre-vingt mille it follows a hyphen and is passed
            // over. Only the first place found is looked at.
            if (at == std::string::npos || (at > 0 && w[at - 1] != ' ')) continue;
            // In cent ans the match is at 0 and five characters long, so rest is ans and the row
            // is listed; in cent jours rest begins with none of the nouns.
            const std::string rest = w.substr(at + before.size());
            for (const std::string& noun : nouns) {
                if (rest.starts_with(noun)) reference(c.input, "liaison of cent, and of vingt into h");
            }
        }
    }
    // It keeps the consonant of six, dix, huit before an aspirated h.
    for (const char* input : {"10 haricots", "6 héros", "8 héros"}) reference(input, "consonant before an aspirated h");
    // "+" is plys wherever it stands (kept decision); it reads the adverb.
    for (const char* input : {"de -10 à +10", "+33 6 12 34 56 78"}) reference(input, "+ said plys");
    // It sounds the t of vingt before septembre.
    reference("le 20 septembre", "t of vingt before a consonant");

    // Both heard: neuf voiced before hommes as before ans and heures.
    heard("9 hommes", "neuf voiced before hommes", "neuv hommes");
    // The cents said with their name; kept.
    heard("12,50 €", "the cents named", "douze euros cinquante centimes");
    // The key has to equal the row's input character for character, or the entry belongs to no
    // row.
    heard("3,20 €", "the cents named", "trois euros vingt centimes");
    heard("9,99 €", "the cents named", "neuf euros quatre-vingt-dix-neuf centimes");
    // A date's premier takes no liaison into its month (kept decision).
    heard("le 1er avril", "no liaison from premier into its month", "le premier, avril");
    // demi-heure's i a vowel of its own, not a glide; kilo-'s o closed.
    heard("1/2 heure", "demi-heure's i a vowel", "une demi heure");
    // Written as two words so that kilo ends a word of its own, which closes its o.
    heard("1,5 kg", "kilo- with a closed o", "un virgule cinq kilo gramme");
    // un links into ou as the article does (kept); speakers say it both ways.
    heard("1 ou 2 jours", "liaison from the count un into ou", "un nou deux jours");
    return known;
}

TEST(FrenchNumberWordsSounds, AgreesWithTheReferenceClassByClass) {
    // Without espeak-ng the test is skipped, not failed, so on such a machine none of these
    // classes is checked.
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    // Made from the very vector that is checked, because the rules have to run over the drawn
    // numbers too. Calling cases() again would give the same rows, as the seed is fixed, but only
    // at the cost of building them twice.
    const std::map<std::string, Known> known = knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"cardinal 0-1000", 821}, {"larger, plain", 63}, {"larger, blanks", 63},   {"larger, points", 63},
        {"decimals", 22},         {"ordinals", 46},      {"ordinal sweep", 75},    {"years", 183},
        {"before nouns", 80},     {"noun sweep", 125},   {"money", 23},            {"money sweep", 33},
        {"percentages", 14},      {"clock times", 22},   {"clock sweep", 115},     {"dates", 19},
        {"date sweep", 57},       {"fractions", 12},     {"ranges", 14},           {"telephone", 24}};
    // The floors above are counts of rows, not shares. When rows are added to a class, its floor
    // must be raised by hand to stay as strict, and their keys must be spelt exactly as the class
    // names in cases(). Where a floor equals the rows left after the listed ones, as in the noun,
    // clock and ordinal sweeps, one new disagreement is enough to fall below it.
    const auto reference = [](const std::string& ipa) { return nimbrel::testing::frenchLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"French", "fr", frenchSound, reference}, all, known, floors);
}

}  // namespace FrenchNumberWordsSoundsTests
