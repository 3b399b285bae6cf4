#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace englishTextNormalizerTests {

using nimbrel::EnglishTextNormalizer::normalizeForFrontend;
using nimbrel::EnglishTextNormalizer::detail::spellNumericForms;

struct Case {
    std::string input;
    std::string expected;
};

void expectRules(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(spellNumericForms(c.input), c.expected) << "input \"" << c.input << "\"";
}

void expectNormalized(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(normalizeForFrontend(c.input), c.expected) << "input \"" << c.input << "\"";
}

TEST(EnglishTextNormalizer, MeridiemTimes) {
    expectRules({
        {"3:05 PM", "three oh five p m"},
        {"3:05pm", "three oh five p m"},
        {"3:05 p.m.", "three oh five p m"},
        {"at 3:05 p.m", "at three oh five p m"},
        {"11:00 a.m. sharp", "eleven o'clock a m sharp"},
        {"12:30Am", "twelve thirty a m"},
        // Hours 1 to 12 only: the later rules read the pieces.
        {"13:05 pm", "13:05 pm"},
        // Glued to a following letter, or to a number before it.
        {"3:05pmx", "3:05pmx"},
        {"1.3:05 pm", "1.3:05 pm"},
    });
}

TEST(EnglishTextNormalizer, Decades) {
    expectRules({
        {"the 1990s", "the nineteen nineties"},
        {"the '90s", "the nineties"},
        {"the 2000s", "the two thousands"},
        {"the 1900s", "the nineteen hundreds"},
        {"the 2010s", "the twenty tens"},
        {"1980s and 70s", "nineteen eighties and seventies"},
        // Not ending in 0, or reading as zero: left for later rules, which
        // leave them too (a letter follows).
        {"1985s", "1985s"},
        {"00s", "00s"},
        {"0000s", "0000s"},
    });
}

TEST(EnglishTextNormalizer, DecimalsOrdinalsLeadingZeros) {
    expectRules({
        {"3.14", "three point one four"},
        {"0.5", "zero point five"},
        {"x 21.05 y", "x twenty one point zero five y"},
        {"2nd", "second"},
        {"21st", "twenty first"},
        {"11th", "eleventh"},
        {"12th 13th", "twelfth thirteenth"},
        {"112th", "one hundred twelfth"},
        {"111th", "one hundred eleventh"},
        {"101st", "one hundred first"},
        {"2rd", "2rd"},
        {"21th", "twenty first"},
        {"11st", "11st"},
        {"05", "zero five"},
        {"007", "zero zero seven"},
        {"agent 007.", "agent zero zero seven."},
    });
}

TEST(EnglishTextNormalizer, YearsAndCardinals) {
    expectRules({
        {"1984", "nineteen eighty four"},
        {"2005", "two thousand five"},
        {"1905", "nineteen oh five"},
        {"1000", "one thousand"},
        {"2099", "twenty ninety nine"},
        {"2100", "two thousand one hundred"},
        {"999", "nine hundred ninety nine"},
        {"42", "forty two"},
        {"0", "zero"},
        {"I have 3 cats, 12 dogs.", "I have three cats, twelve dogs."},
        // Too large for the interpreter: left as written, the rest still read.
        {"99999999999999999999 and 7", "99999999999999999999 and seven"},
        // Separators past the billions, which the engine leaves.
        {"1,000,000,000,000 and 12,345,678,901,234", "one trillion and twelve trillion three hundred forty five billion six "
                                                     "hundred seventy eight million nine hundred one thousand two hundred thirty four"},
    });
}

TEST(EnglishTextNormalizer, NumbersInsideLargerTokensPassThroughTheRules) {
    expectRules({
        // Thousands separators are a number's, read whole.
        {"1,000", "one thousand"},
        {"3.5.1", "3.5.1"},
        {"5G", "5G"},
        {"B52", "B52"},
        {"10:30", "10:30"},
        {"v2", "v2"},
        {"1.5x", "1.5x"},
        {"2,5", "2,5"},
    });
}

TEST(EnglishTextNormalizer, RulesRunInOrderOnEachOthersOutput) {
    // The decimal rule runs before the year and cardinal rules; the cardinal
    // rule sees what the year rule left (3000 is no year).
    expectRules({
        {"In 1984 I paid 3.50 for 2 of 3000 copies in the 1990s at 9:15 pm.",
         "In nineteen eighty four I paid three point five zero for two of three thousand copies in the nineteen "
         "nineties at nine fifteen p m."},
    });
}

TEST(EnglishTextNormalizer, RomanEnumerators) {
    // None of these holds anything the grammar normaliser rewrites.
    expectNormalized({
        {"Choose (i) the tree or (ii) the house.", "Choose (one) the tree or (two) the house."},
        {"Only (I) here.", "Only (I) here."},
        {"A single (iv) marker.", "A single (four) marker."},
        {"A single (v) marker.", "A single (v) marker."},
        {"A single (x) marker.", "A single (x) marker."},
        {"A single (xx) marker.", "A single (xx) marker."},
        {"A single (i) marker.", "A single (one) marker."},
        // The engine then folds the line break and leading blanks into the
        // text's single blanks; the markers were spelled before it ran.
        {"I. Install the system\nII. Configure the network",
         "one. Install the system two. Configure the network"},
        {"  iii) indented item", "three) indented item"},
        {"Steps: i) read; ii) write.", "Steps: one) read; two) write."},
        // Several markers force even upper case and single letters.
        {"(I) alpha (V) beta (XXXIX) gamma", "(one) alpha (five) beta (thirty nine) gamma"},
        // Not numerals of the form, or glued to letters: left.
        {"(iiii) and (iiii)", "(iiii) and (iiii)"},
        {"(vx) and (ix)", "(vx) and (nine)"},
        {"word(ii) word(iii)", "word(ii) word(iii)"},
        {"I. think so", "I. think so"},
        {"Mixed (Ii) case", "Mixed (Ii) case"},
    });
}

TEST(EnglishTextNormalizer, UnchangedByTheEngineFallsThroughToTheRules) {
    expectNormalized({
        {"Music of the 1990s.", "Music of the nineteen nineties."},
        {"Agent 007 returns.", "Agent zero zero seven returns."},
        {"The '70s were loud.", "The seventies were loud."},
        {"The 2rd try.", "The 2rd try."},
        {"Nothing to say here.", "Nothing to say here."},
        {"", ""},
    });
}

TEST(EnglishTextNormalizer, AnEngineRewriteWinsAndTheRulesReadWhatItLeft) {
    // The engine reads 1984 as a cardinal; the rules would say a year. Its
    // rewrite wins, and the rules read only the numbers it passed on as
    // written: left, they were unread by the voice, and whether a number was
    // read hung on another part of the sentence ("30-day" beside "the 1st").
    expectNormalized({
        {"It holds 1984 cards for agent 007.", "It holds one thousand nine hundred eighty four cards for agent zero zero seven."},
        {"The 30-day trial ends on the 1st.", "The thirty-day trial ends on the first."},
        {"The 30-day trial ends soon.", "The thirty-day trial ends soon."},
    });
    EXPECT_EQ(spellNumericForms("It holds 1984 cards for agent 007."),
              "It holds nineteen eighty four cards for agent zero zero seven.");
    // Roman markers are spelled before the engine reads the numbers.
    EXPECT_EQ(normalizeForFrontend("(i) 3 apples (ii) 4 pears"), "(one) three apples (two) four pears");
}

TEST(EnglishTextNormalizer, SymbolsTelephonesAndRangesAreReadWhole) {
    // The engine's whole-text grammar reads the digits and leaves the symbols,
    // or reads the pieces of a telephone number as cardinals.
    expectNormalized({
        {"It sold for $2.5 million.", "It sold for two point five million dollars."},
        {"Add 1/2 cup.", "Add one half cup."},
        {"It is 72\xC2\xB0" "F.", "It is seventy two degrees Fahrenheit."},
        {"Rates of 7.25% and 50%.", "Rates of seven point two five percent and fifty percent."},
        {"A refund of -$20.", "A refund of minus twenty dollars."},
        {"Call 555-123-4567.", "Call five five five, one two three, four five six seven."},
        {"In an emergency, dial 911.", "In an emergency, dial nine one one."},
        {"Pages 10-20.", "Pages ten to twenty."},
        {"The war ended in 1945.", "The war ended in nineteen forty five."},
        {"The box weighs 5 kg.", "The box weighs five kilograms."},
    });
}

TEST(EnglishTextNormalizer, NumeralsAbbreviationsAndDatesBeforeTheEngine) {
    // The engine's grammar keeps these as written, or reads the year of a
    // day-first date as a cardinal.
    expectNormalized({
        {"Henry VIII had six wives.", "Henry the eighth had six wives."},
        {"World War II ended in 1945.", "World War two ended in nineteen forty five."},
        {"Read Chapter IV.", "Read Chapter four."},
        {"Did I mix the civil case?", "Did I mix the civil case?"},
        {"Dr. Patel lives on Baker St. near St. Paul's.", "doctor Patel lives on Baker street near saint Paul's."},
        {"See Fig. 3 on p. 42.", "See figure three on page forty two."},
        {"He signed it on 4 July 1976.", "He signed it on the fourth of July nineteen seventy six."},
    });
}

// Addresses are read apart from the prose: their parts are no units,
// abbreviations or years, and the prose around them keeps its readings.
TEST(EnglishTextNormalizer, AddressesAreReadMarkByMark) {
    expectNormalized({
        {"Write to tom.baker@example.org today.", "Write to tom dot baker at example dot org today."},
        {"See 100 http://deb.example.org/2001/04/a_b now.",
         "See one hundred h t t p colon slash slash deb dot example dot org slash two thousand one slash zero four "
         "slash a underscore b now."},
        {"Visit www.st-ives.co.uk on 4 July.", "Visit w w w dot st dash ives dot co dot uk on the fourth of July."},
        // Digits inside a part are said as numbers, not left glued.
        {"Mail sam99@example.com or web2day.example.org/x07",
         "Mail sam ninety nine at example dot com or web two day dot example dot org slash x zero seven"},
        // A port is said digit by digit; a short one as a number.
        {"Open http://test.example.com:8080/login or https://h.example.org:443.",
         "Open h t t p colon slash slash test dot example dot com colon eight zero eight zero slash login or h t t p s "
         "colon slash slash h dot example dot org colon four four three ."},
        {"Use ftp://files.example.net:21/pub", "Use f t p colon slash slash files dot example dot net colon twenty one slash pub"},
        // A host alone under a common domain, in lower case.
        {"Check status.quorra.net or ap.corvane.com.au now.",
         "Check status dot quorra dot net or ap dot corvane dot com dot au now."},
        {"Mail ap@corvane.com.au, see status.quorra.net.", "Mail ap at corvane dot com dot au , see status dot quorra dot net ."},
        {"Set the proxy to freedombox.local or mit.edu, not the local one.",
         "Set the proxy to freedombox dot local or mit dot edu , not the local one."},
        // A domain and all below it, written with its leading full stop.
        {"Set it to \".example.com\" or .corvane.org now.", "Set it to \" dot example dot com \" or dot corvane dot org now."},
        // No address: a file name, a script, slashes between words, a name
        // after a full stop with no space.
        {"Open notes.txt, app.js and/or St. Ives", "Open notes.txt, app.js and or saint Ives"},
        {"It ended.Then we left.", "It ended.Then we left."},
    });
}

// Dots trailing off before a lower-case word are a pause, not the end of the
// sentence; before a capital or at the end they stay.
TEST(EnglishTextNormalizer, AnEllipsisInsideASentenceIsAPause) {
    expectNormalized({
        {"a piece of land... let there be peace", "a piece of land, let there be peace"},
        {"last forever ... and a car", "last forever , and a car"},
        {"Wait... What now?", "Wait... What now?"},
        {"It ended...", "It ended..."},
    });
}

TEST(EnglishTextNormalizer, TextTheRulesDoNotTouchComesBackByteForByte) {
    const std::vector<std::string> inputs = {
        std::string("before\0after 5", 14),
        "Plain words, no numbers (and no markers).",
    };
    for (const auto& input : inputs) {
        // A NUL byte is read as a blank: no voice can say it, and the engine
        // would read only the text before it.
        const std::string out = normalizeForFrontend(input);
        if (input.find('\0') == std::string::npos) {
            EXPECT_EQ(out, input);
        } else {
            EXPECT_EQ(out, "before after five");
        }
    }
}

TEST(EnglishTextNormalizer, ConcurrentCallersAgree) {
    const std::string input = "In the 1990s, (i) 007 and (ii) 12th of 3.5 times.";
    const std::string expected = normalizeForFrontend(input);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) mismatches[static_cast<std::size_t>(t)] += normalizeForFrontend(input) != expected;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace englishTextNormalizerTests
