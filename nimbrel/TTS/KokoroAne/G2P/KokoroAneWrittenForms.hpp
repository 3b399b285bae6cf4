#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Written forms the French and Spanish front ends find the same way in their
// tokens (anything with `text`, `isWord` and `spaceBefore`) and each says in
// its own words: e-mail and web addresses, a day and month written with a
// slash, currency codes, week numbers, two numbers with a times sign.
namespace nimbrel::kokoroWrittenForms {

inline bool isAddressJoiner(std::string_view text) {
    return text == "." || text == "@" || text == "-" || text == "/" || text == ":" || text == "_";
}

// Endings of web and mail domains said after their dot; others count only
// after "@", "www." or a scheme.
inline bool isKnownDomainEnding(std::string_view word) {
    static constexpr std::string_view endings[]{"com", "fr", "org", "net", "io", "be", "ch",  "ca",   "es", "mx",
                                                "ar",  "eu", "info", "biz", "co", "de", "uk", "gouv", "gob", "edu",
                                                "cl",  "pe", "lu",  "it",  "pt", "us", "app", "ai"};
    return std::find(std::begin(endings), std::end(endings), word) != std::end(endings);
}

// A part of an address that is a name and a number ("support24",
// "lefèvre55"): at least two letters with a vowel, then two to four
// digits. A lone digit after letters (insu1) stays part of a code.
inline std::optional<std::pair<std::string, std::string>> wordThenNumber(std::string_view part) {
    std::size_t cut = 0;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80; };
    while (cut < part.size() && letter(part[cut])) ++cut;
    const std::size_t digits = part.size() - cut;
    if (cut < 2 || digits < 2 || digits > 4) return std::nullopt;
    if (!std::all_of(part.begin() + static_cast<std::ptrdiff_t>(cut), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string_view letters = part.substr(0, cut);
    if (letters.find_first_of("aeiouyAEIOUY") == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(letters), std::string(part.substr(cut))};
}

// The marks of a web address's query and fragment ("?id=42&p=2", "#ayuda").
inline bool isQueryJoiner(std::string_view text) {
    return text == "?" || text == "=" || text == "&" || text == "#";
}

// An e-mail or web address starting at token `r` ("marie.dupont@exemple.fr",
// "www.exemple.com/offre", "https://exemple.fr", "exemple.com"): the index
// past its last token, or `r` when none starts there. A mark ending the run
// ("… exemple.fr.") is the sentence's, not the address's. With `query`, a
// web address's query and fragment are part of it (a front end that says
// their marks).
template <class Token>
std::size_t addressEnd(const std::vector<Token>& tokens, std::size_t r, bool query = false) {
    const auto joins = [query](std::string_view text) { return isAddressJoiner(text) || (query && isQueryJoiner(text)); };
    if (r >= tokens.size() || !tokens[r].isWord) return r;
    if (r > 0 && !tokens[r].spaceBefore && (tokens[r - 1].isWord || joins(tokens[r - 1].text))) return r;
    std::size_t end = r + 1;
    std::size_t lastWord = r;
    bool at = false;
    // An address is read out in a breath: a run of more than 64 pieces is
    // something else (a log line, a path), read as before.
    constexpr std::size_t longestAddress = 64;
    while (end < tokens.size() && !tokens[end].spaceBefore && (tokens[end].isWord || joins(tokens[end].text))) {
        if (tokens[end].isWord) lastWord = end;
        at = at || tokens[end].text == "@";
        if (++end - r > longestAddress) return r;
    }
    end = lastWord + 1;
    if (end - r < 3) return r;
    const std::string first = kokoroText::lowercased(tokens[r].text);
    const bool scheme = (first == "http" || first == "https") && tokens[r + 1].text == ":";
    const bool web = first == "www" && tokens[r + 1].text == ".";
    const bool dottedEnding = tokens[lastWord - 1].text == "." && isKnownDomainEnding(tokens[lastWord].text);
    bool dotAfterAt = false;
    // "ejemplo.com/es/ayuda": a known ending, then a path.
    bool endingThenPath = false;
    for (std::size_t k = r, seenAt = 0; k < end; ++k) {
        if (tokens[k].text == "@") seenAt = 1;
        if (seenAt && tokens[k].text == ".") dotAfterAt = true;
        endingThenPath = endingThenPath || (k > r + 1 && k + 1 < end && tokens[k - 1].text == "." &&
                                            (tokens[k + 1].text == "/" || (query && tokens[k + 1].text == "?")) &&
                                            isKnownDomainEnding(tokens[k].text));
    }
    // A query belongs to a web address only, never to a mail address.
    if (at && query) {
        for (std::size_t k = r; k < end; ++k)
            if (isQueryJoiner(tokens[k].text)) return r;
    }
    if (scheme || web || (at && dotAfterAt) || (!at && (dottedEnding || endingThenPath))) return end;
    return r;
}

// Three capitals, the shape of a currency code ("USD", "CHF"); whether it
// names a currency is each language's word list to say.
inline bool isThreeCapitals(std::string_view word) {
    return word.size() == 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// "S48": the week's number, 3 to 53 (S1 and S2 are more often half-years).
inline std::optional<std::uint64_t> weekNumber(std::string_view token) {
    if (token.size() < 2 || token.size() > 3 || token[0] != 'S') return std::nullopt;
    const std::string_view digits = token.substr(1);
    if (!kokoroText::isShortDigitRun(digits) || digits[0] == '0') return std::nullopt;
    const auto week = std::stoull(std::string(digits));
    if (week < 3 || week > 53) return std::nullopt;
    return week;
}

// "3x4", "2×100": two numbers with a times sign.
inline std::optional<std::pair<std::string_view, std::string_view>> timesSplit(std::string_view token) {
    for (std::string_view sign : {"x", "×"}) {
        const auto at = token.find(sign);
        if (at == std::string_view::npos || at == 0) continue;
        const std::string_view left = token.substr(0, at);
        const std::string_view right = token.substr(at + sign.size());
        if (kokoroText::isShortDigitRun(left) && kokoroText::isShortDigitRun(right)) return std::pair{left, right};
    }
    return std::nullopt;
}

struct DayMonth {
    unsigned day = 0;
    unsigned month = 0;
};

// "15/01", "03/12", "le 10/12": a day and its month. A fraction or a mark
// ("3/4", "12/20") is none: the month must be 12 or less, and a day no
// larger than it is read as a date only with a leading zero or after an
// article that names a day (`dayArticleBefore()`: "le", "el"), asked only then.
template <class Token, class ArticleTest>
std::optional<DayMonth> dayMonthAt(const std::vector<Token>& tokens, std::size_t r, const ArticleTest& dayArticleBefore) {
    if (r + 2 >= tokens.size() || tokens[r + 1].text != "/") return std::nullopt;
    const auto& dayText = tokens[r].text;
    const auto& monthText = tokens[r + 2].text;
    if (tokens[r + 1].text != "/" || tokens[r + 1].spaceBefore || tokens[r + 2].spaceBefore) return std::nullopt;
    if (dayText.empty() || monthText.empty() || dayText.size() > 2 || monthText.size() > 2) return std::nullopt;
    if (!kokoroText::isShortDigitRun(dayText) || !kokoroText::isShortDigitRun(monthText)) return std::nullopt;
    // A third part is a full date, read elsewhere; a part before is not a day.
    if (r + 3 < tokens.size() && tokens[r + 3].text == "/" && !tokens[r + 3].spaceBefore) return std::nullopt;
    if (r > 0 && tokens[r - 1].text == "/" && !tokens[r].spaceBefore) return std::nullopt;
    const unsigned day = static_cast<unsigned>(std::stoul(dayText));
    const unsigned month = static_cast<unsigned>(std::stoul(monthText));
    if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
    const bool leadingZero = (dayText.size() == 2 && dayText[0] == '0') || (monthText.size() == 2 && monthText[0] == '0');
    if (day <= month && !leadingZero && !dayArticleBefore()) return std::nullopt;
    return DayMonth{day, month};
}

}  // namespace nimbrel::kokoroWrittenForms
