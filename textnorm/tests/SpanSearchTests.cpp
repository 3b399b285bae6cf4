// The sentence search skips spans no class could rewrite and stops at the
// longest rewrite. These tests hold it to the search that offers every span
// to every class: on mixed sentences made of class words, written forms,
// punctuation and plain words, both must give the same text.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "custom_rules.hpp"
#include "normalize.hpp"
#include "span_filter.hpp"

namespace textnorm::spanSearchTests {
namespace {

// Cuts at plain spaces and drops empty pieces, so the space that ends one joined literal and
// starts the next costs nothing. UTF-8 text is not damaged, because the space byte never occurs
// inside a multi-byte character.
std::vector<std::string> split(const std::string& words) {
    std::vector<std::string> out;
    std::string current;
    // The added space closes the last word; without it that word would stay in `current` and be
    // lost.
    for (char c : words + " ") {
        if (c == ' ') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return out;
}

// Spoken words of every class, glued forms the classes read on the text,
// and ordinary words around them.
std::vector<std::string> spokenPool() {
    // Repeated words stay in the pool, and each copy raises the chance of that word being drawn.
    std::vector<std::string> pool = split(
        "zero one two three four five six seven eight nine ten eleven twelve thirteen fifteen nineteen twenty "
        "thirty forty fifty ninety hundred thousand million billion trillion quadrillion lakh crore o oh a and "
        "minus negative point first second third fourth fifth twelfth twentieth thirtieth hundredth thousandth "
        "half halves halfs quarter quarters thirds fourths fifths hundredths "
        "dollar dollars cent cents united states won yen yuan "
        "january march may june december the of quarter b c bc a d ad twenties nineties sixties "
        "past to o'clock oclock min mins minute minutes m am p pm in morning afternoon evening "
        "g t gmt e s est pst cst mst utc "
        "kilo watt hours kilometers kilometer meters meter square cubic per miles hour feet foot kilograms force "
        "centimeter degrees celsius celsiu percent bytes giga gigabytes c c liters litre seconds deci "
        "dot at w h http https colon slash www com example john smith dash hyphen underscore mail "
        "doctor mister misses saint for example seven eleven r t x cat c u d n n l g a "
        "question mark period comma exclamation open parenthesis hash plus ellipsis "
        "i paid meeting is on best test latest interest rest it was gonna new york flight "
        "fivethousand twothousand twentynineties thousandfive thousandand fivegmt sevenest tenpm fiveg sevene "
        "doctorate saints MISTER Doctor Five TWENTY Dollars March Second SECOND ZERO Twelve twelve "
        "five. five, (five) twenty? dollars. cents, o' don't hello!world -five $5 5 12:30 3.5");
    // Whole phrases, so that the shapes the classes look for come up often.
    for (const char* phrase : {
             "fiveg m t", "ten e s t", "meet at ten to seven p m", "we met ten to six in the evening",
             "quarter past five", "half past ten am", "seven o'clock", "ten thirty p m",
             "five dollars and ten cents", "twenty dollars fifty", "one dollar", "one cent", "new york",
             "two point five million dollars", "three point one four", "point five", "five million yuan",
             "the fifth of january twenty twenty", "january twenty first", "nineteen nineties",
             "first quarter of twenty twenty", "two thousand and five", "five hundred b c",
             "twelve kilometers per hour", "five square meters", "ten kilo watt hours", "minus five degrees celsius",
             "two point fivethousand meters", "ten bytes per byte", "five per square gigawatt", "three quarters", "one half", "twenty first", "minus twelve",
             "john dot smith at example dot com", "h t t p s colon slash slash example dot com",
             "w w w dot example dot org", "for example", "p c i e x eight", "question mark",
         }) {
        // A phrase goes in whole as one entry, so a single draw yields its words in order. Built
        // from single draws, a long shape would almost never come up.
        pool.emplace_back(phrase);
    }
    return pool;
}

// Counterpart of `spokenPool` for written text: amounts, dates, times, addresses and the like,
// mixed with loose punctuation and plain words. Some entries are near misses, such as "22th", to
// exercise spans that look like a class but may not be one. The spoken test also draws on this
// pool after converting it.
std::vector<std::string> writtenPool() {
    std::vector<std::string> pool = split(
        "$5 $5. $5.50 US$5 \u20AC1.50 \u00A31 \u00A5100 \u20A91000 $ 5 million k m / hr /hr $50/hr $1.5k/mo "
        "5 12 123 1,250 120,000 0123 12345 -5 - + x = 3.14 .5 -2.5 5k 5 million 2.50B "
        "1st 2nd 3rd 4th 21st 22th 11th "
        "3:30 7:45 12:05:30 10 am PM p.m. a.m. EST e.s.t UTC 10.30pm 5pm "
        "Jan. March Sept 5th, 2024 2025 1999 the of 04/05/2024 2024-03-05 3.4.2020 5-Mar-2024 "
        "1990s '90s 1990 s 2Q Q3 500 BC B.C. AD mid-1990s mid-2024 "
        "1/2 3/4 1 1/2 3/4th -1/2 "
        "km kg m2 m\u00B2 10x20 5x 1.5x 2.5-inch km/h 60 km/h kg/m sq ft 15% 50 % \u00B0C "
        "Chapter IV Henry VIII Part XIV III "
        "J. R. R. J.R.R. Dr. Dr Mrs. St. e.g. vs tv 401(k) "
        "x=5 a+b=c 2+2=4 = "
        "yes/no input / output and/or "
        "555-123-4567 (555) 123-4567 1-800-FLOWERS +1 555 123 4567 555.123.4567 "
        "sales@example.com www.example.org https://x.org/docs 10.0.0.1 example.co.uk file:x "
        "123 Main St, Springfield, IL 62704 N Ave Blvd, "
        "1999-2000 $5-$10 5-10 10-20 5 - 10 1980s-1990s 3:30-4:30 5-10kg 2+3 4x5 "
        "A1 PS2 R2D2 abc123 B-52 #hash @home 50% C++ \u00A7 \u2013 "
        "\" ( ) `` , . ! ? ; : [ ] { } ' "
        "The meeting is on about costs call me back at and again in pages covers");
    // The widest shapes each class reads, spread over separate words.
    for (const char* phrase : {
             "US$ 5 million / wk", "$ 5 k / hr", "\u20AC 2.50B", "5 million sq ft / sq ft", "- 5 sq ft",
             "5 million km", "10x20 m2", "1 : 2 : 3 pm est", "10 . 30 am e.s.t", "3 / 4 / 2020",
             "Mar. / 5 / 2024", ", March 5", "- 5th March 2024", ", - -- 5th , March - 2024", "mid- , - , , - , , , - , , , - , , 5th March 2024", "mid- 3 / 4 / 2020", "the 5th March, 2024", "1990 s", "2 Q 2024",
             "500 B.C.", "1 1 / 2", "+1 / 2", "1 : 2 : 3 pm est - 4 : 5 : 6 am utc", "$ 5 million - $ 10 million", "$ 5 million / wk - $ 6 million / wk",
             "mid-2024", "5 + 3", "4 x 5", "J. R. R.", "A B C.", "x = 5 + y", "input / output / error",
             "123 N Main St, Springfield, IL 62704", "42 5th Ave", "( 555 ) 123 - 4567", "+1 555 123 4567",
             "Chapter XIV", "Henry VIII",
         }) {
        // These entries contain spaces inside a single amount, date or time, so they need spans of
        // many tokens. They are what makes the `max_span` limit matter in the comparison.
        pool.emplace_back(phrase);
    }
    return pool;
}

// Random sentences over a pool, with odd spacing and punctuation glued on.
class Sentences {
public:
    // The pool must not be empty, since `next` computes `pool_.size() - 1` without a sign and
    // would wrap. The fixed seed makes a run repeatable with the same standard library; another
    // library may map the same random numbers to other sentences, because the distributions are
    // not fixed by the standard.
    Sentences(std::vector<std::string> pool, unsigned seed) : pool_(std::move(pool)), rng_(seed) {}

    std::string next() {
        // The length counts pool entries, not words, so a sentence of 30 entries can be much
        // longer once phrases are drawn.
        std::uniform_int_distribution<std::size_t> length(1, 30);
        std::uniform_int_distribution<std::size_t> pick(0, pool_.size() - 1);
        std::uniform_int_distribution<int> roll(0, 19);
        std::string out;
        for (std::size_t i = 0, n = length(rng_); i < n; ++i) {
            const int r = roll(rng_);
            // One roll from 0 to 19 decides both the gap before the entry and the mark after it. A
            // 0, 1 or 2 gives a tab, two spaces or no gap; the last glues neighbours, so "five"
            // and "thousand" can become "fivethousand". A 3 or 4 keeps the single space and adds a
            // full stop or comma. The first entry has no gap, whatever the roll.
            if (i > 0) out += r == 0 ? "\t" : r == 1 ? "  " : r == 2 ? "" : " ";
            out += pool_[pick(rng_)];
            if (r == 3) out += ".";
            if (r == 4) out += ",";
        }
        return out;
    }

    std::size_t maxSpan() {
        // Repeated values act as weights: 16 fills three of nine places and is drawn about one
        // time in three. The small values, with 0 at the edge, test sentences where the limit cuts
        // off a longer match.
        static constexpr std::size_t SPANS[] = {0, 1, 2, 3, 5, 16, 16, 16, 20};
        return SPANS[std::uniform_int_distribution<std::size_t>(0, std::size(SPANS) - 1)(rng_)];
    }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }

private:
    std::vector<std::string> pool_;
    // `next`, `maxSpan` and `coin` all draw from this one generator. Adding, removing or
    // reordering a call therefore changes all later sentences and settings of that run.
    std::mt19937 rng_;
};

// Custom rules outlive a single test, so they are cleared on both sides of it. Clearing before
// keeps out rules left by other tests, and clearing after stops the rules added halfway through
// the spoken test from leaking. Googletest runs `TearDown` even when the body has failed.
class SentenceSearch : public ::testing::Test {
protected:
    void SetUp() override { custom_rules::clear_rules(); }
    void TearDown() override { custom_rules::clear_rules(); }
};

TEST_F(SentenceSearch, SpokenSentencesReadAsWithEverySpanTried) {
    // The spoken forms of written text are natural input too.
    std::vector<std::string> pool = spokenPool();
    // Only entries that `tn_normalize` changes are added. An unchanged one would put plain written
    // text into the spoken pool, which the other test already covers.
    for (const std::string& written : writtenPool()) {
        const std::string spoken = tn_normalize(written);
        if (spoken != written) pool.push_back(spoken);
    }
    Sentences sentences(pool, 12345);
    int mismatches = 0;
    // A failed `EXPECT_EQ` does not stop the loop, so the mismatch count ends it after five. One
    // broken pruning rule could otherwise print hundreds of long sentences.
    for (int i = 0; i < 1500 && mismatches < 5; ++i) {
        // The first 750 sentences run with no rules and the rest with these. The first two rules
        // match phrases in the pool, one of them five words long and also readable as money. The
        // "zero" rule returns its own input, so a match that leaves the text unchanged is tried as
        // well.
        if (i == 750) {
            custom_rules::add_rule("new york", "NYC");
            custom_rules::add_rule("five dollars and ten cents", "a fiver and a dime");
            custom_rules::add_rule("zero", "zero");
            custom_rules::add_rule(" padded ", "never");
        }
        // The draws go into locals first, so both searches get the same input. Separate statements
        // also fix the order of the draws, which would be unspecified if they were written as
        // arguments of one call.
        const std::string text = sentences.next();
        const std::size_t max_span = sentences.maxSpan();
        const bool aviation = sentences.coin();
        const bool skip_second = sentences.coin();
        const std::string pruned =
            normalize_sentence_inner(text, max_span, aviation, skip_second, SpanSearch::pruned);
        // The exhaustive search is the reference. The test compares the two results only with each
        // other, so it says nothing about whether the shared text is a good reading; the class
        // tests do that.
        const std::string exhaustive =
            normalize_sentence_inner(text, max_span, aviation, skip_second, SpanSearch::exhaustive);
        if (pruned != exhaustive) ++mismatches;
        EXPECT_EQ(pruned, exhaustive) << "\"" << text << "\" max_span " << max_span << " aviation " << aviation
                                      << " skip_second " << skip_second;
    }
}

// Same comparison in the written-to-spoken direction, which takes no aviation or `skip_second`
// setting. It has its own seed and adds no custom rules, so it does not depend on the spoken test
// having run.
TEST_F(SentenceSearch, WrittenSentencesReadAsWithEverySpanTried) {
    Sentences sentences(writtenPool(), 678);
    int mismatches = 0;
    for (int i = 0; i < 1500 && mismatches < 5; ++i) {
        const std::string text = sentences.next();
        const std::size_t max_span = sentences.maxSpan();
        const std::string pruned = tn_normalize_sentence_with_max_span(text, max_span, SpanSearch::pruned);
        const std::string exhaustive = tn_normalize_sentence_with_max_span(text, max_span, SpanSearch::exhaustive);
        if (pruned != exhaustive) ++mismatches;
        EXPECT_EQ(pruned, exhaustive) << "\"" << text << "\" max_span " << max_span;
    }
}

// Spans are half-open token ranges. The tokens are numbered I 0, paid 1, ( 2, five 3, ) 4, dollars
// 5 and the full stop 6, while a word is a run of tokens with no space between them.
TEST(TokenLine, SpansAndWordsFollowTheTokens) {
    const TokenLine line(pretokenize("I paid (five)  dollars."));
    // Fatal on purpose: the checks below use positions up to 7 and mean nothing if the text was
    // cut up differently.
    ASSERT_EQ(line.size(), 7u);  // I paid ( five ) dollars .
    // The two spaces in the source come back as one, so a span is not a raw slice of the input.
    EXPECT_EQ(line.span(0, 7), "I paid (five) dollars.");
    EXPECT_EQ(line.span(3, 6), "five) dollars");
    EXPECT_EQ(line.words(0, 7), 4u);
    // Three tokens but one word, because the brackets touch "five".
    EXPECT_EQ(line.words(2, 5), 1u);
    EXPECT_EQ(line.word_count(), 4u);
    // Token 4 is the closing bracket. Its word starts at the opening bracket, 2, and ends just
    // past the closing one, 5.
    EXPECT_EQ(line.word_begin(line.word_of(4)), 2u);
    EXPECT_EQ(line.word_end(line.word_of(4)), 5u);
    // The argument is an end position, not a token: 5 falls after the bracket, where a space
    // follows, while 4 falls between "five" and the bracket.
    EXPECT_TRUE(line.ends_word(5));
    EXPECT_FALSE(line.ends_word(4));
    // Counting from "paid", two words are "paid" and "(five)", which end at 5.
    EXPECT_EQ(line.end_after_words(1, 2), 5u);
    // Starting inside a word, the rest of that word counts as the first one.
    EXPECT_EQ(line.end_after_words(3, 1), 5u);
    // Asking for more words than remain stops at the end of the line.
    EXPECT_EQ(line.end_after_words(0, 9), 7u);
}

}  // namespace
}  // namespace textnorm::spanSearchTests
