/*
 * Pins the words that interpret gives for each say-as kind, one table of cases per kind, all run
 * through expectAll. Besides the readings, the tables fix what comes back when content can't be
 * read, which depends on the kind: the trimmed content for a cardinal, ordinal or date, the
 * untouched content for a year or an unknown kind, and an empty string for digits or a telephone
 * number with no digit in it.
 */
#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sayAsInterpreterTests {

using nimbrel::SayAsInterpreter::interpret;

// One call of interpret and its exact result; blanks in content and expected count, since the
// strings are compared whole.
struct Case {
    std::string content;
    std::string interpretAs;
    // Set by date rows alone; nullopt stands for a call with no format given.
    std::optional<std::string> format;
    std::string expected;
};

// Uses EXPECT rather than ASSERT, so a failing row is reported with its inputs and the rows after
// it still run.
void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The view points into the string held by c.format. That is sound because c refers to an
        // element of the caller's vector, which outlives the call.
        const auto format = c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
        EXPECT_EQ(interpret(c.content, c.interpretAs, format), c.expected)
            << "content \"" << c.content << "\" as \"" << c.interpretAs << "\" format " << c.format.value_or("(none)");
    }
}

// Blanks and tabs around the key are dropped and its case is folded before the kind is chosen, so
// "\tNUMBER \t" reads 42 just as "number" would.
TEST(SayAsInterpreter, DispatchKeyIgnoresCaseAndSurroundingBlanks) {
    expectAll({
        {"42", " Cardinal", std::nullopt, "forty-two"},
        {"42", "\tNUMBER \t", std::nullopt, "forty-two"},
        {"  7 ", "OrDiNaL", std::nullopt, "seventh"},
        {"ab", "Spell-Out", std::nullopt, "a b"},
    });
}

// Blanks around the content must survive here, unlike in a cardinal that can't be read, which
// comes back trimmed. An empty key counts as unknown too.
TEST(SayAsInterpreter, UnknownInterpretationReturnsContentExactlyAsPassed) {
    expectAll({
        {"  12 \t", "currency", std::nullopt, "  12 \t"},
        {" x ", "", std::nullopt, " x "},
        // An inner blank is not trimmed away from the key.
        {"5", "card inal", std::nullopt, "5"},
    });
}

// Commas and points are dropped before parsing rather than read as marks, so "12.5" becomes 125. A
// leading hyphen gives "minus" and a leading plus is unsaid, but a hyphen between digits makes the
// content unreadable. 9223372036854775808 is one more than a signed 64-bit integer holds, so it
// returns as written instead of wrapping.
TEST(SayAsInterpreter, Cardinal) {
    expectAll({
        {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
        {"-5", "cardinal", std::nullopt, "minus five"},
        {"+5", "cardinal", std::nullopt, "five"},
        {"12.5", "cardinal", std::nullopt, "one hundred twenty-five"},
        {"101", "number", std::nullopt, "one hundred one"},
        {"21", "cardinal", std::nullopt, "twenty-one"},
        {"0", "cardinal", std::nullopt, "zero"},
        {" 3 ", "cardinal", std::nullopt, "three"},
        {"2,000,000", "cardinal", std::nullopt, "two million"},
        // Unreadable: trimmed content back.
        {" abc ", "cardinal", std::nullopt, "abc"},
        {"5-3", "cardinal", std::nullopt, "5-3"},
        {"9223372036854775808", "cardinal", std::nullopt, "9223372036854775808"},
        {"", "cardinal", std::nullopt, ""},
        // Digits of other scripts are numeric but do not parse.
        {"\xD9\xA3", "cardinal", std::nullopt, "\xD9\xA3"},
    });
}

// Just the last word of the number takes its ordinal form: 21 is "twenty-first", 1000 "one
// thousandth". The rows for 11 to 13 and 111 to 113 guard against choosing the ending by the last
// digit alone, which would turn 111 into "one hundred eleven-first". " first " holds no digits, so
// its result is the trimmed content, as with " xx ".
TEST(SayAsInterpreter, Ordinal) {
    expectAll({
        {"1", "ordinal", std::nullopt, "first"},
        {"11", "ordinal", std::nullopt, "eleventh"},
        {"12", "ordinal", std::nullopt, "twelfth"},
        {"13", "ordinal", std::nullopt, "thirteenth"},
        {"19", "ordinal", std::nullopt, "nineteenth"},
        {"20", "ordinal", std::nullopt, "twentieth"},
        {"21", "ordinal", std::nullopt, "twenty-first"},
        {"22", "ordinal", std::nullopt, "twenty-second"},
        {"23", "ordinal", std::nullopt, "twenty-third"},
        {"24", "ordinal", std::nullopt, "twenty-fourth"},
        {"25", "ordinal", std::nullopt, "twenty-fifth"},
        {"28", "ordinal", std::nullopt, "twenty-eighth"},
        {"29", "ordinal", std::nullopt, "twenty-ninth"},
        {"30", "ordinal", std::nullopt, "thirtieth"},
        {"100", "ordinal", std::nullopt, "one hundredth"},
        {"101", "ordinal", std::nullopt, "one hundred first"},
        {"111", "ordinal", std::nullopt, "one hundred eleventh"},
        {"112", "ordinal", std::nullopt, "one hundred twelfth"},
        {"113", "ordinal", std::nullopt, "one hundred thirteenth"},
        {"1000", "ordinal", std::nullopt, "one thousandth"},
        {"0", "ordinal", std::nullopt, "zeroth"},
        // The hyphen is dropped for ordinals, and so are suffixes.
        {"-3", "ordinal", std::nullopt, "third"},
        {"42nd", "ordinal", std::nullopt, "forty-second"},
        {" first ", "ordinal", std::nullopt, "first"},
        {" xx ", "ordinal", std::nullopt, "xx"},
    });
}

// Four digits are read as two pairs, 1984 as 19 and 84. A second pair of 00 becomes "hundred"
// (1900) and one below ten takes "oh" (1905). The exceptions are 1000 and 2000 to 2009, read as
// plain numbers; pairs resume at 2010. Numbers with fewer or more than four digits, such as 999
// and 10000, are plain numbers as well. In "in 1066 AD" the words around the digits are ignored.
TEST(SayAsInterpreter, Year) {
    expectAll({
        {"1984", "year", std::nullopt, "nineteen eighty-four"},
        {"2024", "year", std::nullopt, "twenty twenty-four"},
        {"2000", "year", std::nullopt, "two thousand"},
        {"2007", "year", std::nullopt, "two thousand seven"},
        {"2009", "year", std::nullopt, "two thousand nine"},
        {"2010", "year", std::nullopt, "twenty ten"},
        {"1900", "year", std::nullopt, "nineteen hundred"},
        {"1000", "year", std::nullopt, "one thousand"},
        {"1905", "year", std::nullopt, "nineteen oh five"},
        {"999", "year", std::nullopt, "nine hundred ninety-nine"},
        {"10000", "year", std::nullopt, "ten thousand"},
        {"1999", "year", std::nullopt, "nineteen ninety-nine"},
        {"9999", "year", std::nullopt, "ninety-nine ninety-nine"},
        {"in 1066 AD", "year", std::nullopt, "ten sixty-six"},
        // A failed year returns the content untrimmed.
        {" never ", "year", std::nullopt, " never "},
    });
}

// Digits and telephone skip whatever is not a digit, so "abc" gives an empty string, not its
// content. Characters trims the ends and then joins with one space, and an inner blank is itself a
// character: "a b" becomes a, blank, b, hence three spaces between the letters.
TEST(SayAsInterpreter, DigitsTelephoneAndCharacters) {
    expectAll({
        {"4a2", "digits", std::nullopt, "four two"},
        {"0123456789", "digits", std::nullopt, "zero one two three four five six seven eight nine"},
        {"abc", "digits", std::nullopt, ""},
        {"+1 (555) 010-9999", "telephone", std::nullopt, "one five five five zero one zero nine nine nine nine"},
        {"", "telephone", std::nullopt, ""},
        {"no number", "telephone", std::nullopt, ""},
        {"ABC", "characters", std::nullopt, "A B C"},
        {" a b ", "characters", std::nullopt, "a   b"},
        {"", "characters", std::nullopt, ""},
        // Whole user-perceived characters, not code points.
        {"e\xCC\x81x", "characters", std::nullopt, "e\xCC\x81 x"},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", "characters", std::nullopt, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD !"},
    });
}

// The numbers are taken in order whatever separates them, and the format, in either case, says
// which is the day, month or year and the order they are spoken in. With no format, month, day and
// year are all needed, so "12/25" is returned as it stands. In the last row the oversized first
// run is skipped, leaving 12 as the month; counted as zero, it would fail the month check and
// return the content.
TEST(SayAsInterpreter, Date) {
    expectAll({
        {"12/25/2024", "date", std::nullopt, "December twenty-fifth twenty twenty-four"},
        {"2024-03-05", "date", "ymd", "twenty twenty-four March fifth"},
        {"25.12.2024", "date", "dmy", "twenty-fifth December twenty twenty-four"},
        {"25.12.2024", "date", "DMY", "twenty-fifth December twenty twenty-four"},
        {"7/4", "date", "md", "July fourth"},
        {"4/7", "date", "dm", "fourth July"},
        {"1999", "date", "y", "nineteen ninety-nine"},
        {"3", "date", "m", "March"},
        {"31", "date", "d", "thirty-first"},
        // Unknown formats read as month, day, year.
        {"1/2/2003", "date", "xyz", "January second two thousand three"},
        // Extra components ignored; the day is not range-checked.
        {"1/2/2003/9", "date", std::nullopt, "January second two thousand three"},
        {"2/45/2001", "date", std::nullopt, "February forty-fifth two thousand one"},
        // Too few components, a month out of range, or none at all: trimmed content.
        {"5", "date", "dm", "5"},
        {"13/01/2024", "date", std::nullopt, "13/01/2024"},
        {"0/01/2024", "date", std::nullopt, "0/01/2024"},
        {"12/25", "date", std::nullopt, "12/25"},
        {" today ", "date", std::nullopt, "today"},
        // A run too long to parse is skipped, not read as zero.
        {"\xD9\xA1/12/25/2024", "date", std::nullopt, "December twenty-fifth twenty twenty-four"},
        {"99999999999999999999/12/25/2024", "date", std::nullopt, "December twenty-fifth twenty twenty-four"},
    });
}

// Colons make a clock time, quote marks a duration. On the hour, 3:00 and 12:00 take "o'clock"
// while 15:00 is "fifteen hundred"; minutes from one to nine take "oh". Clock seconds are left
// unsaid, and empty pieces between colons are skipped, so "::7::30" is 7 and 30, but "7:" has one
// piece and comes back unchanged. A duration of nothing but zeros returns its content, as does "
// it's ", trimmed, where the apostrophe has no number.
TEST(SayAsInterpreter, Time) {
    expectAll({
        {"3:00", "time", std::nullopt, "three o'clock"},
        {"3:05", "time", std::nullopt, "three oh five"},
        {"12:00", "time", std::nullopt, "twelve o'clock"},
        {"15:00", "time", std::nullopt, "fifteen hundred"},
        {"10:45", "time", std::nullopt, "ten forty-five"},
        {"3:09", "time", std::nullopt, "three oh nine"},
        {"3:10", "time", std::nullopt, "three ten"},
        {"7:00:30", "time", std::nullopt, "seven o'clock"},
        {"7: 05", "time", std::nullopt, "seven oh five"},
        {"::7::30", "time", std::nullopt, "seven thirty"},
        {"7", "time", std::nullopt, "7"},
        {"7:", "time", std::nullopt, "7:"},
        {"x:y", "time", std::nullopt, "x:y"},
        // Durations.
        {"3'45\"", "time", std::nullopt, "three minutes forty-five seconds"},
        {"1'1\"", "time", std::nullopt, "one minute one second"},
        {"2'", "time", std::nullopt, "two minutes"},
        {"30\"", "time", std::nullopt, "thirty seconds"},
        {"0'0\"", "time", std::nullopt, "0'0\""},
        {" it's ", "time", std::nullopt, "it's"},
    });
}

// The denominator is said as an ordinal, except 2 (half, halves) and 4 (quarter), and is plural
// unless the numerator is 1, so 0/5 is "zero fifths". A blank or plus before the numerator marks a
// whole number, joined by "and"; blanks around the slash in " 3 / 8 " must not be taken for that.
// A zero or negative denominator, a second slash or a whole part that is no number returns the
// content.
TEST(SayAsInterpreter, Fraction) {
    expectAll({
        {"3/8", "fraction", std::nullopt, "three eighths"},
        {"1/3", "fraction", std::nullopt, "one third"},
        {"1/2", "fraction", std::nullopt, "one half"},
        {"3/2", "fraction", std::nullopt, "three halves"},
        {"1/4", "fraction", std::nullopt, "one quarter"},
        {"2/4", "fraction", std::nullopt, "two quarters"},
        {"1/1", "fraction", std::nullopt, "one first"},
        {"0/5", "fraction", std::nullopt, "zero fifths"},
        {"5/21", "fraction", std::nullopt, "five twenty-firsts"},
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"1+1/2", "fraction", std::nullopt, "one and one half"},
        {"2  3/4", "fraction", std::nullopt, "two and three quarters"},
        {" 3 / 8 ", "fraction", std::nullopt, "three eighths"},
        {"5/0", "fraction", std::nullopt, "5/0"},
        {"5/-2", "fraction", std::nullopt, "5/-2"},
        {"1/2/3", "fraction", std::nullopt, "1/2/3"},
        {"a 1/2", "fraction", std::nullopt, "a 1/2"},
        {"half", "fraction", std::nullopt, "half"},
    });
}

}  // namespace sayAsInterpreterTests
