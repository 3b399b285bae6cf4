#pragma once

// The French and Spanish number words written from the grammar books' rules
// and not from the front ends' tables, for the tests that hold the front ends'
// sounds against espeak-ng's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrel::testing::frenchWords {

// The cardinal words, written here from the grammar books' rules and not
// from the front end's tables: et before un and onze in 21-71 (not in 81,
// 91), hyphens below a hundred, vingt and cent take an s when multiplied and
// ending the number (quatre-vingts, deux cents; not quatre-vingt-un, deux
// cent un, quatre-vingt mille) and keep it before million and milliard,
// which are nouns; mille never does. `feminine`: une for a final un.
inline std::string belowHundred(unsigned n, bool feminine, bool ending) {
    static const std::array<const char*, 17> small{"zéro", "un",   "deux",  "trois",    "quatre", "cinq",
                                                   "six",  "sept", "huit",  "neuf",     "dix",    "onze",
                                                   "douze", "treize", "quatorze", "quinze", "seize"};
    static const std::array<const char*, 7> tens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};
    if (n == 1 && feminine) return "une";
    if (n < 17) return small[n];
    if (n < 20) return std::string("dix-") + small[n - 10];
    if (n < 70) {
        const std::string ten = tens[n / 10];
        if (n % 10 == 0) return ten;
        if (n % 10 == 1) return ten + " et " + (feminine ? "une" : "un");
        return ten + "-" + small[n % 10];
    }
    if (n == 71) return "soixante et onze";
    if (n < 80) return "soixante-" + belowHundred(n - 60, feminine, ending);
    if (n == 80) return ending ? "quatre-vingts" : "quatre-vingt";
    return "quatre-vingt-" + belowHundred(n - 80, feminine, ending);
}

inline std::string belowThousand(unsigned n, bool feminine, bool ending) {
    static const std::array<const char*, 10> digits{"", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
    const unsigned hundreds = n / 100, rest = n % 100;
    std::string out;
    if (hundreds == 1) out = "cent";
    if (hundreds > 1) out = std::string(digits[hundreds]) + " cent" + (rest == 0 && ending ? "s" : "");
    if (rest != 0) out += (out.empty() ? "" : " ") + belowHundred(rest, feminine, ending);
    return out;
}

inline std::string cardinal(std::uint64_t n, bool feminine = false) {
    if (n == 0) return "zéro";
    std::string out;
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    const auto billions = static_cast<unsigned>(n / 1'000'000'000);
    const auto millions = static_cast<unsigned>(n / 1'000'000 % 1000);
    const auto thousands = static_cast<unsigned>(n / 1000 % 1000);
    const auto rest = static_cast<unsigned>(n % 1000);
    if (billions == 1) add("un milliard");
    if (billions > 1) add(belowThousand(billions, false, true) + " milliards");
    if (millions == 1) add("un million");
    if (millions > 1) add(belowThousand(millions, false, true) + " millions");
    if (thousands == 1) add("mille");
    if (thousands > 1) add(belowThousand(thousands, false, false) + " mille");
    if (rest != 0) add(belowThousand(rest, feminine, true));
    return out;
}

// The ordinal: the cardinal's last word takes -ième (unième, cinquième,
// neuvième, a final e and the s of vingts and cents dropped); premier alone.
inline std::string ordinal(std::uint64_t n) {
    if (n == 1) return "premier";
    std::string words = cardinal(n);
    const std::size_t cut = words.find_last_of(" -");
    const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
    std::string last = words.substr(start);
    words.erase(start);
    if (last == "cinq") last = "cinqu";
    if (last == "neuf") last = "neuv";
    if (last == "vingts" || last == "cents") last.pop_back();
    if (last.back() == 'e') last.pop_back();
    return words + last + "ième";
}

// Thousands grouped by `mark`: "1 234 567", "1.234.567".
inline std::string grouped(std::uint64_t n, const std::string& mark) {
    std::string digits = std::to_string(n);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), mark);
    return digits;
}

// The words with a pause after every "cinq" that a hundred, a thousand or a
// million follows: its k said as before any other consonant, as most
// speakers now say it (espeak-ng drops it there).
inline std::string cinqWithItsK(std::string words) {
    for (const char* next : {"cinq cent ", "cinq mille", "cinq million"}) {
        for (auto at = words.find(next); at != std::string::npos; at = words.find(next, at + 5)) words.insert(at + 4, ",");
    }
    return words;
}

// Whether the words hold a compound of quatre-vingt whose t espeak-ng
// wrongly sounds (quatre-vingt-deux … -neuf, -onze).
inline bool holdsQuatreVingtWithT(const std::string& words) {
    for (const char* piece : {"quatre-vingt-deux", "quatre-vingt-trois", "quatre-vingt-quatr", "quatre-vingt-cinq",
                              "quatre-vingt-six", "quatre-vingt-sept", "quatre-vingt-huit", "quatre-vingt-neu",
                              "quatre-vingt-onz"}) {
        if (words.find(piece) != std::string::npos) return true;
    }
    return false;
}

}  // namespace nimbrel::testing::frenchWords

namespace nimbrel::testing::spanishWords {

// The standard cardinal words, written here from the grammar books' rules
// and not from the front end's tables. `Form::alone` is the number said by
// itself (uno, veintiuno), `masculine` before a masculine noun (un,
// veintiún), `feminine` before a feminine one (una, doscientas).
enum class Form { alone, masculine, feminine };

inline std::string belowHundred(unsigned n, Form form) {
    static const std::array<const char*, 30> small{
        "cero",       "uno",        "dos",         "tres",         "cuatro",       "cinco",       "seis",
        "siete",      "ocho",       "nueve",       "diez",         "once",         "doce",        "trece",
        "catorce",    "quince",     "dieciséis",   "diecisiete",   "dieciocho",    "diecinueve",  "veinte",
        "veintiuno",  "veintidós",  "veintitrés",  "veinticuatro", "veinticinco",  "veintiséis",  "veintisiete",
        "veintiocho", "veintinueve"};
    static const std::array<const char*, 10> tens{"", "", "", "treinta", "cuarenta", "cincuenta",
                                                  "sesenta", "setenta", "ochenta", "noventa"};
    std::string out = n < 30 ? small[n] : std::string(tens[n / 10]) + (n % 10 ? std::string(" y ") + small[n % 10] : "");
    if (n % 10 == 1 && n != 11) {
        const std::string stem = out.substr(0, out.size() - 3);
        if (form == Form::masculine) out = n == 21 ? "veintiún" : stem + "un";
        if (form == Form::feminine) out = stem + "una";
    }
    return out;
}

inline std::string belowThousand(unsigned n, Form form) {
    static const std::array<const char*, 10> hundreds{"",           "ciento",     "doscient",  "trescient",
                                                      "cuatrocient", "quinient",  "seiscient", "setecient",
                                                      "ochocient",  "novecient"};
    if (n == 100) return "cien";
    std::string out;
    if (n >= 200) out = std::string(hundreds[n / 100]) + (form == Form::feminine ? "as" : "os");
    if (n >= 100 && n < 200) out = "ciento";
    if (n % 100 != 0) out += (out.empty() ? "" : " ") + belowHundred(n % 100, form);
    return out;
}

// Thousands take the short one (veintiún mil) and agree in their hundreds
// (doscientas mil personas).
inline std::string belowMillion(unsigned n, Form form) {
    const unsigned thousands = n / 1000;
    std::string out;
    if (thousands == 1) out = "mil";
    if (thousands > 1) out = belowThousand(thousands, form == Form::feminine ? Form::feminine : Form::masculine) + " mil";
    if (thousands > 1 && form == Form::feminine && thousands % 10 == 1 && thousands % 100 != 11) {
        out = belowThousand(thousands, Form::masculine) + " mil";  // veintiún mil personas
        if (thousands >= 200) {
            const std::string hundredsPart = belowThousand(thousands / 100 * 100, Form::feminine);
            out = hundredsPart + (thousands % 100 ? " " + belowHundred(thousands % 100, Form::masculine) : "") + " mil";
        }
    }
    if (n % 1000 != 0 || n == 0) out += (out.empty() ? "" : " ") + belowThousand(n % 1000, form);
    return out;
}

inline std::string cardinal(std::uint64_t n, Form form = Form::alone) {
    if (n == 0) return "cero";
    const auto millions = static_cast<unsigned>(n / 1'000'000);
    const auto rest = static_cast<unsigned>(n % 1'000'000);
    std::string out;
    if (millions == 1) out = "un millón";
    if (millions > 1) out = belowMillion(millions, Form::masculine) + " millones";
    if (rest != 0) out += (out.empty() ? "" : " ") + belowMillion(rest, form);
    return out;
}

// The ordinal words up to a hundred (undécimo and duodécimo as the academy
// lists them first).
inline std::string ordinal(unsigned n, bool feminine) {
    static const std::array<const char*, 10> units{"",      "primero", "segundo", "tercero", "cuarto",
                                                   "quinto", "sexto",   "séptimo", "octavo",  "noveno"};
    static const std::array<const char*, 11> tens{"",           "décimo",    "vigésimo",   "trigésimo",
                                                  "cuadragésimo", "quincuagésimo", "sexagésimo", "septuagésimo",
                                                  "octogésimo", "nonagésimo", "centésimo"};
    std::string out;
    if (n == 11) out = "undécimo";
    else if (n == 12) out = "duodécimo";
    else if (n == 18) out = "decimoctavo";
    else if (n > 12 && n < 20) out = std::string("decimo") + units[n % 10];
    else {
        out = tens[n / 10];
        if (n % 10 != 0) out += (out.empty() ? "" : " ") + std::string(units[n % 10]);
    }
    if (feminine) {
        for (std::size_t at = out.find('o'); at != std::string::npos; at = out.find('o', at + 1)) {
            if (at + 1 == out.size() || out[at + 1] == ' ') out[at] = 'a';
        }
    }
    return out;
}

// Grouped as written in Spain and the Americas: "1.234.567", "1 234 567".
inline std::string grouped(std::uint64_t n, const std::string& mark) {
    std::string digits = std::to_string(n);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), mark);
    return digits;
}

}  // namespace nimbrel::testing::spanishWords
