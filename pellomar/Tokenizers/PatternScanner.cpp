#include "pellomar/Tokenizers/PatternScanner.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <unicode/uchar.h>

#include <array>
#include <memory>

namespace pellomar::tokenizers {

namespace {

// The classes the family tells apart: \p{L}, \p{N}, \s (White_Space) and
// everything else; line ends are white space looked at on their own.
enum class Class : unsigned char { letter, number, space, other };

Class classify(char32_t c) noexcept {
    const auto scalar = static_cast<UChar32>(c);
    if (u_isUWhiteSpace(scalar)) {
        return Class::space;
    }
    switch (u_charType(scalar)) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER: return Class::letter;
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return Class::number;
        default: return Class::other;
    }
}

// The class of every scalar of the Basic Multilingual Plane, made once:
// asking the property tables for each character costs more than the scan.
const Class* planeClasses() {
    static const std::unique_ptr<Class[]> table = [] {
        auto classes = std::make_unique<Class[]>(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) {
            classes[c] = classify(c);
        }
        return classes;
    }();
    return table.get();
}

struct Reader {
    std::string_view text;
    const Class* classes = planeClasses();

    // The scalar at `at` (U+FFFD for an ill-formed subpart) and where it ends.
    char32_t scalar(std::size_t at, std::size_t& end) const noexcept {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            end = at + 1;
            return byte;
        }
        end = at;
        return unicode::nextScalar(text, end);
    }
    Class classOf(char32_t c) const noexcept { return c < 0x10000 ? classes[c] : classify(c); }
    Class classAt(std::size_t at, std::size_t& end) const noexcept { return classOf(scalar(at, end)); }

    // The end of the run of `kind` starting at `at`.
    std::size_t runOf(Class kind, std::size_t at) const noexcept {
        while (at < text.size()) {
            std::size_t next = 0;
            if (classAt(at, next) != kind) {
                break;
            }
            at = next;
        }
        return at;
    }
};

bool isLineEnd(char32_t c) noexcept {
    return c == '\r' || c == '\n';
}

// One character of the text against one ASCII letter of a literal, with the
// case folding the engine applies: ASCII case, and the two characters outside
// ASCII whose simple folding is an ASCII letter (long s and the Kelvin sign).
bool sameLetter(char32_t c, char expected, bool caseInsensitive) noexcept {
    if (c == static_cast<unsigned char>(expected)) {
        return true;
    }
    if (!caseInsensitive) {
        return false;
    }
    const auto lower = [](char32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
    const char32_t e = lower(static_cast<unsigned char>(expected));
    return lower(c) == e || (c == 0x17F && e == 's') || (c == 0x212A && e == 'k');
}

// The top-level alternatives of a pattern, groups and classes kept whole.
std::optional<std::vector<std::string_view>> topLevel(std::string_view pattern) {
    std::vector<std::string_view> out;
    int depth = 0;
    bool inClass = false;
    std::size_t start = 0;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        const char c = pattern[k];
        if (c == '\\') {
            ++k;
            continue;
        }
        if (inClass) {
            inClass = c != ']';
            continue;
        }
        if (c == '[') {
            inClass = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) {
                return std::nullopt;
            }
        } else if (c == '|' && depth == 0) {
            out.push_back(pattern.substr(start, k - start));
            start = k + 1;
        }
    }
    if (depth != 0 || inClass) {
        return std::nullopt;
    }
    out.push_back(pattern.substr(start));
    return out;
}

constexpr std::string_view contractions[] = {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"};

bool isContraction(std::string_view text) {
    for (const auto c : contractions) {
        if (c == text) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<PatternScanner::Alternative>> PatternScanner::parse(std::string_view pattern) {
    const auto parts = topLevel(pattern);
    if (!parts) {
        return std::nullopt;
    }
    std::vector<Alternative> out;
    for (const std::string_view part : *parts) {
        Alternative a;
        if (isContraction(part)) {
            a.text = std::string(part);
            out.push_back(a);
            continue;
        }
        constexpr std::string_view insensitive = "(?i:";
        if (part.substr(0, insensitive.size()) == insensitive && part.back() == ')') {
            // A group of contractions matched without regard to case: the
            // same as each of them at the top level.
            const auto inner = topLevel(part.substr(insensitive.size(), part.size() - insensitive.size() - 1));
            if (!inner) {
                return std::nullopt;
            }
            for (const std::string_view literal : *inner) {
                if (!isContraction(literal)) {
                    return std::nullopt;
                }
                Alternative l;
                l.text = std::string(literal);
                l.caseInsensitive = true;
                out.push_back(l);
            }
            continue;
        }
        std::string_view rest = part;
        constexpr std::string_view notLineLetterNumber = R"([^\r\n\p{L}\p{N}]?)";
        if (rest.substr(0, 2) == " ?") {
            a.lead = Lead::space;
            rest.remove_prefix(2);
        } else if (rest.substr(0, notLineLetterNumber.size()) == notLineLetterNumber) {
            a.lead = Lead::notLineLetterNumber;
            rest.remove_prefix(notLineLetterNumber.size());
        }
        if (rest == R"(\p{L}+)") {
            a.kind = Kind::letters;
        } else if (a.lead == Lead::notLineLetterNumber) {
            return std::nullopt;
        } else if (rest == R"(\p{N}+)") {
            a.kind = Kind::numbers;
        } else if (rest == R"(\p{N})" && a.lead == Lead::none) {
            a.kind = Kind::numbers;
            a.longest = 1;
        } else if (rest.size() == 10 && rest.substr(0, 8) == R"(\p{N}{1,)" && rest[8] >= '1' && rest[8] <= '9' &&
                   rest[9] == '}' && a.lead == Lead::none) {
            a.kind = Kind::numbers;
            a.longest = static_cast<std::size_t>(rest[8] - '0');
        } else if (rest == R"([^\s\p{L}\p{N}]+)" || rest == R"([^\s\p{L}\p{N}]+[\r\n]*)") {
            a.kind = Kind::others;
            a.lineEndsAfter = rest.size() > 16;
        } else if (a.lead != Lead::none) {
            return std::nullopt;
        } else if (rest == R"(\s*[\r\n]+)") {
            a.kind = Kind::lineEnds;
        } else if (rest == R"(\s+(?!\S))") {
            a.kind = Kind::spacesBeforeSpace;
        } else if (rest == R"(\s+)") {
            a.kind = Kind::spaces;
        } else {
            return std::nullopt;
        }
        out.push_back(a);
    }
    return out;
}

std::optional<PatternScanner> PatternScanner::recognise(std::string_view pattern) {
    auto alternatives = parse(pattern);
    if (!alternatives || alternatives->empty()) {
        return std::nullopt;
    }
    PatternScanner scanner;
    scanner.alternatives_ = std::move(*alternatives);
    return scanner;
}

std::size_t PatternScanner::matchAt(std::string_view text, std::size_t p, std::size_t& lineEndFree) const {
    // Each alternative is matched as the engine would, backtracking included:
    // its optional lead is taken only when the run can follow it, and a
    // lead's class never overlaps the run's, so there is no other way.
    const Reader r{text};
    std::size_t q = 0;
    const char32_t c0 = r.scalar(p, q);
    const Class k0 = r.classOf(c0);
    // The class of the character after c0 (nothing at the end), read once
    // when an alternative asks, and where that character ends.
    std::size_t q1 = q;
    std::optional<Class> k1;
    bool read = false;
    const auto second = [&] {
        if (!read && q < text.size()) {
            k1 = r.classAt(q, q1);
        }
        read = true;
        return k1;
    };
    for (const Alternative& a : alternatives_) {
        switch (a.kind) {
            case Kind::literal: {
                std::size_t at = p;
                bool same = true;
                for (const char expected : a.text) {
                    if (at >= text.size()) {
                        same = false;
                        break;
                    }
                    std::size_t next = 0;
                    if (!sameLetter(r.scalar(at, next), expected, a.caseInsensitive)) {
                        same = false;
                        break;
                    }
                    at = next;
                }
                if (same) {
                    return at;
                }
                break;
            }
            case Kind::letters:
            case Kind::others: {
                const Class kind = a.kind == Kind::letters ? Class::letter : Class::other;
                std::size_t end = 0;
                const bool leads = (a.lead == Lead::space && c0 == ' ') ||
                                   (a.lead == Lead::notLineLetterNumber && k0 != Class::letter &&
                                    k0 != Class::number && !isLineEnd(c0));
                if (leads && second() == kind) {
                    end = r.runOf(kind, q1);
                } else if (k0 == kind) {
                    end = r.runOf(kind, q);
                }
                if (end == 0) {
                    break;
                }
                if (a.lineEndsAfter) {
                    while (end < text.size() && (text[end] == '\r' || text[end] == '\n')) {
                        ++end;
                    }
                }
                return end;
            }
            case Kind::numbers: {
                std::size_t at = 0;
                if (a.lead == Lead::space && c0 == ' ' && second() == Class::number) {
                    at = q;
                } else if (k0 == Class::number) {
                    at = p;
                } else {
                    break;
                }
                std::size_t taken = 0;
                while (at < text.size() && (a.longest == 0 || taken < a.longest)) {
                    std::size_t next = 0;
                    if (r.classAt(at, next) != Class::number) {
                        break;
                    }
                    at = next;
                    ++taken;
                }
                return at;
            }
            case Kind::lineEnds:
            case Kind::spacesBeforeSpace:
            case Kind::spaces: {
                if (k0 != Class::space || (a.kind == Kind::lineEnds && p < lineEndFree)) {
                    break;  // a later place in a run already found to hold no line end holds none either
                }
                // The run of white space, the start of its last character
                // and the end of its last line end.
                std::size_t end = q;
                std::size_t last = p;
                std::size_t afterLineEnd = isLineEnd(c0) ? q : 0;
                while (end < text.size()) {
                    std::size_t next = 0;
                    const char32_t c = r.scalar(end, next);
                    if (r.classOf(c) != Class::space) {
                        break;
                    }
                    if (isLineEnd(c)) {
                        afterLineEnd = next;
                    }
                    last = end;
                    end = next;
                }
                if (a.kind == Kind::spaces) {
                    return end;
                }
                if (a.kind == Kind::lineEnds) {
                    if (afterLineEnd != 0) {
                        return afterLineEnd;
                    }
                    lineEndFree = end;
                    break;
                }
                // \s+(?!\S): the whole run at the end of the text, else all
                // but its last character, which must leave one.
                if (end == text.size()) {
                    return end;
                }
                if (last > p) {
                    return last;
                }
                break;
            }
        }
    }
    return 0;
}

bool PatternScanner::next(std::string_view text, std::size_t& at, TextRange& match) const {
    // Places with no match are stepped over one character at a time; the
    // memo keeps a long run of white space from being read again at each.
    std::size_t lineEndFree = 0;
    while (at < text.size()) {
        const std::size_t end = matchAt(text, at, lineEndFree);
        if (end > at) {
            match = {at, end};
            at = end;
            return true;
        }
        std::size_t skip = 0;
        Reader{text}.scalar(at, skip);
        at = skip;
    }
    return false;
}

std::vector<TextRange> PatternScanner::matches(std::string_view text) const {
    std::vector<TextRange> out;
    std::size_t at = 0;
    TextRange match;
    while (next(text, at, match)) {
        out.push_back(match);
    }
    return out;
}

}  // namespace pellomar::tokenizers
