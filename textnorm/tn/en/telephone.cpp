/*
 * Reads telephone numbers in two ways. A span with a dash is first tried as a number with letter
 * parts, where the digit parts are spoken as whole numbers. Failing that, the text must hold only
 * digits, separators and "+", and its groups are spelled digit by digit with commas between them.
 */
#include "tn/en/telephone.hpp"

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::telephone {
namespace {

bool is_group_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

// "1-800-FLOWERS": digit parts as numbers, letter parts as written.
std::optional<std::string> parse_vanity(std::string_view text) {
    // Needs at least three parts, each all digits or all letters, with both kinds present and no
    // lower case. "1-800-FLOWERS" gives "one, eight hundred, FLOWERS".
    const auto parts = util::split(text, '-');
    if (parts.size() < 3) return std::nullopt;
    for (char c : text) {
        if (util::is_lower(c)) return std::nullopt;
    }
    bool has_digits = false;
    bool has_letters = false;
    for (std::string_view part : parts) {
        if (util::all_digits(part)) {
            has_digits = true;
        } else if (util::all_letters(part)) {
            has_letters = true;
        } else {
            return std::nullopt;
        }
    }
    if (!has_digits || !has_letters) return std::nullopt;

    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (util::all_digits(parts[i])) {
            const auto value = util::parse_i64(parts[i]);
            if (!value) return std::nullopt;
            out += number_to_words(*value);
            if (!last) out += ", ";
        } else {
            out.append(parts[i]);
            if (!last) out += " ";
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (char c : text) {
        if (util::is_digit(c)) {
            current.push_back(c);
        } else if (is_group_separator(c) && !current.empty()) {
            groups.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it is filled
            // again.
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::string spell_digit_group(std::string_view group) { return spell_digits(group); }

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (text.empty()) return std::nullopt;

    // Has to come before the character check below, which refuses letters.
    if (text.find('-') != std::string_view::npos) {
        if (auto words = parse_vanity(text)) return words;
    }

    // A final full stop belongs to the sentence, not to the number.
    if (text.back() == '.') return std::nullopt;

    std::size_t digits = 0;
    bool has_separator = false;
    for (char c : text) {
        if (util::is_digit(c)) {
            ++digits;
        } else if (is_group_separator(c)) {
            has_separator = true;
        } else if (c != '+') {
            return std::nullopt;
        }
    }
    // Short numbers and unbroken digit runs are declined, so "5551234" is not read as a telephone
    // number.
    if (digits < 7 || !has_separator) return std::nullopt;

    // Only a leading "+" is spoken: "+1 555 123 4567" starts "plus one, five five five". One
    // further in passes the check above but is dropped when the groups are split.
    const bool plus = text.front() == '+';
    const auto groups = split_phone_groups(plus ? util::trim_start(text.substr(1)) : text);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i != 0) out += ", ";
        if (i == 0 && plus) out += "plus ";
        out += spell_digit_group(groups[i]);
    }
    return out;
}

}  // namespace textnorm::tn::en::telephone
