// How Spanish numbers sound on the program's path (the text normaliser, then
// the front end with no lexicon), class by class: every number 0-1000, a
// fixed-seed sample of larger ones up to a thousand million written as Spain
// and Latin America group them, decimals, ordinals, years, numbers before
// nouns (agreement and shortening), money, percentages, clock times, dates,
// fractions and ranges. Each against espeak-ng's IPA for the words a speaker
// says, the standard cardinals made by a rule set of this file's own; where
// the two part, the reason is listed.

#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace SpanishNumberSoundsTests {

using nimbrel::testing::spanishSound;

using namespace nimbrel::testing::spanishWords;

using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;

// Builds the whole list of inputs, each with its class name and the words a speaker would say for
// it. Hand-written tables give the readings that need judgement, and sweeps build theirs with
// cardinal() and ordinal(). The class name is more than a label: it must match a key of the floors
// in the test below, and knownDisagreements() picks out "larger, spaces" by that exact string.
// Nothing here depends on the clock or the machine, so two runs give the same cases in the same
// order.
std::vector<Case> cases() {
    std::vector<Case> out;
    // Both ends are included, which makes 1001 cases, the number its floor asks for. No Form is
    // passed because nothing is being counted.
    for (unsigned n = 0; n <= 1000; ++n) out.push_back({"cardinal 0-1000", std::to_string(n), cardinal(n)});

    // Larger numbers, log-uniform up to a thousand million, written with
    // points, with spaces (plain and no-break) and without grouping.
    std::mt19937_64 draw(20260715);
    // These twelve are picked for their wording and are in the list whatever the generator draws:
    // a round million, "veintiún" before millones and mil, a gap of zeros as in 2000001. A
    // thousand million has ten digits, one more than the draws below can reach. One engine serves
    // this sample, the money sweep and the date sweep in turn, so adding or removing a draw here
    // changes the amounts and dates drawn later as well.
    std::vector<std::uint64_t> large{1'000'000'000, 1'000'000, 21'000'000, 1'001'000, 101'000, 201'000, 21'000,
                                     100'000,       500'000,   1'100'000,  2'000'001, 31'071};
    // The twelve fixed numbers count towards the 90, so 78 are drawn. Lengthening the fixed list
    // shortens the sample and shifts the later draws.
    while (large.size() < 90) {
        // Gives 4 to 9 digits. The length is drawn first and the value second, which is what
        // spreads the sample evenly over magnitudes; one draw over the whole range would give
        // nine-digit numbers nearly always.
        const unsigned length = 4 + static_cast<unsigned>(draw() % 6);
        std::uint64_t low = 1;
        for (unsigned k = 1; k < length; ++k) low *= 10;
        // low is the smallest number of that length and 9 * low is how many there are, so the
        // result keeps its digit count. For length 4, low is 1000 and the draw adds 0 to 8999,
        // giving 1000 to 9999.
        large.push_back(low + draw() % (9 * low));
    }
    for (std::size_t k = 0; k < large.size(); ++k) {
        const std::uint64_t n = large[k];
        out.push_back({"larger, points", grouped(n, "."), cardinal(n)});
        // Indexes 2, 5, 8 and so on get the no-break blank, the rest a plain one. The difference
        // matters for nine-digit numbers: with plain blanks they have the shape of a telephone
        // number, which knownDisagreements() lists apart, and with no-break blanks they must be
        // read as one number.
        out.push_back({"larger, spaces", grouped(n, k % 3 == 2 ? "\u00A0" : " "), cardinal(n)});
        out.push_back({"larger, plain", std::to_string(n), cardinal(n)});
    }

    // After the mark, one or two digits are said as a number (2,25 is "dos coma veinticinco"), but
    // a leading zero makes them go digit by digit (2,05 is "cero cinco"). The mark is named as
    // written, "coma" or "punto". Where both marks occur the last is the decimal one, so 1.250,75
    // and $1,250.50 share the whole part 1250. "Uno" keeps its full form before the mark, even
    // with a masculine unit after it: "veintiuno coma cinco kilómetros".
    const std::vector<std::pair<std::string, std::string>> decimals{
        {"3,5", "tres coma cinco"},
        {"0,5", "cero coma cinco"},
        {"2,25", "dos coma veinticinco"},
        {"3,14", "tres coma catorce"},
        {"2,05", "dos coma cero cinco"},
        {"0,001", "cero coma cero cero uno"},
        {"10,75", "diez coma setenta y cinco"},
        {"1,5 kg", "uno coma cinco kilogramos"},
        {"21,5 km", "veintiuno coma cinco kilómetros"},
        {"-4,5", "menos cuatro coma cinco"},
        {"1.250,75", "mil doscientos cincuenta coma setenta y cinco"},
        {"12 345,6", "doce mil trescientos cuarenta y cinco coma seis"},
        {"Mide 2,5 metros.", "Mide dos coma cinco metros."},
        // A point before one or two digits is a decimal point, as Mexico writes it.
        {"3.5", "tres punto cinco"},
        {"1.75 m", "uno punto setenta y cinco metros"},
        {"$1,250.50", "mil doscientos cincuenta dólares con cincuenta centavos"},
        {"La tasa es 4.25.", "La tasa es cuatro punto veinticinco."},
        {"3,50 m", "tres coma cincuenta metros"},
        {"1,05 m", "uno coma cero cinco metros"},
        {"3,5 millones de habitantes", "tres coma cinco millones de habitantes"},
        {"0,1", "cero coma uno"},
        {"1.234.567,89", "un millón doscientos treinta y cuatro mil quinientos sesenta y siete coma ochenta y nueve"},
        {"2.5 millones", "dos punto cinco millones"},
        {"0.75 litros", "cero punto setenta y cinco litros"},
        {"21,5 horas", "veintiuno coma cinco horas"},
        {"-5", "menos cinco"},
    };
    for (const auto& [input, words] : decimals) out.push_back({"decimals", input, words});

    // "Primero" and "tercero" shorten before a masculine noun, also at the end of a compound (21.º
    // piso is "vigésimo primer piso"), and keep their ending when no noun follows, as in "llegó
    // tercero". The feminine keeps its ending before a noun: "vigésima primera edición". The
    // written ending decides gender and number, so 1.os is "primeros" and 2.as is "segundas".
    const std::vector<std::pair<std::string, std::string>> ordinals{
        {"1.º", "primero"},
        {"2.ª", "segunda"},
        {"1er", "primer"},
        {"3er", "tercer"},
        {"1.er", "primer"},
        {"3.er", "tercer"},
        {"el 1.er piso", "el primer piso"},
        {"el 3er puesto", "el tercer puesto"},
        {"la 2.ª planta", "la segunda planta"},
        {"el 4.º lugar", "el cuarto lugar"},
        {"la 5.ª edición", "la quinta edición"},
        {"el 10.º aniversario", "el décimo aniversario"},
        {"la 1.ª vez", "la primera vez"},
        {"el 2.º piso", "el segundo piso"},
        {"llegó 3.º", "llegó tercero"},
        {"los 1.os puestos", "los primeros puestos"},
        {"las 2.as jornadas", "las segundas jornadas"},
        {"el 7.º día", "el séptimo día"},
        {"la 9.ª sinfonía", "la novena sinfonía"},
        {"el 20.º aniversario", "el vigésimo aniversario"},
        {"el 25.º aniversario", "el vigésimo quinto aniversario"},
        {"la 100.ª edición", "la centésima edición"},
        {"1º", "primero"},
        {"2ª", "segunda"},
        {"el 6º piso", "el sexto piso"},
        {"el 21.º piso", "el vigésimo primer piso"},
        {"el 23.º puesto", "el vigésimo tercer puesto"},
        {"el 1ro de mayo", "el primero de mayo"},
        {"la 3ra fila", "la tercera fila"},
        {"el 1.º", "el primero"},
        {"la 21.ª edición", "la vigésima primera edición"},
    };
    for (const auto& [input, words] : ordinals) out.push_back({"ordinals", input, words});
    // 1.º to 100.º before no noun, masculine and feminine.
    for (unsigned n = 1; n <= 100; ++n) {
        // The article goes in front on both sides and agrees with the ending, so the number is
        // read inside a phrase. Two genders over 1 to 100 make 200 cases; the two for 12 are
        // listed apart, which leaves the floor of 198.
        out.push_back({"ordinal sweep", "el " + std::to_string(n) + ".º", "el " + ordinal(n, false)});
        out.push_back({"ordinal sweep", "la " + std::to_string(n) + ".ª", "la " + ordinal(n, true)});
    }

    // Frames that put the year after different words, at the end of the text and in mid-sentence.
    // Each needs exactly one %s: the loop below replaces the first it finds, and a frame without
    // one would make replace() throw.
    static const std::array<const char*, 5> yearContexts{"en %s", "desde %s", "en el año %s", "hasta %s",
                                                         "En %s se fundó."};
    for (unsigned y = 1900; y <= 2100; ++y) {
        const std::string written = std::to_string(y);
        // The year picks its frame by remainder, so neighbouring years get different ones: 1900
        // gives "en 1900", 1901 "desde 1901" and 1904 "En 1904 se fundó."
        const std::string context = yearContexts[y % yearContexts.size()];
        const auto at = context.find("%s");
        // Both strings start as copies of the same frame, so the offset found once is good for
        // both and they differ in nothing but the year. The year is said as a plain cardinal, not
        // in pairs of digits.
        std::string input = context, words = context;
        input.replace(at, 2, written);
        words.replace(at, 2, cardinal(y));
        out.push_back({"years", input, words});
    }

    // The numeral agrees with what it counts. "Uno" becomes "un" or "una", and the hundreds take
    // -as before a feminine noun, even across mil: 200 000 personas is "doscientas mil personas".
    // Before millones they stay masculine, since millones is what is counted: "trescientos
    // millones de personas". After the noun or before "de" nothing is counted, so "la página
    // veintiuno" and "uno de cada tres" keep the full form. Mapa, problema and foto are here
    // because their ending misleads about their gender, and "21 nuevos casos" because an adjective
    // stands between.
    const std::vector<std::pair<std::string, std::string>> nouns{
        {"1 año", "un año"},
        {"21 años", "veintiún años"},
        {"31 años", "treinta y un años"},
        {"21 personas", "veintiuna personas"},
        {"31 mesas", "treinta y una mesas"},
        {"101 dálmatas", "ciento un dálmatas"},
        {"200 casas", "doscientas casas"},
        {"500 personas", "quinientas personas"},
        {"1 millón", "un millón"},
        {"21 000 euros", "veintiún mil euros"},
        {"1 persona", "una persona"},
        {"1 día", "un día"},
        {"41 días", "cuarenta y un días"},
        {"51 semanas", "cincuenta y una semanas"},
        {"61 horas", "sesenta y una horas"},
        {"81 páginas", "ochenta y una páginas"},
        {"91 votos", "noventa y un votos"},
        {"121 alumnos", "ciento veintiún alumnos"},
        {"201 empresas", "doscientas una empresas"},
        {"400 mujeres", "cuatrocientas mujeres"},
        {"600 hombres", "seiscientos hombres"},
        {"700 niñas", "setecientas niñas"},
        {"900 cartas", "novecientas cartas"},
        {"1 500 personas", "mil quinientas personas"},
        {"2 300 casas", "dos mil trescientas casas"},
        {"200 000 personas", "doscientas mil personas"},
        {"300 millones de personas", "trescientos millones de personas"},
        {"1 millón de habitantes", "un millón de habitantes"},
        {"21 millones", "veintiún millones"},
        {"2 millones de euros", "dos millones de euros"},
        {"1 vez", "una vez"},
        {"21 veces", "veintiuna veces"},
        {"1 problema", "un problema"},
        {"21 problemas", "veintiún problemas"},
        {"1 mapa", "un mapa"},
        {"1 foto", "una foto"},
        {"101 noches", "ciento una noches"},
        {"1 hora", "una hora"},
        {"1 semana", "una semana"},
        {"1 mes", "un mes"},
        {"31 días", "treinta y un días"},
        {"100 personas", "cien personas"},
        {"100 000 euros", "cien mil euros"},
        {"0 personas", "cero personas"},
        {"1 kg", "un kilogramo"},
        {"21 kg", "veintiún kilogramos"},
        {"1 km", "un kilómetro"},
        {"71 km", "setenta y un kilómetros"},
        {"1 l", "un litro"},
        {"201 páginas", "doscientas una páginas"},
        {"el 1", "el uno"},
        {"el número 1", "el número uno"},
        {"la página 21", "la página veintiuno"},
        {"la habitación 101", "la habitación ciento uno"},
        {"1 de cada 3", "uno de cada tres"},
        {"21 de ellos", "veintiuno de ellos"},
        {"Tiene 1 hijo y 2 hijas.", "Tiene un hijo y dos hijas."},
        {"Compré 1 camisa.", "Compré una camisa."},
        {"Somos 21.", "Somos veintiuno."},
        {"31 programas", "treinta y un programas"},
        {"41 sistemas", "cuarenta y un sistemas"},
        {"1 idioma", "un idioma"},
        {"21 ciudades", "veintiuna ciudades"},
        {"1 canción", "una canción"},
        {"301 mujeres", "trescientas una mujeres"},
        {"1 planeta", "un planeta"},
        {"51 clientes", "cincuenta y un clientes"},
        {"1 llamada", "una llamada"},
        {"31 llamadas", "treinta y una llamadas"},
        {"1001 noches", "mil una noches"},
        {"1 000 personas", "mil personas"},
        {"1 gran día", "un gran día"},
        {"21 nuevos casos", "veintiún nuevos casos"},
        {"31 nuevas plazas", "treinta y una nuevas plazas"},
        {"1 sola persona", "una sola persona"},
        {"Tengo 1.", "Tengo uno."},
        {"1 o 2 días", "uno o dos días"},
        {"Unas 200 personas", "Unas doscientas personas"},
        {"10.000 personas", "diez mil personas"},
        {"21.000 personas", "veintiún mil personas"},
        {"1.000.000 de personas", "un millón de personas"},
        {"500 g", "quinientos gramos"},
        {"200 toneladas", "doscientas toneladas"},
        {"200 t", "doscientas toneladas"},
        {"1 t", "una tonelada"},
        {"21 h", "veintiuna horas"},
        {"1 h", "una hora"},
        {"201 t", "doscientas una toneladas"},
        {"300 l", "trescientos litros"},
        {"200 pesetas", "doscientas pesetas"},
        {"Tiene 155 627 487 habitantes.", "Tiene ciento cincuenta y cinco millones seiscientos veintisiete mil cuatrocientos ochenta y siete habitantes."},
    };
    for (const auto& [input, words] : nouns) out.push_back({"before nouns", input, words});
    // Every count ending in one and every round hundred, before a feminine
    // and a masculine noun, and the same in thousands.
    for (unsigned n = 1; n <= 1000; ++n) {
        // Keeps the numbers whose form can change with the noun: 21 and 201 pass, 111 is skipped
        // because "once" does not vary, and 300 passes for "trescientos" or "trescientas". That
        // leaves 90 numbers ending in one and 10 round hundreds, so 200 cases from this loop.
        if ((n % 10 != 1 || n % 100 == 11) && n % 100 != 0) continue;
        out.push_back({"agreement sweep", std::to_string(n) + " personas", cardinal(n, Form::feminine) + " personas"});
        out.push_back({"agreement sweep", std::to_string(n) + " años", cardinal(n, Form::masculine) + " años"});
    }
    // In thousands the part before mil and the part after it can both vary: 301000 has a hundred
    // before mil, 1001 a one after it, and 500500 a hundred on each side. Eight numbers with two
    // nouns add 16 cases, which brings the class to its 216.
    for (const std::uint64_t n : {1001u, 2001u, 31000u, 200000u, 301000u, 500500u, 721000u, 999001u}) {
        // Blanks go with the feminine noun and points with the masculine one, so both ways of
        // grouping are tried without doubling the cases.
        out.push_back({"agreement sweep", grouped(n, " ") + " personas", cardinal(n, Form::feminine) + " personas"});
        out.push_back({"agreement sweep", grouped(n, ".") + " años", cardinal(n, Form::masculine) + " años"});
    }

    // The currency is said after the amount wherever its sign stands, and it decides the gender
    // (doscientas libras, doscientos euros) and the small unit (céntimos for €, centavos for $). A
    // code after the amount outranks the sign: "$500 MXN" is pesos. No whole euros means the cents
    // are said alone, and round millions take "de" before the currency. A point before three
    // digits groups thousands ($1.500), while before two it is decimal ($21.50).
    const std::vector<std::pair<std::string, std::string>> money{
        {"1 €", "un euro"},
        {"21 €", "veintiún euros"},
        {"12,50 €", "doce euros con cincuenta céntimos"},
        {"1,01 €", "un euro con un céntimo"},
        {"0,99 €", "noventa y nueve céntimos"},
        {"200 €", "doscientos euros"},
        {"1.000 €", "mil euros"},
        {"1 000 000 €", "un millón de euros"},
        {"2,5 millones de euros", "dos coma cinco millones de euros"},
        {"€ 50", "cincuenta euros"},
        {"50 €/mes", "cincuenta euros por mes"},
        {"$20", "veinte dólares"},
        {"$1", "un dólar"},
        {"$21.50", "veintiún dólares con cincuenta centavos"},
        {"US$ 100", "cien dólares"},
        {"100 USD", "cien dólares"},
        {"MXN 2,500", "dos mil quinientos pesos mexicanos"},
        {"$500 MXN", "quinientos pesos mexicanos"},
        {"300 pesos", "trescientos pesos"},
        {"£10", "diez libras"},
        {"Cuesta 15 €.", "Cuesta quince euros."},
        {"Pagué 31,20 €.", "Pagué treinta y un euros con veinte céntimos."},
        {"1 500 €", "mil quinientos euros"},
        {"10 000 $", "diez mil dólares"},
        {"1.500 €", "mil quinientos euros"},
        {"1.234,56 €", "mil doscientos treinta y cuatro euros con cincuenta y seis céntimos"},
        {"0,50 €", "cincuenta céntimos"},
        {"$1.500", "mil quinientos dólares"},
        {"1 millón de dólares", "un millón de dólares"},
        {"2.000.000 €", "dos millones de euros"},
        {"478 846 318 €", "cuatrocientos setenta y ocho millones ochocientos cuarenta y seis mil trescientos dieciocho euros"},
        {"£1", "una libra"},
        {"£200", "doscientas libras"},
        {"£201", "doscientas una libras"},
        {"21 € al mes", "veintiún euros al mes"},
        {"USD 12.99", "doce dólares con noventa y nueve centavos"},
        {"$ 1.234,56", "mil doscientos treinta y cuatro dólares con cincuenta y seis centavos"},
        {"3 €/kg", "tres euros por kilogramo"},
        {"12.000.000 $", "doce millones de dólares"},
        {"1,50 €", "un euro con cincuenta céntimos"},
        {"1.000-2.000 €", "mil a dos mil euros"},
    };
    for (const auto& [input, words] : money) out.push_back({"money", input, words});
    // Whole euros ending in one and round hundreds, and a sample of amounts with cents.
    for (unsigned n = 1; n <= 1000; n += 10) {
        // Steps of ten from 1 give 1, 11, 21 up to 991, a hundred amounts. Just the first takes
        // the singular "euro".
        out.push_back({"money sweep", std::to_string(n) + " €", cardinal(n, Form::masculine) + (n == 1 ? " euro" : " euros")});
    }
    for (unsigned k = 0; k < 30; ++k) {
        // Both ranges start at 1 (euros to 3000, cents to 99) because the words built below have a
        // whole part and a "con" part. An amount with no euros is said as cents alone and has its
        // own cases in the table above. The declarators are evaluated in order, so euros takes the
        // earlier draw.
        const unsigned euros = static_cast<unsigned>(draw() % 3000) + 1, cents = static_cast<unsigned>(draw() % 99) + 1;
        // Cents below ten need their zero: 7 cents must be written ",07", because ",7" would be
        // seventy.
        const std::string written = grouped(euros, ".") + "," + (cents < 10 ? "0" : "") + std::to_string(cents) + " €";
        out.push_back({"money sweep", written,
                       cardinal(euros, Form::masculine) + (euros == 1 ? " euro" : " euros") + " con " +
                           cardinal(cents, Form::masculine) + (cents == 1 ? " céntimo" : " céntimos")});
    }

    // "Por ciento" is not a counted noun, so "uno" does not shorten before it: 21 % is "veintiuno
    // por ciento", against "veintiún euros" for 21 €. A range says the sign once, after its second
    // number.
    const std::vector<std::pair<std::string, std::string>> percent{
        {"5 %", "cinco por ciento"},
        {"5%", "cinco por ciento"},
        {"21 %", "veintiuno por ciento"},
        {"100 %", "cien por ciento"},
        {"0,5 %", "cero coma cinco por ciento"},
        {"un 3 %", "un tres por ciento"},
        {"el 1 %", "el uno por ciento"},
        {"-2 %", "menos dos por ciento"},
        {"15,5 %", "quince coma cinco por ciento"},
        {"el 50 % de los votos", "el cincuenta por ciento de los votos"},
        {"un 12 % más", "un doce por ciento más"},
        {"3 ‰", "tres por mil"},
        {"un 21 %", "un veintiuno por ciento"},
        {"21,5 %", "veintiuno coma cinco por ciento"},
        {"100%", "cien por ciento"},
        {"10-20 %", "diez a veinte por ciento"},
    };
    for (const auto& [input, words] : percent) out.push_back({"percentages", input, words});

    // Up to twelve o'clock, 15 and 30 minutes are "y cuarto" and "y media". The later hours and
    // zero are given here with the minutes straight after the hour ("diecisiete veinte"); those
    // readings differ from the program's "y" and are listed in knownDisagreements(). A full hour
    // takes "horas", apart from "a la una", and two full hours joined by "a" or "y" share one
    // "horas" at the end.
    const std::vector<std::pair<std::string, std::string>> times{
        {"a las 9:05", "a las nueve y cinco"},
        {"a la 1:15", "a la una y cuarto"},
        {"a las 10:30", "a las diez y media"},
        {"a las 13:30 h", "a las trece treinta horas"},
        {"a las 21:00", "a las veintiuna horas"},
        {"a las 12:00", "a las doce horas"},
        {"a las 8:45", "a las ocho y cuarenta y cinco"},
        {"a las 7 h", "a las siete horas"},
        {"a las 11:59", "a las once y cincuenta y nueve"},
        {"a las 17:20", "a las diecisiete veinte"},
        {"a la 1:00", "a la una"},
        {"a las 9 a. m.", "a las nueve de la mañana"},
        {"a las 5 p. m.", "a las cinco de la tarde"},
        {"de 9:00 a 14:00", "de nueve a catorce horas"},
        {"a las 14h30", "a las catorce treinta"},
        {"a las 0:30", "a las cero treinta"},
        {"a las 9.30", "a las nueve y media"},
        {"a las 18.45 h", "a las dieciocho cuarenta y cinco horas"},
        {"a la 1", "a la una"},
        {"a las 21 h", "a las veintiuna horas"},
        {"a las 9:30 h", "a las nueve y media"},
        {"a las 09:05", "a las nueve y cinco"},
        {"a las 9:05 h", "a las nueve y cinco"},
        {"entre las 10:00 y las 12:00", "entre las diez y las doce horas"},
    };
    for (const auto& [input, words] : times) out.push_back({"clock times", input, words});
    // Every hour at a few minutes past it, said with "y" and the minutes'
    // number (the hour feminine: la una, las veintiuna).
    for (unsigned h = 0; h <= 23; ++h) {
        // The minutes leave out 15 and 30, which have readings of their own ("cuarto", "media") in
        // the table above, so one rule serves the whole sweep. 41 is there for minutes ending in
        // one, which stay "uno" while the hour is feminine. 24 hours by 6 minutes gives the 144
        // cases.
        for (const unsigned m : {0u, 5u, 10u, 20u, 41u, 59u}) {
            const std::string written = std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
            std::string hour = cardinal(h, Form::feminine);
            std::string words = (h == 1 ? "a la " : "a las ") + hour;
            // The hour is already in words, so this handles a full hour and the next line the
            // rest. 21:00 becomes "a las veintiuna horas", 1:00 stays "a la una", and 17:20
            // becomes "a las diecisiete y veinte".
            if (m == 0 && h != 1) words += " horas";
            if (m != 0) words += " y " + cardinal(m);
            out.push_back({"clock sweep", (h == 1 ? "a la " : "a las ") + written, words});
        }
    }

    // Figures are read day first: 3-4-2024 is the third of April. The same marks serve fractions
    // and ranges, and the words around them settle it: "el 31/12" is a date while "Sacó 7/10." is
    // a score. Two-figure years are said as they stand, "noventa y ocho".
    const std::vector<std::pair<std::string, std::string>> dates{
        {"el 5 de mayo", "el cinco de mayo"},
        {"el 1 de enero", "el uno de enero"},
        {"el 5 de mayo de 2024", "el cinco de mayo de dos mil veinticuatro"},
        {"el 05/01/2024", "el cinco de enero de dos mil veinticuatro"},
        {"el 12/10/1492", "el doce de octubre de mil cuatrocientos noventa y dos"},
        {"el 31-12-2023", "el treinta y uno de diciembre de dos mil veintitrés"},
        {"el 1 de octubre de 2021", "el uno de octubre de dos mil veintiuno"},
        {"lunes, 3 de marzo de 2025", "lunes, tres de marzo de dos mil veinticinco"},
        {"en mayo de 2020", "en mayo de dos mil veinte"},
        {"el 15 de agosto", "el quince de agosto"},
        {"el 21 de junio", "el veintiuno de junio"},
        {"el 31/12", "el treinta y uno de diciembre"},
        {"el 1.º de mayo", "el primero de mayo"},
        {"desde el 2 de febrero de 2001", "desde el dos de febrero de dos mil uno"},
        {"Nació el 23 de abril de 1616.", "Nació el veintitrés de abril de mil seiscientos dieciséis."},
        {"el 7 de julio de 1900", "el siete de julio de mil novecientos"},
        {"el 15.08.2021", "el quince de agosto de dos mil veintiuno"},
        {"el 3-4-2024", "el tres de abril de dos mil veinticuatro"},
        {"en los años 90", "en los años noventa"},
        {"el año 711", "el año setecientos once"},
        {"en el 98", "en el noventa y ocho"},
        {"el 1/1/2024", "el uno de enero de dos mil veinticuatro"},
        {"el 25 dic.", "el veinticinco de diciembre"},
        {"la década de 1990", "la década de mil novecientos noventa"},
        {"los años 2000", "los años dos mil"},
        {"en el 2005", "en el dos mil cinco"},
    };
    for (const auto& [input, words] : dates) out.push_back({"dates", input, words});
    // Every day of the month (the first as primero, as the normaliser says it;
    // see the list apart), and dates in figures with a drawn year.
    static const std::array<const char*, 12> months{"enero", "febrero", "marzo",     "abril",   "mayo",      "junio",
                                                    "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
    // The remainder is a zero-based index, so day 2 goes with marzo and day 12 with enero. All
    // thirty are real dates: febrero gets just 13 and 25, and 31 falls in agosto. Changing the
    // start or the order of months could pair a day with a month too short for it.
    for (unsigned d = 2; d <= 31; ++d) {
        const char* month = months[d % 12];
        out.push_back({"date sweep", "el " + std::to_string(d) + " de " + month, "el " + cardinal(d) + " de " + month});
    }
    for (unsigned k = 0; k < 30; ++k) {
        // Days stop at 28 so that any month drawn makes a real date with no table of month
        // lengths. Years run from 1900 to 2099. Three draws are taken in the order day, month,
        // year.
        const unsigned d = static_cast<unsigned>(draw() % 28) + 1, m = static_cast<unsigned>(draw() % 12) + 1,
                       y = static_cast<unsigned>(draw() % 200) + 1900;
        const char* marks[] = {"/", "-", "."};
        const std::string mark = marks[k % 3];
        // Day and month are padded to two figures, as in 05/01/2024; the unpadded form is tried in
        // the table above. The three marks take turns, ten dates each.
        const std::string written = (d < 10 ? "0" : "") + std::to_string(d) + mark + (m < 10 ? "0" : "") +
                                    std::to_string(m) + mark + std::to_string(y);
        // The month number counts from 1 and the array from 0, hence m - 1. A drawn first of the
        // month is expected as "primero" straight away, so it needs no entry among the known
        // differences, unlike "el 1 de enero" in the table, which asks for "uno".
        out.push_back({"date sweep", "el " + written,
                       "el " + (d == 1 ? std::string("primero") : cardinal(d)) + " de " + months[m - 1] + " de " + cardinal(y)});
    }

    // A half in front of a noun drops "un" and agrees with it: "medio kilo", "media hora". With a
    // whole number the noun comes between the two: 2 1/2 tazas is "dos tazas y media". Other
    // fractions are a numerator and an ordinal-like noun, plural above one, and a mark is said
    // with "sobre", as 7/10 is "siete sobre diez".
    const std::vector<std::pair<std::string, std::string>> fractions{
        {"1/2", "un medio"},
        {"1/3", "un tercio"},
        {"2/3", "dos tercios"},
        {"3/4", "tres cuartos"},
        {"1/4 de hora", "un cuarto de hora"},
        {"1/2 kilo", "medio kilo"},
        {"½ litro", "medio litro"},
        {"1/5 de la población", "un quinto de la población"},
        {"3/8 de pulgada", "tres octavos de pulgada"},
        {"1/10 de segundo", "un décimo de segundo"},
        {"2 1/2 tazas", "dos tazas y media"},
        {"¾ de taza", "tres cuartos de taza"},
        {"Sacó 7/10.", "Sacó siete sobre diez."},
        {"2/3 de los votos", "dos tercios de los votos"},
        {"1/2 hora", "media hora"},
        {"1/3 de taza", "un tercio de taza"},
        {"3 1/2 horas", "tres horas y media"},
    };
    for (const auto& [input, words] : fractions) out.push_back({"fractions", input, words});

    // The hyphen or dash is said "a", and a noun after the range governs both ends: 200-300
    // personas is "doscientas a trescientas personas", and 21-25 personas starts with "veintiuna".
    // Before a masculine noun the first number keeps its full form, "veintiuno a veinticinco
    // años", since the noun does not follow it directly. Page numbers after the written-out noun
    // take articles, "de la diez a la quince", but not after "págs."
    const std::vector<std::pair<std::string, std::string>> ranges{
        {"10-20", "diez a veinte"},
        {"5-10 personas", "cinco a diez personas"},
        {"1990-2000", "mil novecientos noventa a dos mil"},
        {"del 5 al 10 de mayo", "del cinco al diez de mayo"},
        {"de 3 a 5 días", "de tres a cinco días"},
        {"entre 20 y 30 años", "entre veinte y treinta años"},
        {"2020-2024", "dos mil veinte a dos mil veinticuatro"},
        {"de 1 a 3 años", "de uno a tres años"},
        {"las páginas 10-15", "las páginas de la diez a la quince"},
        {"de 100 a 200 personas", "de cien a doscientas personas"},
        {"21-25 años", "veintiuno a veinticinco años"},
        {"entre 1.000 y 2.000 euros", "entre mil y dos mil euros"},
        {"de 9 a 14 h", "de nueve a catorce horas"},
        {"en 2010-2015", "en dos mil diez a dos mil quince"},
        {"del 1 al 3", "del uno al tres"},
        {"21-25 personas", "veintiuna a veinticinco personas"},
        {"5-10 €", "cinco a diez euros"},
        {"1939-1945", "mil novecientos treinta y nueve a mil novecientos cuarenta y cinco"},
        {"10–20", "diez a veinte"},
        {"10-15 %", "diez a quince por ciento"},
        {"págs. 12-15", "páginas doce a quince"},
        {"200-300 personas", "doscientas a trescientas personas"},
        {"1-2 semanas", "una a dos semanas"},
    };
    for (const auto& [input, words] : ranges) out.push_back({"ranges", input, words});
    // Repeated inputs are kept: "21 personas" is both in the noun table and in the agreement
    // sweep, and counts in both classes.
    return out;
}

// Where the two part, by reason; everything else must agree.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    // Keyed by the input text alone, not by class, so one entry stands for that input wherever it
    // occurs, and a second entry for the same text replaces the first. "a las 17:20" is such a
    // case: it is in the clock table and in the clock sweep, with different words.
    std::map<std::string, Known> known;
    // For inputs where the words are agreed and the difference is in the reference's sounds, so
    // there are no other words to give.
    const auto reference = [&](const char* input, const char* note) { known[input] = {Why::reference, note, {}}; };
    // For inputs where two wordings are in use. It takes the wording that the table does not have,
    // so the entry still pins down one definite reading.
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    // It makes the n of un velar before kilo- alone (not before banco, un
    // coche, con queso), where we keep it as before any k.
    for (const char* input : {"1 kg", "21 kg", "1 km", "71 km"}) reference(input, "n velar before kilo- only");

    // It keeps d a stop before the glide w after a vowel or l (la duodécima,
    // el duelo), where it is an approximant as before any other vowel.
    for (const char* input : {"el 12.º", "la 12.ª"}) reference(input, "d before w kept a stop");

    // Nine digits in three groups of three parted by plain blanks, standing
    // alone, are a telephone number, its groups said apart with a pause
    // (kept decision; with a no-break blank or beside what they count, a number).
    for (const Case& c : all) {
        // Eleven bytes are three groups of three digits and two one-byte blanks. The length alone
        // is not enough: a no-break blank takes two bytes in UTF-8, so a seven-digit number
        // written with two of them is also 11 bytes long. Its fourth byte is a digit, which the
        // last test rules out.
        if (c.kind != "larger, spaces" || c.input.size() != 11 || c.input[3] != ' ') continue;
        std::string words;
        // Steps over three digits and a blank, so the groups start at 0, 4 and 8. The commas put
        // between them stand for the pauses.
        for (std::size_t at = 0; at < c.input.size(); at += 4) {
            const std::string group = c.input.substr(at, 3);
            if (!words.empty()) words += ", ";
            // A group with a leading zero is said digit by digit, because as a number it would
            // lose the zero: 027 has to be "cero dos siete", not "veintisiete". The first group
            // cannot start with zero, as the number has nine digits.
            if (group[0] == '0') {
                for (const char digit : group) words += cardinal(static_cast<unsigned>(digit - '0')) + " ";
            } else {
                words += cardinal(std::stoul(group));
            }
        }
        heard(c.input, "a telephone number's three groups", words);
    }
    // Clock times: "y" also after the hours of the afternoon and the night
    // (trece y treinta), as much of Latin America says them.
    heard("a las 13:30 h", "y between the hour and its minutes", "a las trece y treinta horas");
    heard("a las 17:20", "y between the hour and its minutes", "a las diecisiete y veinte");
    heard("a las 14h30", "y between the hour and its minutes", "a las catorce y treinta");
    heard("a las 0:30", "y between the hour and its minutes", "a las cero y treinta");
    heard("a las 18.45 h", "y between the hour and its minutes", "a las dieciocho y cuarenta y cinco horas");
    // The table's wording for 9:05 h ends at the minutes; this one adds the unit. 9:30 h has no
    // entry, so there "nueve y media" without "horas" has to agree.
    heard("a las 9:05 h", "the h said horas after the minutes", "a las nueve y cinco horas");
    // The first day of a month as an ordinal, as the Americas say it (the
    // normaliser's reading, kept).
    heard("el 1 de enero", "primero for the first day", "el primero de enero");
    // These words differ from the table's in the day alone. The rest must match it exactly, or the
    // entry would cover up a change in the month or the year.
    heard("el 1 de octubre de 2021", "primero for the first day", "el primero de octubre de dos mil veintiuno");
    heard("el 1/1/2024", "primero for the first day", "el primero de enero de dos mil veinticuatro");
    return known;
}

// Without espeak-ng there is nothing to compare with, so the test is skipped rather than failed,
// before any case is built. The floors are the class sizes less the inputs listed as known: the
// clock table has 24 cases and 6 listed, so 18; the dates 26 and 3, so 23; the noun table 91 and
// 4, so 87. Whoever adds a case or an entry should work out that class's floor again.
TEST(SpanishNumberSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    const std::map<std::string, Known> known = knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"cardinal 0-1000", 1001}, {"larger, points", 90},   {"larger, spaces", 78}, {"larger, plain", 90},
        {"decimals", 26},          {"ordinals", 31},         {"ordinal sweep", 198}, {"years", 201},
        {"before nouns", 87},      {"agreement sweep", 216}, {"money", 41},          {"money sweep", 130},
        {"percentages", 16},       {"clock times", 18},      {"clock sweep", 144},   {"dates", 23},
        {"date sweep", 60},        {"fractions", 17},        {"ranges", 23}};
    // Brings the reference's IPA into the same letters as the program's side, so that the two can
    // be compared as text.
    const auto reference = [](const std::string& ipa) { return nimbrel::testing::spanishLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"Spanish", "es", spanishSound, reference}, all, known, floors);
}

}  // namespace SpanishNumberSoundsTests
