// Digits as Spanish words: what the text normaliser left of numbers, decimals,
// clock times, ordinals and codes such as "IPv6" reaches the front end here.

#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel::SpanishG2P {

namespace {

// The index is the number itself. Spanish writes 0 to 29 as single words, so spanishBelowThousand
// can take a rest below thirty straight from here and needs to build a compound from thirty on.
constexpr std::array<std::string_view, 30> spanishUnits{
    "cero",       "uno",        "dos",         "tres",        "cuatro",     "cinco",      "seis",
    "siete",      "ocho",       "nueve",       "diez",        "once",       "doce",       "trece",
    "catorce",    "quince",     "dieciséis",   "diecisiete",  "dieciocho",  "diecinueve", "veinte",
    "veintiuno",  "veintidós",  "veintitrés",  "veinticuatro", "veinticinco", "veintiséis", "veintisiete",
    "veintiocho", "veintinueve",
};

// Indexed by the tens digit. The entries for 0, 1 and 2 are empty because numbers below thirty
// come from spanishUnits.
constexpr std::array<std::string_view, 10> spanishTens{"",        "",        "",        "treinta", "cuarenta",
                                                       "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};

// Indexed by the hundreds digit; the empty entry 0 lets a number below one hundred start from an
// empty string. "ciento" serves 101 to 199, while 100 itself is caught before the lookup.
constexpr std::array<std::string_view, 10> spanishHundreds{
    "", "ciento", "doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos",
    "ochocientos", "novecientos"};

// Masculine singular forms, indexed by the number, with entry 0 as a filler. They end in a
// one-byte o, and the code that makes "segunda" or "tercer" depends on that when it replaces or
// drops the last byte.
constexpr std::array<std::string_view, 11> spanishOrdinals{"",      "primero", "segundo", "tercero", "cuarto", "quinto",
                                                           "sexto", "séptimo", "octavo",  "noveno",  "décimo"};

// 1..999. `shortOne` before "mil" and "millones": "un", "veintiún".
std::string spanishBelowThousand(unsigned n, bool shortOne) {
    // Exactly one hundred has its own form, also before a larger unit: 100 000 is "cien mil", but
    // 101 000 is "ciento un mil".
    if (n == 100) return "cien";
    std::string out(spanishHundreds[n / 100]);
    const unsigned rest = n % 100;
    if (rest == 0) return out;
    if (!out.empty()) out += ' ';
    if (rest < 30) {
        out += spanishUnits[rest];
    } else {
        out += spanishTens[rest / 10];
        // The "y" stands between tens and units and nowhere else: 45 is "cuarenta y cinco", 40
        // stays "cuarenta", and 105 is "ciento cinco".
        if (rest % 10 != 0) out += " y " + std::string(spanishUnits[rest % 10]);
    }
    // Cutting "uno" leaves what decides the accent: "veintiuno" becomes "veinti" and then
    // "veintiún", while "treinta y uno" becomes "treinta y un".
    if (shortOne && out.ends_with("uno")) {
        out.erase(out.size() - 3);
        out += out.ends_with("veinti") ? "ún" : "un";
    }
    return out;
}

// Takes 0 to 999 999; a larger n would push the thousands past the hundreds table. Zero gives an
// empty string, which is why spanishCardinal says "cero" itself.
std::string spanishBelowMillion(unsigned n, bool shortOne) {
    const unsigned thousands = n / 1000;
    const unsigned units = n % 1000;
    std::string out;
    // One thousand is plain "mil", with no "un" before it.
    if (thousands == 1) out = "mil";
    // The thousands take the short form whatever shortOne says, since "mil" follows them; shortOne
    // governs just the units. So 21 021 with shortOne false is "veintiún mil veintiuno".
    if (thousands > 1) out = spanishBelowThousand(thousands, true) + " mil";
    if (units > 0) out += (out.empty() ? "" : " ") + spanishBelowThousand(units, shortOne);
    return out;
}

using digitWords::allAsciiDigits;
using digitWords::append;
using digitWords::spokenWords;

// The shared digitWords helpers get their Spanish from this pair: the units table, passed as a
// bare pointer into static storage, and spanishCardinal for whole numbers.
constexpr digitWords::NumberWords spanishWords{spanishUnits.data(), spanishCardinal};

std::vector<NumberPiece> spanishWhole(std::string_view digits) { return digitWords::wholeNumber(digits, spanishWords); }

// "14:30", "14h30", "14h": the hour (feminine, as "hora") and its minutes.
std::optional<std::vector<NumberPiece>> spanishClockTime(std::string_view token) {
    const std::optional<digitWords::ClockTime> time = digitWords::clockTime(token);
    if (!time) return std::nullopt;
    const unsigned h = time->hours;
    const unsigned m = time->minutes;
    std::string hour = spanishCardinal(h);
    // Replacing one byte is enough because the word ends in a plain o. The minutes stay masculine:
    // 14 hours and 21 minutes give "catorce y veintiuno".
    if (hour.ends_with("uno")) hour.back() = 'a';  // una, veintiuna
    std::vector<NumberPiece> out = spokenWords(hour);
    if (m == 0) {
        // "la una", never "la una hora": the hour one is said by itself.
        if (h != 1) out.push_back({"horas", false});
    } else {
        // Hours 2 with minutes 15 give "dos y cuarto", and 2 with 30 "dos y media". Hours 14 with
        // 30 give "catorce y treinta", and hour 0 also keeps the number, since the range starts at
        // 1.
        out.push_back({"y", false});
        // The twelve-hour clock names its quarter past and its half hour; the
        // 24-hour one's afternoon hours keep their minutes' number.
        if (h >= 1 && h <= 12 && (m == 15 || m == 30)) {
            out.push_back({m == 15 ? "cuarto" : "media", false});
        } else {
            append(out, spokenWords(spanishCardinal(m)));
        }
    }
    return out;
}

// "1º", "2ª": the ordinal up to ten, the number beyond.
std::optional<std::vector<NumberPiece>> spanishOrdinal(std::string_view token) {
    std::size_t end = 0;
    while (end < token.size() && digitWords::isAsciiDigit(token[end])) ++end;
    // The suffix is compared as a string, not a character, because º and ª take two bytes each in
    // UTF-8.
    const std::string_view suffix = token.substr(end);
    // "4to", "7mo", "2da": the ordinal's last two letters, as written in the Americas.
    const bool lastTwo = suffix.size() == 2 && (suffix[1] == 'o' || suffix[1] == 'a') &&
                         std::string_view("rdtvnm").find(suffix[0]) != std::string_view::npos;
    // Nine digits at most keep the value well inside what stoull can hold. Refusing a leading zero
    // means n is at least 1, so the empty entry 0 of spanishOrdinals is not reached.
    if (end == 0 || end > 9 || token.front() == '0' ||
        (suffix != "º" && suffix != "ª" && suffix != "o" && suffix != "a" && !lastTwo)) {
        return std::nullopt;
    }
    const unsigned long long n = std::stoull(std::string(token.substr(0, end)));
    // Past the table's end the suffix is dropped and the digits are read as a plain number: "21º"
    // is said as 21.
    if (n > 10) return spanishWhole(token.substr(0, end));
    std::string word(spanishOrdinals[n]);
    // The first suffix letter must be the last but one of the ordinal. "2do" fits the d of
    // "segundo"; "2to" does not, so it yields none and readDigits goes on to its other readings.
    if (lastTwo && word[word.size() - 2] != suffix[0]) return std::nullopt;
    if (suffix == "ª" || suffix == "a" || (lastTwo && suffix[1] == 'a')) word.back() = 'a';
    return std::vector<NumberPiece>{{std::move(word), false}};
}

// The plural is stored rather than derived, because it may fall inside a phrase ("puntos por
// pulgada") or take -es ("píxeles").
struct Unit {
    std::string_view singular;
    std::string_view plural;
};

// Keys match byte for byte, so case matters: "Mb" is a megabit and "MB" a megabyte. The micro
// units appear twice because the micro sign and the Greek mu look alike but have different bytes.
// The table is built once, on the first call.
const std::unordered_map<std::string_view, Unit>& units() {
    static const std::unordered_map<std::string_view, Unit> table{
        {"kg", {"kilogramo", "kilogramos"}},     {"g", {"gramo", "gramos"}},
        {"mg", {"miligramo", "miligramos"}},     {"t", {"tonelada", "toneladas"}},
        {"km", {"kilómetro", "kilómetros"}},     {"m", {"metro", "metros"}},
        {"cm", {"centímetro", "centímetros"}},   {"mm", {"milímetro", "milímetros"}},
        {"l", {"litro", "litros"}},              {"L", {"litro", "litros"}},
        {"cl", {"centilitro", "centilitros"}},   {"ml", {"mililitro", "mililitros"}},
        {"mL", {"mililitro", "mililitros"}},     {"h", {"hora", "horas"}},
        {"min", {"minuto", "minutos"}},          {"s", {"segundo", "segundos"}},
        {"ms", {"milisegundo", "milisegundos"}}, {"KB", {"kilobyte", "kilobytes"}}, {"kB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},       {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},       {"Hz", {"hercio", "hercios"}},
        // Sizes in powers of 1024.
        {"KiB", {"kibibyte", "kibibytes"}},      {"MiB", {"mebibyte", "mebibytes"}},
        {"GiB", {"gibibyte", "gibibytes"}},      {"TiB", {"tebibyte", "tebibytes"}},
        {"µs", {"microsegundo", "microsegundos"}}, {"μs", {"microsegundo", "microsegundos"}},
        {"ns", {"nanosegundo", "nanosegundos"}}, {"px", {"píxel", "píxeles"}},
        {"ppp", {"punto por pulgada", "puntos por pulgada"}},
        // A type size in typographic points.
        {"pt", {"punto", "puntos"}},
        {"kHz", {"kilohercio", "kilohercios"}},  {"MHz", {"megahercio", "megahercios"}},
        {"GHz", {"gigahercio", "gigahercios"}},  {"W", {"vatio", "vatios"}},
        {"kW", {"kilovatio", "kilovatios"}},     {"V", {"voltio", "voltios"}},
        {"mV", {"milivoltio", "milivoltios"}},   {"kV", {"kilovoltio", "kilovoltios"}},
        {"µV", {"microvoltio", "microvoltios"}}, {"μV", {"microvoltio", "microvoltios"}},
        {"mA", {"miliamperio", "miliamperios"}}, {"µA", {"microamperio", "microamperios"}},
        {"μA", {"microamperio", "microamperios"}}, {"mW", {"milivatio", "milivatios"}},
        {"mAh", {"miliamperio hora", "miliamperios hora"}},
        {"€", {"euro", "euros"}},                {"$", {"dólar", "dólares"}},
        {"k€", {"mil euros", "mil euros"}},      {"M€", {"millón de euros", "millones de euros"}},
        {"kWh", {"kilovatio hora", "kilovatios hora"}},
        {"kbit", {"kilobit", "kilobits"}},       {"Mbit", {"megabit", "megabits"}},
        {"Gbit", {"gigabit", "gigabits"}},
        // A lower-case b is a bit, as the symbols write it.
        {"kb", {"kilobit", "kilobits"}},         {"Kb", {"kilobit", "kilobits"}},
        {"Mb", {"megabit", "megabits"}},         {"Gb", {"gigabit", "gigabits"}},
        {"°", {"grado", "grados"}},              {"%", {"por ciento", "por ciento"}},
        {"‰", {"por mil", "por mil"}},
        {"hs", {"hora", "horas"}},               {"hrs", {"hora", "horas"}},
        {"seg", {"segundo", "segundos"}},        {"segs", {"segundo", "segundos"}},
        {"bps", {"bit por segundo", "bits por segundo"}}, {"kbps", {"kilobit por segundo", "kilobits por segundo"}},
        {"Mbps", {"megabit por segundo", "megabits por segundo"}}, {"Gbps", {"gigabit por segundo", "gigabits por segundo"}},
        // Counted things, short: "50 uds.", "12 pzas.".
        {"ud", {"unidad", "unidades"}},          {"uds", {"unidad", "unidades"}},
        {"pza", {"pieza", "piezas"}},            {"pzas", {"pieza", "piezas"}},
        // Currencies by their code.
        {"EUR", {"euro", "euros"}},              {"USD", {"dólar", "dólares"}},
        {"MXN", {"peso mexicano", "pesos mexicanos"}}, {"ARS", {"peso argentino", "pesos argentinos"}},
        {"CLP", {"peso chileno", "pesos chilenos"}},   {"COP", {"peso colombiano", "pesos colombianos"}},
        {"CHF", {"franco suizo", "francos suizos"}},   {"GBP", {"libra esterlina", "libras esterlinas"}},
        {"PEN", {"sol", "soles"}},
    };
    return table;
}

// "5kg", "2,5km": a number and a unit written together.
std::optional<std::vector<NumberPiece>> numberWithUnit(std::string_view token) {
    std::size_t end = 0;
    // Commas and points count as part of the number once a digit has begun it, so "2,5km" splits
    // into "2,5" and "km".
    while (end < token.size() && (digitWords::isAsciiDigit(token[end]) || ((token[end] == ',' || token[end] == '.') && end > 0)))
        ++end;
    // There must be a number, a unit after it, and a digit right before the unit; "5.kg" stops the
    // scan on its point and is refused.
    if (end == 0 || end == token.size() || !digitWords::isAsciiDigit(token[end - 1])) return std::nullopt;
    const auto unit = units().find(token.substr(end));
    if (unit == units().end()) return std::nullopt;
    // readDigits calls this function in turn, but the recursion ends: the part passed on holds
    // digits and separators alone, so the scan above finds no unit in it. "2,5km" gives the words
    // of "2,5" followed by "kilómetros".
    std::vector<NumberPiece> out = readDigits(token.substr(0, end));
    const bool plural = numberIsPlural(token.substr(0, end));
    append(out, spokenWords(std::string(plural ? unit->second.plural : unit->second.singular)));
    return out;
}

}  // namespace

// The test is on the written form, not the value: "1" is singular, while "1,0" differs from it as
// text and takes the plural.
bool numberIsPlural(std::string_view number) {
    // Everything but exactly one is plural: "1,5 kilómetros", "0 grados".
    std::string_view digits = number;
    // Leading zeros go while another digit follows: "01" becomes "1" and is singular. A lone "0"
    // stays, and so does the zero of "0,5", whose next character is a comma.
    while (!digits.empty() && digits.front() == '0' && digits.size() > 1 && digitWords::isAsciiDigit(digits[1])) {
        digits.remove_prefix(1);
    }
    return digits != "1";
}

// Draws on the same table as numberWithUnit, so a unit standing alone and one written against its
// number get the same words. A new unit needs adding in one place.
std::optional<std::string> unitWords(std::string_view unit, bool plural) {
    const auto found = units().find(unit);
    if (found == units().end()) return std::nullopt;
    return std::string(plural ? found->second.plural : found->second.singular);
}

namespace {

std::optional<unsigned> romanValue(std::string_view token) {
    static const std::unordered_map<std::string_view, unsigned> values{
        {"I", 1},    {"II", 2},    {"III", 3},    {"IV", 4},    {"V", 5},     {"VI", 6},    {"VII", 7},  {"VIII", 8},
        {"IX", 9},   {"X", 10},    {"XI", 11},    {"XII", 12},  {"XIII", 13}, {"XIV", 14},  {"XV", 15},  {"XVI", 16},
        {"XVII", 17}, {"XVIII", 18}, {"XIX", 19}, {"XX", 20},   {"XXI", 21},  {"XXII", 22}, {"XXIII", 23}, {"XXIV", 24},
        {"XXV", 25}, {"XXVI", 26}, {"XXVII", 27}, {"XXVIII", 28}, {"XXIX", 29}, {"XXX", 30}};
    const auto found = values.find(token);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::optional<std::vector<NumberPiece>> romanOrdinalBeforeName(std::string_view token, bool feminine, bool plural) {
    const std::optional<unsigned> n = romanValue(token);
    // Ten is the last entry of spanishOrdinals, so this bound also keeps the lookup below inside
    // the table.
    if (!n || *n > 10) return std::nullopt;
    std::string ordinal(spanishOrdinals[*n]);
    // For III the four outcomes are "tercera", "terceras", "tercer" and "terceros". The shortening
    // belongs to the masculine singular, so the plural has to be ruled out before the final o is
    // dropped.
    if (feminine) {
        ordinal.back() = 'a';
    } else if (!plural && (*n == 1 || *n == 3)) {
        ordinal.pop_back();  // primer, tercer
    }
    if (plural) ordinal += 's';
    return std::vector<NumberPiece>{{std::move(ordinal), false}};
}

// The tests run from the surest context to the loosest: a century, then a numbered part, then a
// capitalised name, then whether that name belongs to a ruler. The first that fits decides between
// cardinal and ordinal, and a numeral with none of these before it gives none.
std::optional<std::vector<NumberPiece>> romanNumeral(std::string_view token, std::string_view previous,
                                                     std::string_view title) {
    const std::optional<unsigned> found = romanValue(token);
    if (!found) return std::nullopt;
    const unsigned n = *found;
    // "siglo XXI": the century's number, said as a cardinal.
    const std::string lower = kokoroText::lowercased(previous);
    if (lower == "siglo" || lower == "siglos") return spokenWords(spanishCardinal(n));
    // After a name: "Felipe II" segundo, "Luis XIV" catorce; after a numbered
    // part, the cardinal ("capítulo II").
    static const std::unordered_set<std::string_view> parts{
        "capítulo", "tomo", "parte", "anexo", "libro", "acto", "título", "artículo", "volumen", "sección",
        "fase", "nivel", "tipo", "clase", "temporada", "episodio", "figura", "tabla", "escena"};
    // Written in either case, and in the plural ("los tomos II y III").
    static const std::unordered_set<std::string_view> pluralParts{"volúmenes", "secciones", "niveles"};
    // Dropping a final s finds most plurals ("tomos" to "tomo"). Those that add -es or lose an
    // accent, as "secciones" from "sección", cannot be reached that way and have their own set.
    if (parts.contains(lower) || pluralParts.contains(lower) ||
        (lower.size() > 4 && lower.ends_with('s') && parts.contains(std::string_view(lower).substr(0, lower.size() - 1)))) {
        return spokenWords(spanishCardinal(n));
    }
    const std::vector<std::string_view> letters = kokoroText::characters(previous);
    // A name here is a word with a capital first letter that is not capitals throughout: "Felipe"
    // passes, while "felipe" and "FELIPE" fail. A single capital fails too, being equal to its own
    // upper case. The lower-case comparison leaves out letters that have no case.
    const bool name = !letters.empty() && kokoroText::isLetter(letters.front()) &&
                      kokoroText::uppercased(letters.front()) == letters.front() &&
                      kokoroText::lowercased(letters.front()) != letters.front() &&
                      kokoroText::uppercased(previous) != previous;
    if (!name) return std::nullopt;
    // The ordinal is a ruler's or a pope's: after any other name (a work, a
    // game: "Rocky II", "Conquista Mundial II") the numeral counts the sequel.
    static const std::unordered_set<std::string_view> rulers{
        "alfonso", "fernando", "felipe", "carlos", "enrique", "juan", "pedro", "jaime", "sancho", "ramiro", "garcía",
        "ordoño", "bermudo", "fruela", "alejandro", "luis", "francisco", "eduardo", "jorge", "guillermo", "ricardo",
        "federico", "napoleón", "amadeo", "manuel", "miguel", "nicolás", "iván", "otón", "rodolfo", "maximiliano",
        "gustavo", "cristián", "olaf", "haakon", "harald", "leopoldo", "alberto", "balduino", "víctor", "humberto",
        "constantino", "basilio", "justiniano", "teodosio", "ramsés", "tutmosis", "amenofis", "ptolomeo", "antíoco",
        "abderramán", "hisham", "mohamed", "selim", "solimán", "mehmed", "murad", "rama", "pablo", "pío", "benedicto",
        "gregorio", "inocencio", "león", "clemente", "urbano", "bonifacio", "sixto", "adriano", "martín", "calixto",
        "esteban", "julio", "marcelo", "paulo", "isabel", "juana", "maría", "leonor", "urraca", "berenguela",
        "catalina", "victoria", "ana", "beatriz", "cristina", "margarita", "guillermina", "carlota", "mercedes", "inés"};
    // A ruler's title before the name makes any name a ruler's ("el rey
    // Haldric II", "la reina Ginebra II").
    static const std::unordered_set<std::string_view> titles{
        "rey", "reyes", "papa", "emperador", "príncipe", "duque", "archiduque", "conde", "marqués", "faraón",
        "zar", "sultán", "califa", "infante", "reina", "emperatriz", "princesa", "duquesa", "condesa", "zarina", "infanta"};
    // These titles are also in the set above; here they settle the gender when the name does not
    // show it: "la reina Raquel II" is "segunda".
    static const std::unordered_set<std::string_view> womenTitles{"reina", "emperatriz", "princesa", "duquesa",
                                                                  "condesa", "zarina", "infanta"};
    const std::string titleLower = kokoroText::lowercased(title);
    if (!rulers.contains(lower) && !titles.contains(titleLower)) return spokenWords(spanishCardinal(n));
    // Rulers take ordinals up to ten and cardinals beyond: Alfonso X is "décimo", Alfonso XII
    // "doce".
    if (n <= 10) {
        // Isabel II segunda, Juana I primera.
        static const std::unordered_set<std::string_view> queens{"isabel", "leonor", "beatriz", "inés", "mercedes"};
        std::string ordinal(spanishOrdinals[n]);
        if (queens.contains(lower) || lower.ends_with('a') || womenTitles.contains(titleLower)) ordinal.back() = 'a';
        return std::vector<NumberPiece>{{std::move(ordinal), false}};
    }
    return spokenWords(spanishCardinal(n));
}

bool isNumberWord(std::string_view word) {
    // Built once from the same tables that produce the numbers, so the two stay in step. The short
    // forms and "mil", "millón" and "millones" are added by hand because no table holds them.
    // Lookup is exact, so the word must come in lower case.
    static const std::unordered_set<std::string_view> words = [] {
        std::unordered_set<std::string_view> all{"un", "una", "cien", "mil", "millón", "millones", "veintiún"};
        for (std::string_view w : spanishUnits) all.insert(w);
        for (std::string_view w : spanishTens) all.insert(w);
        for (std::string_view w : spanishHundreds) all.insert(w);
        // The tens and hundreds tables bring in their empty fillers; left in the set, an empty
        // word would count as a number.
        all.erase("");
        return all;
    }();
    return words.contains(word);
}

// Expects a lower-case noun, singular or plural. It is reduced to a singular in two ways, and the
// word lists are asked before the endings, since they hold the exceptions to them. A noun that
// nothing recognises counts as masculine.
bool isFeminineNoun(std::string_view word) {
    std::string_view singular = word;
    if (singular.ends_with("es") && singular.size() > 4 &&
        (singular.ends_with("ciones") || singular.ends_with("siones") || singular.ends_with("dades") ||
         singular.ends_with("tades") || singular.ends_with("tudes") || singular.ends_with("umbres"))) {
        // Dropping -es does not bring back an accent: "naciones" becomes "nacion". The list of
        // endings further down therefore has "cion" and "sion" beside the accented forms.
        singular.remove_suffix(2);
    } else if (singular.ends_with('s') && singular.size() > 2) {
        singular.remove_suffix(1);
    }
    static const std::unordered_set<std::string_view> masculine{
        "día", "mapa", "problema", "sistema", "programa", "tema", "idioma", "clima", "poema", "dilema", "esquema",
        "drama", "fantasma", "diploma", "lema", "síntoma", "teorema", "panorama", "aroma", "enigma", "planeta",
        "cometa", "sofá", "papá", "dogma", "prisma", "carisma", "tranvía", "pijama", "mañana"};
    static const std::unordered_set<std::string_view> feminine{
        "vez", "mano", "foto", "moto", "mujer", "flor", "noche", "parte", "gente", "clase", "calle", "llave",
        "carne", "fuente", "red", "pared", "ley", "imagen", "razón", "canción", "tarde", "muerte", "madre",
        "serie", "especie", "sed", "luz", "paz", "voz", "cruz", "nariz", "raíz", "piel", "sal", "miel", "cárcel",
        "leche", "suerte", "torre", "nube", "nieve", "frase", "base", "llamada", "sede", "orden"};
    // Nouns ending in a consonant take -es: mujeres, flores, leyes, voces (luz).
    std::string stem(word);
    // A second guess at the singular, needed because the branch above takes just the s from most
    // words: "flores" gives "flore" there and "flor" here. "voces" becomes "voc" and then "voz".
    // "noches" is found the other way, as "noche".
    if (stem.ends_with("es") && stem.size() > 4) {
        stem.resize(stem.size() - 2);
        if (stem.ends_with('c')) stem.back() = 'z';
        if (feminine.contains(stem)) return true;
    }
    if (feminine.contains(singular) || feminine.contains(word)) return true;
    // Must come before the test for a final a, which would make "problema" and "mapas" feminine.
    if (masculine.contains(singular) || masculine.contains(word)) return false;
    // People in -ista are of either gender, counted in the masculine (veintiún
    // turistas); the things in -ista are feminine (lista, pista, revista).
    // So are other nouns of people and breeds in -a (veintiún atletas, ciento
    // un dálmatas, treinta y un demócratas).
    static const std::unordered_set<std::string_view> eitherGender{
        "atleta", "pirata", "astronauta", "colega", "patriota", "compatriota", "políglota", "idiota", "hipócrita",
        "indígena", "cineasta", "entusiasta", "gimnasta", "nómada", "autodidacta", "psicópata", "dálmata",
        "espía", "policía", "guardia", "recluta", "poeta", "profeta", "jerarca", "monarca", "oligarca"};
    if (eitherGender.contains(singular)) return false;
    // Nouns such as "demócrata", "homicida" and "psiquiatra" end in a as well, so they have to
    // leave before the general rule for that letter.
    for (std::string_view ending : {"crata", "cida", "iatra"}) {
        if (singular.ends_with(ending)) return false;
    }
    if (singular.ends_with("ista")) {
        static const std::unordered_set<std::string_view> things{"lista", "pista", "vista", "revista", "entrevista",
                                                                 "conquista", "arista", "autopista"};
        // Returns either way, so that "turista" does not go on to the final-a rule and come out
        // feminine.
        return things.contains(singular);
    }
    if (singular.ends_with('a') || singular.ends_with("á")) return true;
    // Feminine endings without a final a: "ciudad", "libertad", "virtud", "costumbre".
    for (std::string_view ending : {"ción", "sión", "cion", "sion", "dad", "tad", "tud", "umbre"}) {
        if (singular.ends_with(ending)) return true;
    }
    return false;
}

// Splits n into millions and the rest, both held below a million as spanishBelowMillion requires,
// so the words are exact up to 999 999 999 999. The millions may hold thousands of their own: 2
// 000 000 000 is "dos mil millones".
std::string spanishCardinal(std::uint64_t n) {
    if (n == 0) return "cero";
    const unsigned millions = static_cast<unsigned>(n / 1'000'000 % 1'000'000);
    const unsigned units = static_cast<unsigned>(n % 1'000'000);
    std::string out;
    if (millions == 1) out = "un millón";
    // The short form is asked for because a noun follows, and not for the units, which end the
    // number: 21 000 001 is "veintiún millones uno".
    if (millions > 1) out = spanishBelowMillion(millions, true) + " millones";
    if (units > 0) out += (out.empty() ? "" : " ") + spanishBelowMillion(units, false);
    return out;
}

// Readings are tried from the most specific shape to the loosest, and the first that fits wins, so
// their order is part of the result. "14h" is a clock time before "h" can be a unit, and "2da" an
// ordinal before it can be a code.
std::vector<NumberPiece> readDigits(std::string_view token) {
    // A number grouped by spaces becomes one run of digits here. `t` and the parts cut from it are
    // views into `plain`, which must therefore live until the end of the function.
    const std::string plain = digitWords::withoutWhitespace(token);
    const std::string_view t = plain;

    if (allAsciiDigits(t)) return spanishWhole(t);
    if (auto time = spanishClockTime(t)) return *time;
    if (auto rank = spanishOrdinal(t)) return *rank;

    // Groups of three after points are thousands ("1.000.000"); one comma or
    // point otherwise marks the decimals ("2,5", "2.5"); more points join
    // numbers ("2.5.1").
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    // Cuts at each comma or point and keeps empty parts, so "2." gives "2" and an empty string.
    // The check below then wants at least one separator and digits in each part.
    for (std::size_t at = t.find_first_of(".,"); ; at = t.find_first_of(".,", from)) {
        parts.push_back(t.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    bool numeric = parts.size() > 1;
    for (const std::string_view part : parts) numeric = numeric && allAsciiDigits(part);
    if (numeric) {
        const bool points = t.find(',') == std::string_view::npos;
        // Grouping needs one to three digits first and exactly three in each later part: "1.000"
        // is a thousand, but "1234.567" has four in front and is read as a decimal. A comma
        // anywhere rules grouping out, so "1,000" is a decimal as well.
        bool grouped = points && parts.front().size() <= 3;
        for (std::size_t k = 1; k < parts.size(); ++k) grouped = grouped && parts[k].size() == 3;
        if (grouped) {
            std::string digits;
            for (const std::string_view part : parts) digits += part;
            return spanishWhole(digits);
        }
        if (parts.size() == 2) {
            std::vector<NumberPiece> out = spanishWhole(parts[0]);
            // The mark is said as it was written: "2.5" has "punto" and "2,5" has "coma".
            out.push_back({points ? "punto" : "coma", false});
            append(out, digitWords::decimalFraction(parts[1], spanishWords));
            return out;
        }
        if (points) {
            std::vector<NumberPiece> out;
            for (const std::string_view part : parts) {
                if (!out.empty()) out.push_back({"punto", false});
                append(out, spanishWhole(part));
            }
            return out;
        }
    }

    // "12345678Z": eight digits and a capital are an identity or tax number
    // (no unit is written so), read back digit by digit as it is copied down.
    if (t.size() == 9 && t.back() >= 'A' && t.back() <= 'Z' && allAsciiDigits(t.substr(0, t.size() - 1))) {
        std::vector<NumberPiece> out;
        // The one-character view points at the loop variable, which lives until the end of this
        // turn, long enough for the words to be appended.
        for (const char digit : t.substr(0, t.size() - 1)) append(out, spanishWhole(std::string_view(&digit, 1)));
        // The true flag marks a piece to be spelled by letter names; pieces that are already words
        // carry false.
        out.push_back({std::string(1, t.back()), true});
        return out;
    }
    if (auto measured = numberWithUnit(t)) return *measured;
    // "amd64", "s390", "i386": letters and a number of two or three digits
    // name a model or an architecture, the number said whole.
    {
        // Walks back to where the trailing digits begin: for "s390" `digits` ends at 1 and `count`
        // is 3.
        std::size_t digits = t.size();
        while (digits > 0 && digitWords::isAsciiDigit(t[digits - 1])) --digits;
        const std::size_t count = t.size() - digits;
        const bool letters = digits > 0 && std::all_of(t.begin(), t.begin() + std::ptrdiff_t(digits), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        // "POP3", "IMAP4": capitals Spanish can say as a word stay one (the
        // front end tells them from initials such as MP3 or USB3).
        const bool sayable = digits >= 3 && std::all_of(t.begin(), t.begin() + std::ptrdiff_t(digits), [](char c) {
            return c >= 'A' && c <= 'Z';
        });
        // "amd64" gives "amd" to be spelled, then 64 as one number; "mp3" has one digit after
        // small letters and falls through to the code reading. A leading zero ("A07") also falls
        // through, since a whole number would not say it. `t[digits]` is in range because the
        // count was tested first.
        if (letters && (count == 2 || count == 3 || (count == 1 && sayable)) && t[digits] != '0') {
            std::vector<NumberPiece> out{{std::string(t.substr(0, digits)), !sayable}};
            append(out, spanishWhole(t.substr(digits)));
            return out;
        }
    }
    // The last resort for mixtures that fit no shape above, such as "IPv6" or "7B".
    return digitWords::codeReading(t, spanishWords);
}

}  // namespace nimbrel::SpanishG2P
