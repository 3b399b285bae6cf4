// How Spanish meeting invitations and schedules sound on the program's path
// (the front end's own rewriting, the text normaliser, then the front end with
// no lexicon), class by class: weekday abbreviations before their dates, spans
// of days and hours, time zones and offsets, durations, recurring meetings and
// reminders; beside them the forms earlier checks left (a span in brackets,
// versions, dates with points and a year of two digits, a month and its year,
// a capital glued to a number). Hand rows and fixed-seed sweeps, each against
// espeak-ng's IPA for the words a speaker says, written by the rules below
// before the front end was run on them; where the two part, the reason is
// listed.
//
// The rules.
// - A weekday's abbreviation (lun., mar., mié., jue., vie., sáb., dom.) before
//   a date or in a span of days is the day's name; a date after it is read as
//   after the day's article (sáb. 12/12: sábado doce de diciembre).
// - A hyphen or a dash between two days or two times is "a"; de … a is said as
//   written; a start on the hour says no "horas" (de nueve a catorce horas).
// - A zone's initials are spelled, a slash between two zones a pause; + and
//   - before an offset are más and
//   menos; an offset of bare hours is its number (UTC+1: más uno), one with a
//   colon its hours (UTC+01:00: más una hora, +05:30: más cinco horas treinta).
// - A duration's h, min and the prime are horas and minutos; "1 h 30" is una
//   hora treinta.
// - Ordinals of a recurring day are words (1.er y 3.er jueves: primer y tercer
//   jueves).
// - A capital glued to a number is the letter's name and the number (A4: a
//   cuatro, T3: te tres); a lower-case v before a number with a point is
//   versión, and a version's numbers are said with punto between them.
// - A span in brackets after a plural noun without an article is "a" (páginas
//   (1-3): páginas uno a tres), after its article it names items (las páginas
//   (1-3): de la uno a la tres), as decided before.
// - A date with points and a year of two digits is its day, de, its month and
//   del and the year's number (01.01.99: primero de enero del noventa y
//   nueve), when the day and the month take two digits each or the day's
//   article comes before; a version's numbers keep their points.
// - A month (1 to 12), a slash and a year of four is that month, de and the
//   year (12/2025: diciembre de dos mil veinticinco).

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

namespace SpanishScheduleFormsSoundsTests {

using nimbrel::testing::spanishLetters;
using nimbrel::testing::spanishSound;
using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Rows;
using nimbrel::testing::classAgreement::Why;
namespace es = nimbrel::testing::spanishWords;

const std::array<const char*, 12> months{"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                         "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
// From Saturday, as calendar::weekdayFromSaturday counts.
const std::array<const char*, 7> weekdays{"sábado", "domingo", "lunes", "martes", "miércoles", "jueves", "viernes"};
const std::array<const char*, 7> weekdayShort{"sáb.", "dom.", "lun.", "mar.", "mié.", "jue.", "vie."};

std::string twoDigits(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string dayWords(unsigned day) { return day == 1 ? "primero" : es::cardinal(day); }
std::string dateWords(unsigned day, unsigned month) { return dayWords(day) + " de " + months[month - 1]; }

std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261220);

    for (unsigned k = 0; k < 42; ++k) {
        const unsigned month = 1 + static_cast<unsigned>(draw() % 12);
        const unsigned day = 2 + static_cast<unsigned>(draw() % 27);
        const unsigned w = nimbrel::testing::calendar::weekdayFromSaturday(day, month, 2026);
        const std::string name = weekdays[w], abbr = weekdayShort[w];
        out.push_back({"weekday abbreviation sweep", abbr + " " + std::to_string(day) + " de " + months[month - 1],
                       name + " " + dateWords(day, month)});
        out.push_back({"weekday abbreviation sweep", abbr + " " + twoDigits(day) + "/" + twoDigits(month), name + " " + dateWords(day, month)});
        out.push_back({"weekday abbreviation sweep", abbr + " " + std::to_string(day) + "/" + std::to_string(month),
                       name + " " + dateWords(day, month)});
    }
    addRows(out, "weekday abbreviations",
            {
                {"mié. 4 de marzo", "miércoles cuatro de marzo"},
                {"jue. 12/03", "jueves doce de marzo"},
                {"sáb. 12/12", "sábado doce de diciembre"},
                {"sábado 3/3", "sábado tres de marzo"},
                {"Reunión el jue. 12/03 a las 9:30.", "Reunión el jueves doce de marzo a las nueve y media."},
                {"lun. 3 de marzo", "lunes tres de marzo"},
                {"vie. 1 de mayo", "viernes primero de mayo"},
                {"sáb. 14/03/2026", "sábado catorce de marzo de dos mil veintiséis"},
            });

    for (unsigned k = 0; k < 30; ++k) {
        const unsigned from = 7 + static_cast<unsigned>(draw() % 6), to = from + 2 + static_cast<unsigned>(draw() % 8);
        const std::string words = "de " + es::cardinal(from, es::Form::feminine) + " a " + es::cardinal(to, es::Form::feminine) + " horas";
        out.push_back({"span of hours sweep", "de " + std::to_string(from) + ":00 a " + std::to_string(to) + ":00 h", words});
        out.push_back({"span of hours sweep", "de " + std::to_string(from) + " a " + std::to_string(to) + " h", words});
    }
    addRows(out, "spans of days and hours",
            {
                {"de lunes a viernes", "de lunes a viernes"},
                {"de lun. a vie.", "de lunes a viernes"},
                {"lun.-vie.", "lunes a viernes"},
                {"lun.–vie. de 9 a 14 h", "lunes a viernes de nueve a catorce horas"},
                {"L-J de 8:00 a 15:00", "lunes a jueves de ocho a quince horas"},
                {"9-14h", "nueve a catorce horas"},
                {"9h–18h", "nueve a dieciocho horas"},
                {"de 9:00 a 14:00 h", "de nueve a catorce horas"},
                {"del mié. 4 al vie. 6 de marzo", "del miércoles cuatro al viernes seis de marzo"},
            });

    addRows(out, "time zones and offsets",
            {
                {"UTC+1", "UTC más uno"},
                {"a las 15:00 UTC+2", "a las quince horas UTC más dos"},
                {"UTC+01:00", "UTC más una hora"},
                {"UTC+05:30", "UTC más cinco horas treinta"},
                {"(GMT-03:00)", "(GMT menos tres horas)"},
                {"CET/CEST", "C E T, C E S T"},
                {"GMT-5", "GMT menos cinco"},
                {"hora peninsular", "hora peninsular"},
                {"a las 14:00 (hora de Madrid)", "a las catorce horas (hora de Madrid)"},
                {"a las 16 h (UTC-4)", "a las dieciséis horas (UTC menos cuatro)"},
                {"a las 9 h CET", "a las nueve horas C E T"},
            });

    addRows(out, "durations",
            {
                {"1 h 30", "una hora treinta"},
                {"90 min", "noventa minutos"},
                {"duración: 1h30", "duración: una hora treinta"},
                {"45′", "cuarenta y cinco minutos"},
                {"una reunión de 45 min", "una reunión de cuarenta y cinco minutos"},
                {"2 h 15", "dos horas quince"},
                {"duración: 2 h", "duración: dos horas"},
            });

    addRows(out, "recurring meetings and reminders",
            {
                {"cada 15 días", "cada quince días"},
                {"todos los martes", "todos los martes"},
                {"el 1.er y 3.er jueves del mes", "el primer y tercer jueves del mes"},
                {"cada 2 semanas", "cada dos semanas"},
                {"24 h antes", "veinticuatro horas antes"},
                {"recordatorio 15 min antes", "recordatorio quince minutos antes"},
                {"aviso 1 h antes", "aviso una hora antes"},
            });

    addRows(out, "capitals glued to numbers",
            {
                {"un piso T3", "un piso T tres"},
                {"formato A4", "formato A cuatro"},
                {"una hoja A3", "una hoja A tres"},
                {"la línea B12", "la línea B doce"},
            });

    addRows(out, "versions",
            {
                {"v2.3", "versión dos punto tres"},
                {"la v2.3.1", "la versión dos punto tres punto uno"},
                {"versión 2.3.1", "versión dos punto tres punto uno"},
                {"versión 10.12.24", "versión diez punto doce punto veinticuatro"},
                {"instale la v1.0", "instale la versión uno punto cero"},
            });

    addRows(out, "spans in brackets",
            {
                {"páginas (1-3)", "páginas (uno a tres)"},
                {"las páginas (1-3)", "las páginas (de la uno a la tres)"},
                {"capítulos (2-5)", "capítulos (dos a cinco)"},
                {"ver páginas (10-12)", "ver páginas (diez a doce)"},
            });

    for (unsigned month = 1; month <= 12; ++month) {
        for (unsigned k = 0; k < 2; ++k) {
            const unsigned day = 1 + static_cast<unsigned>(draw() % 28), yy = static_cast<unsigned>(draw() % 100);
            const std::string words = dateWords(day, month) + " del " + es::cardinal(yy);
            out.push_back({"dotted short date sweep", twoDigits(day) + "." + twoDigits(month) + "." + twoDigits(yy), words});
            out.push_back({"dotted short date sweep", "el " + std::to_string(day) + "." + std::to_string(month) + "." + twoDigits(yy),
                           "el " + words});
        }
    }
    addRows(out, "dotted short dates",
            {
                {"el 01.01.99", "el primero de enero del noventa y nueve"},
                {"01.01.99", "primero de enero del noventa y nueve"},
                {"el 3.4.25 a las 10:00", "el tres de abril del veinticinco a las diez horas"},
                {"2.10.24", "dos punto diez punto veinticuatro"},
            });

    for (unsigned month = 1; month <= 12; ++month) {
        const unsigned year = 1990 + static_cast<unsigned>(draw() % 40);
        out.push_back({"month and year sweep", twoDigits(month) + "/" + std::to_string(year),
                       std::string(months[month - 1]) + " de " + es::cardinal(year)});
    }
    addRows(out, "month and year",
            {
                {"12/2025", "diciembre de dos mil veinticinco"},
                {"en 03/2026", "en marzo de dos mil veintiséis"},
                {"caduca 09/2027", "caduca septiembre de dos mil veintisiete"},
                {"3/4 de hora", "tres cuartos de hora"},
                {"disparó a 1/2000 s", "disparó a uno sobre dos mil segundos"},
            });
    return out;
}

TEST(SpanishScheduleFormsSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    const std::map<std::string, Known> known{
        {"9h–18h", {Why::bothHeard, "each hour with its h said", "nueve horas a dieciocho horas"}},
    };
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"weekday abbreviation sweep", 126}, {"weekday abbreviations", 8},  {"span of hours sweep", 60},
        {"spans of days and hours", 8},    {"time zones and offsets", 11}, {"durations", 7},
        {"recurring meetings and reminders", 7}, {"capitals glued to numbers", 4}, {"versions", 5},
        {"spans in brackets", 4},          {"dotted short date sweep", 48}, {"dotted short dates", 4},
        {"month and year sweep", 12},       {"month and year", 5}};
    const auto reference = [](const std::string& ipa) { return spanishLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"Spanish", "es", spanishSound, reference}, all, known, floors);
}

}  // namespace SpanishScheduleFormsSoundsTests
