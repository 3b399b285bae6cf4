#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace nimbrel {

namespace {

constexpr std::array<const char*, 10> kHanDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<const char*, 4> kGroupMarks = {"", "万", "亿", "兆"};

std::optional<std::int64_t> parseNumberInt64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign attached so the most negative value fits.
    std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// The reading of a non-negative magnitude; unsigned so that the magnitude of
// the most negative 64-bit value is representable.
std::string cardinalMagnitude(std::uint64_t value) {
    if (value == 0) return kHanDigits[0];
    std::vector<std::int64_t> groups;
    for (std::uint64_t rest = value; rest > 0; rest /= 10000) groups.push_back(static_cast<std::int64_t>(rest % 10000));
    if (groups.size() > 4) return MandarinNumberNormalizer::digitString(std::to_string(value));
    std::string out;
    bool first = true;
    for (std::size_t k = groups.size(); k-- > 0;) {
        const std::int64_t group = groups[k];
        if (group == 0) continue;
        if (!out.empty() && group < 1000) out += kHanDigits[0];
        out += MandarinNumberNormalizer::fourDigitChunk(group, first);
        out += kGroupMarks[k];
        first = false;
    }
    return out;
}

struct NumberRule {
    const char* pattern;
    MandarinNumberNormalizer::Transform transform;
};

std::string readNumberDate(const std::vector<std::string>& g) {
    return MandarinNumberNormalizer::digitString(g[1]) + "年" + MandarinNumberNormalizer::intToHanzi(g[2]) + "月" +
           MandarinNumberNormalizer::intToHanzi(g[3]) + "日";
}

const std::vector<NumberRule>& numberRules() {
    using N = MandarinNumberNormalizer;
    static const std::vector<NumberRule> rules = {
        {"(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]", readNumberDate},
        {"(\\d{4})年(\\d{1,2})月",
         [](const auto& g) { return N::digitString(g[1]) + "年" + N::intToHanzi(g[2]) + "月"; }},
        {"(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b", readNumberDate},
        {"(\\d{4})年", [](const auto& g) { return N::digitString(g[1]) + "年"; }},
        {"(\\d{1,2}):(\\d{2}):(\\d{2})",
         [](const auto& g) {
             return N::intToHanzi(g[1]) + "点" + N::intToHanzi(g[2]) + "分" + N::intToHanzi(g[3]) + "秒";
         }},
        {"(\\d{1,2}):(\\d{2})", [](const auto& g) { return N::intToHanzi(g[1]) + "点" + N::intToHanzi(g[2]) + "分"; }},
        {"[¥￥](\\d+(?:\\.\\d+)?)", [](const auto& g) { return N::decimal(g[1]) + "元"; }},
        {"\\$(\\d+(?:\\.\\d+)?)", [](const auto& g) { return N::decimal(g[1]) + "美元"; }},
        {"€(\\d+(?:\\.\\d+)?)", [](const auto& g) { return N::decimal(g[1]) + "欧元"; }},
        {"£(\\d+(?:\\.\\d+)?)", [](const auto& g) { return N::decimal(g[1]) + "英镑"; }},
        {"(\\d+(?:\\.\\d+)?)%", [](const auto& g) { return "百分之" + N::decimal(g[1]); }},
        {"(\\d+)/(\\d+)", [](const auto& g) { return N::intToHanzi(g[2]) + "分之" + N::intToHanzi(g[1]); }},
        {"\\d+\\.\\d+", [](const auto& g) { return N::decimal(g[0]); }},
        {"\\d+", [](const auto& g) { return N::intToHanzi(g[0]); }},
    };
    return rules;
}

// Compiled once per pattern; matchers are made per call, so this is shared safely.
const icu::RegexPattern& compiledNumberPattern(std::string_view pattern) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> compiled;
    const std::lock_guard guard(lock);
    if (const auto hit = compiled.find(pattern); hit != compiled.end()) return *hit->second;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
        parseError, status));
    if (U_FAILURE(status) || !made) {
        std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %.*s\n", static_cast<int>(pattern.size()),
                     pattern.data());
        std::abort();
    }
    return *compiled.emplace(std::string(pattern), std::move(made)).first->second;
}

std::string numberUtf8Of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string MandarinNumberNormalizer::fourDigitChunk(std::int64_t n, bool isHighest) {
    if (n < 0 || n > 9999) throw std::out_of_range("MandarinNumberNormalizer: group " + std::to_string(n) + " is not 0 to 9999");
    const std::int64_t thousands = n / 1000, hundreds = n / 100 % 10, tens = n / 10 % 10, ones = n % 10;
    std::string out;
    if (thousands != 0) out += std::string(kHanDigits[thousands]) + "千";
    if (hundreds != 0) out += std::string(kHanDigits[hundreds]) + "百";
    if (tens != 0) {
        if (thousands != 0 && hundreds == 0) out += kHanDigits[0];
        if (n >= 10 && n <= 19 && isHighest) out += "十";
        else out += std::string(kHanDigits[tens]) + "十";
    }
    if (ones != 0) {
        if (tens == 0 && (thousands != 0 || hundreds != 0)) out += kHanDigits[0];
        out += kHanDigits[ones];
    }
    return out;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    if (value < 0) return "负" + cardinalMagnitude(0U - static_cast<std::uint64_t>(value));
    return cardinalMagnitude(static_cast<std::uint64_t>(value));
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
    std::string out;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c == '-') {
            out += "负";
        } else if (c == '.') {
            out += "点";
        } else if (c >= 0) {
            const std::int32_t digit = u_charDigitValue(c);
            if (digit >= 0 && digit <= 9) out += kHanDigits[static_cast<std::size_t>(digit)];
        }
    }
    return out;
}

std::string MandarinNumberNormalizer::intToHanzi(std::string_view text) {
    const auto value = parseNumberInt64(text);
    return value ? cardinal(*value) : std::string(text);
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view integerPart = text.substr(0, point);
    std::string integerReading;
    if (const auto value = parseNumberInt64(integerPart)) integerReading = cardinal(*value);
    else integerReading = digitString(integerPart);
    if (point == std::string_view::npos) return integerReading;
    std::string_view fraction = text.substr(point + 1);
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
    if (!fraction.empty() && fraction != "0") return integerReading + "点" + digitString(fraction);
    return integerReading;
}

std::string MandarinNumberNormalizer::apply(std::string_view pattern, const Transform& transform, std::string_view to) {
    const icu::RegexPattern& compiled = compiledNumberPattern(pattern);
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(to.data(), static_cast<int32_t>(to.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return std::string(to);
    icu::UnicodeString out;
    int32_t copiedUpTo = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        matched = true;
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        std::vector<std::string> groups;
        for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
            groups.push_back(matcher->start(g, status) < 0 ? std::string() : numberUtf8Of(matcher->group(g, status)));
        }
        out.append(text, copiedUpTo, start - copiedUpTo);
        out.append(icu::UnicodeString::fromUTF8(transform(groups)));
        copiedUpTo = end;
    }
    if (!matched) return std::string(to);
    out.append(text, copiedUpTo, text.length() - copiedUpTo);
    return numberUtf8Of(out);
}

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    std::string current(text);
    for (const NumberRule& rule : numberRules()) current = apply(rule.pattern, rule.transform, current);
    return current;
}

}  // namespace nimbrel
