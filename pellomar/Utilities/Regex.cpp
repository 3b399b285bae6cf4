#include "pellomar/Utilities/Regex.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace pellomar {

struct Regex::Impl {
    std::string pattern;
    std::unique_ptr<icu::RegexPattern> compiled;
    std::int64_t patternUnits = 0;
};

namespace {

// A UTF-8 text in UTF-16. Match positions map back to byte offsets exactly
// through a checkpoint every 32 units (a scalar boundary with its unit index
// and byte offset) and a short walk from it, so the map costs a fraction of
// a byte per unit rather than eight.
struct Utf16Text {
    static constexpr int32_t spacing = 32;

    struct Checkpoint {
        int32_t unit;
        uint32_t byte;  // texts are under 2^31 bytes: ICU counts in int32_t
    };

    std::string_view source;
    icu::UnicodeString units;
    std::vector<Checkpoint> checkpoints;

    explicit Utf16Text(std::string_view text) : source(text) {
        checkpoints.reserve(text.size() / spacing + 2);
        // UTF-16 never needs more units than UTF-8 has bytes.
        UChar* out = units.getBuffer(static_cast<int32_t>(text.size()) + 1);
        if (out == nullptr) {
            throw std::bad_alloc();
        }
        int32_t length = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            if (length >= static_cast<int32_t>(checkpoints.size()) * spacing) {
                checkpoints.push_back({length, static_cast<uint32_t>(i)});
            }
            const char32_t c = unicode::nextScalar(text, i);
            if (c >= 0x10000) {
                out[length++] = static_cast<UChar>(0xD7C0 + (c >> 10));
                out[length++] = static_cast<UChar>(0xDC00 | (c & 0x3FF));
            } else {
                out[length++] = static_cast<UChar>(c);
            }
        }
        units.releaseBuffer(length);
        checkpoints.push_back({length, static_cast<uint32_t>(text.size())});
    }

    // The byte offset of the scalar that UTF-16 index `index` falls in (the
    // end of the text past the last one).
    std::size_t offset(int32_t index) const {
        if (index <= 0) {
            return 0;
        }
        if (index >= units.length()) {
            return source.size();
        }
        std::size_t k = std::min(static_cast<std::size_t>(index / spacing), checkpoints.size() - 1);
        while (k > 0 && checkpoints[k].unit > index) {
            --k;
        }
        int32_t unit = checkpoints[k].unit;
        std::size_t byte = checkpoints[k].byte;
        while (true) {
            std::size_t next = byte;
            const char32_t c = unicode::nextScalar(source, next);
            const int32_t width = c >= 0x10000 ? 2 : 1;
            if (index < unit + width) {
                return byte;
            }
            unit += width;
            byte = next;
        }
    }
};

// The work one operation may do. The engine calls back once per "tick" (ten
// thousand or so steps of its own). Each character of the text earns a share
// of a tick that grows with the pattern's length (a long alternation tries
// more at each place), from about a thousand steps to forty thousand: a
// pattern that works its way through the text needs tens of steps a
// character, so it never comes near the budget, while one that backtracks
// without end stops within milliseconds on a short text. Quadratic searches
// over long texts stop too, which is the point: the cost stays linear.
class StepBudget {
public:
    StepBudget(std::int64_t patternUnits, int32_t textUnits)
        : ticksLeft_(64 + static_cast<std::int64_t>(textUnits) * std::min<std::int64_t>(patternUnits + 16, 1024) / 256),
          textUnits_(textUnits) {}

    // The backtracking stack may grow with the text, within bounds.
    int32_t stackBytes() const {
        const std::int64_t bytes = (std::int64_t{8} << 20) + std::int64_t{128} * textUnits_;
        return static_cast<int32_t>(std::min<std::int64_t>(bytes, std::int64_t{1} << 30));
    }

    static UBool tick(const void* context, int32_t /*steps*/) {
        auto* budget = static_cast<StepBudget*>(const_cast<void*>(context));
        return --budget->ticksLeft_ > 0;
    }

private:
    std::int64_t ticksLeft_;
    int32_t textUnits_;
};

std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern, const Utf16Text& text,
                                               StepBudget& budget) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text.units, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    matcher->setStackLimit(budget.stackBytes(), status);
    matcher->setMatchCallback(&StepBudget::tick, &budget, status);
    return matcher;
}

// Throws when `status` says the search ran out of its budget.
void throwIfOverBudget(UErrorCode status, const std::string& pattern, std::size_t textBytes) {
    if (status != U_REGEX_STOPPED_BY_CALLER && status != U_REGEX_TIME_OUT && status != U_REGEX_STACK_OVERFLOW) {
        return;
    }
    const std::string shown = pattern.size() <= 64 ? pattern : pattern.substr(0, 64) + "...";
    throw RegexLimitError("the regular expression " + shown + " needs more than its budget on a text of " +
                          std::to_string(textBytes) + " bytes");
}

}  // namespace

Regex::Regex(std::string_view pattern) {
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    impl->patternUnits = source.length();
    impl->compiled.reset(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status) || !impl->compiled) {
        throw RegexError("invalid regular expression: " + std::string(pattern) + " (" + u_errorName(status) + ")");
    }
    impl_ = std::move(impl);
}

std::optional<Regex> Regex::tryCompile(std::string_view pattern) {
    try {
        return Regex(pattern);
    } catch (const RegexError&) {
        return std::nullopt;
    }
}

std::string Regex::escapedPattern(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char ch : literal) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = c >= 0x80 || c < 0x20 || c == ' ' || (c >= '0' && c <= '9') ||
                           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain) {
            out.push_back('\\');
        }
        out.push_back(ch);
    }
    return out;
}

const std::string& Regex::pattern() const noexcept {
    return impl_->pattern;
}

std::vector<Regex::Match> Regex::matches(std::string_view text) const {
    std::vector<Match> out;
    const Utf16Text utf16(text);
    StepBudget budget(impl_->patternUnits, utf16.units.length());
    auto matcher = makeMatcher(*impl_->compiled, utf16, budget);
    if (!matcher) {
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            const int32_t s = matcher->start(g, status);
            const int32_t e = matcher->end(g, status);
            if (U_FAILURE(status) || s < 0 || e < 0) {
                status = U_ZERO_ERROR;
                match.groups.emplace_back(std::nullopt);
            } else {
                match.groups.emplace_back(TextRange{utf16.offset(s), utf16.offset(e)});
            }
        }
        match.range = match.groups[0].value_or(TextRange{});
        out.push_back(std::move(match));
    }
    throwIfOverBudget(status, impl_->pattern, text.size());
    return out;
}

std::vector<TextRange> Regex::ranges(std::string_view text) const {
    std::vector<TextRange> out;
    const Utf16Text utf16(text);
    StepBudget budget(impl_->patternUnits, utf16.units.length());
    auto matcher = makeMatcher(*impl_->compiled, utf16, budget);
    if (!matcher) {
        return out;
    }
    const int32_t length = utf16.units.length();
    std::unique_ptr<icu::BreakIterator> characters;  // made on the first empty match
    int32_t start = 0;
    while (start <= length) {
        UErrorCode status = U_ZERO_ERROR;
        matcher->region(start, length, status);
        if (U_FAILURE(status)) {
            break;
        }
        const bool found = matcher->find(status);
        throwIfOverBudget(status, impl_->pattern, text.size());
        if (!found || U_FAILURE(status)) {
            break;
        }
        const int32_t s = matcher->start(status);
        const int32_t e = matcher->end(status);
        if (U_FAILURE(status)) {
            break;
        }
        out.push_back({utf16.offset(s), utf16.offset(e)});
        if (e > s) {
            start = e;
            continue;
        }
        if (s >= length) {
            break;  // an empty match at the very end: nothing is left to search
        }
        if (!characters) {
            characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status) || !characters) {
                characters.reset();
                start = utf16.units.moveIndex32(s, 1);
                continue;
            }
            characters->setText(utf16.units);
        }
        const int32_t next = characters->following(s);
        start = (next == icu::BreakIterator::DONE || next > length) ? length : next;
    }
    return out;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                    std::size_t maxBytes) const {
    const Utf16Text utf16(text);
    StepBudget budget(impl_->patternUnits, utf16.units.length());
    auto matcher = makeMatcher(*impl_->compiled, utf16, budget);
    if (!matcher) {
        return std::string(text);
    }
    const auto replacement = icu::UnicodeString::fromUTF8(
        icu::StringPiece(replacementTemplate.data(), static_cast<int32_t>(replacementTemplate.size())));
    const auto tooLarge = [&] {
        return RegexLimitError("replacing the matches of " + impl_->pattern.substr(0, 64) + " makes more than " +
                               std::to_string(maxBytes) + " bytes");
    };
    // The result is built match by match so that its growth is watched: a
    // UTF-8 text has at least as many bytes as UTF-16 units.
    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        matcher->appendReplacement(result, replacement, status);
        if (U_FAILURE(status)) {
            // A template that names a missing group: leave the text as it was.
            return std::string(text);
        }
        if (static_cast<std::size_t>(result.length()) > maxBytes) {
            throw tooLarge();
        }
    }
    throwIfOverBudget(status, impl_->pattern, text.size());
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    matcher->appendTail(result);
    std::string out;
    result.toUTF8String(out);
    if (out.size() > maxBytes) {
        throw tooLarge();
    }
    return out;
}

}  // namespace pellomar
