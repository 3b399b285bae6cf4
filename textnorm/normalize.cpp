/*
 * Runs text through the class parsers in both directions, spoken to written and written to spoken.
 * The whole-text functions offer the trimmed input to one parser after another and return the
 * first answer, or the trimmed input itself. The sentence functions cut the text into tokens with
 * pretokenize, and sentence_search walks them from left to right, asking first_rewrite through a
 * callback about ever shorter spans. push_detokenized then joins rewritten and untouched tokens
 * into the output.
 */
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
#include "span_filter.hpp"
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

// Binds the reading, so that the function has the one-argument shape of Parse and fits in the
// tables. aviation_cardinal does the same for the other reading.
std::optional<std::string> plain_cardinal(std::string_view span) {
    return itn_en::cardinal::parse_with_reading(span, itn_en::cardinal::words_to_number);
}

std::optional<std::string> aviation_cardinal(std::string_view span) {
    return itn_en::cardinal::parse_with_reading(span, itn_en::cardinal::words_to_number_aviation);
}

// Ignores ASCII case but not blanks, so the caller trims first.
bool is_word_second(std::string_view trimmed) { return text::equals_ignore_ascii_case(trimmed, "second"); }

// Written-to-spoken classes of the whole-text form, in the order they are tried.
constexpr Parse TN_SINGLE_SPAN[] = {
    tn_en::whitelist::parse, tn_en::math::parse,       tn_en::roman::parse, tn_en::money::parse,     tn_en::measure::parse,
    tn_en::date::parse,      tn_en::time::parse,       tn_en::fraction::parse, tn_en::electronic::parse, tn_en::range::parse,
    tn_en::telephone::parse, tn_en::ordinal::parse,    tn_en::decimal::parse, tn_en::cardinal::parse,
};

// One row of a sentence table. `id` names the bit that switches the class on in a ClassSet.
template <typename Class>
struct RankedClass {
    Class id;
    Parse parse;
    // Handed back with the answer. It does not choose between the rows of a table: their order
    // does.
    std::uint8_t priority;
};

// Written-to-spoken classes of the sentence form, in the order they are tried.
constexpr RankedClass<TnClass> TN_SENTENCE[] = {
    {TnClass::whitelist, tn_en::whitelist::parse, 100},     {TnClass::math, tn_en::math::parse, 96},
    {TnClass::roman, tn_en::roman::parse, 94},              {TnClass::money, tn_en::money::parse_in_sentence, 95},
    {TnClass::measure, tn_en::measure::parse, 90},          {TnClass::address, tn_en::address::parse, 89},
    {TnClass::date, tn_en::date::parse, 88},                {TnClass::time, tn_en::time::parse, 85},
    {TnClass::fraction, tn_en::fraction::parse, 81},        {TnClass::electronic, tn_en::electronic::parse, 82},
    {TnClass::range, tn_en::range::parse_in_sentence, 79},  {TnClass::telephone, tn_en::telephone::parse, 78},
    {TnClass::ordinal, tn_en::ordinal::parse, 75},          {TnClass::decimal, tn_en::decimal::parse, 73},
    {TnClass::cardinal, tn_en::cardinal::parse, 70},        {TnClass::serial, tn_en::serial::parse, 65},
    {TnClass::word, tn_en::word::parse, 60},
};

// Spoken-to-written classes of the sentence form, in order; the cardinal
// class depends on the reading asked for, and "second" may be kept.
constexpr RankedClass<ItnClass> ITN_SENTENCE[] = {
    {ItnClass::custom, custom_rules::parse, 110},             {ItnClass::whitelist, itn_en::whitelist::parse, 100},
    {ItnClass::punctuation, itn_en::punctuation::parse, 98},  {ItnClass::money, itn_en::money::parse, 95},
    {ItnClass::measure, itn_en::measure::parse, 90},          {ItnClass::aviation_cardinal, aviation_cardinal, 89},
    {ItnClass::date, itn_en::date::parse, 88},                {ItnClass::time, itn_en::time::parse, 85},
    {ItnClass::electronic, itn_en::electronic::parse, 82},    {ItnClass::decimal, itn_en::decimal::parse, 80},
    {ItnClass::fraction, itn_en::fraction::parse, 78},        {ItnClass::ordinal, itn_en::ordinal::parse, 75},
    {ItnClass::cardinal, plain_cardinal, 70},
};

// The first class of `table` among `classes` that rewrites the span.
template <typename Class, std::size_t N>
std::optional<Candidate> first_rewrite(const RankedClass<Class> (&table)[N], std::string_view span, ClassSet classes) {
    for (const RankedClass<Class>& c : table) {
        if ((classes & bit(c.id)) == 0) continue;
        // The first answer ends the search even if a later row has a higher priority. In
        // TN_SENTENCE roman (94) stands before money (95), so a span that roman rewrites never
        // reaches money.
        if (auto r = c.parse(span)) return Candidate{std::move(*r), c.priority};
    }
    return std::nullopt;
}

std::optional<Candidate> itn_parse_span(std::string_view span, std::size_t words, ClassSet classes, bool aviation,
                                        bool skip_second) {
    if (words == 0) return std::nullopt;
    // Leaves at most one of the two cardinal readings switched on, since both rows are in the
    // table.
    if (aviation) {
        classes &= ~bit(ItnClass::cardinal);
    } else {
        classes &= ~bit(ItnClass::aviation_cardinal);
    }
    // A span of five or more words is not read as a plain cardinal, though other classes may still
    // take it. The aviation reading has no such limit.
    if (words > 4) classes &= ~bit(ItnClass::cardinal);
    // Holds back only "second" standing alone. In "twenty second" the span has two words, so the
    // ordinal class stays on.
    if (skip_second && words == 1 && is_word_second(text::trim(span))) classes &= ~bit(ItnClass::ordinal);
    return first_rewrite(ITN_SENTENCE, span, classes);
}

// Marks that are peeled off the two ends of a chunk. Inside a chunk, commas, periods and colons do
// not split, so "1,000", "3.14" and "10:30" stay whole.
bool is_edge_punctuation(char32_t c) {
    switch (c) {
    case U'!': case U'"': case U'(': case U')': case U',': case U'.': case U':':
    case U';': case U'?': case U'[': case U']': case U'`': case U'{': case U'}':
        return true;
    default:
        return false;
    }
}

// Marks that become tokens of their own even in the middle of a chunk: "don't" is cut into "don",
// "'" and "t".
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
// longest span that some class rewrites replaces it. `parse_span` gets the
// span, its number of words and the classes worth trying on it.
template <typename Filter, typename SpanParser>
std::string sentence_search(std::string_view trimmed, std::size_t max_span, SpanSearch search,
                            SpanParser&& parse_span) {
    const TokenLine line(pretokenize(trimmed));
    const std::size_t n = line.size();
    // A limit of 0 still lets single tokens through; otherwise the search could rewrite nothing.
    const std::size_t width = max_span < 2 ? 1 : max_span;
    // Only the pruned search builds a filter. Without one, every span up to the width is tried
    // with all classes.
    std::optional<Filter> filter;
    if (search == SpanSearch::pruned) filter.emplace(line);
    std::string out;
    std::size_t h = 0;
    while (h < n) {
        // Compared with n - h rather than by adding first, so a huge `max_span` cannot overflow h
        // + width. As h is below n, the subtraction cannot wrap either.
        std::size_t last = width >= n - h ? n : h + width;
        // The filter is told the start position here, before it is asked for the classes of each
        // end in the loop below. It may also return a nearer end to begin from.
        if (filter) last = filter->start(h, last);
        struct Best {
            std::string text;
            std::size_t end;
            std::uint8_t priority;
        };
        std::optional<Best> best;
        for (std::size_t end = last; end > h; --end) {
            const ClassSet classes = filter ? filter->classes(end) : ALL_CLASSES;
            if (classes == 0) continue;
            const std::string_view span = line.span(h, end);
            auto candidate = parse_span(span, line.words(h, end), classes);
            if (!candidate) continue;
            const std::string_view trimmed_candidate = text::trim(candidate->first);
            // An empty or unchanged answer is no rewrite, so shorter spans from the same start
            // still get a chance.
            if (trimmed_candidate.empty() || trimmed_candidate == span) continue;
            // Ends only get smaller in this loop, so the first accepted candidate is the longest
            // and stays. Without a filter the remaining spans are still parsed, but they do not
            // change the result.
            const bool better = !best || end - h > best->end - h ||
                                (end == best->end && candidate->second > best->priority);
            if (better) best = Best{std::move(candidate->first), end, candidate->second};
            // Spans come longest first and each gives one candidate, so no
            // shorter span can beat this one.
            if (filter) break;
        }
        const Pretoken& token = line.token(h);
        // The rewrite takes over the space before its first token, and the walk goes on behind its
        // last one, so no token is used twice. With no rewrite just one token is copied, and the
        // next start may lie inside the span that failed.
        if (best) {
            push_detokenized(out, token.space, best->text);
            h = best->end;
        } else {
            push_detokenized(out, token.space, token.text);
            ++h;
        }
    }
    return out;
}

}  // namespace

// Splits at white space, then peels edge punctuation and cuts at splitters. Each token records the
// space before it: " " for the first token of each chunk after the first, otherwise nothing. Runs
// of white space therefore shrink to one blank.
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
        // Decoded characters with their byte ranges, so that marks of several bytes such as the en
        // dash are compared whole and tokens are never cut inside a character.
        std::vector<Char> chars;
        for (std::size_t pos = 0; pos < chunk.size();) {
            const std::size_t begin = pos;
            const char32_t c = text::decode(chunk, pos);
            chars.push_back({c, begin, pos});
        }
        // The first token of a chunk carries the space before the chunk.
        std::string_view pending_space = ci > 0 ? " " : "";
        // Needs at least one character, as it reads chars[to - 1]. The space is cleared after use,
        // so later tokens of the chunk are marked as joined to the one before.
        const auto add = [&](std::size_t from, std::size_t to) {  // chars [from, to)
            tokens.push_back({std::string(chunk.substr(chars[from].begin, chars[to - 1].end - chars[from].begin)),
                              std::string(pending_space)});
            pending_space = {};
        };
        const bool all_edge = std::all_of(chars.begin(), chars.end(), [](const Char& ch) { return is_edge_punctuation(ch.c); });
        if (all_edge) {
            for (std::size_t i = 0; i < chars.size(); ++i) add(i, i + 1);
        } else {
            // For "(don't)," the lead is "(" and the trail is ")" and ",", each a token of its
            // own; only "don't" between them is searched for splitters.
            std::size_t lead = 0;
            while (lead < chars.size() && is_edge_punctuation(chars[lead].c)) ++lead;
            std::size_t trail = chars.size();
            while (trail > lead && is_edge_punctuation(chars[trail - 1].c)) --trail;
            for (std::size_t i = 0; i < lead; ++i) add(i, i + 1);
            std::size_t piece = lead;
            for (std::size_t i = lead; i < trail; ++i) {
                if (!is_splitter(chars[i].c)) continue;
                // `piece` is where the text not yet added begins. Two splitters in a row leave
                // nothing between them, and this test keeps that empty range from add.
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

// Puts one piece back behind the output. A recorded space is copied; a joined piece is attached
// directly, except that a letter or digit after a closing mark gets a blank. So "hi!there" comes
// back as "hi! there" even when nothing was rewritten.
void push_detokenized(std::string& out, std::string_view space, std::string_view text) {
    if (!space.empty()) {
        out += space;
        out += text;
        return;
    }
    const std::string_view o = out;
    // Opening brackets and the apostrophe are not in this list, so "(word" and "don't" are put
    // together again without a gap.
    const bool after_closer = !o.empty() && (o.back() == '!' || o.back() == ')' || o.back() == '?' ||
                                             o.back() == ']' || o.back() == '}' || o.ends_with("\u2013"));
    if (after_closer && !text.empty() && text::is_ascii_alnum(text.front())) out.push_back(' ');
    out += text;
}

// Treats the whole text as one span. Unlike the sentence form it also tries the word and telephone
// classes, and its cardinal has the plain reading only.
std::string normalize_inner(std::string_view input, bool skip_second) {
    const std::string_view trimmed = text::trim(input);
    const bool keep_second = skip_second && is_word_second(trimmed);
    // The order decides which class gets a text that several could read, with custom rules ahead
    // of all. A null entry marks the ordinal class as left out, and the loop has to skip it before
    // calling.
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

std::string normalize_sentence_inner(std::string_view input, std::size_t max_span, bool aviation, bool skip_second,
                                     SpanSearch search) {
    const std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return {};
    // The callback refers to the local options by reference, which holds because it is used only
    // while this call runs.
    return sentence_search<ItnSpanFilter>(trimmed, max_span, search,
                                          [&](std::string_view span, std::size_t words, ClassSet classes) {
                                              return itn_parse_span(span, words, classes, aviation, skip_second);
                                          });
}

// The first class that answers wins. Text that no class rewrites comes back trimmed but otherwise
// as it was.
std::string tn_normalize(std::string_view input) {
    const std::string_view trimmed = text::trim(input);
    for (Parse parse : TN_SINGLE_SPAN) {
        if (auto r = parse(trimmed)) return std::move(*r);
    }
    return std::string(trimmed);
}

// Asks about one span as it stands, with all sentence classes on and no trimming. The number in
// the answer is the priority of the class that gave it.
std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view span) {
    if (span.empty()) return std::nullopt;
    return first_rewrite(TN_SENTENCE, span, ALL_CLASSES);
}

std::string tn_normalize_sentence_with_max_span(std::string_view input, std::size_t max_span, SpanSearch search) {
    const std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return {};
    // Two backquotes stand for a double quote.
    std::string quoted;
    quoted.reserve(trimmed.size());
    // Done before the text is cut into tokens, since a backquote is edge punctuation and a pair at
    // the edge of a chunk would end up as two tokens. Pairs are taken from the left: three
    // backquotes become one double quote and one backquote.
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '`' && i + 1 < trimmed.size() && trimmed[i + 1] == '`') {
            quoted.push_back('"');
            ++i;
        } else {
            quoted.push_back(trimmed[i]);
        }
    }
    // The number of words goes unused here, as no written-to-spoken class is limited by it.
    return sentence_search<TnSpanFilter>(quoted, max_span, search,
                                         [](std::string_view span, std::size_t, ClassSet classes) {
                                             return first_rewrite(TN_SENTENCE, span, classes);
                                         });
}

}  // namespace textnorm
