// Spanish everyday written forms around numbers on the program's path (the
// front end's own rewriting, the text normaliser, then the front end with no
// lexicon), class by class: telephone numbers, codes read back (postcodes,
// tax identifiers, account numbers, orders and invoices, number plates),
// e-mail and web addresses, durations, temperatures, scores and multipliers,
// decades. Each against espeak-ng's IPA for the words a speaker says, written
// by the rules below before the front end was run on them; where the two
// part, the reason is listed.
//
// The rules:
// - A telephone number is said in the groups written, never as one number
//   or a range: a group of two or three digits as its number (912:
//   novecientos doce), one opening with a zero digit by digit (cero uno
//   uno), a group of four in two pairs (1234: doce, treinta y cuatro); "+"
//   before the country code is "más", brackets and hyphens between groups
//   unsaid; cue words are read as words (tel. teléfono, ext. extensión).
// - A code read back to be copied down (a tax identifier, an account number,
//   a plate, an invoice's zero-padded reference) is said sign by sign:
//   letters by their names, digits one by one, a hyphen "guion". A postcode
//   is one number unless it opens with a zero, then digit by digit; an
//   order's number without leading zeros is one number.
// - An address is said mark by mark: arroba, punto, barra, guion bajo; www
//   and a two-letter country ending spelled, "es" said; the scheme unsaid.
// - A duration's symbols are said as words, nothing added (1h30: una hora
//   treinta); hours, minutes and seconds with colons not after a clock's
//   article are elapsed time, each part that is not zero said with its unit
//   and "y" before the last (1:30:00: una hora y treinta minutos); a hyphen
//   between two counts before a noun is "a", the count agreeing with the noun.
// - Temperatures are degrees (grados, Celsius after °C), a minus sign
//   "menos"; a hyphen in a result after a verb of playing is "a" (ganó 3-2:
//   tres a dos, uno kept before no noun); x between or before numbers "por";
//   a number glued to K, G or D naming a resolution, a network or dimensions
//   says the letter (4K: cuatro ka).
// - A decade is its number's words (los 90, los 90s, los '90: los noventa).
// - A slash between two telephone numbers is "o"; Tel./Fax "teléfono y fax".
//   Primes are minutes and seconds with their units, the minute of a match
//   after its article "el minuto …"; a query's marks are said (interrogación,
//   igual, y, almohadilla); máx. and mín. before degrees agree with
//   temperatura; years parted by a spaced hyphen are a span (a).

#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace SpanishEverydayFormsSoundsTests {

using nimbrel::testing::spanishLetters;
using nimbrel::testing::spanishSound;
using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;
using namespace nimbrel::testing::spanishWords;

using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Rows;

std::string digitsOneByOne(const std::string& digits) {
    std::string out;
    for (const char d : digits) out += (out.empty() ? "" : " ") + cardinal(static_cast<unsigned>(d - '0'));
    return out;
}

// A telephone group as said: two or three digits whole, a leading zero digit
// by digit, four digits as two pairs, five or more written without a break
// in threes (the last of four when one would be left alone: 3 3 4).
std::string phoneGroup(const std::string& group) {
    if (group.size() >= 5) {
        const std::size_t first = group.size() == 5 ? 2 : group.size() == 8 ? 4 : 3;
        return phoneGroup(group.substr(0, first)) + ", " + phoneGroup(group.substr(first));
    }
    if (group.size() == 4) return phoneGroup(group.substr(0, 2)) + ", " + phoneGroup(group.substr(2));
    if (group[0] == '0') return digitsOneByOne(group);
    return cardinal(std::stoul(group));
}

// The words of a written number: groups parted by blanks or hyphens,
// brackets unsaid, "+" más.
std::string phoneWords(const std::string& written) {
    std::string out, group;
    const auto flush = [&] {
        if (!group.empty()) out += (out.empty() ? "" : ", ") + phoneGroup(group);
        group.clear();
    };
    for (const char c : written) {
        if (c >= '0' && c <= '9') {
            group += c;
        } else if (c == '+') {
            out += "más ";
        } else {
            flush();
        }
    }
    flush();
    return out;
}

std::string digitsDrawn(std::mt19937_64& draw, std::size_t length) {
    std::string out;
    for (std::size_t k = 0; k < length; ++k) out += static_cast<char>('0' + draw() % 10);
    return out;
}

// Capitals as the reference names them: spaced, one by one.
std::string lettersSpaced(const std::string& letters) {
    std::string out;
    for (const char c : letters) out += (out.empty() ? "" : " ") + std::string(1, c);
    return out;
}

std::string unitCount(unsigned n, Form form, const char* one, const char* many) {
    return cardinal(n, form) + " " + (n == 1 ? one : many);
}

std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261220);

    // Telephone numbers in the layouts of Spain, Mexico and Argentina, with
    // and without a cue word.
    static const std::array<const char*, 6> cues{"", "Teléfono: ", "teléfono ", "Llame al ", "Mi móvil es el ", "tel. "};
    static const std::array<const char*, 6> cueWords{"", "Teléfono: ", "teléfono ", "Llame al ", "Mi móvil es el ",
                                                     "teléfono "};
    for (unsigned k = 0; k < 48; ++k) {
        std::string written;
        switch (k % 8) {
            case 0: written = "9" + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 3); break;
            case 1: written = "9" + digitsDrawn(draw, 1) + " " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2); break;
            case 2: written = "6" + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2); break;
            case 3: written = "+34 6" + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 3); break;
            case 4: written = "(55) " + digitsDrawn(draw, 4) + " " + digitsDrawn(draw, 4); break;
            case 5: written = "+52 55 " + digitsDrawn(draw, 4) + " " + digitsDrawn(draw, 4); break;
            case 6: written = "011 " + digitsDrawn(draw, 4) + "-" + digitsDrawn(draw, 4); break;
            default: written = "900 " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 3); break;
        }
        const std::size_t cue = (k / 8 + k) % cues.size();
        out.push_back({"telephone sweep", cues[cue] + written, cueWords[cue] + phoneWords(written)});
    }
    addRows(out, "telephones",
            {
                {"912 345 678", phoneWords("912 345 678")},
                {"91 234 56 78", phoneWords("91 234 56 78")},
                {"612 34 56 78", phoneWords("612 34 56 78")},
                {"+34 612 345 678", phoneWords("+34 612 345 678")},
                {"(55) 1234 5678", phoneWords("(55) 1234 5678")},
                {"900 123 456", phoneWords("900 123 456")},
                {"Llame al 112.", "Llame al ciento doce."},
                {"ext. 204", "extensión doscientos cuatro"},
                {"Tel.: 91 234 56 78, ext. 204", "Teléfono: " + phoneWords("91 234 56 78") + ", extensión doscientos cuatro"},
                {"móvil 612 345 678", "móvil " + phoneWords("612 345 678")},
                {"Llame al 900 123 456 de lunes a viernes.", "Llame al " + phoneWords("900 123 456") + " de lunes a viernes."},
                {"+34 91 234 56 78", phoneWords("+34 91 234 56 78")},
                {"91 555 01 23", phoneWords("91 555 01 23")},
                {"Teléfono: 963 12 34 56", "Teléfono: " + phoneWords("963 12 34 56")},
                {"+52 (55) 1234 5678", phoneWords("+52 (55) 1234 5678")},
                {"Tel. 011 4321-8765", "teléfono " + phoneWords("011 4321-8765")},
                {"llámenos al 915 55 01 23 o al 612 345 678", "llámenos al " + phoneWords("915 55 01 23") + " o al " + phoneWords("612 345 678")},
                {"Teléfono (+34) 912 345 678", "Teléfono " + phoneWords("+34 912 345 678")},
                {"+1 (555) 123-4567", phoneWords("+1 (555) 123-4567")},
                {"Tel: 91-234-56-78", "teléfono: " + phoneWords("91-234-56-78")},
                {"Llama al 93 412 34 56 o al 600 123 456.", "Llama al " + phoneWords("93 412 34 56") + " o al " + phoneWords("600 123 456") + "."},
                // Points between the groups, after a word naming a telephone.
                {"Tel. 91.234.56.78", "teléfono " + phoneWords("91 234 56 78")},
                {"teléfono 915.234.567", "teléfono " + phoneWords("915 234 567")},
                {"+56 9 8765 4321", phoneWords("+56 9 8765 4321")},
                {"(01) 234-5678", phoneWords("(01) 234-5678")},
                {"Fax: 91 234 56 79", "Fax: " + phoneWords("91 234 56 79")},
                {"ext 204", "extensión doscientos cuatro"},
                // Written without a break after a country code or a word naming one.
                {"+34 612345678", phoneWords("+34 612345678")},
                {"llame al 912345678", "llame al " + phoneWords("912345678")},
                {"0034 612 345 678", phoneWords("0034 612 345 678")},
                // A local number of seven digits, three and four, with no cue:
                // a range of round numbers is written alike ("200-1000").
                {"555-1234", phoneWords("555-1234")},
                {"Mi número es 555-1234.", "Mi número es " + phoneWords("555-1234") + "."},
                {"Llame al 555-1234.", "Llame al " + phoneWords("555-1234") + "."},
                {"entre 200-1000 personas", "entre doscientas a mil personas"},
            });

    // Codes read back.
    addRows(out, "codes",
            {
                {"CP 28013", "código postal veintiocho mil trece"},
                {"C.P. 08001", "código postal " + digitsOneByOne("08001")},
                {"el código postal 41001", "el código postal cuarenta y un mil uno"},
                {"28013 Madrid", "veintiocho mil trece Madrid"},
                {"mi DNI es 12345678Z", "mi D N I es " + digitsOneByOne("12345678") + " Z"},
                {"el NIE X1234567L", "el N I E X " + digitsOneByOne("1234567") + " L"},
                {"B12345678", "B " + digitsOneByOne("12345678")},
                {"ES91 2100 0418 4502 0005 1332", "E S " + digitsOneByOne("9121000418450200051332")},
                {"el pedido n.º 48213", "el pedido número cuarenta y ocho mil doscientos trece"},
                {"pedido #48213", "pedido número cuarenta y ocho mil doscientos trece"},
                {"pedido n.º 0042", "pedido número " + digitsOneByOne("0042")},
                {"la referencia 2024/0147", "la referencia " + digitsOneByOne("2024") + " barra " + digitsOneByOne("0147")},
                {"la factura n.º 2024-0042", "la factura número " + digitsOneByOne("2024") + " guion " + digitsOneByOne("0042")},
                {"el pedido PED-004512", "el pedido P E D guion " + digitsOneByOne("004512")},
                {"código de seguimiento 1Z999AA10123456784", "código de seguimiento uno Z nueve nueve nueve A A " + digitsOneByOne("10123456784")},
                {"la factura FAC-2024-0042", "la factura F A C guion " + digitsOneByOne("2024") + " guion " + digitsOneByOne("0042")},
                {"la matrícula 1234 BCD", "la matrícula " + digitsOneByOne("1234") + " B C D"},
                {"mi DNI: 12345678-Z", "mi D N I: " + digitsOneByOne("12345678") + " Z"},
                {"la placa ABC-1234", "la placa A B C guion " + digitsOneByOne("1234")},
                {"placa ABC 123", "placa A B C " + digitsOneByOne("123")},
                {"la matrícula M-1234-AB", "la matrícula M guion " + digitsOneByOne("1234") + " guion A B"},
                {"Su DNI 12345678Z y su matrícula 4321 KLM.", "Su D N I " + digitsOneByOne("12345678") + " Z y su matrícula " + digitsOneByOne("4321") + " K L M."},
            });
    // NIF letters by the check of the number, NIE and company codes, account
    // numbers, plates.
    static const std::string nifLetters = "TRWAGMYFPDXBNJZSQVHLCKE";
    static const std::string plateLetters = "BCDFGHJKLMNPRSTVWXYZ";
    for (unsigned k = 0; k < 12; ++k) {
        const std::string digits = std::to_string(10'000'000 + draw() % 90'000'000);
        const char letter = nifLetters[std::stoul(digits) % 23];
        out.push_back({"code sweep", "NIF: " + digits + letter, "N I F: " + digitsOneByOne(digits) + " " + letter});
        std::string account = "ES" + digitsDrawn(draw, 2), said = "E S " + digitsOneByOne(account.substr(2));
        for (int g = 0; g < 5; ++g) {
            const std::string group = digitsDrawn(draw, 4);
            account += " " + group;
            said += " " + digitsOneByOne(group);
        }
        out.push_back({"code sweep", "IBAN: " + account, "I B A N: " + said});
        const std::string plateDigits = digitsDrawn(draw, 4);
        std::string plate;
        for (int l = 0; l < 3; ++l) plate += plateLetters[draw() % plateLetters.size()];
        out.push_back({"code sweep", "matrícula " + plateDigits + " " + plate,
                       "matrícula " + digitsOneByOne(plateDigits) + " " + lettersSpaced(plate)});
        const unsigned postcode = 1000 + static_cast<unsigned>(draw() % 51999);
        const std::string written = (postcode < 10000 ? "0" : "") + std::to_string(postcode);
        out.push_back({"code sweep", "C.P. " + written,
                       "código postal " + (postcode < 10000 ? digitsOneByOne(written) : cardinal(postcode))});
    }

    addRows(out, "addresses",
            {
                {"nombre@empresa.es", "nombre arroba empresa punto es"},
                {"ana.garcia@correo.com.mx", "ana punto garcia arroba correo punto com punto M X"},
                {"www.ejemplo.es", "W W W punto ejemplo punto es"},
                {"https://tienda.ejemplo.com/ofertas", "tienda punto ejemplo punto com barra ofertas"},
                {"http://ejemplo.es/contacto", "ejemplo punto es barra contacto"},
                {"www.ejemplo.com.ar/tienda", "W W W punto ejemplo punto com punto A R barra tienda"},
                {"info_ventas@empresa.es", "info guion bajo ventas arroba empresa punto es"},
                {"Visite ejemplo.es para más información.", "Visite ejemplo punto es para más información."},
                {"soporte@empresa.com.co", "soporte arroba empresa punto com punto C O"},
                {"https://www.ejemplo.es/ayuda/contacto", "W W W punto ejemplo punto es barra ayuda barra contacto"},
                {"Escríbanos a pedidos@tienda.org", "Escríbanos a pedidos arroba tienda punto org"},
                {"ana_garcia_lopez@empresa.es", "ana guion bajo garcia guion bajo lopez arroba empresa punto es"},
                {"ejemplo.com/es/ayuda", "ejemplo punto com barra es barra ayuda"},
                {"contacto@mi-empresa.es", "contacto arroba mi guion empresa punto es"},
                {"soporte2024@empresa.es", "soporte dos mil veinticuatro arroba empresa punto es"},
            });
    const std::vector<std::string> firsts{"ana", "luis", "marta", "pablo", "carmen", "jorge"};
    const std::vector<std::string> lasts{"garcia", "lopez", "soto", "torres", "moreno", "vidal"};
    const std::vector<std::string> hosts{"empresa", "correo", "tienda", "ejemplo"};
    const std::vector<std::pair<std::string, std::string>> endings{
        {"es", "es"}, {"com", "com"}, {"com.mx", "com punto M X"}, {"com.ar", "com punto A R"}, {"org", "org"}, {"net", "net"}};
    const std::vector<std::string> paths{"ofertas", "contacto", "ayuda", "precios"};
    for (unsigned k = 0; k < 16; ++k) {
        const std::string& first = firsts[draw() % firsts.size()];
        const std::string& last = lasts[draw() % lasts.size()];
        const std::string& host = hosts[draw() % hosts.size()];
        const auto& [ending, endingSaid] = endings[draw() % endings.size()];
        if (k % 2 == 0) {
            const bool underscore = k % 4 == 0;
            out.push_back({"address sweep", first + (underscore ? "_" : ".") + last + "@" + host + "." + ending,
                           first + (underscore ? " guion bajo " : " punto ") + last + " arroba " + host + " punto " + endingSaid});
        } else {
            const std::string& path = paths[draw() % paths.size()];
            const bool www = k % 4 == 1;
            out.push_back({"address sweep", "https://" + std::string(www ? "www." : "") + host + "." + ending + "/" + path,
                           std::string(www ? "W W W punto " : "") + host + " punto " + endingSaid + " barra " + path});
        }
    }

    addRows(out, "durations",
            {
                {"dura 1h30", "dura una hora treinta"},
                {"2 h", "dos horas"},
                {"45 min", "cuarenta y cinco minutos"},
                {"1 h 30 min", "una hora treinta minutos"},
                {"2h45min", "dos horas cuarenta y cinco minutos"},
                {"90 min", "noventa minutos"},
                {"30 seg", "treinta segundos"},
                {"2 hrs", "dos horas"},
                {"3 hs", "tres horas"},
                {"1,5 h", "uno coma cinco horas"},
                {"un tiempo de 1:30:00", "un tiempo de una hora y treinta minutos"},
                {"terminó en 2:05:30", "terminó en dos horas, cinco minutos y treinta segundos"},
                {"abierto 24/7", "abierto veinticuatro siete"},
                {"atención 24/7", "atención veinticuatro siete"},
                {"3-4 semanas", "tres a cuatro semanas"},
                {"2-3 días", "dos a tres días"},
                {"1-2 horas", "una a dos horas"},
                {"de 9 a 14 h", "de nueve a catorce horas"},
                {"de lunes a viernes de 10 a 20 h", "de lunes a viernes de diez a veinte horas"},
                {"en 48 h", "en cuarenta y ocho horas"},
                {"en 24-48 h", "en veinticuatro a cuarenta y ocho horas"},
                {"1h 30min", "una hora treinta minutos"},
                {"la película dura 2h15", "la película dura dos horas quince"},
                {"en 0:45:10", "en cuarenta y cinco minutos y diez segundos"},
                {"de 9 a 14h", "de nueve a catorce horas"},
                {"de 9:00 a 14:00 h", "de nueve a catorce horas"},
                {"2 h 30 min", "dos horas treinta minutos"},
                {"en 3 h", "en tres horas"},
                {"cada 8 h", "cada ocho horas"},
                {"tarda 1 min 20 s", "tarda un minuto veinte segundos"},
                // A timetable's weekdays by their initials (X for miércoles).
                {"Horario: L-V de 9 a 14 h y de 16 a 19 h.", "Horario: lunes a viernes de nueve a catorce horas y de dieciséis a diecinueve horas."},
                {"abierto L-S de 10 a 20 h", "abierto lunes a sábado de diez a veinte horas"},
                {"X-D de 17 a 23 h", "miércoles a domingo de diecisiete a veintitrés horas"},
            });
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned h = 1 + static_cast<unsigned>(draw() % 9), m = 1 + static_cast<unsigned>(draw() % 59);
        const std::string hours = unitCount(h, Form::feminine, "hora", "horas");
        const std::string minutes = unitCount(m, Form::masculine, "minuto", "minutos");
        out.push_back({"duration sweep", "dura " + std::to_string(h) + " h " + std::to_string(m) + " min", "dura " + hours + " " + minutes});
        const unsigned s = static_cast<unsigned>(draw() % 60);
        const std::string written = std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m) + ":" +
                                    (s < 10 ? "0" : "") + std::to_string(s);
        const std::string said = s == 0 ? hours + " y " + minutes
                                        : hours + ", " + minutes + " y " + unitCount(s, Form::masculine, "segundo", "segundos");
        out.push_back({"duration sweep", "terminó en " + written, "terminó en " + said});
    }

    addRows(out, "temperatures",
            {
                {"-5 °C", "menos cinco grados Celsius"},
                {"20°", "veinte grados"},
                {"una máxima de 32°", "una máxima de treinta y dos grados"},
                {"38,5 °C", "treinta y ocho coma cinco grados Celsius"},
                {"una mínima de -2°", "una mínima de menos dos grados"},
                {"hasta 40 ºC", "hasta cuarenta grados Celsius"},
                {"21 °C", "veintiún grados Celsius"},
                {"−1 °C", "menos un grado Celsius"},
                {"-5º", "menos cinco grados"},
                {"una mínima de −3º", "una mínima de menos tres grados"},
                {"a 5 °F", "a cinco grados Fahrenheit"},
            });
    for (int t = -20; t <= 40; t += 3) {
        const unsigned size = static_cast<unsigned>(t < 0 ? -t : t);
        const std::string said = (t < 0 ? "menos " : "") + unitCount(size, Form::masculine, "grado", "grados");
        out.push_back({"temperature sweep", std::to_string(t) + " °C", said + " Celsius"});
        out.push_back({"temperature sweep", "a " + std::to_string(t) + "°", "a " + said});
    }

    addRows(out, "scores and multipliers",
            {
                {"ganó 3-2", "ganó tres a dos"},
                {"perdió 0-1", "perdió cero a uno"},
                {"empataron 1-1", "empataron uno a uno"},
                {"ganaron por 2-1", "ganaron por dos a uno"},
                {"el 2-0 final", "el dos a cero final"},
                {"ganó 6-4, 6-3", "ganó seis a cuatro, seis a tres"},
                {"un 3-0 contundente", "un tres a cero contundente"},
                {"ganó (3-2)", "ganó tres a dos"},
                {"ganaron 2 a 1", "ganaron dos a uno"},
                {"el 10-0", "el diez a cero"},
                {"el 2x1", "el dos por uno"},
                // A number and an x before a comparison: so many times.
                {"Es 3x más rápido.", "Es tres veces más rápido."},
                {"un rendimiento 10x mayor", "un rendimiento diez veces mayor"},
                {"cuesta 2x menos", "cuesta dos veces menos"},
                {"el 3-1 final", "el tres a uno final"},
                {"ganaron 98-87", "ganaron noventa y ocho a ochenta y siete"},
                // A day and its month, which no result is: past twelve, or padded.
                {"el 31-12", "el treinta y uno de diciembre"},
                {"antes del 15-12", "antes del quince de diciembre"},
                {"el 05-01", "el cinco de enero"},
                {"una pantalla 1080p", "una pantalla mil ochenta pe"},
                {"2x1", "dos por uno"},
                {"oferta 3x2 en toda la tienda", "oferta tres por dos en toda la tienda"},
                {"x3", "por tres"},
                {"un zoom x10", "un zoom por diez"},
                {"un televisor 4K", "un televisor cuatro K"},
                {"la red 5G", "la red cinco G"},
                {"un móvil 4G", "un móvil cuatro G"},
                {"una película en 3D", "una película en tres D"},
                {"una impresora 3D", "una impresora tres D"},
                {"gráficos en 2D", "gráficos en dos D"},
            });
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned a = static_cast<unsigned>(draw() % 6), b = static_cast<unsigned>(draw() % 6);
        const unsigned high = a > b ? a : b, low = a > b ? b : a;
        const char* verb = a == b ? "empataron" : k % 2 == 0 ? "ganó" : "perdió";
        const unsigned first = k % 2 == 0 || a == b ? high : low, second = first == high ? low : high;
        out.push_back({"score sweep", std::string(verb) + " " + std::to_string(first) + "-" + std::to_string(second),
                       std::string(verb) + " " + cardinal(first) + " a " + cardinal(second)});
    }

    // Two telephone numbers parted by a slash are two numbers, the slash
    // "o"; a label naming both a telephone and a fax is "teléfono y fax".
    addRows(out, "telephone pairs",
            {
                {"912 345 678 / 912 345 679", phoneWords("912 345 678") + " o " + phoneWords("912 345 679")},
                {"Tel. 91 234 56 78 / 91 234 56 79", "teléfono " + phoneWords("91 234 56 78") + " o " + phoneWords("91 234 56 79")},
                {"612 345 678/612 345 679", phoneWords("612 345 678") + " o " + phoneWords("612 345 679")},
                {"Tel./Fax: 912 345 678", "teléfono y fax: " + phoneWords("912 345 678")},
                {"Tel/Fax 91 234 56 78", "teléfono y fax " + phoneWords("91 234 56 78")},
                {"tel./fax: 963 12 34 56", "teléfono y fax: " + phoneWords("963 12 34 56")},
                {"Teléfono/Fax: 912 345 678", "Teléfono y Fax: " + phoneWords("912 345 678")},
                {"+34 912 345 678 / +34 612 345 678", phoneWords("+34 912 345 678") + " o " + phoneWords("+34 612 345 678")},
            });
    static const std::array<const char*, 4> pairCues{"", "Tel. ", "Tel./Fax: ", "Llame al "};
    static const std::array<const char*, 4> pairCueWords{"", "teléfono ", "teléfono y fax: ", "Llame al "};
    for (unsigned k = 0; k < 16; ++k) {
        const std::string first = "9" + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 3);
        const std::string second = k % 2 == 0 ? "6" + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 3)
                                              : "9" + digitsDrawn(draw, 1) + " " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2);
        const char* slash = k % 3 == 0 ? "/" : " / ";
        const std::size_t cue = k % pairCues.size();
        out.push_back({"telephone pair sweep", pairCues[cue] + first + slash + second,
                       pairCueWords[cue] + phoneWords(first) + " o " + phoneWords(second)});
    }

    // Minutes and seconds written with primes: their units said, once (the
    // minute of a match after "minuto" adds nothing; after the article it is
    // that minute).
    addRows(out, "primes",
            {
                {"dura 15'", "dura quince minutos"},
                {"15′ 30″", "quince minutos treinta segundos"},
                {"el minuto 90'", "el minuto noventa"},
                {"marcó en el 89'", "marcó en el minuto ochenta y nueve"},
                {"un gol en el minuto 45′", "un gol en el minuto cuarenta y cinco"},
                {"tardó 1' 20\"", "tardó un minuto veinte segundos"},
                {"a 40° 25′ 30″", "a cuarenta grados veinticinco minutos treinta segundos"},
                {"un descanso de 20'", "un descanso de veinte minutos"},
                {"al 90'+3", "al minuto noventa más tres"},
                {"30″", "treinta segundos"},
                {"1′", "un minuto"},
                {"del 46' al 90'", "del minuto cuarenta y seis al minuto noventa"},
            });
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned m = 1 + static_cast<unsigned>(draw() % 95), s = 1 + static_cast<unsigned>(draw() % 59);
        const std::string minutes = unitCount(m, Form::masculine, "minuto", "minutos");
        switch (k % 4) {
            case 0: out.push_back({"prime sweep", "dura " + std::to_string(m) + "'", "dura " + minutes}); break;
            case 1:
                out.push_back({"prime sweep", "dura " + std::to_string(m) + "′ " + std::to_string(s) + "″",
                               "dura " + minutes + " " + unitCount(s, Form::masculine, "segundo", "segundos")});
                break;
            case 2: out.push_back({"prime sweep", "el minuto " + std::to_string(m) + "'", "el minuto " + cardinal(m)}); break;
            default: out.push_back({"prime sweep", "marcó en el " + std::to_string(m) + "′", "marcó en el minuto " + cardinal(m)}); break;
        }
    }

    // Web addresses with a path and a query: each mark said as a word
    // (interrogación, igual, y for &, almohadilla for #), numbers read.
    addRows(out, "addresses with queries",
            {
                {"https://tienda.ejemplo.com/ofertas?id=42&p=2",
                 "tienda punto ejemplo punto com barra ofertas interrogación id igual cuarenta y dos y p igual dos"},
                {"www.ejemplo.es/buscar?q=sillas", "W W W punto ejemplo punto es barra buscar interrogación q igual sillas"},
                {"https://ejemplo.es/ayuda#contacto", "ejemplo punto es barra ayuda almohadilla contacto"},
                {"http://ejemplo.com/productos/123", "ejemplo punto com barra productos barra ciento veintitrés"},
                {"Entre en https://www.tienda.es/cuenta?ref=mail.", "Entre en W W W punto tienda punto es barra cuenta interrogación ref igual mail."},
                {"https://ejemplo.es/ofertas-de-verano", "ejemplo punto es barra ofertas guion de guion verano"},
                {"https://ejemplo.com/?lang=es", "ejemplo punto com barra interrogación lang igual es"},
            });
    const std::vector<std::string> keys{"id", "p", "ref", "q"};
    for (unsigned k = 0; k < 12; ++k) {
        const std::string& host = hosts[draw() % hosts.size()];
        const auto& [ending, endingSaid] = endings[draw() % endings.size()];
        const std::string& path = paths[draw() % paths.size()];
        const std::string& key = keys[draw() % keys.size()];
        const unsigned value = 1 + static_cast<unsigned>(draw() % 99);
        std::string written = "https://" + host + "." + ending + "/" + path + "?" + key + "=" + std::to_string(value);
        std::string said = host + " punto " + endingSaid + " barra " + path + " interrogación " + key + " igual " + cardinal(value);
        if (k % 2 == 1) {
            const unsigned page = 1 + static_cast<unsigned>(draw() % 9);
            written += "&p=" + std::to_string(page);
            said += " y p igual " + cardinal(page);
        }
        out.push_back({"query sweep", written, said});
    }

    // A short most or least before a temperature agrees with temperatura.
    addRows(out, "temperature bounds",
            {
                {"máx. 32 °C", "máxima treinta y dos grados Celsius"},
                {"mín. -2 °C", "mínima menos dos grados Celsius"},
                {"Máx. 28°, mín. 15°", "Máxima veintiocho grados, mínima quince grados"},
                {"temperaturas: máx. 30º y mín. 18º", "temperaturas: máxima treinta grados y mínima dieciocho grados"},
                {"máx 35 °C", "máxima treinta y cinco grados Celsius"},
                {"mín. −3°", "mínima menos tres grados"},
            });
    for (int t = -10; t <= 40; t += 5) {
        const unsigned size = static_cast<unsigned>(t < 0 ? -t : t);
        const std::string said = (t < 0 ? "menos " : "") + unitCount(size, Form::masculine, "grado", "grados");
        out.push_back({"temperature bound sweep", (t < 15 ? "mín. " : "máx. ") + std::to_string(t) + " °C",
                       (t < 15 ? "mínima " : "máxima ") + said + " Celsius"});
    }

    // Years parted by a spaced hyphen are a span (a); digits named by a range
    // after the writer's own de or del take it once.
    addRows(out, "spans of years and digits",
            {
                {"la temporada 2019 - 2020", "la temporada dos mil diecinueve a dos mil veinte"},
                {"Beethoven (1770 - 1827)", "Beethoven mil setecientos setenta a mil ochocientos veintisiete"},
                {"el plan 2024 - 2027 del equipo", "el plan dos mil veinticuatro a dos mil veintisiete del equipo"},
                {"del 0-9", "del cero al nueve"},
                {"un dígito de 0-9", "un dígito del cero al nueve"},
                {"elija un número del 0-9.", "elija un número del cero al nueve."},
                {"4 cifras (0-9)", "cuatro cifras, del cero al nueve"},
                {"2020 - 2019 = 1", "dos mil veinte menos dos mil diecinueve igual a uno"},
            });
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned from = 1950 + static_cast<unsigned>(draw() % 75), to = from + 1 + static_cast<unsigned>(draw() % 6);
        out.push_back({"span of years sweep", "la temporada " + std::to_string(from) + " - " + std::to_string(to),
                       "la temporada " + cardinal(from) + " a " + cardinal(to)});
    }

    addRows(out, "decades",
            {
                {"los años 90", "los años noventa"},
                {"los 80", "los ochenta"},
                {"la década de 1990", "la década de mil novecientos noventa"},
                {"los noventa", "los noventa"},
                {"la década de los 80", "la década de los ochenta"},
                {"en los 70", "en los setenta"},
                {"los 90s", "los noventa"},
                {"los 80's", "los ochenta"},
                {"los '90", "los noventa"},
                {"los años 1920", "los años mil novecientos veinte"},
                {"de los 60 a los 80", "de los sesenta a los ochenta"},
                {"los años 2000", "los años dos mil"},
                {"los años '80", "los años ochenta"},
                {"la década de los 2010", "la década de los dos mil diez"},
                {"los años 30 y 40", "los años treinta y cuarenta"},
            });
    for (unsigned decade = 20; decade <= 90; decade += 10) {
        for (const char* form : {"los años %", "los %s", "la década de los %", "los años %s", "música de los %"}) {
            std::string written = form;
            written.replace(written.find('%'), 1, std::to_string(decade));
            std::string said = form;
            said.replace(said.find('%'), said.back() == 's' && said[said.size() - 2] == '%' ? 2 : 1, cardinal(decade));
            out.push_back({"decade sweep", written, said});
        }
    }
    return out;
}

// An account number said with a pause between its groups of four.
std::string accountInGroups(const std::string& account) {
    std::string said = "E S " + digitsOneByOne(account.substr(2, 2));
    for (std::size_t at = 5; at < account.size(); at += 5) said += ", " + digitsOneByOne(account.substr(at, 4));
    return said;
}

// Where the two part, by reason; everything else must agree.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    std::map<std::string, Known> known;
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    const auto heard = [&](const std::string& input, const char* note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    for (const Case& c : all) {
        // A group of four said as one, its pairs with no pause between them
        // (43 21); heard apart only where the pause changes the second pair's
        // first sound (dos, diez, veinte … after a pause are stops).
        if (c.kind.starts_with("telephone")) {
            std::string words = c.words;
            bool changed = false;
            for (std::size_t at = 0; at < c.input.size();) {
                std::size_t end = at;
                while (end < c.input.size() && std::isdigit(static_cast<unsigned char>(c.input[end]))) ++end;
                if (end - at == 4 && at > 0 && c.input[at - 1] != '(') {
                    const std::string group = c.input.substr(at, 4);
                    const std::string second = phoneGroup(group.substr(2));
                    const std::string paused = phoneGroup(group);
                    const std::string joined = phoneGroup(group.substr(0, 2)) + " " + second;
                    if (const auto found = words.find(paused); found != std::string::npos && (second[0] == 'd' || second[0] == 'v')) {
                        words.replace(found, paused.size(), joined);
                        changed = true;
                    }
                }
                at = end == at ? at + 1 : end;
            }
            if (changed) heard(c.input, "a group of four said with no pause between its pairs", words);
        }
        // The ui of Luis is one syllable.
        if (c.input.starts_with("luis")) reference(c.input, "ui said in two syllables");
        // Y is ye (or i griega), never i, the conjunction's sound.
        if (c.input.starts_with("matrícula") && c.input.find('Y', 10) != std::string::npos) reference(c.input, "Y named i");
        // NIF and IBAN said as words, as Spain says them (kept choice for
        // NIF), the account's groups of four with a pause between them.
        if (c.input.starts_with("NIF: ")) heard(c.input, "NIF said as a word", "nif: " + c.words.substr(std::string("N I F: ").size()));
        if (c.input.starts_with("IBAN: ")) {
            heard(c.input, "IBAN said as a word, a pause between its groups", "iban: " + accountInGroups(c.input.substr(6)));
        }
    }
    heard("ES91 2100 0418 4502 0005 1332", "a pause between an account's groups", accountInGroups("ES91 2100 0418 4502 0005 1332"));
    heard("el NIE X1234567L", "NIE said as a word", "el nie X " + digitsOneByOne("1234567") + " L");
    return known;
}

TEST(SpanishEverydayFormsSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    const std::map<std::string, Known> known = knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"telephone sweep", 42}, {"telephones", 32},  {"codes", 20},        {"code sweep", 22},
        {"addresses", 15},       {"address sweep", 14}, {"durations", 33},  {"duration sweep", 32},
        {"temperatures", 11},     {"temperature sweep", 42}, {"scores and multipliers", 30}, {"score sweep", 16},
        {"decades", 15},         {"decade sweep", 40},
        {"telephone pairs", 8}, {"telephone pair sweep", 16}, {"primes", 12}, {"prime sweep", 16},
        {"addresses with queries", 7}, {"query sweep", 12}, {"temperature bounds", 6}, {"temperature bound sweep", 11},
        {"spans of years and digits", 8}, {"span of years sweep", 12}};
    const auto reference = [](const std::string& ipa) { return spanishLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"Spanish", "es", spanishSound, reference}, all, known, floors);
}

// Forms beside those classes that keep their readings: what the rules above
// must not take (a processor's x, a model's capital, a count of discs, a
// clock's hour, an underscore outside an address), held to our own reading
// of the words said.
TEST(SpanishEverydayFormsSounds, NeighboursKeepTheirReadings) {
    const Rows rows{
        {"un procesador x86", "un procesador equis ochenta y seis"},
        {"x1 + x2 = 10", "equis uno más equis dos igual a diez"},
        {"el hotel costó 1250000 pesos", "el hotel costó un millón doscientos cincuenta mil pesos"},
        {"la IP 192.168.10.20", "la IP ciento noventa y dos punto ciento sesenta y ocho punto diez punto veinte"},
        {"el servidor X11", "el servidor X once"},
        {"vendimos 2000 DVD", "vendimos dos mil DVD"},
        {"a las 14h30", "a las catorce y treinta"},
        {"esperó 30 s", "esperó treinta segundos"},
        {"el archivo nombre_de_archivo", "el archivo nombre de archivo"},
        {"10-20 personas", "diez a veinte personas"},
        {"el 3-4-2024", "el tres de abril de dos mil veinticuatro"},
        {"los 30 minutos", "los treinta minutos"},
        // Beside the slash, the primes and the short bounds.
        {"3/4 de hora", "tres cuartos de hora"},
        {"el 15/03", "el quince de marzo"},
        {"ganó 3-2", "ganó tres a dos"},
        {"el 912 345 678", "el " + phoneWords("912 345 678")},
        {"escribió '15' en la casilla", "escribió quince en la casilla"},
        {"dijo 'vale 20'", "dijo vale veinte"},
        {"máx. 5 personas", "máximo cinco personas"},
        {"30 min máx.", "treinta minutos máximo"},
        {"mín. 2 años", "mínimo dos años"},
        {"¿Conoce www.ejemplo.es?", "¿Conoce W W W punto ejemplo punto es?"},
        {"¿Escribió a ana@empresa.es?", "¿Escribió a ana arroba empresa punto es?"},
        {"del 15/03 al 20/03", "del quince de marzo al veinte de marzo"},
        {"los 80's", "los ochenta"},
    };
    for (const auto& [input, words] : rows) EXPECT_EQ(spanishSound(input), spanishSound(words)) << input;
}

}  // namespace SpanishEverydayFormsSoundsTests
