/*
 * Writes spoken decimals and scaled numbers in digits. parse first looks for a closing scale word,
 * reads what stands before it and puts the scale back as a word; without one, or when that fails,
 * the whole text goes to parse_point_decimal. That function takes off the sign, cuts at "point"
 * and builds the two sides separately, the whole part as one number and the fraction word by word.
 */
#include "itn/en/decimal.hpp"

#include <array>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::decimal {

namespace {

constexpr std::array<std::string_view, 4> SCALES = {"thousand", "million", "billion", "trillion"};

// A number read as words, in decimal; values beyond 64 bits are not written.
std::optional<std::string> read_64(std::string_view words) {
    const auto value = cardinal::words_to_number(words);
    if (!value) return std::nullopt;
    const auto narrow = text::to_i64(*value);
    if (!narrow) return std::nullopt;
    return std::to_string(*narrow);
}

}  // namespace

std::optional<std::string> parse_point_decimal(std::string_view lower) {
    std::string_view rest = lower;
    bool negative = false;
    if (rest.size() > 5 && rest.starts_with("minus ")) {
        rest.remove_prefix(6);
        negative = true;
    } else if (rest.size() >= 9 && rest.starts_with("negative ")) {
        rest.remove_prefix(9);
        negative = true;
    }

    std::string integer;
    std::string_view fraction_words;
    if (rest.size() > 5 && rest.starts_with("point ")) {
        // With nothing before the point the whole part stays empty, so "minus point five" is
        // written -.5.
        fraction_words = rest.substr(6);
    } else {
        const auto parts = text::split_once(rest, " point ");
        if (!parts) return std::nullopt;
        if (!parts->first.empty()) {
            auto read = read_64(parts->first);
            if (!read) return std::nullopt;
            integer = std::move(*read);
        }
        fraction_words = parts->second;
    }

    std::string digits;
    for (std::string_view word : text::split_white_space(fraction_words)) {
        // Digit words are taken first because words_to_number reads nothing from a lone "oh"; this
        // way "one point oh five" gives 1.05. Other words add their full number, so "three point
        // fourteen" is 3.14.
        if (auto d = cardinal::single_digit_char(word)) {
            digits.push_back(*d);
            continue;
        }
        auto read = read_64(word);
        if (!read) return std::nullopt;
        digits += *read;
    }
    if (digits.empty()) return std::nullopt;
    return (negative ? "-" : "") + integer + "." + digits;
}

bool takes_word(std::string_view lower_word) {
    if (lower_word == "point" || lower_word == "minus" || lower_word == "negative") return true;
    // The closing scale is matched on the text, so it may be glued to the word before.
    for (std::string_view scale : SCALES) {
        if (lower_word.ends_with(scale)) return true;
    }
    return false;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    const std::string lower = text::to_lower(trimmed);
    for (std::string_view scale : SCALES) {
        // The suffix is tested on the lower-case copy, so the length of trimmed is checked
        // separately; the subtraction below would wrap around if it were shorter than the scale.
        if (!std::string_view(lower).ends_with(scale) || trimmed.size() < scale.size()) continue;
        // The scale word keeps the letter case it was said in.
        const std::string_view written_scale = trimmed.substr(trimmed.size() - scale.size());
        const std::string_view number = text::trim(std::string_view(lower).substr(0, lower.size() - scale.size()));
        // "one point five million" takes the decimal reading and gives "1.5 million"; "five
        // million" has no point and gives "5 million".
        if (text::contains(number, " point ")) {
            if (auto d = parse_point_decimal(number)) return *d + " " + std::string(written_scale);
        } else if (auto n = read_64(number)) {
            return *n + " " + std::string(written_scale);
        }
        break;
    }
    return parse_point_decimal(lower);
}

}  // namespace textnorm::itn::en::decimal
