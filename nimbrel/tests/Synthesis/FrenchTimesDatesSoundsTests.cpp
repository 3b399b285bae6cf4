// How French clock times, dates, ordinals written with letters, fractions,
// durations, ranges, temperatures and scores sound on the program's path (the
// front end's own rewriting, the text normaliser, then the front end with no
// lexicon), class by class: hand rows, a fixed-seed sample of the minutes of a
// day in three written forms and of spans between them, every day of a year in
// six and in three with a year of two digits, every ordinal to a hundred in three and the centuries in two. Each against espeak-ng's IPA for the words a speaker says,
// made by the rules below and the number words of RomanceNumberWords.hpp;
// where the two part, the reason is listed.
//
// The rules. A clock time is its hours, heure or heures (the singular below
// two), then its minutes if not zero, both counted in the feminine (une heure
// une, vingt et une heures); the digits are read as the 24-hour clock writes
// them (12h douze heures, 0h zéro heure), midi and minuit only where they are
// written in words. A hyphen or a dash between two times, or between two
// numbers, is à. A date is its day (premier for the first), its month and its
// year, in that order whatever order the digits are written in; a year of two
// digits is said as those two (vingt-cinq, zéro cinq), the century left unsaid,
// and with points a date takes a day and a month of two digits. An ordinal is
// the cardinal's last word with -ième, premier and première, second and
// seconde, with an s in the plural. A fraction is its numerator and its
// denominator's ordinal (demi, tiers and quart by name), in the plural from
// two. A decimal is its whole part, virgule and the digits after it as one
// number (zeros before them one by one); a unit after it counts its whole
// part. A temperature is said in degrés and the scale's name; a score is its
// two numbers joined by à.

#include "nimbrel/tests/support/Calendar.hpp"
#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace FrenchTimesDatesSoundsTests {

using nimbrel::testing::frenchSound;
using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::containsAny;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;
namespace fr = nimbrel::testing::frenchWords;

using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Rows;

std::string twoDigits(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string clockWords(unsigned hours, unsigned minutes) {
    std::string words = fr::cardinal(hours, true) + (hours < 2 ? " heure" : " heures");
    if (minutes != 0) words += " " + fr::cardinal(minutes, true);
    return words;
}

const std::array<const char*, 12> months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                         "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

std::string dayWords(unsigned day) { return day == 1 ? "premier" : fr::cardinal(day); }

std::string dateWords(unsigned day, unsigned month, unsigned year) {
    return dayWords(day) + " " + months[month - 1] + " " + fr::cardinal(year);
}

// A year written with two digits, said as a pair is: a leading zero as zéro.
std::string shortYearWords(unsigned yy) { return yy < 10 ? "zéro " + fr::cardinal(yy) : fr::cardinal(yy); }

// Weekday names from Saturday, as calendar::weekdayFromSaturday counts.
const char* weekday(unsigned day, unsigned month, unsigned year) {
    static const std::array<const char*, 7> names{"samedi", "dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi"};
    return names[nimbrel::testing::calendar::weekdayFromSaturday(day, month, year)];
}

std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261220);

    addRows(out, "clock times",
            {
                {"14h30", "quatorze heures trente"},
                {"14 h 30", "quatorze heures trente"},
                {"9h", "neuf heures"},
                {"9h05", "neuf heures cinq"},
                {"0h15", "zéro heure quinze"},
                {"12h", "douze heures"},
                {"14:30", "quatorze heures trente"},
                {"09:05", "neuf heures cinq"},
                {"10h00", "dix heures"},
                {"à 20h", "à vingt heures"},
                {"12h00", "douze heures"},
                {"00:00", "zéro heure"},
                {"00h30", "zéro heure trente"},
                {"24h", "vingt-quatre heures"},
                {"à 1h", "à une heure"},
                {"13h01", "treize heures une"},
                {"21h21", "vingt et une heures vingt et une"},
                {"Rendez-vous à 8 h 45.", "Rendez-vous à huit heures quarante-cinq."},
                {"à midi", "à midi"},
                {"à minuit", "à minuit"},
                {"midi et demi", "midi et demi"},
                {"vers minuit", "vers minuit"},
                {"13 h 01", "treize heures une"},
                {"à 21 h 31", "à vingt et une heures trente et une"},
                {"14H30", "quatorze heures trente"},
                {"à 9H", "à neuf heures"},
            });
    // The minutes of a day, one drawn in every ten, each in three forms.
    for (unsigned slot = 0; slot < 144; ++slot) {
        const unsigned at = slot * 10 + static_cast<unsigned>(draw() % 10);
        const unsigned h = at / 60, m = at % 60;
        const std::string words = clockWords(h, m);
        out.push_back({"clock sweep", std::to_string(h) + "h" + (m == 0 ? "" : twoDigits(m)), words});
        out.push_back({"clock sweep", std::to_string(h) + " h " + (m == 0 ? "" : twoDigits(m)), words});
        out.push_back({"clock sweep", twoDigits(h) + ":" + twoDigits(m), words});
    }

    // Spans of the day, drawn, glued by a hyphen and said with de and à.
    for (unsigned k = 0; k < 40; ++k) {
        const unsigned from = static_cast<unsigned>(draw() % 1440), to = static_cast<unsigned>(draw() % 1440);
        const auto written = [](unsigned at) {
            return std::to_string(at / 60) + "h" + (at % 60 == 0 ? "" : twoDigits(at % 60));
        };
        const std::string words = clockWords(from / 60, from % 60) + " à " + clockWords(to / 60, to % 60);
        out.push_back({"time range sweep", written(from) + "-" + written(to), words});
        out.push_back({"time range sweep", "de " + written(from) + " à " + written(to), "de " + words});
    }

    addRows(out, "time ranges",
            {
                {"8h-12h", "huit heures à douze heures"},
                {"14h30-16h", "quatorze heures trente à seize heures"},
                {"9h-17h30", "neuf heures à dix-sept heures trente"},
                {"8:30-12:00", "huit heures trente à douze heures"},
                {"22h-6h", "vingt-deux heures à six heures"},
                {"ouvert 10h-19h", "ouvert dix heures à dix-neuf heures"},
                {"9h–12h", "neuf heures à douze heures"},
                {"de 9 h à 17 h 30", "de neuf heures à dix-sept heures trente"},
                {"de 9h à 17h30", "de neuf heures à dix-sept heures trente"},
                {"de 8h30 à 12h", "de huit heures trente à douze heures"},
                {"entre 14h et 16h", "entre quatorze heures et seize heures"},
                {"de midi à 14h", "de midi à quatorze heures"},
                {"8h - 12h", "huit heures à douze heures"},
                {"de 9-18h", "de neuf à dix-huit heures"},
                {"8H-12H", "huit heures à douze heures"},
                {"14 h - 16 h", "quatorze heures à seize heures"},
                {"9 h 30 - 12 h", "neuf heures trente à douze heures"},
            });

    addRows(out, "dates",
            {
                {"le 1er mai", "le premier mai"},
                {"le 2 juin", "le deux juin"},
                {"14/07/2025", "quatorze juillet deux mille vingt-cinq"},
                {"14.07.2025", "quatorze juillet deux mille vingt-cinq"},
                {"2025-07-14", "quatorze juillet deux mille vingt-cinq"},
                {"14-07-2025", "quatorze juillet deux mille vingt-cinq"},
                {"1er janvier 2000", "premier janvier deux mille"},
                {"lundi 3 mars", "lundi trois mars"},
                {"du 3 au 5 avril", "du trois au cinq avril"},
                {"les 1er et 2 juin", "les premier et deux juin"},
                {"en 1998", "en mille neuf cent quatre-vingt-dix-huit"},
                {"2024-2025", "deux mille vingt-quatre à deux mille vingt-cinq"},
                {"le 01.05.2021", "le premier mai deux mille vingt et un"},
                {"2021-05-01", "premier mai deux mille vingt et un"},
                {"le 3.3.2025", "le trois mars deux mille vingt-cinq"},
                {"le 29 février 2024", "le vingt-neuf février deux mille vingt-quatre"},
                {"jeudi 14 juillet", "jeudi quatorze juillet"},
                {"du 1er au 3 mars", "du premier au trois mars"},
                {"le 1ᵉʳ mai", "le premier mai"},
                {"Né le 12.03.1987 à Lyon.", "Né le douze mars mille neuf cent quatre-vingt-sept à Lyon."},
                {"mis à jour le 2024-11-05", "mis à jour le cinq novembre deux mille vingt-quatre"},
                {"depuis 2019", "depuis deux mille dix-neuf"},
                {"le 31/12 à minuit", "le trente et un décembre à minuit"},
                {"avant le 21/03", "avant le vingt et un mars"},
                // Not dates: a version's numbers, a telephone number's pairs.
                {"la version 2.10.2024", "la version deux point dix point deux mille vingt-quatre"},
                {"06-12-34-56-78", "zéro six, douze, trente-quatre, cinquante-six, soixante-dix-huit"},
            });
    // Every day of a leap year in six forms, the year drawn for each.
    for (unsigned month = 1; month <= 12; ++month) {
        for (unsigned day = 1; day <= nimbrel::testing::calendar::leapYearMonthLengths[month - 1]; ++day) {
            const unsigned year = 1950 + static_cast<unsigned>(draw() % 100);
            const std::string dd = twoDigits(day), mm = twoDigits(month), yyyy = std::to_string(year);
            const std::string words = dateWords(day, month, year);
            out.push_back({"date sweep", "le " + (day == 1 ? std::string("1er") : std::to_string(day)) + " " + months[month - 1],
                           "le " + dayWords(day) + " " + months[month - 1]});
            out.push_back({"date sweep", dd + "/" + mm + "/" + yyyy, words});
            out.push_back({"date sweep", "le " + dd + "/" + mm, "le " + dayWords(day) + " " + months[month - 1]});
            out.push_back({"date sweep", dd + "." + mm + "." + yyyy, words});
            out.push_back({"date sweep", yyyy + "-" + mm + "-" + dd, words});
            // A weekday only where the year has that date.
            if (month != 2 || day != 29 || year % 4 == 0) {
                out.push_back({"date sweep",
                               std::string(weekday(day, month, year)) + " " + (day == 1 ? "1er" : std::to_string(day)) + " " +
                                   months[month - 1] + " " + yyyy,
                               std::string(weekday(day, month, year)) + " " + words});
            }
        }
    }

    addRows(out, "two-digit year dates",
            {
                {"14/07/25", "quatorze juillet vingt-cinq"},
                {"01/01/99", "premier janvier quatre-vingt-dix-neuf"},
                {"3-4-26", "trois avril vingt-six"},
                {"le 14.07.25", "le quatorze juillet vingt-cinq"},
                {"le 1/1/05", "le premier janvier zéro cinq"},
                {"le 31/12/00", "le trente et un décembre zéro zéro"},
                {"du 01/02/24 au 15/02/24", "du premier février vingt-quatre au quinze février vingt-quatre"},
                {"Née le 12/03/87 à Lyon.", "Née le douze mars quatre-vingt-sept à Lyon."},
                {"facture du 30-11-24.", "facture du trente novembre vingt-quatre."},
                {"le 9/10/23, à 14h", "le neuf octobre vingt-trois, à quatorze heures"},
                {"mardi 03.06.25", "mardi trois juin vingt-cinq"},
                // Not dates: a fraction, a score, versions, telephone pairs.
                {"3/4 de litre", "trois quarts de litre"},
                {"3-2", "trois deux"},
                {"2.10.24", "deux point dix point vingt-quatre"},
                {"la version 10.12.24", "la version dix point douze point vingt-quatre"},
                {"06.12.34.56.78", "zéro six, douze, trente-quatre, cinquante-six, soixante-dix-huit"},
                {"06-12-34-56-78", "zéro six, douze, trente-quatre, cinquante-six, soixante-dix-huit"},
            });
    // Every day of a leap year with a year of two digits, drawn by its own
    // seed, slashed, with points, and hyphened without the leading zeros.
    std::mt19937_64 shortYears(20261221);
    for (unsigned month = 1; month <= 12; ++month) {
        for (unsigned day = 1; day <= nimbrel::testing::calendar::leapYearMonthLengths[month - 1]; ++day) {
            const unsigned yy = static_cast<unsigned>(shortYears() % 100);
            const std::string dd = twoDigits(day), mm = twoDigits(month), y2 = twoDigits(yy);
            const std::string words = dayWords(day) + " " + months[month - 1] + " " + shortYearWords(yy);
            out.push_back({"two-digit year sweep", dd + "/" + mm + "/" + y2, words});
            out.push_back({"two-digit year sweep", "le " + dd + "." + mm + "." + y2, "le " + words});
            out.push_back({"two-digit year sweep", std::to_string(day) + "-" + std::to_string(month) + "-" + y2, words});
        }
    }

    addRows(out, "ordinals",
            {
                {"1er", "premier"},
                {"1re", "première"},
                {"1ère", "première"},
                {"2e", "deuxième"},
                {"2ème", "deuxième"},
                {"2nd", "second"},
                {"2nde", "seconde"},
                {"3e", "troisième"},
                {"21e", "vingt et unième"},
                {"100e", "centième"},
                {"XXIe siècle", "vingt et unième siècle"},
                {"IIIe République", "troisième République"},
                {"le 5e arrondissement", "le cinquième arrondissement"},
                {"1ers", "premiers"},
                {"2es", "deuxièmes"},
                {"1res", "premières"},
                {"1ères", "premières"},
                {"2ndes", "secondes"},
                {"les 3èmes", "les troisièmes"},
                {"1ᵉʳ", "premier"},
                {"1ʳᵉ", "première"},
                {"2ᵉ", "deuxième"},
                {"XXIᵉ siècle", "vingt et unième siècle"},
                {"François Iᵉʳ", "François premier"},
                {"la 1ʳᵉ fois", "la première fois"},
                {"le 16e arrondissement", "le seizième arrondissement"},
                {"le 20e siècle", "le vingtième siècle"},
                {"la 71e édition", "la soixante et onzième édition"},
                {"le 81e", "le quatre-vingt-unième"},
                {"le 91e", "le quatre-vingt-onzième"},
                {"les 22es", "les vingt-deuxièmes"},
                {"les 11es", "les onzièmes"},
                {"les huitièmes de finale", "les huitièmes de finale"},
                {"les dix-septièmes", "les dix-septièmes"},
                {"le XXe s.", "le vingtième siècle"},
                {"au XVIIe s., la ville", "au dix-septième siècle, la ville"},
                {"au 16e s. on", "au seizième siècle on"},
                {"les XVe et XVIe s.", "les quinzième et seizième siècles"},
                {"au Ier s. av. J.-C.", "au premier siècle avant Jésus-Christ"},
            });
    // Every ordinal to a hundred in three forms, and the centuries.
    for (unsigned n = 1; n <= 100; ++n) {
        const std::string digits = std::to_string(n);
        const std::string word = fr::ordinal(n);
        out.push_back({"ordinal sweep", n == 1 ? "la 1ère" : "la " + digits + "ème", n == 1 ? "la première" : "la " + word});
        out.push_back({"ordinal sweep", n == 1 ? "le 1ᵉʳ" : "le " + digits + "ᵉ", "le " + word});
        out.push_back({"ordinal sweep", n == 1 ? "les 1ers" : "les " + digits + "es", "les " + word + "s"});
    }
    static const std::array<const char*, 21> centuries{"I",   "II",  "III",  "IV",  "V",    "VI",    "VII",
                                                       "VIII", "IX", "X",    "XI",  "XII",  "XIII",  "XIV",
                                                       "XV",  "XVI", "XVII", "XVIII", "XIX", "XX",   "XXI"};
    for (unsigned n = 1; n <= 21; ++n) {
        out.push_back({"ordinal sweep", std::string("au ") + centuries[n - 1] + (n == 1 ? "er" : "e") + " siècle",
                       "au " + fr::ordinal(n) + " siècle"});
        out.push_back({"ordinal sweep", std::string("le ") + centuries[n - 1] + (n == 1 ? "ᵉʳ" : "ᵉ") + " siècle",
                       "le " + fr::ordinal(n) + " siècle"});
    }

    addRows(out, "fractions and decimals",
            {
                {"1/2", "un demi"},
                {"3/4", "trois quarts"},
                {"1/3", "un tiers"},
                {"2/5", "deux cinquièmes"},
                {"7/10", "sept dixièmes"},
                {"1/100", "un centième"},
                {"½", "un demi"},
                {"¼", "un quart"},
                {"¾", "trois quarts"},
                {"3,14", "trois virgule quatorze"},
                {"0,5", "zéro virgule cinq"},
                {"12,75 %", "douze virgule soixante-quinze pour cent"},
                {"1,5 million", "un virgule cinq million"},
                {"2,5 milliards", "deux virgule cinq milliards"},
                {"3,0", "trois virgule zéro"},
                {"2/3", "deux tiers"},
                {"1/5", "un cinquième"},
                {"0,25", "zéro virgule vingt-cinq"},
                {"4,05", "quatre virgule zéro cinq"},
                {"1,5 litre", "un virgule cinq litre"},
                {"2,5 heures", "deux virgule cinq heures"},
                {"le 1/4 de finale", "le quart de finale"},
                {"les 1/4 de finale", "les quarts de finale"},
                {"le 1/3 des voix", "le tiers des voix"},
            });

    addRows(out, "durations and ranges",
            {
                {"1h30", "une heure trente"},
                {"2 h 15 min", "deux heures quinze minutes"},
                {"45 min", "quarante-cinq minutes"},
                {"3 à 5 jours", "trois à cinq jours"},
                {"10-12 personnes", "dix à douze personnes"},
                {"pages 10 à 12", "pages dix à douze"},
                {"de 2 à 3 semaines", "de deux à trois semaines"},
                {"1 min 30 s", "une minute trente secondes"},
                {"pendant 1h30", "pendant une heure trente"},
                {"30 s", "trente secondes"},
                {"90 min", "quatre-vingt-dix minutes"},
                {"de 10 à 15 min", "de dix à quinze minutes"},
                {"2-3 semaines", "deux à trois semaines"},
                {"5–10 jours", "cinq à dix jours"},
                {"entre 2 et 3 heures", "entre deux et trois heures"},
                {"1 h 45", "une heure quarante-cinq"},
                {"24h/24", "vingt-quatre heures sur vingt-quatre"},
                {"ouvert 24 h/24 et 7 j/7", "ouvert vingt-quatre heures sur vingt-quatre et sept jours sur sept"},
                {"7j/7", "sept jours sur sept"},
                {"1/4 h", "un quart d'heure"},
                {"3/4 h", "trois quarts d'heure"},
                {"cuire 1/2 h", "cuire une demi-heure"},
                {"3 j", "trois jours"},
                {"un délai de 21 j", "un délai de vingt et un jours"},
                {"30 mn", "trente minutes"},
                {"1 mn", "une minute"},
                {"10 sec", "dix secondes"},
                {"2 mois 1/2", "deux mois et demi"},
                // A hyphen between two years, spaced, or between percentages is
                // à; in an equation it stays a difference.
                {"2020 - 2021", "deux mille vingt à deux mille vingt et un"},
                {"de 2019 - 2021", "de deux mille dix-neuf à deux mille vingt et un"},
                {"saison 2023 – 2024", "saison deux mille vingt-trois à deux mille vingt-quatre"},
                {"1939 - 1945", "mille neuf cent trente-neuf à mille neuf cent quarante-cinq"},
                {"2025 - 2020 = 5", "deux mille vingt-cinq moins deux mille vingt égale cinq"},
                {"de 10 %-20 %", "de dix pour cent à vingt pour cent"},
                {"10%-20%", "dix pour cent à vingt pour cent"},
                {"une hausse de 5 % - 8 %", "une hausse de cinq pour cent à huit pour cent"},
                {"de 2,5 % – 3 %", "de deux virgule cinq pour cent à trois pour cent"},
                {"30 % - 10 % = 20 %", "trente pour cent moins dix pour cent égale vingt pour cent"},
            });

    addRows(out, "temperatures and scores",
            {
                {"-5 °C", "moins cinq degrés Celsius"},
                {"20°", "vingt degrés"},
                {"+3 °C", "plus trois degrés Celsius"},
                {"un score de 3-2", "un score de trois à deux"},
                {"gagné 2 à 1", "gagné deux à un"},
                {"il fait 0°", "il fait zéro degré"},
                {"-12°C", "moins douze degrés Celsius"},
                {"37,5 °C", "trente-sept virgule cinq degrés Celsius"},
                {"100 °F", "cent degrés Fahrenheit"},
                {"entre 15 et 20 °C", "entre quinze et vingt degrés Celsius"},
                {"de -2 à 5 °C", "de moins deux à cinq degrés Celsius"},
                {"ils ont gagné 3 à 0", "ils ont gagné trois à zéro"},
                {"victoire 2-1", "victoire deux à un"},
                {"il fera 30° à l'ombre", "il fera trente degrés à l'ombre"},
                {"entre -5 et +5 °C", "entre moins cinq et plus cinq degrés Celsius"},
            });
    return out;
}


// The words with a pause after every "cinq" that a million or a milliard
// follows: its k said as before any other consonant.
std::string cinqWithItsK(std::string words) {
    for (auto at = words.find("cinq milli"); at != std::string::npos; at = words.find("cinq milli", at + 5)) words.insert(at + 4, ",");
    return words;
}

// Where the two part, by reason; everything else must agree.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    std::map<std::string, Known> known;
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    for (const Case& c : all) {
        const std::string& w = c.words;
        // It sounds the t of vingt in quatre-vingt-deux ... -neuf and -onze.
        if (containsAny(w, {"quatre-vingt-deux", "quatre-vingt-trois", "quatre-vingt-quatr", "quatre-vingt-cinq",
                         "quatre-vingt-six", "quatre-vingt-sept", "quatre-vingt-huit", "quatre-vingt-neu",
                         "quatre-vingt-onz"})) {
            reference(c.input, "t of quatre-vingt-");
            continue;
        }
        // It says the t of -tième as s after a nasal and in huitième, and
        // dix-neuvième without its z.
        if (containsAny(w, {"ntième", "huitième", "dix-neuvième"})) {
            reference(c.input, "ordinal's t as s, or dix-neuvième's z");
            continue;
        }
        // It makes no liaison from vingt into heures.
        if (containsAny(w, {"vingt heure"})) reference(c.input, "liaison of vingt into h");
        // It sounds the t of vingt before septembre.
        if (containsAny(w, {"vingt septembre"})) reference(c.input, "t of vingt before a consonant");
        // A date's premier takes no liaison into its month (kept).
        for (const char* month : {"avril", "août", "octobre"}) {
            const std::string day = std::string("premier ") + month;
            if (const auto at = w.find(day); at != std::string::npos) {
                std::string said = w;
                said.insert(at + 7, ",");
                heard(c.input, "no liaison from premier into its month", said);
            }
        }
        // cinq keeps its k before million and milliard (kept).
        if (containsAny(w, {"cinq milli"})) heard(c.input, "the k of cinq before million, milliard", cinqWithItsK(w));
    }
    // Other denominators than halves, thirds and quarters: a mark out of a total (kept).
    heard("2/5", "a fraction as a mark out of a total", "deux sur cinq");
    heard("7/10", "a fraction as a mark out of a total", "sept sur dix");
    heard("1/5", "a fraction as a mark out of a total", "un sur cinq");
    reference("1/100", "ordinal's t as s, or dix-neuvième's z");
    // A score's numbers side by side, as commentators say them.
    heard("un score de 3-2", "a score's numbers side by side", "un score de trois deux");
    heard("victoire 2-1", "a score's numbers side by side", "victoire deux, un");
    // Optional liaisons: after pendant, from deux into et, from a compound's vous.
    heard("pendant 1h30", "liaison from pendant", "pendante une heure trente");
    heard("entre 2 et 3 heures", "no liaison from deux into et", "entre deux, et trois heures");
    heard("Rendez-vous à 8 h 45.", "no liaison from a compound noun's vous", "Rendez-vous, à huit heures quarante-cinq.");
    // Fahrenheit's second vowel open (the reading kept).
    heard("100 °F", "Fahrenheit's e open", "cent degrés farènailletes");
    // demi-heure's i a vowel of its own, not a glide.
    heard("cuire 1/2 h", "demi-heure's i a vowel", "cuire une demi heure");
    // "+" is plys wherever it stands (kept); it reads the adverb.
    reference("+3 °C", "+ said plys");
    reference("entre -5 et +5 °C", "+ said plys");
    // No liaison from a plural noun before what does not depend on it.
    heard("il fera 30° à l'ombre", "no liaison from a plural noun", "il fera trente degrés, à l'ombre");
    heard("2 mois 1/2", "no liaison from a plural noun", "deux mois, et demi");
    return known;
}

TEST(FrenchTimesDatesSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    const std::map<std::string, Known> known = knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"clock times", 24},          {"clock sweep", 414},  {"time ranges", 17},  {"time range sweep", 72},
        {"dates", 25},                {"date sweep", 2063},  {"two-digit year dates", 16},
        {"two-digit year sweep", 960},  {"ordinals", 36},
        {"ordinal sweep", 258},       {"fractions and decimals", 18},
        {"durations and ranges", 34}, {"temperatures and scores", 9}};
    const auto reference = [](const std::string& ipa) { return nimbrel::testing::frenchLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"French", "fr", frenchSound, reference}, all, known, floors);
}

}  // namespace FrenchTimesDatesSoundsTests
