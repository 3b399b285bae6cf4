/*
 * Checks how written English becomes the words a G2P can read, from single rules up to whole
 * sentences. Most tests loop over a table of inputs and expected texts and compare them exactly.
 * The early tables call one helper each, so a failure there points at a rule, while later ones go
 * through normalizeNumbers or normalize, where the order of the rules decides the result. Some
 * tables compare raw output with its runs of blanks, others squeeze the blanks first. The last
 * tests run a whole manual through normalize and call it from several threads.
 */
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace OrbenneEnglishNormalizerTests {

namespace N = nimbrel::OrbenneEnglishNormalizer;

struct TextCase {
    std::string input;
    std::string expected;
};

// Three dots in a row fold into one ellipsis, taken from the left: "Wait...." gives the ellipsis
// and then the one dot that is left. The same holds for three middle dots or three katakana dots,
// while a pair of middle dots is too short and stays as it is.
TEST(OrbenneEnglishNormalizer, FoldsTypographicAndFullWidthPunctuation) {
    const TextCase rows[] = {
        {"\uFF0C\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001", ",.!?;:,"},
        {"It\u2019s \u2018odd\u2019", "It's 'odd'"},
        {"\u201CHi\u201D", "\"Hi\""},
        {"Wait...", "Wait\u2026"},
        {"Wait....", "Wait\u2026."},
        {"a\u22EFb\u00B7\u00B7\u00B7c\u30FB\u30FB\u30FBd", "a\u2026b\u2026c\u2026d"},
        {"a\u00B7\u00B7b", "a\u00B7\u00B7b"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed
    // input tells which row failed, since all rows share this line.
    for (const auto& r : rows) EXPECT_EQ(N::mapPunctuations(r.input), r.expected) << r.input;
}

// Only the letters are replaced here. The full stop stays, so "Mr. Brown" becomes "mister. Brown",
// and it takes the full normalize to give "misses Smith" without it. The replacement is lower case
// even for "MRS". "St" depends on its place: "saint" before the name James, "street" at the end of
// the text.
TEST(OrbenneEnglishNormalizer, ExpandsWholeWordAbbreviationsInLowerCase) {
    const TextCase rows[] = {
        {"Mr. Brown", "mister. Brown"},
        {"MRS", "misses"},
        {"Co.", "company."},
        {"Dr. and Drs. Smith", "doctor. and doctors. Smith"},
        {"St James on 1st St", "saint James on 1st street"},  // no boundary between 1 and st
        {"Jr Maj Gen Rev Lt Hon Sgt Capt Esq Ltd Col Ft", "junior major general reverend lieutenant honorable sergeant "
                                                          "captain esquire limited colonel fort"},
        {"apples, pears, etc. BTW", "apples, pears, et cetera. by the way"},
        {"mrsa stop doctor Mister", "mrsa stop doctor Mister"},
        // In lower case with no full stop they are words: "rev up", "gen z",
        // "a co op"; written so only when always short.
        {"rev up the gen z co op", "rev up the gen z co op"},
        {"rev. Green, capt. Cole, etc and btw", "reverend. Green, captain. Cole, et cetera and by the way"},
        // A rank only before a name: a generation or a label stays.
        {"Gen III, Gen Z and Gen. Patton", "Gen III, Gen Z and general. Patton"},
        {"Rev. share is 70/30, said Rev. Green.", "Rev. share is 70/30, said reverend. Green."},
        // In capitals after a word that is not: an acronym.
        {"Linux-FT ships to Denver, CO now; ST. LOUIS", "Linux-FT ships to Denver, CO now; saint. LOUIS"},
        {"JOHN SMITH JR AND MR JONES", "JOHN SMITH junior AND mister JONES"},
    };
    for (const auto& r : rows) EXPECT_EQ(N::expandAbbreviations(r.input), r.expected) << r.input;
}

TEST(OrbenneEnglishNormalizer, CardinalWords) {
    struct Row {
        std::int64_t n;
        std::string words;
    };
    // Groups of three digits are joined by commas and empty groups are left out, so 2000000000001
    // is "two trillion, one" with no word for the millions or thousands. Trillion is the largest
    // group name: above it the number of trillions is itself spelled out, so 9223372 of them read
    // "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion". The
    // smallest int64 has no positive counterpart in its type, so a plain negation would overflow;
    // its row ends in eight where the largest value ends in seven.
    const Row rows[] = {
        {0, "zero"},
        {13, "thirteen"},
        {20, "twenty"},
        {42, "forty-two"},
        {100, "one hundred"},
        {101, "one hundred one"},
        {999, "nine hundred ninety-nine"},
        {1000, "one thousand"},
        {1234567, "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {2000000000001, "two trillion, one"},
        {-5, "minus five"},
        {std::numeric_limits<std::int64_t>::max(),
         "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six billion, "
         "eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred seven"},
        {std::numeric_limits<std::int64_t>::min(),
         "minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
         "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred eight"},
    };
    for (const auto& r : rows) EXPECT_EQ(N::cardinalWords(r.n), r.words) << r.n;
}

// Numbers strictly between 1000 and 3000 are read as two pairs: 1905 splits into 19 and 05 and
// gives "nineteen oh five". A year ending in 00 says "hundred", as 1800 does, while 2000 and 2005
// keep "two thousand". The rows 1000 and 3000 hold the limits from outside, 1001 and 2999 from
// inside. Each result carries a blank on both sides so that it cannot run into the text around it.
TEST(OrbenneEnglishNormalizer, FourDigitNumbersReadAsYears) {
    struct Row {
        std::int64_t n;
        std::string words;
    };
    const Row rows[] = {
        {2000, " two thousand "},   {2005, " two thousand five "},  {2010, " twenty ten "},
        {1800, " eighteen hundred "}, {1905, " nineteen oh five "}, {1984, " nineteen eighty-four "},
        {2024, " twenty twenty-four "}, {1001, " ten oh one "},     {2999, " twenty-nine ninety-nine "},
        {1000, " one thousand "},   {3000, " three thousand "},     {7, " seven "},
    };
    for (const auto& r : rows) EXPECT_EQ(N::expandNumber(r.n), r.words) << r.n;
}

TEST(OrbenneEnglishNormalizer, OrdinalsFromTokensAndWords) {
    // These tokens are digits with a suffix. One without digits, such as "st", comes back
    // untouched, and so does one whose number does not fit in 64 bits: twenty nines exceed the
    // largest value, which has nineteen digits.
    const TextCase tokens[] = {
        {"21st", "twenty-first"}, {"3rd", "third"},   {"12th", "twelfth"}, {"20th", "twentieth"},
        {"100th", "one hundredth"}, {"0th", "zeroth"}, {"1000000th", "one millionth"},
        {"st", "st"},               {"99999999999999999999th", "99999999999999999999th"},
    };
    for (const auto& r : tokens) EXPECT_EQ(N::ordinalWords(r.input), r.expected) << r.input;
    // Here the number is already in words and only its last word changes. A hyphen ends a word
    // too, so "forty-four" becomes "forty-fourth" and not a form built on the whole compound.
    const TextCase words[] = {
        {"one hundred twenty", "one hundred twentieth"},
        {"forty-four", "forty-fourth"},
        {"two thousand, five", "two thousand, fifth"},
        {"eight", "eighth"},
    };
    for (const auto& r : words) EXPECT_EQ(N::ordinalize(r.input), r.expected) << r.input;
}

TEST(OrbenneEnglishNormalizer, DollarAmountsAndFractions) {
    // The amount arrives without its sign, and its digits mostly stay digits because a later step
    // spells them. A part that is zero is dropped, as in "0.01" and "2.0", unless both are zero,
    // which leaves "zero dollars". One dollar and one cent are singular. Text with two points,
    // such as "1.2.3", is no amount and is passed on with "dollars" after it.
    const TextCase dollars[] = {
        {"1000.50", " 1000 dollars, 50 cents "},
        {"0.01", " 1 cent "},
        {"1.2.3", " 1.2.3 dollars "},
        {"1", " 1 dollar "},
        {"1.5", " 1 dollar, 50 cents "},  // one digit after the point is tens of cents
        {"012", " 12 dollars "},
        {"5.", " 5 dollars "},
        {".5", " 50 cents "},
        {"0.1", " 10 cents "},
        {"2.0", " 2 dollars "},
        {"0.00", " zero dollars "},
        // Too long for an integer: the digits stay, never "zero".
        {"123456789012345678901234", " 123456789012345678901234 dollars "},
        // More than two digits after the point are no cents: said one by one.
        {"1.123456789012345678901234", " 1 point one two three four five six seven eight nine zero one two three four five six seven eight nine zero one two three four dollars "},
        {"0.023", " 0 point zero two three dollars "},
        {".125", " 0 point one two five dollars "},
        {"0.25", " 25 cents "},
    };
    for (const auto& r : dollars) EXPECT_EQ(N::expandDollars(r.input), r.expected) << r.input;

    struct Fraction {
        std::int64_t numerator, denominator;
        std::string words;
    };
    // Halves and quarters have words of their own; other denominators use the ordinal, with a
    // plural s unless the numerator is 1. Nothing is divided or reduced, so 5/0 is simply "five
    // zeroths" and 7/21 stays "seven twenty-firsts".
    const Fraction fractions[] = {
        {1, 2, " one half "},     {1, 4, " one quarter "},    {3, 4, " three quarters "}, {3, 2, " three halves "},
        {2, 3, " two thirds "},   {3, 8, " three eighths "},  {1, 3, " one third "},     {5, 0, " five zeroths "},
        {7, 21, " seven twenty-firsts "},
    };
    for (const auto& f : fractions)
        EXPECT_EQ(N::expandFraction(f.numerator, f.denominator), f.words) << f.numerator << "/" << f.denominator;
}

TEST(OrbenneEnglishNormalizer, NumberRulesRunInOrder) {
    // The doubled blanks come from one rule working on the output of another. "$1,000.50" loses
    // its comma, becomes " 1000 dollars, 50 cents ", and then each number is replaced by words
    // with blanks of their own. If numbers were spelled before the dollar rule ran, it would find
    // no digits left. In "$1.2.3" the decimal rule takes "1.2" first, which leaves ".3" to be read
    // as a full stop and "three".
    const TextCase rows[] = {
        {"\u00A35", " five  pounds"},
        {"$1,000.50", "  one thousand  dollars,  fifty  cents "},
        {"$0.01", "  one  cent "},
        {"$1.2.3", "  one  point  two . three  dollars "},
        {"1/2 3/4 2/3", " one half   three quarters   two thirds "},
        {"50% and 3.5%", " fifty  percent and  three  point  five  percent"},
        {"5.% 7%", " five .%  seven  percent"},
        {"1st, 22nd, 103rd", " first ,  twenty-second ,  one hundred third "},
        {"3.14", " three  point  one   four "},
        // Digits after the point one by one, zeros included.
        {"1.05 1.0 1.00 0.007",
         " one  point  zero   five   one  point  zero   one  point  zero   zero   zero  point  zero   zero   seven "},
        {"2000 2005 2010 1800", " two thousand   two thousand five   twenty ten   eighteen hundred "},
        // A leading zero is said: codes and prefixes, not amounts.
        {"007 020 at 9:05", " zero zero seven   zero two zero  at  nine : five "},
        {"No digits here.", "No digits here."},
    };
    for (const auto& r : rows) EXPECT_EQ(N::normalizeNumbers(r.input), r.expected) << r.input;
}

// Blanks collapsed: the G2P ignores runs of them, the words are what count.
std::string collapsed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // A blank is dropped at the start or after another blank, so "  a  b " becomes "a b ".
        // Tabs and line breaks are not touched and would still count as differences.
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    // At most one blank can be left at the end, because the loop never writes two in a row, so one
    // removal is enough.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(OrbenneEnglishNormalizer, EverydayFormsReadAsAPersonWould) {
    // The wording shows which rule took a number. Dates, times, telephone numbers and dollar
    // amounts come out without hyphens, as in "twenty twenty four", while the general number rules
    // write "twenty twenty-four". Commas differ as well: "$1,250" has none and "1,250 people" has
    // one.
    const TextCase rows[] = {
        // Amounts with separators are never read as years.
        {"$1,250", "one thousand two hundred fifty dollars"},
        {"1,250 people", "one thousand, two hundred fifty people"},
        {"Pi is 3.14159.", "Pi is three point one four one five nine ."},
        {"at 9:00", "at nine o'clock"},
        {"at 3:30 pm", "at three thirty p m"},
        {"due 12/05/2024", "due December fifth twenty twenty four"},
        {"Call 555-123-4567.", "Call five five five, one two three, four five six seven."},
        {"dial 911", "dial nine one one"},
        {"It sold for $2.5 million.", "It sold for two point five million dollars."},
        {"It is 72\u00B0F.", "It is seventy two degrees Fahrenheit."},
        {"A refund of -$20.", "A refund of minus twenty dollars."},
        {"The room is 12 ft wide.", "The room is twelve feet wide."},
        {"The 1990s", "The nineteen nineties"},
        {"Use 2/3 of it.", "Use two thirds of it."},
        // A whole part and four digits before what they count are counts;
        // a lone four digits stays a year.
        {"It rose 1,234.56 points, 2019.5 in all.",
         "It rose one thousand, two hundred thirty-four point five six points, two thousand, nineteen point five in all."},
        {"We sold 2561 units and 1804 people came.",
         "We sold two thousand, five hundred sixty-one units and one thousand, eight hundred four people came."},
        {"It is 2024 now and 1999 was fine. 2024 marks ten years.",
         "It is twenty twenty-four now and nineteen ninety-nine was fine. twenty twenty-four marks ten years."},
        // An ordinal with separators; a sign apart from its amount.
        {"the 1,234th for $ 20", "the one thousand, two hundred thirty-fourth for twenty dollars"},
        // Numbers in a chain of slashes are a reference's parts, not fractions.
        {"Quote INV/2026/0147 or PO/12/345, not 1/3.",
         "Quote INV/ twenty twenty-six / zero one four seven or PO/ twelve / three hundred forty-five , not one third."},
        {"She lives at 42 Elm St. now", "She lives at forty-two Elm street now"},
        {"Mrs. Smith on St. Mark's Pl.", "misses Smith on saint Mark's Pl."},
        {"Her number is 555-1234.", "Her number is five five five, one two three four."},
        {"Ring 020 7946 0958.", "Ring zero two zero, seven nine four six, zero nine five eight."},
        {"Update to 2.1.3 now.", "Update to two point one point three now."},
        {"Super Bowl LVIII and Rocky II", "Super Bowl fifty eight and Rocky two"},
        {"Open Mon. to Fri. in Ch. 2", "Open Monday to Friday in chapter two"},
    };
    // Squeezing blanks thins them but does not remove the single one a spelled number leaves
    // before a full stop, which is why some expected texts end in "nine ." or "five .".
    for (const auto& r : rows) EXPECT_EQ(collapsed(N::normalize(r.input)), r.expected) << r.input;
}

TEST(OrbenneEnglishNormalizer, NumeralsAbbreviationsAndDayFirstDates) {
    // The word before a Roman numeral picks the reading: an ordinal with "the" after Henry, a
    // cardinal after War, Chapter or Part. "I", "mix" and "civil" consist of numeral letters too
    // and must stay words. Dates with the day first turn into "the fourth of July", with or
    // without a year.
    const TextCase rows[] = {
        {"Henry VIII and World War II", "Henry the eighth and World War two"},
        {"Read Chapter IV, Part III.", "Read Chapter four, Part three."},
        {"Did I mix the civil case?", "Did I mix the civil case?"},
        {"Prof. Lee lives on Oak Ave. near Mt. Hood.", "professor Lee lives on Oak avenue near mount Hood."},
        {"See Fig. 3 on p. 42, e.g. the chart.", "See figure three on page forty-two , for example the chart."},
        {"Brazil vs Italy", "Brazil versus Italy"},
        {"He signed it on 4 July 1976.", "He signed it on the fourth of July nineteen seventy six."},
        {"Our flight leaves on 15 August.", "Our flight leaves on the fifteenth of August."},
    };
    for (const auto& r : rows) EXPECT_EQ(collapsed(N::normalize(r.input)), r.expected) << r.input;
}

TEST(OrbenneEnglishNormalizer, AddressesAreReadMarkByMark) {
    // Inside an address each mark is spoken, and the scheme and "www" are spelled letter by
    // letter. A mark that ends the sentence belongs to the sentence, so the last full stop remains
    // a full stop and does not become "dot".
    const TextCase rows[] = {
        {"Write to jane@example.com today.", "Write to jane at example dot com today."},
        // The parts of an address are never abbreviations or years.
        {"Mail sales@acme.co.uk or st.john2024@mail.org.", "Mail sales at acme dot co dot uk or st dot john twenty "
                                                           "twenty-four at mail dot org ."},
        {"See https://www.example.com/a_b?x=1.", "See h t t p s colon slash slash w w w dot example dot com slash a "
                                                 "underscore b question mark x equals one ."},
        {"The guide is at example.org/help now.", "The guide is at example dot org slash help now."},
        // A port is said digit by digit, never as a quantity.
        {"Log in at http://test.example.com:8080/login first.",
         "Log in at h t t p colon slash slash test dot example dot com colon eight zero eight zero slash login first."},
        // No address: slashes between words and numbers keep their readings.
        {"and/or 1/2 cup", "and or one half cup"},
        {"the file notes.txt", "the file notes.txt"},
    };
    for (const auto& r : rows) EXPECT_EQ(collapsed(N::normalize(r.input)), r.expected) << r.input;
}

TEST(OrbenneEnglishNormalizer, OverlongDigitRunsAreReadDigitByDigit) {
    EXPECT_EQ(N::normalizeNumbers("1234567890123456789012345"),
              " one two three four five six seven eight nine zero one two three four five six seven eight nine zero "
              "one two three four five ");
    // The largest integer still reads as a number; one more digit does not fit.
    EXPECT_EQ(N::normalizeNumbers("9223372036854775807"), " " + N::cardinalWords(std::numeric_limits<std::int64_t>::max()) + " ");
    EXPECT_EQ(N::normalizeNumbers("92233720368547758070"),
              " nine two two three three seven two zero three six eight five four seven seven five eight zero seven "
              "zero ");
    // A numerator that does not fit in 64 bits keeps the text from being read as a fraction: the
    // slash stays, and 3 is spelled as a number of its own.
    EXPECT_EQ(N::normalizeNumbers("99999999999999999999/3"),
              " nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine / "
              "three ");
    // The dollar rule passes the long digits on unchanged with "dollars" behind them, and the
    // number rule then reads them one by one. Each adds its blanks, hence two on either side of
    // the digits.
    EXPECT_EQ(N::normalizeNumbers("$99999999999999999999"),
              "  nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine  "
              "dollars ");
}

// Lines of the Debian Reference: dates, times, versions, money, percentages,
// thousands separators, ordinals and abbreviations as written in the wild.
TEST(OrbenneEnglishNormalizer, RealDocumentationLines) {
    // Blanks are not squeezed here, so the rows also fix the spacing. "version 2.100" shows the
    // padding of the number rules, while the date and time next to it are written by other rules
    // without padding.
    const TextCase rows[] = {
        {"I hope this \"Debian Reference (version 2.100)\" (2023-02-04 11:59:01 UTC) provides a good starting "
         "direction for people in the Debian maze.",
         "I hope this \"Debian Reference (version  two  point  one   zero   zero )\" (February fourth twenty twenty three "
         "eleven fifty nine and one second UTC) provides a good starting direction for people in the Debian maze."},
        {"Date of the last password change, expressed as the number of days since Jan 1, 1970",
         "Date of the last password change, expressed as the number of days since January first, nineteen seventy"},
        {"For example, in English locale, one thousand point one is displayed as \" 1,000.1 \" while in German "
         "locale, it is displayed as \" 1.000,1 \".",
         "For example, in English locale, one thousand point one is displayed as \"  one thousand  point  one  \" "
         "while in German locale, it is displayed as \"  one  point  zero   zero   zero   one  \"."},
        {"250,000+ cycles : Harddisk drive", "two hundred fifty thousand plus cycles : Harddisk drive"},
        {"Please note that the number of non-free and contrib packages is less than 2% of that of main packages.",
         "Please note that the number of non-free and contrib packages is less than two percent of that of main "
         "packages."},
        {"The 2nd argument is the distribution name: either the suite name or the codename.",
         "The  second  argument is the distribution name: either the suite name or the codename."},
        {"\" Debian Tutorial \" by Havoc Pennington. (11 December, 1998)",
         "\" Debian Tutorial \" by Havoc Pennington. (the eleventh of December nineteen ninety eight)"},
        {"You need to belong to the dialout group to reconfigure modem, dial anywhere, etc.",
         "You need to belong to the dialout group to reconfigure modem, dial anywhere, et cetera."},
        {"See Section 1.1.4, \u201CThe root shell prompt\u201D and Section 7.8, \u201CX server connection\u201D .",
         "See Section one point one point four, \"The root shell prompt\" and Section  seven  point  eight , \"X server "
         "connection\" ."},
        {"Encrypted password (The initial \" $1$ \" indicates use of the MD5 encryption.",
         "Encrypted password (The initial \"   one  dollar $ \" indicates use of the M D five encryption."},
        {"Esc + n-key \u2192 Fn (i.e., Esc + 1 \u2192 F1 , etc.; Esc + 0 \u2192 F10 )",
         "Esc plus n-key to Fn (that is, Esc plus  one  to F one , et cetera; Esc plus  zero  to F ten )"},
        {"Let us be reminded of the IPv4 32 bit address ranges by rfc1918 .",
         "Let us be reminded of the I P V four thirty two bit address ranges by rfc nineteen eighteen  ."},
    };
    for (const auto& r : rows) EXPECT_EQ(N::normalize(r.input), r.expected) << r.input;
}

// Counts matches that do not overlap. A default-constructed iterator marks the end, so text
// without a match gives 0.
std::size_t countMatches(const std::string& text, const std::regex& re) {
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Over the whole Debian Reference: every digit is spelled, no number turns into
// a "zero" it did not have, and text without anything to rewrite stays as it was.
TEST(OrbenneEnglishNormalizer, WholeDebianReferenceIsSpelledOut) {
    const auto sentences = nimbrel::testing::debianReferenceSentences();
    // The manual is read from the machine the test runs on. Without it the loop would check
    // nothing, so the test is reported as skipped.
    if (sentences.empty()) GTEST_SKIP() << "debian-reference-en is not installed";
    // The word boundaries keep "zeroth" from counting as a zero.
    const std::regex zeroWord("\\bzero\\b");
    const std::regex digit("[0-9]");
    // Lists what the normalizer may rewrite, and serves only to pick out the sentences that must
    // come back unchanged. A new rewriting rule needs its trigger added here, or sentences it
    // rightly changes will fail; a pattern that is too wide only lowers the number of sentences
    // checked. The regex works on bytes, so the pound sign inside the brackets matches either of
    // its two bytes, which again only widens the pattern.
    const std::regex touchable("[0-9$\u00A3%]|\\.\\.\\.|\u2019|\u2018|\u201C|\u201D|\\b(mrs|mr|dr|st|co|jr|maj|gen|drs|"
                               "rev|lt|hon|sgt|capt|esq|ltd|col|ft|etc|btw|prof|ave|blvd|rd|mt|vs|vol|e\\.g|i\\.e)\\b|\\band/or\\b|"
                               // addresses, and a host alone under a common domain
                               "@|://|\\bwww\\.|[a-z0-9]\\.[a-z]{2,6}/|"
                               "[a-z0-9]\\.(com|net|org|io|co|uk|au|ca|in|de|nz|ie|us|biz|info|app|dev|ai|eu)\\b|"
                               // a plus sign or an ampersand standing alone, said "plus" or "and"
                               "(^|\\s)[+&](\\s|$)|"
                               // words joined by a slash, said one after the other
                               "[a-z]{2}/[a-z]{2}",
                               std::regex::icase);
    // Kept apart from the pattern above because that one ignores case, and lower-case words such
    // as "mix" or "civil" would then count as numerals. The pronoun "I" matches as well, so
    // sentences with it are left out of the unchanged check.
    const std::regex romanNumeral("\\b[IVXLC]+\\b");
    std::size_t withDigits = 0;
    for (const auto& sentence : sentences) {
        const std::string out = N::normalize(sentence);
        EXPECT_EQ(countMatches(out, digit), 0u) << sentence << "\n-> " << out;
        // Each 0 in the source may give at most one "zero", on top of those already written as
        // words. The limit is not an exact count: "2.100" says both of its zeros, but "2010" is
        // "twenty ten" and says neither.
        const auto zeroDigits = static_cast<std::size_t>(std::count(sentence.begin(), sentence.end(), '0'));
        EXPECT_LE(countMatches(out, zeroWord), countMatches(sentence, zeroWord) + zeroDigits) << sentence << "\n-> " << out;
        // Lead bytes of the folded full-width, typographic and middle-dot marks.
        const bool foldable = sentence.find_first_of("\xEF\xE3\xE2\xC2") != std::string::npos;
        // A sentence has to pass all three filters before it is expected back byte for byte,
        // blanks included, so a lost or doubled blank would show here too.
        if (!foldable && !std::regex_search(sentence, touchable) && !std::regex_search(sentence, romanNumeral)) {
            EXPECT_EQ(out, sentence);
        }
        if (std::regex_search(sentence, digit)) ++withDigits;
    }
    EXPECT_GT(withDigits, 200u) << "too few sentences with numbers to mean anything";
}

TEST(OrbenneEnglishNormalizer, SafeFromManyThreadsAtOnce) {
    const std::string text = "Dr. Who paid $1,000.50 on the 3rd of May 1984\u2026 that\u2019s 50% of 2/3.";
    // This first call ends before any thread starts, so whatever normalize sets up on first use
    // exists by then. The threads test repeated calls at the same time, not a first call made by
    // several at once.
    const std::string expected = N::normalize(text);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed, and the slots are read after the
    // joins. The elements are int because neighbouring vector<bool> entries may share a byte and
    // could not be written at the same time.
    std::vector<int> mismatches(8, 0);
    // t is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them, since they are joined below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (N::normalize(text) != expected) ++mismatches[static_cast<std::size_t>(t)];
        });
    // Every thread must be joined before the vector goes out of scope, as destroying a std::thread
    // that is still joinable ends the program.
    for (auto& th : threads) th.join();
    for (const int m : mismatches) EXPECT_EQ(m, 0);
    // The threads only prove that all calls agree, so the text itself is checked here.
    // "eighty-four" with a hyphen and extra blanks shows that 1984 went through the year rule and
    // not through a date rule.
    EXPECT_EQ(expected, "doctor Who paid one thousand dollars fifty cents on the third of May  nineteen "
                        "eighty-four \u2026 that's fifty percent of two thirds.");
}

}  // namespace OrbenneEnglishNormalizerTests
