// Digits as French words: what the text normaliser left of numbers, decimals,
// clock times, ordinals and codes such as "IPv6" reaches the front end here.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"

#include <array>
#include <cstdint>
#include <string>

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

std::vector<ReadPiece> wholeNumber(std::string_view digits) { return digitWords::wholeNumber(digits, frenchWords); }

// "14h30", "14h", "14:30": hours and minutes, feminine as the nouns are.
std::optional<std::vector<ReadPiece>> clockTime(std::string_view token) {
    const std::optional<digitWords::ClockTime> time = digitWords::clockTime(token);
    if (!time) return std::nullopt;
    std::vector<ReadPiece> out = spokenWords(frenchCardinal(time->hours, true));
    out.push_back({time->hours > 1 ? "heures" : "heure", false});
    if (time->minutes > 0) append(out, spokenWords(frenchCardinal(time->minutes, true)));
    return out;
}

// "1er", "2e", "21ème", "2nde": the last number word made ordinal.
std::optional<std::vector<ReadPiece>> ordinalWords(std::string_view token) {
    std::size_t end = 0;
    while (end < token.size() && isAsciiDigit(token[end])) ++end;
    if (end == 0 || end > 9 || token.front() == '0') return std::nullopt;
    const std::string_view digits = token.substr(0, end);
    const std::string_view suffix = token.substr(end);
    if (digits == "1") {
        if (suffix == "er") return std::vector<ReadPiece>{{"premier", false}};
        if (suffix == "re" || suffix == "ère") return std::vector<ReadPiece>{{"première", false}};
    }
    if (digits == "2") {
        if (suffix == "nd") return std::vector<ReadPiece>{{"second", false}};
        if (suffix == "nde") return std::vector<ReadPiece>{{"seconde", false}};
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

}  // namespace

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

    return digitWords::codeReading(t, frenchWords);
}

}  // namespace nimbrel::FrenchPhonology
