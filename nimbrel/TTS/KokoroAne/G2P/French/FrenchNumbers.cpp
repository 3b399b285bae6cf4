// Digits as French words: what the text normaliser left of numbers, decimals,
// clock times, ordinals and codes such as "IPv6" reaches the front end here.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace nimbrel::FrenchPhonology {

namespace {

constexpr std::array<std::string_view, 17> numberNames{
    "zéro", "un",   "deux",  "trois", "quatre",   "cinq",   "six",   "sept", "huit",
    "neuf", "dix",  "onze",  "douze", "treize",   "quatorze", "quinze", "seize",
};

constexpr std::array<std::string_view, 7> tenNames{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// 1..99; `plural` lets "quatre-vingts" keep its s when nothing follows.
std::string frenchBelowHundred(unsigned r, bool plural) {
    if (r <= 16) return std::string(numberNames[r]);
    if (r < 20) return "dix-" + std::string(numberNames[r - 10]);
    if (r < 70) {
        const unsigned unit = r % 10;
        const std::string ten(tenNames[r / 10]);
        if (unit == 0) return ten;
        if (unit == 1) return ten + " et un";
        return ten + "-" + std::string(numberNames[unit]);
    }
    if (r < 80) return r == 71 ? "soixante et onze" : "soixante-" + frenchBelowHundred(r - 60, plural);
    if (r == 80) return plural ? "quatre-vingts" : "quatre-vingt";
    return "quatre-vingt-" + frenchBelowHundred(r - 80, plural);
}

// 1..999; `plural` is false before "mille", where "cent" and "vingt" stay bare.
std::string frenchBelowThousand(unsigned n, bool plural) {
    const unsigned hundreds = n / 100;
    const unsigned rest = n % 100;
    std::string out;
    if (hundreds == 1) out = "cent";
    if (hundreds > 1) out = std::string(numberNames[hundreds]) + " cent" + (rest == 0 && plural ? "s" : "");
    if (rest > 0) {
        if (!out.empty()) out += ' ';
        out += frenchBelowHundred(rest, plural);
    }
    return out;
}

using digitWords::allAsciiDigits;
using digitWords::append;
using digitWords::isAsciiDigit;
using digitWords::spokenWords;

std::string plainCardinal(std::uint64_t n) { return frenchCardinal(n); }

constexpr digitWords::NumberWords frenchWords{numberNames.data(), plainCardinal};

// A short group with leading zeros is read as written, the zeros one by one
// and the rest whole ("0147", "00012", "003" of a postcode); longer ones digit
// by digit.
std::vector<ReadPiece> wholeNumber(std::string_view digits) {
    const std::size_t zeros = digits.find_first_not_of('0');
    if (digits.size() > 5 || zeros == 0 || zeros == std::string_view::npos || digits.size() - zeros > 3) {
        return digitWords::wholeNumber(digits, frenchWords);
    }
    std::vector<ReadPiece> out = digitWords::digitByDigit(digits.substr(0, zeros), frenchWords);
    append(out, digitWords::wholeNumber(digits.substr(zeros), frenchWords));
    return out;
}

// "14h30", "14h", "14:30": hours and minutes, feminine as the nouns are.
std::optional<std::vector<ReadPiece>> clockTime(std::string_view token) {
    const std::optional<digitWords::ClockTime> time = digitWords::clockTime(token);
    if (!time) return std::nullopt;
    std::vector<ReadPiece> out = spokenWords(frenchCardinal(time->hours, true));
    out.push_back({time->hours > 1 ? "heures" : "heure", false});
    if (time->minutes > 0) append(out, spokenWords(frenchCardinal(time->minutes, true)));
    return out;
}

std::optional<std::vector<ReadPiece>> ordinalWords(std::string_view token);

// "1ers", "3es", "2nds": the plural of the ordinal.
std::optional<std::vector<ReadPiece>> pluralOrdinalWords(std::string_view token) {
    if (!token.ends_with('s') || token.ends_with("ᵉs")) return std::nullopt;
    const std::string_view singular = token.substr(0, token.size() - 1);
    if (singular.empty() || isAsciiDigit(singular.back())) return std::nullopt;
    auto words = ordinalWords(singular);
    if (words && !words->empty()) words->back().text += 's';
    return words;
}

// "1er", "2e", "21ème", "2nde": the last number word made ordinal.
std::optional<std::vector<ReadPiece>> ordinalWords(std::string_view token) {
    std::size_t end = 0;
    while (end < token.size() && isAsciiDigit(token[end])) ++end;
    if (end == 0 || end > 9 || token.front() == '0') return std::nullopt;
    const std::string_view digits = token.substr(0, end);
    const std::string_view suffix = token.substr(end);
    if (suffix.size() > 1 && suffix.back() == 's') return pluralOrdinalWords(token);
    if (digits == "1") {
        if (suffix == "er") return std::vector<ReadPiece>{{"premier", false}};
        if (suffix == "re" || suffix == "ère") return std::vector<ReadPiece>{{"première", false}};
    }
    if (digits == "2") {
        // "2d", "2de" as the typographers write them, "2nd", "2nde" as most do.
        if (suffix == "nd" || suffix == "d") return std::vector<ReadPiece>{{"second", false}};
        if (suffix == "nde" || suffix == "de") return std::vector<ReadPiece>{{"seconde", false}};
    }
    if (suffix != "e" && suffix != "è" && suffix != "ème" && suffix != "eme" && suffix != "ᵉ") return std::nullopt;
    std::string spoken = frenchCardinal(std::stoull(std::string(digits)), false);
    const std::size_t cut = spoken.find_last_of(" -");
    const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
    std::string last = spoken.substr(start);
    spoken.erase(start);
    if (last == "un") {
        last = "unième";
    } else if (last == "cinq") {
        last = "cinquième";
    } else if (last == "neuf") {
        last = "neuvième";
    } else {
        if (last.ends_with('s') && last != "trois" && last != "six") last.pop_back();  // cents, vingts, millions
        if (last.ends_with('e')) last.pop_back();
        last += "ième";
    }
    return spokenWords(spoken + last);
}

struct Unit {
    std::string_view singular;
    std::string_view plural;
};

// Units said after a number, as written (case matters: "m" metres, "M" not).
const std::unordered_map<std::string_view, Unit>& units() {
    static const std::unordered_map<std::string_view, Unit> table{
        {"kg", {"kilogramme", "kilogrammes"}},     {"g", {"gramme", "grammes"}},
        {"mg", {"milligramme", "milligrammes"}},   {"t", {"tonne", "tonnes"}},
        {"km", {"kilomètre", "kilomètres"}},       {"m", {"mètre", "mètres"}},
        {"cm", {"centimètre", "centimètres"}},     {"mm", {"millimètre", "millimètres"}},
        {"l", {"litre", "litres"}},                {"L", {"litre", "litres"}},
        {"cl", {"centilitre", "centilitres"}},     {"ml", {"millilitre", "millilitres"}},
        {"mL", {"millilitre", "millilitres"}},     {"h", {"heure", "heures"}},
        {"min", {"minute", "minutes"}},            {"s", {"seconde", "secondes"}},
        // The short forms notes and timetables use: 3 j, 30 mn, 10 sec.
        {"j", {"jour", "jours"}},                  {"mn", {"minute", "minutes"}},
        {"sec", {"seconde", "secondes"}},
        {"ms", {"milliseconde", "millisecondes"}}, {"Ko", {"kilooctet", "kilooctets"}},
        {"ko", {"kilooctet", "kilooctets"}},       {"Mo", {"mégaoctet", "mégaoctets"}},
        {"Go", {"gigaoctet", "gigaoctets"}},       {"To", {"téraoctet", "téraoctets"}},
        // Bytes as English writes them are said in octets, as the sizes are.
        {"kB", {"kilooctet", "kilooctets"}},       {"KB", {"kilooctet", "kilooctets"}},
        {"MB", {"mégaoctet", "mégaoctets"}},       {"GB", {"gigaoctet", "gigaoctets"}},
        {"TB", {"téraoctet", "téraoctets"}},
        // Sizes in powers of 1024, as written in French and as left in English.
        {"Kio", {"kibioctet", "kibioctets"}},      {"kio", {"kibioctet", "kibioctets"}},
        {"Mio", {"mébioctet", "mébioctets"}},      {"Gio", {"gibioctet", "gibioctets"}},
        {"Tio", {"tébioctet", "tébioctets"}},      {"KiB", {"kibioctet", "kibioctets"}},
        {"MiB", {"mébioctet", "mébioctets"}},      {"GiB", {"gibioctet", "gibioctets"}},
        {"TiB", {"tébioctet", "tébioctets"}},
        {"µs", {"microseconde", "microsecondes"}}, {"μs", {"microseconde", "microsecondes"}},
        {"ns", {"nanoseconde", "nanosecondes"}},   {"px", {"pixel", "pixels"}},
        // The typographer's point, as lengths in a page's layout are given.
        {"pt", {"point", "points"}},
        {"ppp", {"point par pouce", "points par pouce"}},
        {"Hz", {"hertz", "hertz"}},                {"kHz", {"kilohertz", "kilohertz"}},
        {"MHz", {"mégahertz", "mégahertz"}},       {"GHz", {"gigahertz", "gigahertz"}},
        {"W", {"watt", "watts"}},                  {"kW", {"kilowatt", "kilowatts"}},
        {"Wh", {"wattheure", "wattheures"}},       {"kWh", {"kilowattheure", "kilowattheures"}},
        {"MWh", {"mégawattheure", "mégawattheures"}},
        {"kbit", {"kilobit", "kilobits"}},         {"Mbit", {"mégabit", "mégabits"}},
        {"Gbit", {"gigabit", "gigabits"}},
        // A lower-case b is a bit, as the symbols write it.
        {"kb", {"kilobit", "kilobits"}},           {"Kb", {"kilobit", "kilobits"}},
        {"Mb", {"mégabit", "mégabits"}},           {"Gb", {"gigabit", "gigabits"}},
        {"k€", {"mille euros", "mille euros"}},    {"M€", {"million d'euros", "millions d'euros"}},
        {"Md€", {"milliard d'euros", "milliards d'euros"}},
        {"V", {"volt", "volts"}},                  {"€", {"euro", "euros"}},
        // What a bench measures: currents, voltages, resistances (the ohm
        // written with its own sign or with omega), capacities, inductances.
        {"mA", {"milliampère", "milliampères"}},   {"µA", {"microampère", "microampères"}},
        {"μA", {"microampère", "microampères"}},   {"mV", {"millivolt", "millivolts"}},
        {"kV", {"kilovolt", "kilovolts"}},         {"Ω", {"ohm", "ohms"}},
        {"\u2126", {"ohm", "ohms"}},              {"kΩ", {"kilohm", "kilohms"}},
        {"k\u2126", {"kilohm", "kilohms"}},       {"MΩ", {"mégohm", "mégohms"}},
        {"M\u2126", {"mégohm", "mégohms"}},       {"µF", {"microfarad", "microfarads"}},
        {"μF", {"microfarad", "microfarads"}},     {"nF", {"nanofarad", "nanofarads"}},
        {"pF", {"picofarad", "picofarads"}},       {"mH", {"millihenry", "millihenrys"}},
        {"$", {"dollar", "dollars"}},              {"°", {"degré", "degrés"}},
        {"%", {"pour cent", "pour cent"}},         {"‰", {"pour mille", "pour mille"}},
        // Currencies by their code.
        {"EUR", {"euro", "euros"}},                {"USD", {"dollar", "dollars"}},
        {"CAD", {"dollar canadien", "dollars canadiens"}},
        {"CHF", {"franc suisse", "francs suisses"}},
        {"GBP", {"livre sterling", "livres sterling"}},
        {"MXN", {"peso mexicain", "pesos mexicains"}},
    };
    return table;
}

// "5kg", "2,5km": a number and a unit written together.
std::optional<std::vector<ReadPiece>> numberWithUnit(std::string_view token) {
    std::size_t end = 0;
    while (end < token.size() && (isAsciiDigit(token[end]) || ((token[end] == ',' || token[end] == '.') && end > 0)))
        ++end;
    if (end == 0 || end == token.size() || !isAsciiDigit(token[end - 1])) return std::nullopt;
    const auto unit = units().find(token.substr(end));
    if (unit == units().end()) return std::nullopt;
    std::vector<ReadPiece> out = readDigits(token.substr(0, end));
    append(out, spokenWords(std::string(numberIsPlural(token.substr(0, end)) ? unit->second.plural : unit->second.singular)));
    return out;
}

constexpr std::array<std::pair<std::string_view, unsigned>, 7> romanValues{
    {{"M", 1000}, {"D", 500}, {"C", 100}, {"L", 50}, {"X", 10}, {"V", 5}, {"I", 1}}};

}  // namespace

bool numberIsPlural(std::string_view number) {
    std::string whole;
    for (char c : number) {
        if (c == ',' || c == '.') break;
        if (isAsciiDigit(c)) whole += c;
    }
    if (whole.empty()) return false;
    if (whole.size() > 9) return true;
    return std::stoull(whole) >= 2;
}

std::optional<std::string> unitWords(std::string_view unit, bool plural) {
    const auto found = units().find(unit);
    if (found == units().end()) return std::nullopt;
    return std::string(plural ? found->second.plural : found->second.singular);
}

std::optional<unsigned> romanValue(std::string_view letters) {
    // Numerals of I, V and X only (1-39): kings, popes, centuries; C, L, M and D
    // are too often initials.
    if (letters.empty() || letters.size() > 6 || letters.find_first_not_of("IVX") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        unsigned v = 0;
        unsigned after = 0;
        for (const auto& [letter, n] : romanValues) {
            if (letters[k] == letter[0]) v = n;
            if (k + 1 < letters.size() && letters[k + 1] == letter[0]) after = n;
        }
        value = after > v ? value - v : value + v;
    }
    // Only the canonical spelling ("IIII", "VX" are not numerals).
    static constexpr std::array<std::string_view, 10> ones{"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    static constexpr std::array<std::string_view, 4> tens{"", "X", "XX", "XXX"};
    if (value == 0 || value >= 40) return std::nullopt;
    if (std::string(tens[value / 10]) + std::string(ones[value % 10]) != letters) return std::nullopt;
    return value;
}

bool isNumberedPart(std::string_view word) {
    static const std::unordered_set<std::string_view> parts{
        "chapitre", "tome", "partie", "annexe", "livre", "acte", "titre", "article", "volume", "section",
        "phase", "niveau", "type", "classe", "catégorie", "saison", "épisode", "figure", "tableau", "scène"};
    const std::string lower = kokoroText::lowercased(word);
    if (parts.contains(lower)) return true;
    // "les tomes II et III", "les tableaux 3 et 4": the parts so numbered.
    return lower.size() > 4 && (lower.ends_with('s') || lower.ends_with('x')) &&
           parts.contains(std::string_view(lower).substr(0, lower.size() - 1));
}

std::optional<std::vector<ReadPiece>> romanNumeral(std::string_view token, std::string_view previous, std::string_view next) {
    std::size_t end = 0;
    while (end < token.size() && std::string_view("IVX").find(token[end]) != std::string_view::npos) ++end;
    const std::optional<unsigned> value = romanValue(token.substr(0, end));
    if (!value) return std::nullopt;
    const std::string_view suffix = token.substr(end);
    const std::string number = std::to_string(*value);
    // "XIXe", "Ier": an ordinal.
    if (!suffix.empty()) {
        if (*value == 1 && (suffix == "er" || suffix == "re")) return ordinalWords("1" + std::string(suffix));
        return ordinalWords(number + std::string(suffix));
    }
    // "XIX siècle": the century's ordinal.
    if (next == "siècle" || next == "siècles") return ordinalWords(number + "e");
    // After a name: "Louis XIV" quatorze, "François I" premier; after a
    // numbered part, the cardinal ("chapitre I").
    // A numbered part, written in either case: "chapitre IV", "Acte II".
    if (isNumberedPart(previous)) return spokenWords(frenchCardinal(*value));
    // "Monsieur X", "Maître V": a title before a letter standing for a name.
    static const std::unordered_set<std::string_view> titles{"monsieur", "madame", "mademoiselle", "maître", "docteur",
                                                             "professeur", "messieurs", "mesdames", "mme", "mlle", "me", "dr"};
    if (titles.contains(kokoroText::lowercased(previous))) return std::nullopt;
    const std::vector<std::string_view> letters = kokoroText::characters(previous);
    const bool name = !letters.empty() && kokoroText::isLetter(letters.front()) &&
                      kokoroText::uppercased(letters.front()) == letters.front() &&
                      kokoroText::lowercased(letters.front()) != letters.front() &&
                      kokoroText::uppercased(previous) != previous;
    if (!name) return std::nullopt;
    if (*value == 1) return std::vector<ReadPiece>{{"premier", false}};
    return spokenWords(frenchCardinal(*value));
}

bool isFeminineNoun(std::string_view word, bool byEnding) {
    static const std::unordered_set<std::string_view> nouns{
        "heure",  "minute", "seconde", "milliseconde", "personne", "année", "semaine", "journée", "nuit",
        "fois",   "page",   "femme",   "fille",        "place",    "ligne", "étape",   "tonne",   "voiture",
        "maison", "ville",  "chose",   "classe",       "victoire", "photo", "vidéo",   "image",   "chambre",
        "pièce",  "table",  "porte",   "question",     "réponse",  "lettre", "langue", "entreprise", "équipe",
        "partie", "part",   "idée",         "raison",   "façon", "manière", "version", "erreur",
        "victime", "étoile",       "dent",     "main",  "tête",    "vie",     "mer",
        "clé",    "clef",   "cuillère", "bouteille",   "tasse",    "boîte", "carte",   "note",    "règle",
        // Software's and office text's own.
        "touche", "phrase", "commande", "valeur",      "colonne",  "fenêtre", "tâche",  "archive", "interface",
        "requête", "liste", "cible",    "méthode",     "variable", "source", "branche", "balise",  "zone",
        "sauvegarde", "case", "mémoire", "adresse",
    };
    std::string_view singular = word;
    if (singular.size() > 2 && (singular.ends_with('s') || singular.ends_with('x'))) singular.remove_suffix(1);
    if (nouns.contains(singular) || nouns.contains(word)) return true;
    // Endings that are feminine nearly without exception; before a bare "un",
    // which may be the article, only those no masculine noun in use has
    // ("1 dimension" reaches here as "un dimension").
    static constexpr std::string_view strong[] = {"tion", "sion", "ité"};
    static constexpr std::string_view all[] = {"tion", "sion", "ité",  "ette", "ance", "ence", "esse", "ure",
                                               "ée",   "ie",   "ière", "elle", "ise",  "ine",  "aison", "ose",
                                               "aille", "tude", "euse", "trice", "ade"};
    for (std::string_view ending : byEnding ? std::span<const std::string_view>(all) : std::span<const std::string_view>(strong)) {
        if (singular.size() > ending.size() && singular.ends_with(ending)) {
            static const std::unordered_set<std::string_view> masculine{
                "musée", "lycée",  "trophée", "silence", "génie", "incendie", "parapluie", "murmure", "mercure",
                "dimanche", "cimetière", "arrière", "modèle", "domaine", "magazine", "patrimoine", "capitaine",
                "moine", "comité", "traité", "invité", "squelette", "bastion", "grade", "stade", "jade",
                "nomade", "camarade", "glucose", "lactose", "fructose",
                // Energies counted in hours of a power: le kilowattheure.
                "wattheure", "kilowattheure", "mégawattheure", "gigawattheure"};
            return !masculine.contains(singular);
        }
    }
    return false;
}

std::string frenchCardinal(std::uint64_t n, bool feminine) {
    if (n == 0) return "zéro";
    std::string out;
    const auto add = [&out](const std::string& part) {
        if (!out.empty()) out += ' ';
        out += part;
    };
    const unsigned billions = static_cast<unsigned>(n / 1'000'000'000 % 1000);
    const unsigned millions = static_cast<unsigned>(n / 1'000'000 % 1000);
    const unsigned thousands = static_cast<unsigned>(n / 1000 % 1000);
    const unsigned units = static_cast<unsigned>(n % 1000);
    if (billions > 0) add(frenchBelowThousand(billions, true) + (billions == 1 ? " milliard" : " milliards"));
    if (millions > 0) add(frenchBelowThousand(millions, true) + (millions == 1 ? " million" : " millions"));
    if (thousands > 0) add(thousands == 1 ? "mille" : frenchBelowThousand(thousands, false) + " mille");
    if (units > 0) add(frenchBelowThousand(units, true));
    if (feminine && (out == "un" || out.ends_with(" un") || out.ends_with("-un"))) out += 'e';
    return out;
}

std::vector<ReadPiece> readDigits(std::string_view token) {
    // Thousands grouped with spaces: the tokenizer only keeps groups of three.
    const std::string plain = digitWords::withoutWhitespace(token);
    const std::string_view t = plain;

    if (allAsciiDigits(t)) return wholeNumber(t);
    if (auto time = clockTime(t)) return *time;
    if (auto rank = ordinalWords(t)) return *rank;

    const std::size_t separator = t.find_first_of(".,");
    if (separator != std::string_view::npos && separator > 0) {
        const std::string_view whole = t.substr(0, separator);
        const std::string_view rest = t.substr(separator + 1);
        if (allAsciiDigits(whole) && allAsciiDigits(rest)) {  // "2,5", "2.5": one decimal mark
            std::vector<ReadPiece> out = wholeNumber(whole);
            out.push_back({"virgule", false});
            append(out, digitWords::decimalFraction(rest, frenchWords));
            return out;
        }
        // "2.5.1", "192.168.1.1": numbers joined by "point".
        std::vector<ReadPiece> out;
        std::size_t from = 0;
        for (std::size_t at = t.find('.'); from <= t.size(); at = t.find('.', from)) {
            const std::string_view part = t.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
            if (!allAsciiDigits(part)) {
                out.clear();
                break;
            }
            if (!out.empty()) out.push_back({"point", false});
            append(out, wholeNumber(part));
            if (at == std::string_view::npos) break;
            from = at + 1;
        }
        if (!out.empty()) return out;
    }

    if (auto measured = numberWithUnit(t)) return *measured;
    // One capital and a round hundred or thousand ("J2000", "A1000"): the
    // number said whole, as speakers say round numbers; other four digits
    // after a letter stay a code's.
    if (t.size() == 5 && t[0] >= 'A' && t[0] <= 'Z' && t[1] != '0' && allAsciiDigits(t.substr(1)) && t.substr(3) == "00") {
        std::vector<ReadPiece> out = digitWords::codeReading(t.substr(0, 1), frenchWords);
        append(out, wholeNumber(t.substr(1)));
        return out;
    }
    // Capitals and two digits ("FR76"): the number said whole, as a
    // bank account's country and key are read back; two capitals and three
    // digits are a model's or a standard's name ("RS232", "LX200").
    if (const std::size_t digits = t.find_first_of("0123456789");
        digits != std::string_view::npos && digits > 0 &&
        (t.size() - digits == 2 || (t.size() - digits == 3 && digits == 2)) && t[digits] != '0' &&
        allAsciiDigits(t.substr(digits)) &&
        std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(digits), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        std::vector<ReadPiece> out = digitWords::codeReading(t.substr(0, digits), frenchWords);
        append(out, wholeNumber(t.substr(digits)));
        return out;
    }
    return digitWords::codeReading(t, frenchWords);
}

namespace {

bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t digitsEnd(std::string_view t, std::size_t k) {
    while (k < t.size() && asciiDigit(t[k])) ++k;
    return k;
}

// The bytes of a blank between digit groups at k: a space or a no-break one.
std::size_t groupBlank(std::string_view t, std::size_t k) {
    for (std::string_view blank : {std::string_view(" "), std::string_view("\u00A0"), std::string_view("\u202F")}) {
        if (t.substr(k, blank.size()) == blank) return blank.size();
    }
    return 0;
}

// Whether a decimal or another group goes on at k ("1,5", "2.5").
bool markedDigitAt(std::string_view t, std::size_t k) {
    return k + 1 < t.size() && (t[k] == ',' || t[k] == '.') && asciiDigit(t[k + 1]);
}

// The few bytes before k, in lower case: a bounded look back keeps the scan linear.
std::string lowerBefore(std::string_view t, std::size_t k, std::size_t bytes) {
    std::string out(t.substr(k > bytes ? k - bytes : 0, k > bytes ? bytes : k));
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// "(1,2 ou 3)", "4,5 et 6": small numbers rising, the last after ou or et, are
// a list; "entre 1,2 et 3" and "1,5 ou 2" are decimals.
std::optional<std::size_t> listedPairEnd(std::string_view t, std::size_t k) {
    const std::size_t a = digitsEnd(t, k);
    if (a - k > 2 || t[k] == '0' || a >= t.size() || t[a] != ',') return std::nullopt;
    const std::size_t b = digitsEnd(t, a + 1);
    if (b == a + 1 || b - a - 1 > 2 || t[a + 1] == '0') return std::nullopt;
    const std::string_view joint = t.substr(b, 4);
    if (joint != " ou " && joint != " et ") return std::nullopt;
    const std::size_t c = b + 4;
    const std::size_t d = digitsEnd(t, c);
    if (d == c || d - c > 2 || markedDigitAt(t, d) || (d < t.size() && asciiLetter(t[d]))) return std::nullopt;
    const auto value = [&](std::size_t from, std::size_t to) { return std::stoi(std::string(t.substr(from, to - from))); };
    if (!(value(k, a) < value(a + 1, b) && value(a + 1, b) < value(c, d))) return std::nullopt;
    std::string before = lowerBefore(t, k, 8);
    while (!before.empty() && (before.back() == ' ' || before.back() == '(')) before.pop_back();
    if (before.ends_with("entre")) return std::nullopt;
    return b;
}

// "14.07.2025", "14-07-2025", "2025-07-14": a date, day first or the year
// first with a hyphen, rewritten as the normaliser reads dates
// ("14/07/2025"); nothing glued after it that would make it a longer code.
std::optional<std::pair<std::string, std::size_t>> numericDate(std::string_view t, std::size_t k) {
    const std::size_t a = digitsEnd(t, k);
    if (a >= t.size() || (t[a] != '.' && t[a] != '-')) return std::nullopt;
    const char mark = t[a];
    const std::size_t b = digitsEnd(t, a + 1);
    if (b == a + 1 || b >= t.size() || t[b] != mark) return std::nullopt;
    const std::size_t c = digitsEnd(t, b + 1);
    if (c == b + 1) return std::nullopt;
    if (c < t.size() && (asciiLetter(t[c]) || (std::string_view(".-,:/").find(t[c]) != std::string_view::npos &&
                                               c + 1 < t.size() && asciiDigit(t[c + 1])))) {
        return std::nullopt;
    }
    // "version 2.10.2024": a version's numbers.
    if (mark == '.' && lowerBefore(t, k, 8).ends_with("version ")) return std::nullopt;
    std::string_view day, month, year;
    if (mark == '-' && a - k == 4 && b - a == 3 && c - b == 3) {
        year = t.substr(k, 4), month = t.substr(a + 1, 2), day = t.substr(b + 1, 2);
    } else if (a - k <= 2 && b - a <= 3 && c - b == 5) {
        day = t.substr(k, a - k), month = t.substr(a + 1, b - a - 1), year = t.substr(b + 1, 4);
    } else {
        return std::nullopt;
    }
    const auto value = [](std::string_view digits) { return std::stoul(std::string(digits)); };
    if (value(day) < 1 || value(day) > 31 || value(month) < 1 || value(month) > 12 || (year[0] != '1' && year[0] != '2')) {
        return std::nullopt;
    }
    return std::pair{std::string(day) + "/" + std::string(month) + "/" + std::string(year), c};
}

// "14/07/25", "3-4-26", "le 14.07.25": a date with its year's last two digits
// is said as speakers say it, the day, the month's name and the two digits
// (quatorze juillet vingt-cinq), the century left unsaid. With points the day
// and the month take two digits each, as dates are typed; a version's
// numbers (2.10.24) keep their points.
std::optional<std::pair<std::string, std::size_t>> shortYearDate(std::string_view t, std::size_t k) {
    if (k > 0 && (t[k - 1] == '/' || t[k - 1] == ':')) return std::nullopt;
    const std::size_t a = digitsEnd(t, k);
    if (a - k > 2 || a >= t.size() || (t[a] != '/' && t[a] != '.' && t[a] != '-')) return std::nullopt;
    const char mark = t[a];
    const std::size_t b = digitsEnd(t, a + 1);
    if (b == a + 1 || b - a > 3 || b >= t.size() || t[b] != mark) return std::nullopt;
    const std::size_t c = digitsEnd(t, b + 1);
    if (c - b != 3) return std::nullopt;
    if (c < t.size() && (asciiLetter(t[c]) || (std::string_view(".-,:/").find(t[c]) != std::string_view::npos &&
                                               c + 1 < t.size() && asciiDigit(t[c + 1])))) {
        return std::nullopt;
    }
    if (mark == '.') {
        // A day or a month of one digit is a date's only after the day's
        // article or a weekday ("le 3.3.25", "mardi 3.3.26"); alone it is a version's.
        const std::string before = lowerBefore(t, k, 10);
        if (before.ends_with("version ")) return std::nullopt;
        if (a - k != 2 || b - a != 3) {
            bool dated = before.ends_with(" le ") || before.ends_with(" du ") || before.ends_with(" au ") ||
                         before == "le " || before == "du " || before == "au " || before.ends_with("'au ");
            for (const char* day : {"lundi ", "mardi ", "mercredi ", "jeudi ", "vendredi ", "samedi ", "dimanche "}) {
                dated = dated || before.ends_with(day);
            }
            if (!dated) return std::nullopt;
        }
    }
    static constexpr std::array<std::string_view, 12> months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                             "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    const auto value = [&](std::size_t from, std::size_t to) { return std::stoul(std::string(t.substr(from, to - from))); };
    const unsigned long day = value(k, a), month = value(a + 1, b);
    if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
    return std::pair{(day == 1 ? std::string("1er") : std::to_string(day)) + " " + std::string(months[month - 1]) + " " +
                         std::string(t.substr(b + 1, 2)),
                     c};
}

// "12/2025", "en 3/2026": a month and its year, said as the month's name and
// the year. The month takes two digits, or one after a preposition ("en",
// "depuis", "à"), so that a small fraction of a large number stays one.
std::optional<std::pair<std::string, std::size_t>> monthAndYear(std::string_view t, std::size_t k) {
    if (k > 0 && (t[k - 1] == '/' || t[k - 1] == ':')) return std::nullopt;
    const std::size_t a = digitsEnd(t, k);
    if (a - k > 2 || a >= t.size() || t[a] != '/') return std::nullopt;
    const std::size_t b = digitsEnd(t, a + 1);
    if (b - a != 5 || (b < t.size() && (asciiLetter(t[b]) || t[b] == '/' || markedDigitAt(t, b)))) return std::nullopt;
    const auto month = std::stoul(std::string(t.substr(k, a - k)));
    const auto year = std::stoul(std::string(t.substr(a + 1, 4)));
    if (month < 1 || month > 12 || year < 1900 || year > 2099) return std::nullopt;
    // "à 1/2000 s": a shutter's time, a second's fraction.
    const std::string_view after = t.substr(b, 5);
    if (after.starts_with(" s") && (after.size() == 2 || !asciiLetter(after[2]) || after.starts_with(" sec"))) return std::nullopt;
    if (a - k == 1) {
        const std::string before = lowerBefore(t, k, 8);
        bool preposition = false;
        for (const char* word : {" en ", " depuis ", " à ", "'à ", " de ", " fin ", " début "}) {
            preposition = preposition || before.ends_with(word) || before == std::string(word).substr(1);
        }
        if (!preposition) return std::nullopt;
    }
    static constexpr std::array<std::string_view, 12> months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                             "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    return std::pair{std::string(months[month - 1]) + " " + std::string(t.substr(a + 1, 4)), b};
}

// "J-7", "J+1", "H-2": days or hours counted from the day or the hour of an
// event, the sign said (moins, plus), as planners read them.
std::optional<std::pair<std::string, std::size_t>> countFromEvent(std::string_view t, std::size_t k) {
    if ((t[k] != 'J' && t[k] != 'H') || (k > 0 && (asciiLetter(t[k - 1]) || asciiDigit(t[k - 1]) || t[k - 1] == '-')) ||
        k + 2 >= t.size() || (t[k + 1] != '-' && t[k + 1] != '+')) {
        return std::nullopt;
    }
    const std::size_t end = digitsEnd(t, k + 2);
    if (end == k + 2 || end - k - 2 > 3 || (end < t.size() && (asciiLetter(t[end]) || t[end] == '-' || markedDigitAt(t, end)))) {
        return std::nullopt;
    }
    // The sign + keeps its sounded s, as everywhere.
    return std::pair{std::string(1, t[k]) + (t[k + 1] == '-' ? " moins " : " + ") + std::string(t.substr(k + 2, end - k - 2)), end};
}

// "2020 - 2021", "10 %-20 %", "30 % - 10 % = 20 %": a hyphen at k between two
// numbers, read from the few bytes around it. Before an equals sign it is a
// difference (moins); between two percentages, or spaced between two years
// rising, a range (à); otherwise the normaliser's reading stands. Gives the
// words and where the second number starts.
std::optional<std::pair<std::string, std::size_t>> hyphenBetweenNumbers(std::string_view t, std::size_t k) {
    const bool spaced = t[k] == ' ';
    std::size_t at = k + (spaced ? 1 : 0);
    if (k == 0 || at >= t.size()) return std::nullopt;
    const bool dash = t.substr(at, 3) == "–";
    if (t[at] != '-' && !dash) return std::nullopt;
    at += dash ? 3 : 1;
    if (spaced != (at < t.size() && t[at] == ' ')) return std::nullopt;
    if (spaced) ++at;
    if (at >= t.size() || !asciiDigit(t[at])) return std::nullopt;
    // The first number: a percentage or a run of digits ending at k.
    std::size_t left = k;
    const bool leftPercent = t[left - 1] == '%';
    if (leftPercent) {
        --left;
        if (left > 0 && t[left - 1] == ' ') --left;
    }
    if (left == 0 || !asciiDigit(t[left - 1])) return std::nullopt;
    std::size_t leftStart = left;
    while (leftStart > 0 && left - leftStart < 5 && asciiDigit(t[leftStart - 1])) --leftStart;
    if (!spaced && !leftPercent) return std::nullopt;
    // The second number, its decimals and its percent sign.
    std::size_t right = digitsEnd(t, at);
    const std::size_t rightDigits = right - at;
    if (markedDigitAt(t, right) && t[right] == ',') right = digitsEnd(t, right + 1);
    std::size_t after = right;
    if (after < t.size() && t[after] == ' ') ++after;
    const bool rightPercent = after < t.size() && t[after] == '%';
    if (rightPercent) ++after;
    while (after < t.size() && t[after] == ' ') ++after;
    if (spaced && after < t.size() && t[after] == '=') return std::pair{std::string(" moins "), at};
    if (leftPercent && rightPercent) return std::pair{std::string(spaced ? " à " : " à "), at};
    if (!spaced || leftPercent || rightPercent || left - leftStart != 4 || rightDigits != 4 ||
        (leftStart > 0 && (asciiLetter(t[leftStart - 1]) || std::string_view(".,/:").find(t[leftStart - 1]) != std::string_view::npos)) ||
        (right < t.size() && (asciiLetter(t[right]) || std::string_view(".,/:-").find(t[right]) != std::string_view::npos) &&
         right + 1 < t.size() && asciiDigit(t[right + 1]))) {
        return std::nullopt;
    }
    const auto value = [&](std::size_t from) { return std::stoul(std::string(t.substr(from, 4))); };
    const unsigned long from = value(leftStart), to = value(at);
    if (from < 1000 || to > 2999 || to <= from) return std::nullopt;
    return std::pair{std::string(" à "), at};
}

// "14H30", "9H": a clock time's h written as a capital, as signs and
// timetables write it; one or two digits of hours to 24 before it, two of
// minutes or none after.
bool capitalHourMark(std::string_view t, std::size_t k) {
    if (t[k] != 'H' || k == 0 || !asciiDigit(t[k - 1])) return false;
    std::size_t from = k - 1;
    if (from > 0 && asciiDigit(t[from - 1])) --from;
    if (from > 0 && (asciiDigit(t[from - 1]) || asciiLetter(t[from - 1]) || t[from - 1] == '.' || t[from - 1] == ',')) return false;
    if (std::stoul(std::string(t.substr(from, k - from))) > 24) return false;
    std::size_t end = k + 1;
    if (end + 1 < t.size() && asciiDigit(t[end]) && asciiDigit(t[end + 1])) end += 2;
    return end >= t.size() || !(asciiDigit(t[end]) || asciiLetter(t[end]));
}

// "24h/24", "7j/7", "7 j/7": every hour of the day, every day of the week;
// the words and their "sur" written out, with the end of the form.
std::optional<std::pair<std::string, std::size_t>> roundTheClock(std::string_view t, std::size_t k) {
    const std::size_t a = digitsEnd(t, k);
    if (a - k > 2) return std::nullopt;
    std::size_t at = a < t.size() && t[a] == ' ' ? a + 1 : a;
    if (at + 1 >= t.size() || (t[at] != 'h' && t[at] != 'j') || t[at + 1] != '/') return std::nullopt;
    const std::string_view count = t.substr(k, a - k);
    const std::size_t b = digitsEnd(t, at + 2);
    if (t.substr(at + 2, b - at - 2) != count || (b < t.size() && (asciiLetter(t[b]) || asciiDigit(t[b])))) return std::nullopt;
    return std::pair{std::string(count) + (t[at] == 'h' ? " heures sur " : " jours sur ") + std::string(count), b};
}

// "1ᵉʳ", "2ᵉ", "XXIᵉ", "1ʳᵉ": an ordinal's ending in superscript letters,
// written plain as typed ones are; anything else stays as it is.
std::optional<std::pair<std::string, std::size_t>> superscriptEnding(std::string_view t, std::size_t k) {
    static constexpr std::array<std::pair<std::string_view, char>, 6> letters{
        {{"ᵉ", 'e'}, {"ʳ", 'r'}, {"ˢ", 's'}, {"ⁿ", 'n'}, {"ᵈ", 'd'}, {"ᵐ", 'm'}}};
    std::string plain;
    std::size_t at = k;
    for (bool found = true; found && plain.size() < 5;) {
        found = false;
        for (const auto& [raised, letter] : letters) {
            if (t.substr(at, raised.size()) == raised) {
                plain += letter;
                at += raised.size();
                found = true;
                break;
            }
        }
    }
    static constexpr std::array<std::string_view, 14> endings{"e",  "er", "re",  "es",  "ers", "res", "eme",
                                                              "nd", "nde", "nds", "ndes", "d",  "de",  "des"};
    if (std::find(endings.begin(), endings.end(), plain) == endings.end()) return std::nullopt;
    if (at < t.size() && asciiLetter(t[at])) return std::nullopt;
    return std::pair{plain, at};
}

// Digits said one by one as words, for numbers the normaliser would group.
std::string digitNames(std::string_view digits) {
    std::string out;
    for (const char d : digits) {
        if (!out.empty()) out += ' ';
        out += numberNames[static_cast<std::size_t>(d - '0')];
    }
    return out;
}

// Whether nothing that would make a longer code or number is glued at k.
bool endsFree(std::string_view t, std::size_t k) {
    return k >= t.size() || !(asciiDigit(t[k]) || asciiLetter(t[k]) || markedDigitAt(t, k) ||
                              (t[k] == '-' && k + 1 < t.size() && asciiDigit(t[k + 1])));
}

// "06.12.34.56.78", "0612345678": a French number's ten digits parted by
// points or not at all, written with blanks, as its pairs are read.
std::optional<std::pair<std::string, std::size_t>> frenchPhonePairs(std::string_view t, std::size_t k) {
    if (t[k] != '0' || k + 1 >= t.size() || !asciiDigit(t[k + 1]) || t[k + 1] == '0') return std::nullopt;
    std::string digits;
    std::size_t at = digitsEnd(t, k);
    if (at - k == 10) {
        digits = t.substr(k, 10);
    } else if (at - k == 2) {
        digits = t.substr(k, 2);
        for (int pair = 0; pair < 4; ++pair) {
            if (at >= t.size() || t[at] != '.') return std::nullopt;
            const std::size_t end = digitsEnd(t, at + 1);
            if (end - at - 1 != 2) return std::nullopt;
            digits += t.substr(at + 1, 2);
            at = end;
        }
    } else {
        return std::nullopt;
    }
    if (!endsFree(t, at)) return std::nullopt;
    std::string out;
    for (std::size_t pair = 0; pair < 10; pair += 2) {
        if (pair > 0) out += ' ';
        out += digits.substr(pair, 2);
    }
    return std::pair{out, at};
}

// "514-555-0199", "(514) 555-0199", "514 555-0199", and after +1 or 1 "514
// 555 0199": North America's groups of three, three and four, said digit by
// digit.
std::optional<std::pair<std::string, std::size_t>> northAmericanNumber(std::string_view t, std::size_t k, bool afterOne) {
    std::size_t at = k;
    const bool bracketed = t[at] == '(';
    if (bracketed) ++at;
    const auto group = [&](std::size_t size, std::string& into) {
        const std::size_t end = digitsEnd(t, at);
        if (end - at != size) return false;
        into = t.substr(at, size);
        at = end;
        return true;
    };
    std::string area, exchange, line;
    if (!group(3, area) || area[0] < '2') return std::nullopt;
    if (bracketed) {
        if (t.substr(at, 2) != ") ") return std::nullopt;
        at += 2;
    } else if (at < t.size() && (t[at] == '-' || t[at] == ' ')) {
        ++at;
    } else {
        return std::nullopt;
    }
    // Blanks between every group only after the country's 1.
    const char joint = afterOne && !bracketed ? t[at - 1] : '-';
    if (!group(3, exchange) || at >= t.size() || t[at] != joint) return std::nullopt;
    ++at;
    if (!group(4, line) || !endsFree(t, at)) return std::nullopt;
    return std::pair{digitNames(area) + ", " + digitNames(exchange) + ", " + digitNames(line), at};
}

// "3919", "3615" after a word of calling ("composez le", "appelez le"): a
// short service number, said in its two pairs.
bool serviceNumberAt(std::string_view t, std::size_t k) {
    const std::size_t end = digitsEnd(t, k);
    if (end - k != 4 || t[k] == '0' || !endsFree(t, end) || (end < t.size() && t[end] == ' ' && end + 1 < t.size() &&
                                                               asciiDigit(t[end + 1]))) {
        return false;
    }
    const std::string before = lowerBefore(t, k, 20);
    if (!before.ends_with(" le ") && !before.ends_with(" au ")) return false;
    for (const char* verb : {"appel", "compos", "tape", "joindre", "contact"}) {
        if (before.find(verb) != std::string::npos) return true;
    }
    return false;
}

// "2024-0042", "2024-000123": numbers of three digits or more joined by
// hyphens, a later one padded with zeros, are a reference; its hyphens are
// said, as the reader spells it out to be copied.
std::optional<std::pair<std::string, std::size_t>> hyphenedReference(std::string_view t, std::size_t k) {
    std::string out;
    std::size_t at = k;
    bool padded = false;
    for (std::size_t groups = 0; groups < 6; ++groups) {
        const std::size_t end = digitsEnd(t, at);
        if (end - at < 3) return std::nullopt;
        if (groups > 0) {
            padded = padded || t[at] == '0';
            out += " tiret ";
        }
        out += t.substr(at, end - at);
        at = end;
        if (at + 1 >= t.size() || t[at] != '-' || !asciiDigit(t[at + 1])) break;
        ++at;
    }
    if (!padded || (at < t.size() && (asciiLetter(t[at]) || markedDigitAt(t, at)))) return std::nullopt;
    return std::pair{out, at};
}

// "x3", "x10": a lower-case x before a small or round count is "fois",
// not a variable beside a sign ("x1 + x2") or a longer name (x86).
std::optional<std::size_t> timesBefore(std::string_view t, std::size_t k) {
    if (t[k] != 'x' || (k > 0 && t[k - 1] != ' ' && t[k - 1] != '(')) return std::nullopt;
    const std::size_t end = digitsEnd(t, k + 1);
    if (end == k + 1 || end - k - 1 > 3 || t[k + 1] == '0' || !endsFree(t, end)) return std::nullopt;
    const unsigned count = static_cast<unsigned>(std::stoul(std::string(t.substr(k + 1, end - k - 1))));
    if (count > 20 && (count % 10 != 0 || count > 100)) return std::nullopt;
    const std::string after(t.substr(end, 3));
    const std::string before = lowerBefore(t, k, 3);
    for (const char* sign : {" +", " -", " =", " *", " /", " <", " >"}) {
        if (after.starts_with(sign) || before.ends_with(std::string(sign).substr(1) + " ")) return std::nullopt;
    }
    return end;
}

// "3x plus", "2x moins": a number and an x before a comparison are so many times.
std::optional<std::size_t> timesAfter(std::string_view t, std::size_t k) {
    const std::size_t end = digitsEnd(t, k);
    if (end - k > 3 || end >= t.size() || t[end] != 'x' || end + 1 >= t.size() || t[end + 1] != ' ') return std::nullopt;
    for (std::string_view word : {"plus", "moins", "mieux"}) {
        const std::size_t from = end + 2;
        if (t.substr(from, word.size()) == word && (from + word.size() >= t.size() || !asciiLetter(t[from + word.size()]))) {
            return end;
        }
    }
    return std::nullopt;
}

// "+33 (0)1 …": after a country code, the trunk zero in brackets is not
// dialled and not said.
bool trunkZeroAt(std::string_view t, std::size_t k) {
    if (t.substr(k, 3) != "(0)" || k + 3 >= t.size() || !asciiDigit(t[k + 3]) || k < 3 || t[k - 1] != ' ') return false;
    std::size_t from = k - 1;
    while (from > 0 && k - from <= 4 && asciiDigit(t[from - 1])) --from;
    return from > 0 && from < k - 1 && t[from - 1] == '+';
}

}  // namespace

std::string forNormalizer(std::string_view t) {
    std::string out;
    out.reserve(t.size() + 16);
    std::size_t k = 0;
    // A reading found at k: its words go out and the scan goes on after it.
    const auto take = [&](std::optional<std::pair<std::string, std::size_t>> reading) {
        if (!reading) return false;
        out += reading->first;
        k = reading->second;
        return true;
    };
    while (k < t.size()) {
        const char c = t[k];
        if (k > 0 && (asciiDigit(t[k - 1]) || t[k - 1] == 'I' || t[k - 1] == 'V' || t[k - 1] == 'X')) {
            if (take(superscriptEnding(t, k))) continue;
        }
        if ((c == ' ' || c == '-') && k > 0 && (asciiDigit(t[k - 1]) || t[k - 1] == '%')) {
            if (take(hyphenBetweenNumbers(t, k))) continue;
        }
        if (capitalHourMark(t, k)) {
            out += 'h';
            ++k;
            continue;
        }
        if (c == '(') {
            if (trunkZeroAt(t, k)) {
                k += 3;
                continue;
            }
            if (const auto number = northAmericanNumber(t, k, false); number && (k == 0 || !asciiLetter(t[k - 1]))) {
                out += number->first;
                k = number->second;
                continue;
            }
        }
        // "+32 490 01 16 58": after a country code, the groups of a
        // telephone number each said as written, never thousands made with
        // the code or with each other; groups all of three too short for a
        // national number are a signed number ("+10 000 abonnés").
        if (c == '+' && k + 1 < t.size() && asciiDigit(t[k + 1]) && t[k + 1] != '0' && (k == 0 || !asciiDigit(t[k - 1]))) {
            const std::size_t code = digitsEnd(t, k + 1);
            bool thousands = true;
            std::size_t groups = 0, groupsEnd = code, digits = 0;
            for (; groups < 8 && groupsEnd + 1 < t.size() && t[groupsEnd] == ' ' && asciiDigit(t[groupsEnd + 1]); ++groups) {
                const std::size_t end = digitsEnd(t, groupsEnd + 1);
                thousands = thousands && end - groupsEnd - 1 == 3;
                digits += end - groupsEnd - 1;
                groupsEnd = end;
            }
            // Groups of three after the code make a national number when they
            // are as long as one ("+34 612 345 678"), not "+1 000 000".
            if (thousands && digits >= 8 && t[code + 1] != '0') thousands = false;
            // "+1 000 000": a signed number in thousands, kept whole.
            if (groups >= 1 && thousands && code - k - 1 <= 3 && !markedDigitAt(t, groupsEnd)) {
                out += t.substr(k, groupsEnd - k);
                k = groupsEnd;
                continue;
            }
            if (code - k - 1 <= 3 && code + 1 < t.size() && t[code] == ' ' &&
                ((groups >= 2 && !thousands) || t.substr(code + 1, 3) == "(0)")) {
                out += t.substr(k, code - k);
                out += ", ";
                const bool northAmerica = code == k + 2 && t[k + 1] == '1';
                k = code + 1;
                if (northAmerica) {
                    if (const auto number = northAmericanNumber(t, k, true)) {
                        out += number->first;
                        k = number->second;
                        continue;
                    }
                }
                if (groups >= 2 && !markedDigitAt(t, groupsEnd)) {
                    for (std::size_t at = k; at < groupsEnd;) {
                        const std::size_t end = digitsEnd(t, at);
                        if (at > k) out += ", ";
                        out += t.substr(at, end - at);
                        at = end + 1;
                    }
                    k = groupsEnd;
                }
                continue;
            }
        }
        // "CP 69002": code postal, the postcode read as after "postal".
        if (c == 'C' && t.substr(k, 3) == "CP " && (k == 0 || !asciiLetter(t[k - 1])) &&
            digitsEnd(t, k + 3) == k + 8) {
            out += "code postal ";
            k += 3;
            continue;
        }
        // "lun.–ven.", "mar.-jeu.": a dash between two weekdays is à.
        if ((c == '-' || t.substr(k, 3) == "–") && k >= 4 && t[k - 1] == '.') {
            const std::size_t next = k + (c == '-' ? 1 : 3);
            static constexpr std::array<std::string_view, 7> days{"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."};
            const auto dayAt = [&](std::size_t at) {
                return std::any_of(days.begin(), days.end(), [&](std::string_view d) { return t.substr(at, 4) == d; });
            };
            if (dayAt(k - 4) && (k == 4 || !asciiLetter(t[k - 5])) && dayAt(next)) {
                out += " à ";
                k = next;
                continue;
            }
        }
        if (take(countFromEvent(t, k))) continue;
        // "45′", "pause de 15′": a prime after a count is its minutes.
        if (t.substr(k, 3) == "\u2032" && k > 0 && asciiDigit(t[k - 1])) {
            std::size_t from = k;
            while (from > 0 && asciiDigit(t[from - 1])) --from;
            if (k - from <= 3 && (from == 0 || !asciiLetter(t[from - 1]))) {
                out += " min";
                k += 3;
                continue;
            }
        }
        if (const auto end = timesBefore(t, k)) {
            out += "fois ";
            out += t.substr(k + 1, *end - k - 1);
            k = *end;
            continue;
        }
        if (!asciiDigit(c) || (k > 0 && (asciiDigit(t[k - 1]) || t[k - 1] == ',' || t[k - 1] == '.' ||
                                         t[k - 1] == '+' || t[k - 1] == '-'))) {
            out += c;
            ++k;
            continue;
        }
        const bool afterLetters = k > 0 && asciiLetter(t[k - 1]);
        if (!afterLetters) {
            if (take(roundTheClock(t, k)) || take(shortYearDate(t, k)) || take(monthAndYear(t, k)) || take(numericDate(t, k)) ||
                take(frenchPhonePairs(t, k)) || take(northAmericanNumber(t, k, false)))
                continue;
            // "1-800-555-0199", "1 800 555 0199": the country's 1 dialled before it.
            if (t[k] == '1' && k + 2 < t.size() && (t[k + 1] == '-' || t[k + 1] == ' ') && digitsEnd(t, k) == k + 1) {
                if (const auto number = northAmericanNumber(t, k + 2, true); number && t[k + 5] == t[k + 1]) {
                    out += "1, ";
                    out += number->first;
                    k = number->second;
                    continue;
                }
            }
            if (take(hyphenedReference(t, k))) continue;
            if (const auto end = timesAfter(t, k)) {
                out += t.substr(k, *end - k);
                out += " fois";
                k = *end + 1;
                continue;
            }
            if (serviceNumberAt(t, k)) {
                out += t.substr(k, 2);
                out += ", ";
                out += t.substr(k + 2, 2);
                k += 4;
                continue;
            }
            if (const auto end = listedPairEnd(t, k)) {
                const std::size_t comma = t.find(',', k);
                out += t.substr(k, comma - k);
                out += ", ";
                out += t.substr(comma + 1, *end - comma - 1);
                k = *end;
                continue;
            }
        }
        // The groups of digits blanks part from k on.
        std::vector<std::pair<std::size_t, std::size_t>> groups;
        for (std::size_t from = k;;) {
            const std::size_t to = digitsEnd(t, from);
            groups.emplace_back(from, to);
            const std::size_t blank = groupBlank(t, to);
            if (blank == 0 || to + blank >= t.size() || !asciiDigit(t[to + blank])) break;
            from = to + blank;
        }
        const std::size_t end = groups.back().second;
        const bool gluedAfter = end < t.size() && asciiLetter(t[end]);
        const auto size = [](const std::pair<std::size_t, std::size_t>& g) { return g.second - g.first; };
        bool thousands = size(groups[0]) <= 3 && t[k] != '0' && !afterLetters;
        bool threeAfter = false;
        for (std::size_t g = 1; g < groups.size(); ++g) {
            thousands = thousands && size(groups[g]) == 3;
            threeAfter = threeAfter || size(groups[g]) == 3;
        }
        // A company's number (SIREN, SIRET, RCS) in its groups of three,
        // its name up to a short clause before ("le SIREN de la société est").
        const std::string lookBack = lowerBefore(t, k, 24);
        const std::string clauseBack = groups.size() >= 3 ? lowerBefore(t, k, 40) : std::string();
        const auto named = [&](std::string_view word) {
            for (auto at = clauseBack.find(word); at != std::string::npos; at = clauseBack.find(word, at + 1)) {
                if (at == 0 || !asciiLetter(clauseBack[at - 1])) return true;
            }
            return false;
        };
        const bool company = groups.size() >= 3 && (named("siren") || named("siret") || named("rcs"));
        // A code read back: groups no thousands make, each said as written.
        if (groups.size() >= 2 && (!thousands || company) && (threeAfter || afterLetters) && !gluedAfter) {
            for (std::size_t g = 0; g < groups.size(); ++g) {
                if (g > 0) out += ", ";
                out += t.substr(groups[g].first, size(groups[g]));
            }
            k = end;
            continue;
        }
        // A postcode, before its town or after "code postal": the department, then the rest as written.
        if (groups.size() == 1 && size(groups[0]) == 5 && !afterLetters && !gluedAfter && !markedDigitAt(t, end)) {
            const bool town = end + 1 < t.size() && t[end] == ' ' &&
                              ((t[end + 1] >= 'A' && t[end + 1] <= 'Z') || t.substr(end + 1, 2) == "\u00C9");
            if (town || lookBack.find("postal") != std::string::npos || lookBack.ends_with("cp ")) {
                out += t.substr(k, 2);
                out += ", ";
                out += t.substr(k + 2, 3);
                k = end;
                continue;
            }
        }
        out += t.substr(k, end - k);
        k = end;
    }
    return out;
}

}  // namespace nimbrel::FrenchPhonology
