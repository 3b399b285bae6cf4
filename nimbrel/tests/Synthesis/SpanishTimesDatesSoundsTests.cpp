// How Spanish clock times, dates, years, ordinals, spans and durations sound
// on the program's path (the front end's own rewriting, the text normaliser,
// then the front end with no lexicon), class by class: hand rows, a
// fixed-seed sample of the minutes of a day in four written forms and of
// spans between them, every day of a leap year in seven, every ordinal to a
// hundred in three and the centuries in two. Each against espeak-ng's IPA for
// the words a speaker says, made by the rules below and the number words of
// RomanceNumberWords.hpp, written before the front end was run on them; where
// the two part, the reason is listed.
//
// The rules.
// - A clock time is its hour in the feminine (la una, las veintiuna), as
//   written: the 24-hour clock's digits are not turned into the afternoon's.
//   On the hour it is followed by "horas", except one, said alone (la una).
//   An hour of one to twelve with minutes is the twelve-hour reading: "y" and
//   the minutes, a quarter past "y cuarto", a half "y media" (9:15, 10:30);
//   other minutes by their number, 45 too ("y cuarenta y cinco": "menos
//   cuarto" is read only where the text writes it). An hour of zero or
//   thirteen to twenty-three with minutes is the 24-hour reading, the hour and
//   the minutes side by side (catorce treinta, cero treinta); an h written
//   after it is "horas" there and after an hour on the dot, unsaid after the
//   twelve-hour reading. "a. m." and "p. m." name the part of the day by the
//   hour (de la mañana; de la tarde to seven, de la noche from eight, del
//   mediodía at twelve), with no "horas" before them.
// - A span of hours: a hyphen or dash between two times is "a"; a start on
//   the hour says no "horas" (de nueve a catorce horas); an end at one is
//   "una" alone (de diez a una), but from zero the span is a length of time
//   (de cero a una hora).
// - A date is its day, "de", its month, "de" and its year, whatever order the
//   digits are written in; the first day is "primero" in every writing (both
//   primero and uno are heard in Spain and the Americas; primero is the
//   normaliser's choice, kept). A year of two digits after a date is "del" and
//   its number (del veinticuatro).
// - A year is its cardinal; after "siglo" or "s." a century's Roman numeral
//   is its cardinal (siglo veintiuno); a hyphen between two years is "a";
//   a. C. and d. C. are antes and después de Cristo.
// - An ordinal is the academy's word (vigésimo primero, centésimo), in the
//   feminine after a feminine mark (1.ª) or article, primero and tercero
//   (also ending a compound) shortened before a masculine noun (primer
//   puesto, vigésimo tercer piso); 1er, 3er are primer, tercer; 1o, 1a
//   written with plain letters are read as the marks.
// - A count before a noun agrees with it (una hora, veintiún años, veintiuna
//   semanas); h after a count is horas.

#include "nimbrel/tests/support/Calendar.hpp"
#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace SpanishTimesDatesSoundsTests {

using nimbrel::testing::spanishSound;
using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::containsAny;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;
namespace es = nimbrel::testing::spanishWords;
using es::Form;

using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Rows;

std::string twoDigits(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string hourWords(unsigned h) { return es::cardinal(h, Form::feminine); }

// The clock reading above; `hWritten`: an h follows the time.
std::string clockWords(unsigned h, unsigned m, bool hWritten) {
    if (m == 0) return h == 1 ? "una" : hourWords(h) + " horas";
    if (h >= 1 && h <= 12) return hourWords(h) + " y " + (m == 15 ? "cuarto" : m == 30 ? "media" : es::cardinal(m));
    return hourWords(h) + " " + es::cardinal(m) + (hWritten ? " horas" : "");
}

std::string article(unsigned h) { return h == 1 ? "la " : "las "; }

const std::array<const char*, 12> months{"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                         "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

std::string dayWords(unsigned day) { return day == 1 ? "primero" : es::cardinal(day); }

std::string dateWords(unsigned day, unsigned month, unsigned year) {
    return dayWords(day) + " de " + months[month - 1] + " de " + es::cardinal(year);
}

// Weekday names from Saturday, as calendar::weekdayFromSaturday counts.
const char* weekday(unsigned day, unsigned month, unsigned year) {
    static const std::array<const char*, 7> names{"sábado", "domingo", "lunes", "martes", "miércoles", "jueves", "viernes"};
    return names[nimbrel::testing::calendar::weekdayFromSaturday(day, month, year)];
}

// The ordinal before a masculine noun: a final primero or tercero shortened.
std::string beforeMasculine(std::string words) {
    for (const char* full : {"primero", "tercero"}) {
        if (words.ends_with(full)) words.pop_back();
    }
    return words;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261220);

    addRows(out, "clock times",
            {
                {"14:30", "catorce treinta"},
                {"a las 14.30 h", "a las catorce treinta horas"},
                {"a las 14h30", "a las catorce treinta"},
                {"las 9", "las nueve"},
                {"a las 9:05", "a las nueve y cinco"},
                {"a las 2:15 p. m.", "a las dos y cuarto de la tarde"},
                {"a las 10 a. m.", "a las diez de la mañana"},
                {"a las 12:00 del mediodía", "a las doce del mediodía"},
                {"0:30", "cero treinta"},
                {"a la 1", "a la una"},
                {"a las 2", "a las dos"},
                {"a la 1:30", "a la una y media"},
                {"a la 1 y media", "a la una y media"},
                {"a las 2 y cuarto", "a las dos y cuarto"},
                {"a las 9 menos cuarto", "a las nueve menos cuarto"},
                {"a la 1 menos cuarto", "a la una menos cuarto"},
                {"a las 12 y media", "a las doce y media"},
                {"a las 7:15", "a las siete y cuarto"},
                {"a las 11:30", "a las once y media"},
                {"a las 8:45", "a las ocho y cuarenta y cinco"},
                {"a las 21:00", "a las veintiuna horas"},
                {"a las 21 h", "a las veintiuna horas"},
                {"a las 8 p. m.", "a las ocho de la noche"},
                {"a las 3 a. m.", "a las tres de la madrugada"},
                {"a las 6:30 p. m.", "a las seis y media de la tarde"},
                {"a las 11:45 a. m.", "a las once y cuarenta y cinco de la mañana"},
                {"La reunión es a las 16:00.", "La reunión es a las dieciséis horas."},
                {"Llegó a las 23:59.", "Llegó a las veintitrés cincuenta y nueve."},
                {"a las 00:00", "a las cero horas"},
                {"a las 7:30 h", "a las siete y media"},
                {"desde las 20.30 h", "desde las veinte treinta horas"},
                {"hasta las 13 h", "hasta las trece horas"},
                {"a las 10 a.m.", "a las diez de la mañana"},
                {"a las 2:15 pm", "a las dos y cuarto de la tarde"},
                {"a las 8 hrs", "a las ocho horas"},
                {"a las 14:30 hs", "a las catorce treinta horas"},
                {"a las 9 de la mañana", "a las nueve de la mañana"},
                {"a la 1 de la tarde", "a la una de la tarde"},
                {"a las 12 p. m.", "a las doce del mediodía"},
                {"a las 11 p. m.", "a las once de la noche"},
                {"a las 5:30 a. m.", "a las cinco y media de la madrugada"},
                {"a las 12:15", "a las doce y cuarto"},
                {"a la 1:45", "a la una y cuarenta y cinco"},
            });
    // The minutes of a day, one drawn in every ten, each in three forms, and
    // on the twelve-hour clock with a. m. or p. m.
    for (unsigned slot = 0; slot < 144; ++slot) {
        const unsigned at = slot * 10 + static_cast<unsigned>(draw() % 10);
        const unsigned h = at / 60, m = at % 60;
        out.push_back({"clock sweep", article(h) + twoDigits(h) + ":" + twoDigits(m), article(h) + clockWords(h, m, false)});
        out.push_back({"clock sweep", "a " + article(h) + std::to_string(h) + "." + twoDigits(m) + " h",
                       "a " + article(h) + clockWords(h, m, true)});
        out.push_back({"clock sweep", article(h) + std::to_string(h) + "h" + twoDigits(m), article(h) + clockWords(h, m, false)});
        const unsigned h12 = h % 12 == 0 ? 12 : h % 12;
        const char* part = h == 0 ? "de la noche" : h <= 5 ? "de la madrugada" : h <= 11 ? "de la mañana" : h == 12 ? "del mediodía"
                                                            : h <= 19 ? "de la tarde" : "de la noche";
        const std::string said12 = m == 0 ? hourWords(h12) : clockWords(h12, m, false);
        out.push_back({"clock sweep", "a " + article(h12) + std::to_string(h12) + ":" + twoDigits(m) + (h < 12 ? " a. m." : " p. m."),
                       "a " + article(h12) + said12 + " " + part});
    }

    addRows(out, "time ranges",
            {
                {"de 9 a 14 h", "de nueve a catorce horas"},
                {"9:00-17:00", "nueve a diecisiete horas"},
                {"de 10:30 a 12", "de diez y media a doce"},
                {"entre las 8 y las 9", "entre las ocho y las nueve"},
                {"de 9:00 a 14:00", "de nueve a catorce horas"},
                {"de 8:00 a 15:30", "de ocho a quince treinta"},
                {"de 16 a 20 h", "de dieciséis a veinte horas"},
                {"abierto de 10 a 22 h", "abierto de diez a veintidós horas"},
                {"de las 9 a las 14", "de las nueve a las catorce"},
                {"entre las 10:00 y las 12:00", "entre las diez y las doce horas"},
                {"de 9:30 a 13:30", "de nueve y media a trece treinta"},
                {"9:00–14:00", "nueve a catorce horas"},
                {"de 1 a 3 de la tarde", "de una a tres de la tarde"},
                {"de 10 a 1 de la tarde", "de diez a una de la tarde"},
                {"la página 1 de la guía", "la página uno de la guía"},
                {"de 10 a 1 h", "de diez a una"},
                {"tarda de 1 a 2 h", "tarda de una a dos horas"},
                {"de 0,5 a 1 h", "de cero coma cinco a una hora"},
                {"de 0 a 1 h", "de cero a una hora"},
                {"de 9 a 13 h y de 16 a 19 h", "de nueve a trece horas y de dieciséis a diecinueve horas"},
                {"de 10 a. m. a 2 p. m.", "de diez de la mañana a dos de la tarde"},
                {"desde las 8:30 hasta las 17:30", "desde las ocho y media hasta las diecisiete treinta"},
                {"10:00 - 12:00", "diez a doce horas"},
            });
    // Spans of the day, drawn, glued by a hyphen and said with de and a.
    for (unsigned k = 0; k < 40; ++k) {
        const unsigned from = static_cast<unsigned>(draw() % 1440), to = static_cast<unsigned>(draw() % 1440);
        const auto written = [](unsigned at) { return std::to_string(at / 60) + ":" + twoDigits(at % 60); };
        const std::string start = from % 60 == 0 ? hourWords(from / 60) : clockWords(from / 60, from % 60, false);
        const std::string words = start + " a " + clockWords(to / 60, to % 60, false);
        out.push_back({"time range sweep", written(from) + "-" + written(to), words});
        out.push_back({"time range sweep", "de " + written(from) + " a " + written(to), "de " + words});
        out.push_back({"time range sweep", "de " + std::to_string(from / 60) + " a " + std::to_string(to / 60) + " h",
                       "de " + hourWords(from / 60) + " a " +
                           (to / 60 != 1 ? hourWords(to / 60) + " horas" : from / 60 == 0 ? "una hora" : "una")});
    }

    addRows(out, "dates",
            {
                {"15/03/2024", "quince de marzo de dos mil veinticuatro"},
                {"15-3-24", "quince de marzo del veinticuatro"},
                {"15.03.2024", "quince de marzo de dos mil veinticuatro"},
                {"2024-03-15", "quince de marzo de dos mil veinticuatro"},
                {"15 de marzo de 2024", "quince de marzo de dos mil veinticuatro"},
                {"el 1 de mayo", "el primero de mayo"},
                {"lunes 3 de junio", "lunes tres de junio"},
                {"marzo de 2026", "marzo de dos mil veintiséis"},
                {"1.º de enero", "primero de enero"},
                {"el 1.º de mayo", "el primero de mayo"},
                {"el 1º de julio", "el primero de julio"},
                {"el 01/05/2021", "el primero de mayo de dos mil veintiuno"},
                {"el 29 de febrero de 2024", "el veintinueve de febrero de dos mil veinticuatro"},
                {"del 3 al 5 de abril", "del tres al cinco de abril"},
                {"el 12-10-1492", "el doce de octubre de mil cuatrocientos noventa y dos"},
                {"el 31/12 a medianoche", "el treinta y uno de diciembre a medianoche"},
                {"desde el 2/1/2000", "desde el dos de enero de dos mil"},
                {"miércoles, 25 de diciembre de 2030", "miércoles, veinticinco de diciembre de dos mil treinta"},
                {"el 7-1-99", "el siete de enero del noventa y nueve"},
                {"el 20/11/75", "el veinte de noviembre del setenta y cinco"},
                {"el 1/5/2024", "el primero de mayo de dos mil veinticuatro"},
                {"el 1ro de enero", "el primero de enero"},
                {"el 2 de enero del 2024", "el dos de enero del dos mil veinticuatro"},
                {"el 15 de marzo", "el quince de marzo"},
                {"el lunes 3 de junio de 2024", "el lunes tres de junio de dos mil veinticuatro"},
                {"en marzo de 2026", "en marzo de dos mil veintiséis"},
                {"el 31 de diciembre de 1999", "el treinta y uno de diciembre de mil novecientos noventa y nueve"},
            });
    // Every day of a leap year in six forms, the year drawn for each.
    for (unsigned month = 1; month <= 12; ++month) {
        for (unsigned day = 1; day <= nimbrel::testing::calendar::leapYearMonthLengths[month - 1]; ++day) {
            const unsigned year = 1950 + static_cast<unsigned>(draw() % 100);
            const std::string dd = twoDigits(day), mm = twoDigits(month), yyyy = std::to_string(year);
            const std::string words = dateWords(day, month, year);
            const std::string d = std::to_string(day), month_ = months[month - 1];
            out.push_back({"date sweep", "el " + d + " de " + month_, "el " + dayWords(day) + " de " + month_});
            out.push_back({"date sweep", "el " + dd + "/" + mm + "/" + yyyy, "el " + words});
            out.push_back({"date sweep", d + "." + mm + "." + yyyy, words});
            out.push_back({"date sweep", yyyy + "-" + mm + "-" + dd, words});
            out.push_back({"date sweep", d + "-" + std::to_string(month) + "-" + yyyy, words});
            if (year % 100 != 0) {
                out.push_back({"date sweep", "el " + d + "/" + std::to_string(month) + "/" + twoDigits(year % 100),
                               "el " + dayWords(day) + " de " + month_ + " del " + es::cardinal(year % 100)});
            }
            // A weekday only where the year has that date.
            if (month != 2 || day != 29 || year % 4 == 0) {
                out.push_back({"date sweep", std::string(weekday(day, month, year)) + " " + d + " de " + month_ + " de " + yyyy,
                               std::string(weekday(day, month, year)) + " " + words});
            }
        }
    }

    addRows(out, "years and periods",
            {
                {"1492", "mil cuatrocientos noventa y dos"},
                {"1999", "mil novecientos noventa y nueve"},
                {"2000", "dos mil"},
                {"2026", "dos mil veintiséis"},
                {"en 1810", "en mil ochocientos diez"},
                {"año 2030", "año dos mil treinta"},
                {"el 711", "el setecientos once"},
                {"siglo XXI", "siglo veintiuno"},
                {"s. XIX", "siglo diecinueve"},
                {"1990-1995", "mil novecientos noventa a mil novecientos noventa y cinco"},
                {"2020/21", "dos mil veinte veintiuno"},
                {"el año 44 a. C.", "el año cuarenta y cuatro antes de Cristo"},
                {"en el 476 d. C.", "en el cuatrocientos setenta y seis después de Cristo"},
                {"el siglo V a. C.", "el siglo cinco antes de Cristo"},
                {"en el siglo XV", "en el siglo quince"},
                {"a finales del s. XVIII", "a finales del siglo dieciocho"},
                {"de 1936 a 1939", "de mil novecientos treinta y seis a mil novecientos treinta y nueve"},
                {"entre 1810 y 1825", "entre mil ochocientos diez y mil ochocientos veinticinco"},
                {"la temporada 2023/24", "la temporada dos mil veintitrés veinticuatro"},
                {"los siglos XIX y XX", "los siglos diecinueve y veinte"},
                {"el año 1000", "el año mil"},
                {"en 2001", "en dos mil uno"},
                {"hacia el 1500", "hacia el mil quinientos"},
                {"el siglo III a. C.", "el siglo tres antes de Cristo"},
                {"en el año 2000", "en el año dos mil"},
                {"desde 1975 hasta 1982", "desde mil novecientos setenta y cinco hasta mil novecientos ochenta y dos"},
                {"los s. XVI y XVII", "los siglos dieciséis y diecisiete"},
            });

    addRows(out, "ordinals",
            {
                {"1.º", "primero"},
                {"1.ª", "primera"},
                {"1er", "primer"},
                {"3er", "tercer"},
                {"2.º", "segundo"},
                {"21.º", "vigésimo primero"},
                {"100.º", "centésimo"},
                {"1o", "primero"},
                {"1a", "primera"},
                {"el 5.º piso", "el quinto piso"},
                {"la 3.ª edición", "la tercera edición"},
                {"1.er puesto", "primer puesto"},
                {"el 3.er puesto", "el tercer puesto"},
                {"el 13.º puesto", "el decimotercer puesto"},
                {"el 21.º puesto", "el vigésimo primer puesto"},
                {"la 21.ª edición", "la vigésima primera edición"},
                {"el 2o piso", "el segundo piso"},
                {"la 4a planta", "la cuarta planta"},
                {"el 50.º aniversario", "el quincuagésimo aniversario"},
                {"los 1.os", "los primeros"},
                {"las 3.as jornadas", "las terceras jornadas"},
                {"el siglo I", "el siglo uno"},
                {"en el s. XXI", "en el siglo veintiuno"},
                {"quedó 1.º", "quedó primero"},
                {"la 12.ª edición", "la duodécima edición"},
                {"superar los 40º", "superar los cuarenta grados"},
                {"el 1er piso", "el primer piso"},
                {"la 3ra fila", "la tercera fila"},
                {"la 1.ª edición", "la primera edición"},
                {"los 2.os clasificados", "los segundos clasificados"},
                {"el 11.º puesto", "el undécimo puesto"},
                {"el 103.º aniversario", "el centésimo tercer aniversario"},
            });
    // Every ordinal to a hundred in three forms, and the centuries in two.
    for (unsigned n = 1; n <= 100; ++n) {
        const std::string digits = std::to_string(n);
        out.push_back({"ordinal sweep", "el " + digits + ".º puesto", "el " + beforeMasculine(es::ordinal(n, false)) + " puesto"});
        out.push_back({"ordinal sweep", "la " + digits + ".ª edición", "la " + es::ordinal(n, true) + " edición"});
        out.push_back({"ordinal sweep", "llegó el " + digits + "º", "llegó el " + es::ordinal(n, false)});
    }
    static const std::array<const char*, 21> centuries{"I",   "II",  "III",  "IV",    "V",   "VI", "VII",
                                                       "VIII", "IX", "X",    "XI",    "XII", "XIII", "XIV",
                                                       "XV",  "XVI", "XVII", "XVIII", "XIX", "XX", "XXI"};
    for (unsigned n = 1; n <= 21; ++n) {
        out.push_back({"ordinal sweep", std::string("en el siglo ") + centuries[n - 1], "en el siglo " + es::cardinal(n)});
        out.push_back({"ordinal sweep", std::string("del s. ") + centuries[n - 1], "del siglo " + es::cardinal(n)});
    }

    addRows(out, "durations and ages",
            {
                {"3 años", "tres años"},
                {"1 año", "un año"},
                {"21 años", "veintiún años"},
                {"18 meses", "dieciocho meses"},
                {"2 semanas", "dos semanas"},
                {"24 h", "veinticuatro horas"},
                {"1 semana", "una semana"},
                {"21 semanas", "veintiuna semanas"},
                {"1 mes", "un mes"},
                {"31 días", "treinta y un días"},
                {"1 h", "una hora"},
                {"Tiene 1 año.", "Tiene un año."},
                {"Cumple 41 años el 3 de mayo.", "Cumple cuarenta y un años el tres de mayo."},
                {"hace 101 años", "hace ciento un años"},
                {"durante 48 h", "durante cuarenta y ocho horas"},
                {"una niña de 1 año y 6 meses", "una niña de un año y seis meses"},
                {"un plazo de 15 días", "un plazo de quince días"},
                {"en 2 o 3 semanas", "en dos o tres semanas"},
                {"mayores de 18 años", "mayores de dieciocho años"},
                {"de 3 a 5 años", "de tres a cinco años"},
                {"Nació en 1990 y tiene 36 años.", "Nació en mil novecientos noventa y tiene treinta y seis años."},
                {"el 21 de junio cumplió 21 años", "el veintiuno de junio cumplió veintiún años"},
                {"cada 24 h", "cada veinticuatro horas"},
                {"72 horas", "setenta y dos horas"},
            });
    return out;
}

// The words with "y" between an hour of the 24-hour clock and its minutes
// (catorce y treinta), as much of Latin America says them.
std::string withYAfter24Hours(const std::string& words) {
    static const std::set<std::string> hours{"cero",       "trece",     "catorce",   "quince",    "dieciséis", "diecisiete",
                                             "dieciocho",  "diecinueve", "veinte",   "veintiuna", "veintidós", "veintitrés"};
    static const std::set<std::string> notMinutes{"horas", "horas.", "a", "y", "de", "del", "coma"};
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= words.size();) {
        const std::size_t blank = std::min(words.find(' ', at), words.size());
        parts.push_back(words.substr(at, blank - at));
        at = blank + 1;
    }
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        out += (out.empty() ? "" : " ") + parts[k];
        if (hours.contains(parts[k]) && k + 1 < parts.size() && !notMinutes.contains(parts[k + 1]) &&
            (k == 0 || parts[k - 1] != "y"))
            out += " y";
    }
    return out;
}

// The minutes of the last time written with an h after it ("23.41 h"), if any.
std::optional<unsigned> minutesBeforeH(const std::string& input) {
    if (!input.ends_with(" h") || input.size() < 5) return std::nullopt;
    const std::string minutes = input.substr(input.size() - 4, 2);
    if (!std::isdigit(static_cast<unsigned char>(minutes[0])) || !std::isdigit(static_cast<unsigned char>(minutes[1])))
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(minutes));
}

// Where the two part, by reason; everything else must agree.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    std::map<std::string, Known> known;
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    for (const Case& c : all) {
        // It keeps d a stop before the glide w (duodécimo), where it is an
        // approximant as before any vowel.
        if (containsAny(c.words, {"duodécim"})) {
            reference(c.input, "d before w kept a stop");
            continue;
        }
        if (!c.kind.starts_with("clock") && !c.kind.starts_with("time")) continue;
        std::string said = withYAfter24Hours(c.words);
        const char* note = "y between the 24-hour clock's hour and its minutes";
        const auto minutes = minutesBeforeH(c.input);
        if (said == c.words && minutes && *minutes != 0 && !said.ends_with("horas") && !said.ends_with("cuarto") &&
            !said.ends_with("media")) {
            said += " horas";
            note = "the h said horas after the twelve-hour reading";
        }
        if (said == c.words) continue;
        heard(c.input, note, said);
    }
    return known;
}

TEST(SpanishTimesDatesSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    const std::map<std::string, Known> known = knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"clock times", 36},       {"clock sweep", 298},  {"time ranges", 20},       {"time range sweep", 66},
        {"dates", 27},             {"date sweep", 2557},  {"years and periods", 27}, {"ordinals", 31},
        {"ordinal sweep", 339},    {"durations and ages", 24}};
    const auto reference = [](const std::string& ipa) { return nimbrel::testing::spanishLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"Spanish", "es", spanishSound, reference}, all, known, floors);
}

}  // namespace SpanishTimesDatesSoundsTests
