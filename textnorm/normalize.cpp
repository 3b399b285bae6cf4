#include "normalize.hpp"

#include <algorithm>

#include "custom_rules.hpp"
#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "text.hpp"
#include "tn/en/address.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/decimal.hpp"
#include "tn/en/electronic.hpp"
#include "tn/en/fraction.hpp"
#include "tn/en/math.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn/en/ordinal.hpp"
#include "tn/en/range.hpp"
#include "tn/en/roman.hpp"
#include "tn/en/serial.hpp"
#include "tn/en/telephone.hpp"
#include "tn/en/time.hpp"
#include "tn/en/whitelist.hpp"
#include "tn/en/word.hpp"

namespace textnorm {

namespace {

using Parse = std::optional<std::string> (*)(std::string_view);
using Candidate = std::pair<std::string, std::uint8_t>;

namespace itn_en = itn::en;
namespace tn_en = tn::en;

std::optional<std::string> plain_cardinal(std::string_view span) {
    return itn_en::cardinal::parse_with_reading(span, itn_en::cardinal::words_to_number);
}

std::optional<std::string> aviation_cardinal(std::string_view span) {
    return itn_en::cardinal::parse_with_reading(span, itn_en::cardinal::words_to_number_aviation);
}

bool is_word_second(std::string_view trimmed) { return text::equals_ignore_ascii_case(trimmed, "second"); }

// Written-to-spoken classes of the whole-text form, in the order they are tried.
constexpr Parse TN_SINGLE_SPAN[] = {
    tn_en::whitelist::parse, tn_en::math::parse,       tn_en::roman::parse, tn_en::money::parse,     tn_en::measure::parse,
    tn_en::date::parse,      tn_en::time::parse,       tn_en::fraction::parse, tn_en::electronic::parse, tn_en::range::parse,
    tn_en::telephone::parse, tn_en::ordinal::parse,    tn_en::decimal::parse, tn_en::cardinal::parse,
};

struct RankedClass {
    Parse parse;
    std::uint8_t priority;
};

// Written-to-spoken classes of the sentence form, in the order they are tried.
constexpr RankedClass TN_SENTENCE[] = {
    {tn_en::whitelist::parse, 100}, {tn_en::math::parse, 96},      {tn_en::roman::parse, 94},     {tn_en::money::parse_in_sentence, 95},
    {tn_en::measure::parse, 90},    {tn_en::address::parse, 89},   {tn_en::date::parse, 88},      {tn_en::time::parse, 85},
    {tn_en::fraction::parse, 81},   {tn_en::electronic::parse, 82}, {tn_en::range::parse_in_sentence, 79},    {tn_en::telephone::parse, 78},
    {tn_en::ordinal::parse, 75},    {tn_en::decimal::parse, 73},   {tn_en::cardinal::parse, 70},  {tn_en::serial::parse, 65},
    {tn_en::word::parse, 60},
};

// Spoken-to-written classes of the sentence form, in order; the cardinal
// class depends on the reading asked for, and "second" may be kept.
std::optional<Candidate> itn_parse_span(std::string_view span, bool aviation, bool skip_second) {
    const std::size_t words = text::split_white_space(span).size();
    if (words == 0) return std::nullopt;
    const auto first = [](std::optional<std::string> r, std::uint8_t priority) -> std::optional<Candidate> {
        if (!r) return std::nullopt;
        return Candidate{std::move(*r), priority};
    };
    if (auto r = first(custom_rules::parse(span), 110)) return r;
    if (auto r = first(itn_en::whitelist::parse(span), 100)) return r;
    if (auto r = first(itn_en::punctuation::parse(span), 98)) return r;
    if (auto r = first(itn_en::money::parse(span), 95)) return r;
    if (auto r = first(itn_en::measure::parse(span), 90)) return r;
    if (aviation) {
        if (auto r = first(aviation_cardinal(span), 89)) return r;
    }
    if (auto r = first(itn_en::date::parse(span), 88)) return r;
    if (auto r = first(itn_en::time::parse(span), 85)) return r;
    if (auto r = first(itn_en::electronic::parse(span), 82)) return r;
    if (auto r = first(itn_en::decimal::parse(span), 80)) return r;
    if (auto r = first(itn_en::fraction::parse(span), 78)) return r;
    if (!(skip_second && words == 1 && is_word_second(text::trim(span)))) {
        if (auto r = first(itn_en::ordinal::parse(span), 75)) return r;
    }
    if (!aviation && words <= 4) {
        if (auto r = first(plain_cardinal(span), 70)) return r;
    }
    return std::nullopt;
}

bool is_edge_punctuation(char32_t c) {
    switch (c) {
    case U'!': case U'"': case U'(': case U')': case U',': case U'.': case U':':
    case U';': case U'?': case U'[': case U']': case U'`': case U'{': case U'}':
        return true;
    default:
        return false;
    }
}

bool is_splitter(char32_t c) {
    switch (c) {
    case U'!': case U'\'': case U'(': case U')': case U'?': case U'[': case U']':
    case U'{': case U'}': case U'\u00A7': case U'\u2013':
        return true;
    default:
        return false;
    }
}

// Longest spans first at each start position; the class answer of the
// longest span that some class rewrites replaces it.
template <typename SpanParser>
std::string sentence_search(std::string_view trimmed, std::size_t max_span, SpanParser&& parse_span) {
    const std::vector<Pretoken> tokens = pretokenize(trimmed);
    const std::size_t n = tokens.size();
    const std::size_t width = max_span < 2 ? 1 : max_span;
    std::string out;
    std::size_t h = 0;
    while (h < n) {
        const std::size_t last = width >= n - h ? n : h + width;
        // The longest span once; shorter spans are its prefixes.
        std::string longest = tokens[h].text;
        std::vector<std::size_t> span_end{0, longest.size()};  // span_end[k]: length of the span of k tokens
        for (std::size_t k = h + 1; k < last; ++k) {
            longest += tokens[k].space;
            longest += tokens[k].text;
            span_end.push_back(longest.size());
        }
        struct Best {
            std::string text;
            std::size_t end;
            std::uint8_t priority;
        };
        std::optional<Best> best;
        for (std::size_t end = last; end > h; --end) {
            const std::string_view span = std::string_view(longest).substr(0, span_end[end - h]);
            auto candidate = parse_span(span);
            if (!candidate) continue;
            const std::string_view trimmed_candidate = text::trim(candidate->first);
            if (trimmed_candidate.empty() || trimmed_candidate == span) continue;
            const bool better = !best || end - h > best->end - h ||
                                (end == best->end && candidate->second > best->priority);
            if (better) best = Best{std::move(candidate->first), end, candidate->second};
        }
        if (best) {
            push_detokenized(out, tokens[h].space, best->text);
            h = best->end;
        } else {
            push_detokenized(out, tokens[h].space, tokens[h].text);
            ++h;
        }
    }
    return out;
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    const std::vector<std::string_view> chunks = text::split_white_space(text);
    for (std::size_t ci = 0; ci < chunks.size(); ++ci) {
        const std::string_view chunk = chunks[ci];
        struct Char {
            char32_t c;
            std::size_t begin;
            std::size_t end;
        };
        std::vector<Char> chars;
        for (std::size_t pos = 0; pos < chunk.size();) {
            const std::size_t begin = pos;
            const char32_t c = text::decode(chunk, pos);
            chars.push_back({c, begin, pos});
        }
        // The first token of a chunk carries the space before the chunk.
        std::string_view pending_space = ci > 0 ? " " : "";
        const auto add = [&](std::size_t from, std::size_t to) {  // chars [from, to)
            tokens.push_back({std::string(chunk.substr(chars[from].begin, chars[to - 1].end - chars[from].begin)),
                              std::string(pending_space)});
            pending_space = {};
        };
        const bool all_edge = std::all_of(chars.begin(), chars.end(), [](const Char& ch) { return is_edge_punctuation(ch.c); });
        if (all_edge) {
            for (std::size_t i = 0; i < chars.size(); ++i) add(i, i + 1);
        } else {
            std::size_t lead = 0;
            while (lead < chars.size() && is_edge_punctuation(chars[lead].c)) ++lead;
            std::size_t trail = chars.size();
            while (trail > lead && is_edge_punctuation(chars[trail - 1].c)) --trail;
            for (std::size_t i = 0; i < lead; ++i) add(i, i + 1);
            std::size_t piece = lead;
            for (std::size_t i = lead; i < trail; ++i) {
                if (!is_splitter(chars[i].c)) continue;
                if (i > piece) add(piece, i);
                add(i, i + 1);
                piece = i + 1;
            }
            if (trail > piece) add(piece, trail);
            for (std::size_t i = trail; i < chars.size(); ++i) add(i, i + 1);
        }
    }
    return tokens;
}

void push_detokenized(std::string& out, std::string_view space, std::string_view text) {
    if (!space.empty()) {
        out += space;
        out += text;
        return;
    }
    const std::string_view o = out;
    const bool after_closer = !o.empty() && (o.back() == '!' || o.back() == ')' || o.back() == '?' ||
                                             o.back() == ']' || o.back() == '}' || o.ends_with("\u2013"));
    if (after_closer && !text.empty() && text::is_ascii_alnum(text.front())) out.push_back(' ');
    out += text;
}

std::string normalize_inner(std::string_view input, bool skip_second) {
    const std::string_view trimmed = text::trim(input);
    const bool keep_second = skip_second && is_word_second(trimmed);
    const Parse classes[] = {
        custom_rules::parse,   itn_en::whitelist::parse, itn_en::punctuation::parse, itn_en::word::parse,
        itn_en::time::parse,      itn_en::date::parse,      itn_en::money::parse,       itn_en::measure::parse,
        itn_en::decimal::parse,   itn_en::telephone::parse, itn_en::electronic::parse,  itn_en::fraction::parse,
        keep_second ? nullptr : itn_en::ordinal::parse,  plain_cardinal,
    };
    for (Parse parse : classes) {
        if (!parse) continue;
        if (auto r = parse(trimmed)) return std::move(*r);
    }
    return std::string(trimmed);
}

std::string normalize_sentence_inner(std::string_view input, std::size_t max_span, bool aviation, bool skip_second) {
    const std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return {};
    return sentence_search(trimmed, max_span,
                           [&](std::string_view span) { return itn_parse_span(span, aviation, skip_second); });
}

std::string tn_normalize(std::string_view input) {
    const std::string_view trimmed = text::trim(input);
    for (Parse parse : TN_SINGLE_SPAN) {
        if (auto r = parse(trimmed)) return std::move(*r);
    }
    return std::string(trimmed);
}

std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view span) {
    if (span.empty()) return std::nullopt;
    for (const RankedClass& c : TN_SENTENCE) {
        if (auto r = c.parse(span)) return Candidate{std::move(*r), c.priority};
    }
    return std::nullopt;
}

std::string tn_normalize_sentence_with_max_span(std::string_view input, std::size_t max_span) {
    const std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return {};
    // Two backquotes stand for a double quote.
    std::string quoted;
    quoted.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '`' && i + 1 < trimmed.size() && trimmed[i + 1] == '`') {
            quoted.push_back('"');
            ++i;
        } else {
            quoted.push_back(trimmed[i]);
        }
    }
    return sentence_search(quoted, max_span, tn_parse_span);
}

}  // namespace textnorm
