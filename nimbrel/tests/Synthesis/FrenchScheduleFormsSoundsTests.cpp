// How French meeting invitations and schedules sound on the program's path
// (the front end's own rewriting, the text normaliser, then the front end with
// no lexicon), class by class: weekday abbreviations before their dates, spans
// of days and hours, time zones and offsets, durations, recurring meetings and
// reminders; beside them the forms earlier checks left (dates with points and
// a year of two digits, a month and its year, a capital glued to a number).
// Hand rows and fixed-seed sweeps, each against espeak-ng's IPA for the words
// a speaker says, written by the rules below before the front end was run on
// them; where the two part, the reason is listed.
//
// The rules.
// - A weekday's abbreviation (lun., mar., mer., jeu., ven., sam., dim.) before
//   a date or in a span of days is the day's name; a date after it is read as
//   after the day's article (sam. 12/12: samedi douze décembre).
// - A hyphen or a dash between two days or two times is à, du … au is said as
//   written; a clock time's zero minutes are unsaid (9 h 00: neuf heures).
// - A zone's initials are spelled, even where they spell a word (CET, EST), a
//   slash between two zones a pause; + and - before an offset are plus and
//   moins; an offset of bare hours is its number (UTC+1: plus un), one with a
//   colon a clock time's length (UTC+01:00: plus une heure, +05:30: plus cinq
//   heures trente).
// - A duration's h, min and the prime are heures and minutes (45′: quarante-
//   cinq minutes); "1 h 30" is une heure trente.
// - Ordinals of a recurring day are words (1er et 3e jeudi: premier et
//   troisième jeudi).
// - A capital glued to a number, or joined to it by a sign, is the letter's
//   name and the number: J-7 is J moins sept, J+1 J plus un, a paper's size
//   (A4) and a flat's (T2) the letter and the cardinal, J2000 J deux mille.
// - A date with points and a year of two digits is its day, its month's name
//   and the two digits as a pair (le 3.3.25: le trois mars vingt-cinq): after
//   the day's article (le, du, au) or a weekday name a day or a month of one
//   digit is still a date; alone such numbers keep their points (2.10.24).
// - A month of one or two digits (1 to 12), a slash and a year of four is that
//   month and year (12/2025: décembre deux mille vingt-cinq).

#include "nimbrel/tests/support/Calendar.hpp"
#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace FrenchScheduleFormsSoundsTests {

using nimbrel::testing::frenchSound;
using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::containsAny;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Rows;
using nimbrel::testing::classAgreement::Why;
namespace fr = nimbrel::testing::frenchWords;

const std::array<const char*, 12> months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                         "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
// From Saturday, as calendar::weekdayFromSaturday counts.
const std::array<const char*, 7> weekdays{"samedi", "dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi"};
const std::array<const char*, 7> weekdayShort{"sam.", "dim.", "lun.", "mar.", "mer.", "jeu.", "ven."};

std::string twoDigits(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string dayWords(unsigned day) { return day == 1 ? "premier" : fr::cardinal(day); }
std::string shortYearWords(unsigned yy) { return yy < 10 ? "zéro " + fr::cardinal(yy) : fr::cardinal(yy); }
std::string clockWords(unsigned hours, unsigned minutes) {
    std::string words = fr::cardinal(hours, true) + (hours < 2 ? " heure" : " heures");
    if (minutes != 0) words += " " + fr::cardinal(minutes, true);
    return words;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261220);

    // Weekday abbreviations before dates of 2026, in words and in digits.
    for (unsigned k = 0; k < 42; ++k) {
        const unsigned month = 1 + static_cast<unsigned>(draw() % 12);
        const unsigned day = 1 + static_cast<unsigned>(draw() % 28);
        const unsigned w = nimbrel::testing::calendar::weekdayFromSaturday(day, month, 2026);
        const std::string name = weekdays[w], abbr = weekdayShort[w];
        out.push_back({"weekday abbreviation sweep", abbr + " " + (day == 1 ? "1er" : std::to_string(day)) + " " + months[month - 1],
                       name + " " + dayWords(day) + " " + months[month - 1]});
        out.push_back({"weekday abbreviation sweep", abbr + " " + twoDigits(day) + "/" + twoDigits(month),
                       name + " " + dayWords(day) + " " + months[month - 1]});
        out.push_back({"weekday abbreviation sweep", abbr + " " + std::to_string(day) + "/" + std::to_string(month),
                       name + " " + dayWords(day) + " " + months[month - 1]});
        const unsigned h = 8 + static_cast<unsigned>(draw() % 10);
        out.push_back({"weekday abbreviation sweep", abbr + " " + std::to_string(day) + " " + months[month - 1] + " à " + std::to_string(h) + "h",
                       name + " " + dayWords(day) + " " + months[month - 1] + " à " + clockWords(h, 0)});
    }
    addRows(out, "weekday abbreviations",
            {
                {"lun. 3 mars", "lundi trois mars"},
                {"mar. 12/03", "mardi douze mars"},
                {"sam. 12/12", "samedi douze décembre"},
                {"samedi 3/3", "samedi trois mars"},
                {"Réunion le jeu. 12/03 à 9h30.", "Réunion le jeudi douze mars à neuf heures trente."},
                {"Lun. 6 avril, 10h", "Lundi six avril, dix heures"},
                {"ven. 1er mai", "vendredi premier mai"},
                {"sam. 14/03/2026", "samedi quatorze mars deux mille vingt-six"},
                // Not a weekday: a word before no date.
                {"la mer. Puis", "la mer. Puis"},
            });

    // Spans of hours in the spaced form invitations use, drawn.
    for (unsigned k = 0; k < 30; ++k) {
        const unsigned from = 7 * 60 + static_cast<unsigned>(draw() % (6 * 4)) * 15;
        const unsigned to = from + 30 + static_cast<unsigned>(draw() % 16) * 15;
        const std::string fromWritten = std::to_string(from / 60) + " h " + twoDigits(from % 60);
        const std::string toWritten = std::to_string(to / 60) + " h " + twoDigits(to % 60);
        const std::string words = clockWords(from / 60, from % 60) + " à " + clockWords(to / 60, to % 60);
        out.push_back({"span of hours sweep", fromWritten + " – " + toWritten, words});
        out.push_back({"span of hours sweep", std::to_string(from / 60) + "h" + twoDigits(from % 60) + "–" +
                                                  std::to_string(to / 60) + "h" + twoDigits(to % 60),
                       words});
    }
    addRows(out, "spans of days and hours",
            {
                {"du lun. au ven.", "du lundi au vendredi"},
                {"lun.–ven.", "lundi à vendredi"},
                {"lun.-ven. 9h–18h", "lundi à vendredi neuf heures à dix-huit heures"},
                {"du lundi au vendredi de 9h à 18h", "du lundi au vendredi de neuf heures à dix-huit heures"},
                {"9 h 00 – 12 h 30", "neuf heures à douze heures trente"},
                {"de 9h00 à 12h30", "de neuf heures à douze heures trente"},
                {"14h-15h30", "quatorze heures à quinze heures trente"},
                {"de 14 h à 15 h 30", "de quatorze heures à quinze heures trente"},
                {"mar.–jeu. de 10h à 12h", "mardi à jeudi de dix heures à douze heures"},
                {"du mer. 4 au ven. 6 mars", "du mercredi quatre au vendredi six mars"},
            });

    addRows(out, "time zones and offsets",
            {
                {"UTC+1", "UTC plus un"},
                {"à 15h UTC+2", "à quinze heures UTC plus deux"},
                {"UTC+01:00", "UTC plus une heure"},
                {"UTC+05:30", "UTC plus cinq heures trente"},
                {"GMT-5", "GMT moins cinq"},
                {"à 14h (heure de Paris)", "à quatorze heures (heure de Paris)"},
                {"à 14h (heure de Montréal)", "à quatorze heures (heure de Montréal)"},
                {"10:00-11:00 (UTC+01:00)", "dix heures à onze heures (UTC plus une heure)"},
                {"16 h (UTC-4)", "seize heures (UTC moins quatre)"},
                {"à 9h CET", "à neuf heures C E T"},
                {"CET/CEST", "C E T, C E S T"},
                {"15 h (CEST)", "quinze heures (C E S T)"},
                {"à 9h EST", "à neuf heures E S T"},
            });

    addRows(out, "durations",
            {
                {"1 h 30", "une heure trente"},
                {"90 min", "quatre-vingt-dix minutes"},
                {"durée : 1h30", "durée : une heure trente"},
                {"45′", "quarante-cinq minutes"},
                {"une réunion de 45 min", "une réunion de quarante-cinq minutes"},
                {"2 h 15", "deux heures quinze"},
                {"pause de 15′", "pause de quinze minutes"},
                {"durée : 2 h", "durée : deux heures"},
            });

    addRows(out, "recurring meetings and reminders",
            {
                {"tous les mardis", "tous les mardis"},
                {"le 1er et le 3e jeudi du mois", "le premier et le troisième jeudi du mois"},
                {"1er et 3e jeudi du mois", "premier et troisième jeudi du mois"},
                {"chaque 2e mardi", "chaque deuxième mardi"},
                {"toutes les 2 semaines", "toutes les deux semaines"},
                {"tous les 15 jours", "tous les quinze jours"},
                {"rappel 15 min avant", "rappel quinze minutes avant"},
                {"24 h avant", "vingt-quatre heures avant"},
                {"rappel à J-7", "rappel à J moins sept"},
                {"J-1", "J moins un"},
            });

    addRows(out, "capitals glued to numbers",
            {
                {"J-3", "J moins trois"},
                {"à J+1", "à J plus un"},
                {"le projet J2000", "le projet J deux mille"},
                {"un T2 à louer", "un T deux à louer"},
                {"un T3 de 60 m²", "un T trois de soixante mètres carrés"},
                {"format A4", "format A quatre"},
                {"une feuille A3", "une feuille A trois"},
                {"un F4 lumineux", "un F quatre lumineux"},
                {"la ligne B12", "la ligne B douze"},
                // Not counted from an event: a model's name, a code's digits.
                {"un B-52", "un B cinquante-deux"},
                {"le vol AF1234", "le vol A F un deux trois quatre"},
            });
    // A sign between a letter and a count of days, drawn.
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned n = 1 + static_cast<unsigned>(draw() % 30);
        const bool before = draw() % 2 == 0;
        out.push_back({"day countdown sweep", std::string("à J") + (before ? "-" : "+") + std::to_string(n),
                       std::string("à J ") + (before ? "moins " : "plus ") + fr::cardinal(n)});
    }

    // A date with points and a year of two digits, day and month unpadded
    // after the day's article or a weekday.
    for (unsigned month = 1; month <= 12; ++month) {
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned day = 1 + static_cast<unsigned>(draw() % 28), yy = static_cast<unsigned>(draw() % 100);
            const std::string written = std::to_string(day) + "." + std::to_string(month) + "." + twoDigits(yy);
            const std::string words = dayWords(day) + " " + months[month - 1] + " " + shortYearWords(yy);
            const char* lead = k == 0 ? "le " : k == 1 ? "du " : "jusqu'au ";
            out.push_back({"dotted short date sweep", lead + written, lead + words});
        }
    }
    addRows(out, "dotted short dates",
            {
                {"le 3.3.25", "le trois mars vingt-cinq"},
                {"le 1.9.24 à 10h", "le premier septembre vingt-quatre à dix heures"},
                {"mardi 3.3.26", "mardi trois mars vingt-six"},
                {"du 2.3.25 au 6.3.25", "du deux mars vingt-cinq au six mars vingt-cinq"},
                // Alone, or a version's: the points stay.
                {"2.10.24", "deux point dix point vingt-quatre"},
                {"la version 3.3.25", "la version trois point trois point vingt-cinq"},
            });

    // A month and its year.
    for (unsigned month = 1; month <= 12; ++month) {
        const unsigned year = 1990 + static_cast<unsigned>(draw() % 40);
        out.push_back({"month and year sweep", twoDigits(month) + "/" + std::to_string(year),
                       std::string(months[month - 1]) + " " + fr::cardinal(year)});
        out.push_back({"month and year sweep", "en " + std::to_string(month) + "/" + std::to_string(year),
                       std::string("en ") + months[month - 1] + " " + fr::cardinal(year)});
    }
    addRows(out, "month and year",
            {
                {"12/2025", "décembre deux mille vingt-cinq"},
                {"depuis 03/2026", "depuis mars deux mille vingt-six"},
                {"valable jusqu'à 09/2027", "valable jusqu'à septembre deux mille vingt-sept"},
                // Not a month: a fraction, a total out of a larger one.
                {"3/4 de litre", "trois quarts de litre"},
                {"15/2000", "quinze sur deux mille"},
                {"photographié à 1/2000 s", "photographié à un sur deux mille secondes"},
            });
    return out;
}

std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    std::map<std::string, Known> known;
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    const auto heard = [&](const std::string& input, const char* note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    for (const Case& c : all) {
        const std::string& w = c.words;
        if (fr::holdsQuatreVingtWithT(w)) reference(c.input, "t of quatre-vingt-");
        else if (containsAny(w, {"vingt heure"})) reference(c.input, "liaison of vingt into h");
        else if (containsAny(w, {"vingt septembre"})) reference(c.input, "t of vingt before a consonant");
        // "+" is plys wherever it stands (kept); it reads the adverb.
        else if (containsAny(w, {" plus "})) reference(c.input, "+ said plys");
        // A date's premier takes no liaison into its month (kept).
        for (const char* month : {"avril", "août", "octobre"}) {
            const std::string day = std::string("premier ") + month;
            if (const auto at = w.find(day); at != std::string::npos) {
                std::string said = w;
                said.insert(at + 7, ",");
                heard(c.input, "no liaison from premier into its month", said);
            }
        }
    }
    // It drops the t of Montréal; it makes no liaison from un into a letter's name.
    reference("à 14h (heure de Montréal)", "t of Montréal dropped");
    reference("un F4 lumineux", "no liaison from un into a letter");
    return known;
}

TEST(FrenchScheduleFormsSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    const std::map<std::string, Known> known = knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"weekday abbreviation sweep", 168}, {"weekday abbreviations", 9},  {"span of hours sweep", 60},
        {"spans of days and hours", 10},    {"time zones and offsets", 7}, {"durations", 8},
        {"recurring meetings and reminders", 10}, {"capitals glued to numbers", 9}, {"day countdown sweep", 7},
        {"dotted short date sweep", 29},    {"dotted short dates", 6},     {"month and year sweep", 24},
        {"month and year", 6}};
    const auto reference = [](const std::string& ipa) { return nimbrel::testing::frenchLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"French", "fr", frenchSound, reference}, all, known, floors);
}

}  // namespace FrenchScheduleFormsSoundsTests
