// Digits as Spanish words: what the text normaliser left of numbers, decimals,
// clock times, ordinals and codes such as "IPv6" reaches the front end here.

#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace nimbrel::SpanishG2P {

namespace {

constexpr std::array<std::string_view, 30> spanishUnits{
    "cero",       "uno",        "dos",         "tres",        "cuatro",     "cinco",      "seis",
    "siete",      "ocho",       "nueve",       "diez",        "once",       "doce",       "trece",
    "catorce",    "quince",     "dieciséis",   "diecisiete",  "dieciocho",  "diecinueve", "veinte",
    "veintiuno",  "veintidós",  "veintitrés",  "veinticuatro", "veinticinco", "veintiséis", "veintisiete",
    "veintiocho", "veintinueve",
};

constexpr std::array<std::string_view, 10> spanishTens{"",        "",        "",        "treinta", "cuarenta",
                                                       "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};

constexpr std::array<std::string_view, 10> spanishHundreds{
    "", "ciento", "doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos",
    "ochocientos", "novecientos"};

constexpr std::array<std::string_view, 11> spanishOrdinals{"",      "primero", "segundo", "tercero", "cuarto", "quinto",
                                                           "sexto", "séptimo", "octavo",  "noveno",  "décimo"};

// 1..999. `shortOne` before "mil" and "millones": "un", "veintiún".
std::string spanishBelowThousand(unsigned n, bool shortOne) {
    if (n == 100) return "cien";
    std::string out(spanishHundreds[n / 100]);
    const unsigned rest = n % 100;
    if (rest == 0) return out;
    if (!out.empty()) out += ' ';
    if (rest < 30) {
        out += spanishUnits[rest];
    } else {
        out += spanishTens[rest / 10];
        if (rest % 10 != 0) out += " y " + std::string(spanishUnits[rest % 10]);
    }
    if (shortOne && out.ends_with("uno")) {
        out.erase(out.size() - 3);
        out += out.ends_with("veinti") ? "ún" : "un";
    }
    return out;
}

std::string spanishBelowMillion(unsigned n, bool shortOne) {
    const unsigned thousands = n / 1000;
    const unsigned units = n % 1000;
    std::string out;
    if (thousands == 1) out = "mil";
    if (thousands > 1) out = spanishBelowThousand(thousands, true) + " mil";
    if (units > 0) out += (out.empty() ? "" : " ") + spanishBelowThousand(units, shortOne);
    return out;
}

using digitWords::allAsciiDigits;
using digitWords::append;
using digitWords::spokenWords;

constexpr digitWords::NumberWords spanishWords{spanishUnits.data(), spanishCardinal};

std::vector<NumberPiece> spanishWhole(std::string_view digits) { return digitWords::wholeNumber(digits, spanishWords); }

// "14:30", "14h30", "14h": the hour (feminine, as "hora") and its minutes.
std::optional<std::vector<NumberPiece>> spanishClockTime(std::string_view token) {
    const std::optional<digitWords::ClockTime> time = digitWords::clockTime(token);
    if (!time) return std::nullopt;
    const unsigned h = time->hours;
    const unsigned m = time->minutes;
    std::string hour = spanishCardinal(h);
    if (hour.ends_with("uno")) hour.back() = 'a';  // una, veintiuna
    std::vector<NumberPiece> out = spokenWords(hour);
    if (m == 0) {
        out.push_back({h == 1 ? "hora" : "horas", false});
    } else {
        out.push_back({"y", false});
        append(out, spokenWords(spanishCardinal(m)));
    }
    return out;
}

// "1º", "2ª": the ordinal up to ten, the number beyond.
std::optional<std::vector<NumberPiece>> spanishOrdinal(std::string_view token) {
    std::size_t end = 0;
    while (end < token.size() && digitWords::isAsciiDigit(token[end])) ++end;
    const std::string_view suffix = token.substr(end);
    if (end == 0 || end > 9 || token.front() == '0' || (suffix != "º" && suffix != "ª" && suffix != "o" && suffix != "a")) {
        return std::nullopt;
    }
    const unsigned long long n = std::stoull(std::string(token.substr(0, end)));
    if (n > 10) return spanishWhole(token.substr(0, end));
    std::string word(spanishOrdinals[n]);
    if (suffix == "ª" || suffix == "a") word.back() = 'a';
    return std::vector<NumberPiece>{{std::move(word), false}};
}

}  // namespace

std::string spanishCardinal(std::uint64_t n) {
    if (n == 0) return "cero";
    const unsigned millions = static_cast<unsigned>(n / 1'000'000 % 1'000'000);
    const unsigned units = static_cast<unsigned>(n % 1'000'000);
    std::string out;
    if (millions == 1) out = "un millón";
    if (millions > 1) out = spanishBelowMillion(millions, true) + " millones";
    if (units > 0) out += (out.empty() ? "" : " ") + spanishBelowMillion(units, false);
    return out;
}

std::vector<NumberPiece> readDigits(std::string_view token) {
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
    for (std::size_t at = t.find_first_of(".,"); ; at = t.find_first_of(".,", from)) {
        parts.push_back(t.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    bool numeric = parts.size() > 1;
    for (const std::string_view part : parts) numeric = numeric && allAsciiDigits(part);
    if (numeric) {
        const bool points = t.find(',') == std::string_view::npos;
        bool grouped = points && parts.front().size() <= 3;
        for (std::size_t k = 1; k < parts.size(); ++k) grouped = grouped && parts[k].size() == 3;
        if (grouped) {
            std::string digits;
            for (const std::string_view part : parts) digits += part;
            return spanishWhole(digits);
        }
        if (parts.size() == 2) {
            std::vector<NumberPiece> out = spanishWhole(parts[0]);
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

    return digitWords::codeReading(t, spanishWords);
}

}  // namespace nimbrel::SpanishG2P
