/*
 * Writes spoken e-mail and web addresses the way they are typed. parse matches on a lower-cased
 * copy but cuts from the given text, so positions found in the copy go through source_offset
 * first. It tries an e-mail shape, a spoken protocol, a spoken www and last a bare name with a
 * dot, and the first match wins. These shapes share parse_domain_part_with_case for the domain,
 * while email_name builds the part before "at" under its own rules.
 */
#include "itn/en/electronic.hpp"

#include <array>
#include <vector>

#include "text.hpp"

namespace textnorm::itn::en::electronic {

namespace {

using Words = std::vector<std::string_view>;

constexpr std::string_view STOP_WORDS[] = {
    "or",   "an",   "is",   "in",   "on",   "at",   "to",    "of",    "by",    "as",
    "it",   "be",   "do",   "and",  "the",  "for",  "but",   "not",   "are",   "was",
    "has",  "had",  "did",  "may",  "can",  "with", "from",  "this",  "that",  "were",
    "been", "have", "does", "will", "would", "could", "might", "shall", "should",
};

constexpr std::pair<std::string_view, std::string_view> PROTOCOLS[] = {
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
};

constexpr std::array<std::string_view, 3> WEB_PREFIXES = {"w w w dot ", "w w w. ", "w w w . "};

// A lone "o" is not listed: email_name turns it into 0 itself, while in a domain it stays the
// letter.
std::optional<char> digit_word(std::string_view lw) {
    static constexpr std::pair<std::string_view, char> DIGITS[] = {
        {"zero", '0'}, {"oh", '0'},   {"one", '1'},   {"two", '2'},   {"three", '3'},
        {"four", '4'}, {"five", '5'}, {"six", '6'},   {"seven", '7'}, {"eight", '8'}, {"nine", '9'},
    };
    for (const auto& [w, d] : DIGITS) {
        if (w == lw) return d;
    }
    return std::nullopt;
}

std::optional<char> separator(std::string_view lw) {
    if (lw == "dot") return '.';
    if (lw == "dash" || lw == "hyphen") return '-';
    if (lw == "slash") return '/';
    if (lw == "colon") return ':';
    return std::nullopt;
}

bool is_stop_word(std::string_view lw) {
    if (lw.size() < 2) return false;
    for (std::string_view w : STOP_WORDS) {
        if (w == lw) return true;
    }
    return false;
}

bool alphabetic(std::string_view w) {
    if (w.empty()) return false;
    for (char c : w) {
        if (!text::is_ascii_alpha(c)) return false;
    }
    return true;
}

// The name before "at": words written next to each other.
std::string email_name(std::string_view given_before) {
    const Words words = text::split_white_space(given_before);
    std::string name;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const std::string lw = text::to_lower(w);
        // A word that already holds a full stop keeps its distance from the next one: "mr. john
        // smith" becomes "mr. johnsmith".
        if (i > 0 && words[i - 1].size() >= 2 && text::contains(words[i - 1], ".")) name.push_back(' ');
        if (lw == "o") {
            name.push_back('0');
        } else if (const auto d = digit_word(lw)) {
            name.push_back(*d);
        } else if (lw == "dot") {
            // With nothing before it, "dot" is kept as a word and followed by a space, so it does
            // not turn into a leading full stop.
            if (i == 0) {
                name += w;
                name.push_back(' ');
            } else {
                name.push_back('.');
            }
        } else if (lw == "dash" || lw == "hyphen") {
            name.push_back('-');
        } else if (lw == "underscore") {
            name.push_back('_');
        } else {
            name += w;
        }
    }
    return name;
}

}  // namespace

std::string parse_domain_part_with_case(std::string_view text_words) {
    const Words words = text::split_white_space(text_words);
    std::string out;
    // Declared outside the loop because it marks where the address ends; the words from there on
    // are given back as text. "example dot com for details" stops at "for" and gives "example.com
    // for details".
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const std::string lw = text::to_lower(w);
        if (is_stop_word(lw)) break;
        if (const auto sep = separator(lw)) {
            out.push_back(*sep);
            continue;
        }
        std::optional<char> single;
        if (w.size() == 1 && text::is_ascii_alnum(w[0])) {
            single = w[0];
        } else {
            single = digit_word(lw);
        }
        if (!single) {
            // Whole words go in with their given case. A word mixing letters with digits or signs,
            // or a number of several digits, ends the address instead.
            if (w.size() >= 2 && alphabetic(w)) {
                out += w;
                continue;
            }
            break;
        }
        if (text::is_ascii_alpha(*single) && i + 1 < words.size()) {
            const std::string_view next = words[i + 1];
            // A letter before a longer word is glued to it in lower case, so "G mail" gives
            // "gmail". Separators are excepted: in "w w w dot" the last w must leave "dot" to
            // become a full stop.
            if (next.size() >= 2 && alphabetic(next) && !separator(text::to_lower(next))) {
                out.push_back(text::ascii_lower(*single));
                out += next;
                ++i;
                continue;
            }
        }
        out.push_back(*single);
    }
    if (i < words.size()) {
        if (!out.empty()) out.push_back(' ');
        out += text::join(std::span(words).subspan(i));
    }
    return out;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view given = text::trim(span);
    const text::Lowered lowered = text::lower_with_origin(given);
    const std::string_view t = lowered.lower;
    // The given text from the place that `lower_pos` of its lower-cased copy came from.
    const auto given_from = [&](std::size_t lower_pos) { return given.substr(lowered.source_offset(lower_pos)); };

    if (const std::size_t at = t.find(" at "); at != std::string_view::npos) {
        if (text::contains(t.substr(at + 4), " dot ")) {
            const std::string name = email_name(given.substr(0, lowered.source_offset(at)));
            return name + "@" + parse_domain_part_with_case(given_from(at + 4));
        }
    }
    for (const auto& [prefix, written] : PROTOCOLS) {
        if (t.starts_with(prefix)) return std::string(written) + parse_domain_part_with_case(given_from(prefix.size()));
    }
    for (std::string_view prefix : WEB_PREFIXES) {
        if (t.starts_with(prefix)) return "www." + parse_domain_part_with_case(given_from(prefix.size()));
    }
    if (text::contains(t, " dot ")) {
        std::string domain = parse_domain_part_with_case(given);
        // When a stop word opens the text, nothing is converted and "dot" is still a word: "the
        // dot com" comes back without a full stop and is refused.
        if (text::contains(domain, ".")) return domain;
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::electronic
