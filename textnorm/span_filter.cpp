/*
 * Works out, for a span of a sentence's tokens, which classes are worth trying on it, so that a
 * search need not offer each span to each class. A token line joins the tokens into one text and
 * groups them into words; the two filters, one per direction, scan that line at construction into
 * tables indexed by token or by end. start() then fixes what depends on the first token and
 * returns the furthest end worth trying, and classes() answers for one end from that state, so
 * start() must run first and classes() must stay within the last_end it was given. The answer is a
 * set of candidates: a listed class may still decline the span, but a class left out is a rewrite
 * the pruned search would lose.
 */
#include "span_filter.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "custom_rules.hpp"
#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "text.hpp"
#include "tn/en/address.hpp"
#include "tn/en/date.hpp"
#include "tn/en/decimal.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/time.hpp"

namespace textnorm {

namespace {

// Stands for "no such end". Being the largest value, it fails each `< end` test and gives way in
// each std::min, so the tables need no separate check for a missing entry.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

namespace itn_en = itn::en;

bool one_of(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

// --- Spoken to written ---

// Classes that read number words and a few words of their own only, with
// the test for their own words.
struct ClosedClass {
    ItnClass id;
    bool (*takes_word)(std::string_view lower_word);
};

// A class listed here is pruned by its vocabulary: the first word it does not read ends its reach.
// Each id also serves as an index into foreign_end_ and as a bit in a ClassSet.
constexpr ClosedClass CLOSED[] = {
    {ItnClass::money, itn_en::money::takes_word},
    {ItnClass::measure, itn_en::measure::takes_word},
    {ItnClass::aviation_cardinal, itn_en::cardinal::takes_word},
    {ItnClass::date, itn_en::date::takes_word},
    {ItnClass::time, itn_en::time::takes_word},
    {ItnClass::decimal, itn_en::decimal::takes_word},
    {ItnClass::fraction, itn_en::fraction::takes_word},
    {ItnClass::ordinal, itn_en::ordinal::takes_word},
    {ItnClass::cardinal, itn_en::cardinal::takes_word},
};

// Built from the table, so a class added there is also credited with the number words in
// word_from().
constexpr ClassSet ALL_CLOSED = [] {
    ClassSet set = 0;
    for (const ClosedClass& c : CLOSED) set |= bit(c.id);
    return set;
}();

// A time that ends in a zone ("... g m t", "... est", also glued to the word
// before) keeps the words before it as they were said.
bool ends_in_zone(std::string_view lower_last_word) {
    static constexpr std::string_view ZONES[] = {"gmt", "est", "pst", "cst", "mst"};
    if (lower_last_word == "t") return true;
    return std::any_of(std::begin(ZONES), std::end(ZONES),
                       [&](std::string_view zone) { return lower_last_word.ends_with(zone); });
}

// Unlike the zones these must be the whole word. The lone "m" is the last word of a spelled-out "a
// m" or "p m".
bool is_meridiem_end(std::string_view lower_last_word) {
    return one_of(lower_last_word, {"m", "am", "pm", "morning", "afternoon", "evening"});
}

// Every word the two tests above accept ends so.
bool may_close_time(std::string_view lower_word) {
    return lower_word.ends_with('t') || lower_word.ends_with('m') || lower_word.ends_with("morning") ||
           lower_word.ends_with("afternoon") || lower_word.ends_with("evening");
}

// For each start token, the end of the first word after it that equals
// `word` and so stands inside any span that reaches past it.
template <typename Words>
std::vector<std::size_t> inner_word_ends(const TokenLine& line, const Words& words, std::string_view word) {
    std::vector<std::size_t> ends(line.size(), NONE);
    std::size_t next = NONE;
    for (std::size_t k = line.size(); k-- > 0;) {
        // The match has to start at token k + 1, so a word that k itself lies in is not counted as
        // coming after it.
        if (k + 1 < line.size()) {
            const std::size_t w = line.word_of(k + 1);
            if (line.word_begin(w) == k + 1 && words[w].lower == word) next = line.word_end(w);
        }
        ends[k] = next;
    }
    return ends;
}

// --- Written to spoken ---

enum TokenFlag : std::uint16_t {
    INITIALS = 1 << 0,    // only capitals and full stops
    MATH = 1 << 1,        // only letters, digits and = + - * /
    SLASH_WORDS = 1 << 2, // only letters and /
    PHONE = 1 << 3,       // only digits and ( ) - . +
    EQUALS = 1 << 4,
    SLASH = 1 << 5,
    DASH = 1 << 6,
    PLUS_OR_X = 1 << 7,
    COLON = 1 << 8,
    Q = 1 << 9,
    NOT_COMMA_DASH = 1 << 10,
    STREET = 1 << 11,     // a piece between commas names a street type
    MONTH = 1 << 12,      // a run of letters names a month
    CLOCK = 1 << 13,      // only digits, ":" and "."
    MARKER = 1 << 14,     // holds a meridiem or a time zone, in any letter case
    CURRENCY = 1 << 15,   // holds a currency sign
};

// A plain substring search, so "team" counts as holding "am". The flag can only widen what
// classes() offers.
bool holds_marker(std::string_view t) {
    static constexpr std::string_view MARKS[] = {"am", "pm", "a.m", "p.m", "est", "pst", "cst", "mst", "gmt", "utc",
                                                 "e.s.t", "p.s.t", "c.s.t", "m.s.t", "g.m.t", "u.t.c"};
    // Every mark holds an "m" or a "t".
    if (t.find_first_of("mMtT") == std::string_view::npos) return false;
    std::string lower(t);
    for (char& c : lower) c = text::ascii_lower(c);
    return std::any_of(std::begin(MARKS), std::end(MARKS),
                       [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

// The "only ..." flags start set and are cleared by the first character that breaks them, while
// the "holds ..." flags start clear and are set by a match. "3/4" keeps MATH, loses the other four
// of the first kind, and gains SLASH and NOT_COMMA_DASH.
std::uint16_t token_flags(std::string_view t) {
    std::uint16_t all = INITIALS | MATH | SLASH_WORDS | PHONE | CLOCK;
    std::uint16_t any = 0;
    for (const char c : t) {
        const bool letter = text::is_ascii_alpha(c);
        const bool digit = text::is_ascii_digit(c);
        if (!(text::is_ascii_upper(c) || c == '.')) all &= ~INITIALS;
        if (!(letter || digit || c == '=' || c == '+' || c == '-' || c == '*' || c == '/')) all &= ~MATH;
        if (!(letter || c == '/')) all &= ~SLASH_WORDS;
        if (!(digit || c == '(' || c == ')' || c == '-' || c == '.' || c == '+')) all &= ~PHONE;
        if (!(digit || c == ':' || c == '.')) all &= ~CLOCK;
        if (c == '$') any |= CURRENCY;
        if (c == '=') any |= EQUALS;
        if (c == '/') any |= SLASH;
        if (c == '-') any |= DASH;
        if (c == '+' || c == 'x') any |= PLUS_OR_X;
        if (c == ':') any |= COLON;
        if (c == 'Q' || c == 'q') any |= Q;
        if (c != ',' && c != '-') any |= NOT_COMMA_DASH;
    }
    // These signs take several bytes each, so the loop over single characters above cannot see
    // them.
    for (std::string_view sign : {"\u20AC", "\u00A3", "\u00A5", "\u20A9"}) {
        if (t.find(sign) != std::string_view::npos) any |= CURRENCY;
    }
    if (holds_marker(t)) any |= MARKER;
    // Takes each run of letters apart from its neighbours, so a month or street type is found even
    // when digits or punctuation are glued to it.
    for (std::size_t i = 0; i < t.size();) {
        if (!text::is_ascii_alpha(t[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < t.size() && text::is_ascii_alpha(t[j])) ++j;
        const std::string_view run = t.substr(i, j - i);
        if (tn::en::date::parse_month(run)) any |= MONTH;
        // Street types are at most four letters, between commas or the ends.
        const bool piece = (i == 0 || t[i - 1] == ',') && (j == t.size() || t[j] == ',');
        // The length test also keeps the copy within the four bytes of `lower`. In "Main,st" both
        // runs are looked up; in "st-1" the run "st" is not, because a dash follows it.
        if (piece && run.size() <= 4) {
            char lower[4];
            for (std::size_t k = 0; k < run.size(); ++k) lower[k] = text::ascii_lower(run[k]);
            if (tn::en::address::is_street_type(std::string_view(lower, run.size()))) any |= STREET;
        }
        i = j;
    }
    return all | any;
}

// These depend on the text before an end and not on where a span starts, so they are worked out
// once per end and shared by all starts.
enum EndFlag : std::uint8_t {
    UNIT_END = 1 << 0,    // a unit closes the line here
    MARKER_END = 1 << 1,  // a meridiem or a time zone
    SCALE_END = 1 << 2,   // a scale word or letter
    ERA_END = 1 << 3,     // "AD" or "BC", with or without points
    S_END = 1 << 4,       // a lone "s" ("1990 s")
};

// Drops full stops wherever they stand and ignores letter case, so "a.d." and "BC" both pass.
bool is_era(std::string_view word) {
    std::string letters;
    for (char c : word) {
        if (c != '.') letters.push_back(text::ascii_upper(c));
    }
    return letters == "AD" || letters == "BC";
}

}  // namespace

// A token opens a new word when it is the first or has a space before it. For "5", "-", "inch"
// glued together and then a spaced "board", word_first_ becomes 0, 3, 4, word_ becomes 0, 0, 0, 1,
// and start_ becomes 0, 1, 2, 7. The body reads tokens_, since the parameter has been moved from.
TokenLine::TokenLine(std::vector<Pretoken> tokens) : tokens_(std::move(tokens)) {
    start_.reserve(tokens_.size());
    word_.reserve(tokens_.size());
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
        if (k == 0 || !tokens_[k].space.empty()) word_first_.push_back(k);
        word_.push_back(word_first_.size() - 1);
        // The space goes in before the offset is taken, so start_ points at the token's own first
        // character. A space before the very first token is dropped.
        if (k > 0) joined_ += tokens_[k].space;
        start_.push_back(joined_.size());
        joined_ += tokens_[k].text;
    }
    // A closing entry, where a further word would begin, so the last word has an end like the
    // others.
    word_first_.push_back(tokens_.size());
}

// The word holding `begin` counts as the first even when `begin` lies inside it, and the result
// stops at the end of the line. With a count of 2 from the middle of word 0, it is the end of word
// 1.
std::size_t TokenLine::end_after_words(std::size_t begin, std::size_t count) const {
    if (count == 0) return begin;
    return word_end(std::min(word_of(begin) + count - 1, word_count() - 1));
}

// --- Spoken to written ---

ItnSpanFilter::ItnSpanFilter(const TokenLine& line) : line_(line) {
    words_.reserve(line.word_count());
    for (std::size_t w = 0; w < line.word_count(); ++w) words_.push_back(word_from(line.word_begin(w), line.word_end(w)));

    if (custom_rules::rule_count() > 0) custom_words_ = custom_rules::max_key_words();

    // Where each spoken phrase of the whitelist occurs, as token ranges.
    whitelist_end_.assign(line.size() + 1, NONE);
    // An empty line has no token for token_at to return, and whitelist_end_ then keeps its single
    // NONE.
    if (line.size() > 0) {
        // Lowering may change the length of the text, so a match found in the lowered copy is
        // mapped back to an offset in the original before its token is looked up.
        const text::Lowered lowered = text::lower_with_origin(line.text());
        // Binary search for the last token that starts at or before the offset. An offset on a
        // space therefore belongs to the token before the space.
        const auto token_at = [&](std::size_t offset) {
            std::size_t k = 0;
            std::size_t hi = line.size();
            while (hi - k > 1) {
                const std::size_t mid = (k + hi) / 2;
                (line.text_start(mid) <= offset ? k : hi) = mid;
            }
            return k;
        };
        for (std::string_view phrase : itn_en::whitelist::spoken_phrases()) {
            // Moves on by one character after each match, so overlapping occurrences are found
            // too.
            for (std::size_t at = lowered.lower.find(phrase); at != std::string::npos;
                 at = lowered.lower.find(phrase, at + 1)) {
                const std::size_t first = token_at(lowered.source_offset(at));
                const std::size_t last = token_at(lowered.source_offset(at + phrase.size() - 1));
                // Phrases can start at the same token; the shortest is kept because classes() asks
                // whether any phrase fits inside the span.
                whitelist_end_[first] = std::min(whitelist_end_[first], last + 1);
            }
        }
        // Turns "the phrase starting here" into "a phrase starting here or later", keeping the
        // smallest end. A span from k holds a whole phrase exactly when its end is at or past
        // whitelist_end_[k].
        for (std::size_t k = line.size(); k-- > 0;) whitelist_end_[k] = std::min(whitelist_end_[k], whitelist_end_[k + 1]);
    }

    dot_end_ = inner_word_ends(line, words_, "dot");
    to_end_ = inner_word_ends(line, words_, "to");

    // time_end_[end] is the last end up to `end` whose word may close a time, or 0 when there is
    // none. For "two", "p", "m", "maybe" it reads 0, 0, 0, 3, 3. The 0 is harmless because start()
    // only takes a maximum with it.
    time_end_.assign(line.size() + 1, 0);
    for (std::size_t end = 1; end <= line.size(); ++end) {
        const std::size_t w = line.word_of(end - 1);
        const bool closes = line.ends_word(end)
                                ? may_close_time(words_[w].lower)
                                : may_close_time(text::to_lower(line.span(line.word_begin(w), end)));
        time_end_[end] = closes ? end : time_end_[end - 1];
    }
}

// Number words are given to every closed class at once; any other word gets a bit for each class
// that claims it, and may end up with none. The range may be a piece of a word, which is judged as
// if it were the whole.
ItnSpanFilter::Word ItnSpanFilter::word_from(std::size_t first_token, std::size_t end_token) const {
    Word word{text::to_lower(line_.span(first_token, end_token)), 0};
    if (itn_en::cardinal::is_number_word(word.lower)) {
        word.vocabulary = ALL_CLOSED;
        return word;
    }
    for (const ClosedClass& c : CLOSED) {
        if (c.takes_word(word.lower)) word.vocabulary |= bit(c.id);
    }
    return word;
}

std::size_t ItnSpanFilter::start(std::size_t begin, std::size_t last_end) {
    begin_ = begin;
    std::size_t w = line_.word_of(begin);
    if (line_.word_begin(w) == begin) {
        first_ = &words_[w];
    } else {
        // The span opens inside a word, so the tail of that word needs its own vocabulary. It is
        // kept in a member because first_ points to it until the next start().
        partial_first_ = word_from(begin, line_.word_end(w));
        first_ = &partial_first_;
    }
    web_start_ = one_of(first_->lower, {"h", "https", "http", "w"});

    // Walk the words until every closed class has met a word it does not read.
    foreign_end_.fill(NONE);
    ClassSet alive = ALL_CLOSED;
    for (const Word* word = first_; alive != 0;) {
        const std::size_t end = line_.word_end(w);
        for (const ClosedClass& c : CLOSED) {
            if ((alive & bit(c.id)) != 0 && (word->vocabulary & bit(c.id)) == 0) {
                foreign_end_[static_cast<std::size_t>(c.id)] = end;
                alive &= ~bit(c.id);
            }
        }
        // Leaves before stepping on, which keeps `w` from running past the last word.
        if (end >= last_end) break;
        word = &words_[++w];
    }

    // The furthest end any class could take.
    std::size_t furthest = line_.end_after_words(begin, 2);  // punctuation
    if (custom_words_ > 0) furthest = std::max(furthest, line_.end_after_words(begin, custom_words_));
    // These classes stay possible at every later end once their condition holds, so nothing short
    // of last_end can be ruled out.
    if (whitelist_end_[begin] <= last_end || web_start_ || dot_end_[begin] < last_end) furthest = last_end;
    for (const ClosedClass& c : CLOSED) {
        const std::size_t foreign = foreign_end_[static_cast<std::size_t>(c.id)];
        // A span may still stop inside the foreign word, since the piece before the cut can be a
        // word the class reads. If that word ends at token 5, the furthest end left is 4.
        furthest = std::max(furthest, foreign == NONE ? last_end : foreign - 1);
    }
    furthest = std::max(furthest, time_end_[last_end]);
    return std::min(furthest, last_end);
}

// An uncut last word comes from the prepared entries, with first_ used when the span starts in
// that same word. A cut one is built in `scratch`, and the returned reference then points there,
// so the caller's `scratch` must outlive it.
const ItnSpanFilter::Word& ItnSpanFilter::last_word(std::size_t end, Word& scratch) const {
    const std::size_t w = line_.word_of(end - 1);
    const bool in_first = w == line_.word_of(begin_);
    if (line_.ends_word(end)) return in_first ? *first_ : words_[w];
    scratch = word_from(in_first ? begin_ : line_.word_begin(w), end);
    return scratch;
}

ClassSet ItnSpanFilter::classes(std::size_t end) const {
    const std::size_t words = line_.words(begin_, end);
    ClassSet set = 0;
    if (words <= custom_words_) set |= bit(ItnClass::custom);
    if (end >= whitelist_end_[begin_]) set |= bit(ItnClass::whitelist);
    if (words <= 2) set |= bit(ItnClass::punctuation);
    if (web_start_ || dot_end_[begin_] < end) set |= bit(ItnClass::electronic);

    Word scratch;
    const Word& last = last_word(end, scratch);
    for (const ClosedClass& c : CLOSED) {
        // The first test proves that the words before the last are readable. The second looks at
        // the last word itself, which may be only a piece of a foreign one.
        if (end < foreign_end_[static_cast<std::size_t>(c.id)] && (last.vocabulary & bit(c.id)) != 0) {
            set |= bit(c.id);
        }
    }
    // Lets time through even when the span holds words outside its vocabulary, as the words before
    // a zone, or around an inner "to", are not checked. "from two to three p m" qualifies: it ends
    // in "m", and its "to" ends at 3, before the span's end at 6.
    if (ends_in_zone(last.lower) || (is_meridiem_end(last.lower) && to_end_[begin_] < end)) {
        set |= bit(ItnClass::time);
    }
    return set;
}

// --- Written to spoken ---

TnSpanFilter::TnSpanFilter(const TokenLine& line) : line_(line) {
    const std::size_t n = line.size();
    std::vector<std::uint16_t> flags(n);
    // Running totals with one extra entry, so the count inside a span is the entry at its end
    // minus the entry at its start.
    date_tokens_.assign(n + 1, 0);
    slashes_.assign(n + 1, 0);
    dashes_.assign(n + 1, 0);
    dots_.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::string_view t = line.token(k).text;
        flags[k] = token_flags(t);
        date_tokens_[k + 1] = date_tokens_[k] + ((flags[k] & NOT_COMMA_DASH) != 0 ? 1 : 0);
        slashes_[k + 1] = slashes_[k] + static_cast<std::uint32_t>(std::count(t.begin(), t.end(), '/'));
        dashes_[k + 1] = dashes_[k] + static_cast<std::uint32_t>(std::count(t.begin(), t.end(), '-'));
        dots_[k + 1] = dots_[k] + static_cast<std::uint32_t>(std::count(t.begin(), t.end(), '.'));
    }
    // With `run` set, out[k] is the first token from k on that lacks the flag; otherwise it is the
    // first that has it. If tokens 0 to 2 of four carry the flag, the run table reads 3, 3, 3, 3,
    // 4. A flag on token 2 alone gives the next table 2, 2, 2, 4, 4. The value n means the end of
    // the line was reached.
    const auto table = [&](std::vector<std::uint32_t>& out, std::uint16_t flag, bool run) {
        out.assign(n + 1, static_cast<std::uint32_t>(n));
        for (std::size_t k = n; k-- > 0;) {
            const bool has = (flags[k] & flag) != 0;
            out[k] = run ? (has ? out[k + 1] : static_cast<std::uint32_t>(k))
                         : (has ? static_cast<std::uint32_t>(k) : out[k + 1]);
        }
    };
    table(initials_run_, INITIALS, true);
    table(math_run_, MATH, true);
    table(slash_word_run_, SLASH_WORDS, true);
    table(phone_run_, PHONE, true);
    table(next_equals_, EQUALS, false);
    table(next_slash_, SLASH, false);
    table(next_dash_, DASH, false);
    table(next_plus_or_x_, PLUS_OR_X, false);
    table(next_colon_, COLON, false);
    table(next_street_, STREET, false);
    table(next_month_, MONTH, false);
    table(next_q_, Q, false);
    table(clock_run_, CLOCK, true);
    table(next_marker_, MARKER, false);
    table(next_currency_, CURRENCY, false);

    // The same kind of running total by word, counting a word when at least one of its tokens is
    // more than commas and dashes.
    date_word_.assign(line.word_count() + 1, 0);
    for (std::size_t w = 0; w < line.word_count(); ++w) {
        const bool real = date_tokens_[line.word_end(w)] > date_tokens_[line.word_begin(w)];
        date_word_[w + 1] = date_word_[w] + (real ? 1 : 0);
    }

    end_flags_.assign(n + 1, 0);
    // The last word is taken from its own beginning, wherever a span may start, which is what lets
    // one table serve every start.
    for (std::size_t end = 1; end <= n; ++end) {
        const std::string_view upto = line.span(0, end);
        const std::string_view last_word = line.span(line.word_begin(line.word_of(end - 1)), end);
        std::uint8_t f = 0;
        if (tn::en::measure::may_end_measure(last_word)) f |= UNIT_END;
        if (tn::en::time::ends_with_marker(upto)) f |= MARKER_END;
        if (tn::en::decimal::ends_with_scale(upto)) f |= SCALE_END;
        if (is_era(last_word)) f |= ERA_END;
        if (last_word == "s") f |= S_END;
        end_flags_[end] = f;
    }
}

// The first and last words may be cut by the span, so their tokens are checked directly, and the
// whole words between come from the running total. From word 0 to word 3 the middle term is
// date_word_[3] - date_word_[1], which covers words 1 and 2. The span must not be empty, as end -
// 1 is looked up.
std::size_t TnSpanFilter::date_words(std::size_t begin, std::size_t end) const {
    const std::size_t first = line_.word_of(begin);
    const std::size_t last = line_.word_of(end - 1);
    const auto real = [&](std::size_t from, std::size_t to) { return date_tokens_[to] > date_tokens_[from] ? 1 : 0; };
    if (first == last) return real(begin, end);
    return real(begin, line_.word_end(first)) + (date_word_[last] - date_word_[first + 1]) +
           real(line_.word_begin(last), end);
}

// A date reads a month name, a quarter, two separators of one kind, an era
// or a decade, or is one word.
bool TnSpanFilter::may_be_date(std::size_t end) const {
    const std::size_t b = begin_;
    return line_.words(b, end) == 1 || next_month_[b] < end || next_q_[b] < end || slashes_[end] - slashes_[b] >= 2 ||
           dashes_[end] - dashes_[b] >= 2 || dots_[end] - dots_[b] >= 2 || (end_flags_[end] & (ERA_END | S_END)) != 0;
}

// Looks at how the first token opens, and mostly just at its first character, to choose the
// classes that can start here. The token must not be empty, because its front character is read
// unconditionally.
std::size_t TnSpanFilter::start(std::size_t begin, std::size_t last_end) {
    begin_ = begin;
    const std::string_view t = line_.token(begin).text;
    const char c = t.front();
    const bool digit = text::is_ascii_digit(c);
    const auto starts_with_any = [&](std::initializer_list<std::string_view> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return t.starts_with(p); });
    };
    const auto is_any = [&](std::string_view chars) { return chars.find(c) != std::string_view::npos; };
    start_classes_ = 0;
    if (starts_with_any({"US$", "$", "\u20AC", "\u00A3", "\u00A5", "\u20A9"})) start_classes_ |= bit(TnClass::money);
    if (digit || is_any(",.-")) start_classes_ |= bit(TnClass::measure);
    if (digit) start_classes_ |= bit(TnClass::address) | bit(TnClass::time);
    if (digit || is_any("+-")) start_classes_ |= bit(TnClass::fraction);
    // Dates open with a number, "the", or a month name; commas and dashes
    // before the first word are read as spaces.
    std::size_t letters = 0;
    while (letters < t.size() && text::is_ascii_alpha(t[letters])) ++letters;
    if (digit || is_any("+',-") || t == "the" || (letters > 0 && tn::en::date::parse_month(t.substr(0, letters)))) {
        start_classes_ |= bit(TnClass::date);
    }
    // The "m" is there for "mid-"; other tokens starting with "m" are admitted too and have to
    // meet one of the range tests in classes().
    if (digit || is_any("-,'$m") || starts_with_any({"\u20AC", "\u00A3", "\u00A5", "\u20A9"})) {
        start_classes_ |= bit(TnClass::range);
    }
    // Tested on the joined text and not on the token, because "mid-" may be spread over several
    // tokens.
    mid_ = line_.span(begin, line_.size()).starts_with("mid-");

    // The furthest end any class could take.
    const auto opens = [&](TnClass id) { return (start_classes_ & bit(id)) != 0; };
    std::size_t furthest = line_.end_after_words(begin, 2);  // one-word classes, decimals, roman numerals
    // The word counts passed to reach() repeat the limits in classes(): 5 for money, 7 for measure
    // and time, 4 for fraction. Raising a limit there needs the same change here.
    const auto reach = [&](std::size_t end) { furthest = std::max(furthest, end); };
    if (opens(TnClass::money)) reach(line_.end_after_words(begin, 5));
    if (opens(TnClass::measure) || opens(TnClass::time)) reach(line_.end_after_words(begin, 7));
    if (opens(TnClass::fraction)) reach(line_.end_after_words(begin, 4));
    if (opens(TnClass::date) || (opens(TnClass::range) && mid_)) {
        // Up to six words that are more than commas and dashes, and any
        // ending inside the next one.
        std::size_t w = line_.word_of(begin);
        // Stops at the seventh counted word. An end inside that word can still be valid: if it is
        // made of "-" and "5", a span ending after the "-" has only six counted words. The limit
        // of six comes from the "mid-" form, since a plain date takes at most five.
        for (std::size_t seen = 0; w < line_.word_count() && line_.word_begin(w) < last_end; ++w) {
            seen += date_words(std::max(begin, line_.word_begin(w)), line_.word_end(w));
            if (seen > 6) break;
        }
        reach(w < line_.word_count() ? line_.word_end(w) - 1 : line_.size());
    }
    if (opens(TnClass::range)) {
        reach(line_.end_after_words(begin, 3));
        // The eight words are counted from the word holding the dash, as the right side is in
        // around_dash.
        if (next_dash_[begin] < last_end) reach(line_.end_after_words(next_dash_[begin], 8));
    }
    reach(initials_run_[begin]);
    reach(phone_run_[begin]);
    if (next_equals_[begin] < math_run_[begin]) reach(math_run_[begin]);
    if (next_slash_[begin] < slash_word_run_[begin]) reach(slash_word_run_[begin]);
    // An address may run on after its street type without a word limit, so the reach is the whole
    // permitted range.
    if (opens(TnClass::address) && next_street_[begin] < last_end) reach(last_end);
    return std::min(furthest, last_end);
}

ClassSet TnSpanFilter::classes(std::size_t end) const {
    const std::size_t b = begin_;
    const std::size_t words = line_.words(b, end);
    const auto opens = [&](TnClass id) { return (start_classes_ & bit(id)) != 0; };
    // The table conventions put to use: a next table gives a token index, so the span holds the
    // flag if that index is below `end`; a run table gives the end of the run, so the span lies
    // wholly inside it if that is at or past `end`.
    const auto holds = [&](const std::vector<std::uint32_t>& next) { return next[b] < end; };
    const auto all = [&](const std::vector<std::uint32_t>& run) { return run[b] >= end; };
    const std::uint8_t ends = end_flags_[end];
    ClassSet set = 0;
    if (words == 1) {
        set |= bit(TnClass::ordinal) | bit(TnClass::cardinal) | bit(TnClass::serial) | bit(TnClass::word) |
               bit(TnClass::whitelist) | bit(TnClass::electronic) | bit(TnClass::telephone) | bit(TnClass::decimal);
    }
    if (words == 2) set |= bit(TnClass::roman);
    if (words == 2 && (ends & SCALE_END) != 0) set |= bit(TnClass::decimal);
    if (all(initials_run_)) set |= bit(TnClass::whitelist);
    if (holds(next_equals_) && all(math_run_)) set |= bit(TnClass::math);
    if (holds(next_slash_) && all(slash_word_run_)) set |= bit(TnClass::electronic);
    if (all(phone_run_)) set |= bit(TnClass::telephone);
    if (opens(TnClass::money) && words <= 5) set |= bit(TnClass::money);
    // A measure is a rate of up to seven words holding "/", up to four words
    // that end with a unit, or one word like "2.5-inch" or "1.5x".
    const std::string_view last_token = line_.token(end - 1).text;
    if (opens(TnClass::measure) &&
        ((words <= 7 && holds(next_slash_)) || (words <= 4 && (ends & UNIT_END) != 0) ||
         (words == 1 && (holds(next_dash_) || last_token.ends_with('x') || last_token.ends_with('X'))))) {
        set |= bit(TnClass::measure);
    }
    // A time is a clock of digits, ":" and ".", with a meridiem or a zone
    // after it when it has no ":".
    if (opens(TnClass::time) && words <= 7 &&
        ((ends & MARKER_END) != 0 || (all(clock_run_) && holds(next_colon_)))) {
        set |= bit(TnClass::time);
    }
    const std::size_t dated = date_words(b, end);
    // Words made only of commas and dashes do not use up the limit, so a spaced dash between the
    // parts of a date is free.
    if (opens(TnClass::date) && dated <= 5 && may_be_date(end)) set |= bit(TnClass::date);
    if (opens(TnClass::address) && holds(next_street_)) set |= bit(TnClass::address);
    if (opens(TnClass::fraction) && holds(next_slash_) && words <= 4) set |= bit(TnClass::fraction);
    // "mid-" and a date; two values around "+" or "x"; or two around the
    // first "-": one word each, or an amount, a time or (after it) a measure.
    const std::size_t dash = next_dash_[b];
    // The word holding the dash is counted on both sides. "5-10" as one word gives 1 and 1, while
    // "5 - 10" gives 2 and 2, so a limit of 2 allows one word plus a spaced dash. In the same way
    // 6 allows an amount of five words and 8 allows seven.
    const auto around_dash = [&] {
        // With no dash in the span the index is at or past `end`, and the counts below would be
        // taken over a reversed range.
        if (dash >= end) return false;
        const std::size_t left = line_.words(b, dash + 1);
        const std::size_t right = line_.words(dash, end);
        // The `<=` accepts a colon or marker in the same token as the dash, which a `<` would
        // miss.
        const bool left_fits = left <= 2 || (opens(TnClass::money) && left <= 6) ||
                               (left <= 8 && (next_colon_[b] <= dash || next_marker_[b] <= dash));
        const bool right_fits =
            right <= 2 || (right <= 8 && (next_currency_[dash] < end || next_colon_[dash] < end ||
                                          next_marker_[dash] < end || next_slash_[dash] < end || (ends & UNIT_END) != 0));
        return left_fits && right_fits;
    };
    if (opens(TnClass::range) && ((mid_ && dated <= 6) || (holds(next_plus_or_x_) && words <= 3) || around_dash())) {
        set |= bit(TnClass::range);
    }
    return set;
}

}  // namespace textnorm
