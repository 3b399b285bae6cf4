// Every written-to-spoken class against hostile input: nothing may crash,
// hang or read out of bounds, and text with nothing to read is declined.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

namespace tnRobustnessTests {

namespace en = textnorm::tn::en;

namespace {

using Parse = std::optional<std::string> (*)(std::string_view);

// Pairs a parse function with a label, so that a failure inside the shared loops can name its
// class.
struct NamedClass {
    const char* name;
    Parse parse;
};

// The order of this list is part of the contract: the threading test finds an answer by the
// position of its class, with measure at index 5. The local static is built once, on the first
// call, and the language makes that safe under concurrent calls.
const std::vector<NamedClass>& allClasses() {
    static const std::vector<NamedClass> classes = {
        {"cardinal", en::cardinal::parse},   {"ordinal", en::ordinal::parse},
        {"decimal", en::decimal::parse},     {"fraction", en::fraction::parse},
        {"money", en::money::parse},         {"measure", en::measure::parse},
        {"roman", en::roman::parse},         {"math", en::math::parse},
        {"range", en::range::parse},         {"date", en::date::parse},
        {"time", en::time::parse},           {"telephone", en::telephone::parse},
        {"serial", en::serial::parse},       {"electronic", en::electronic::parse},
        {"address", en::address::parse},
    };
    return classes;
}

// Reserving the full size up front avoids repeated reallocation for the very long strings built
// below.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

}  // namespace

TEST(TnRobustness, EmptyAndWhiteSpaceOnlyTextIsDeclined) {
    // Several of these spaces take two or three bytes in UTF-8, so a reader that tests single
    // bytes would not see them as blank.
    const std::vector<std::string> blanks = {
        "", " ", "\t\n\r\v\f", "\u00A0", "\u3000\u2028", "\u200A \u205F", "\u0085"};
    for (const NamedClass& c : allClasses()) {
        for (const std::string& blank : blanks) {
            EXPECT_EQ(c.parse(blank), std::nullopt) << c.name;
        }
    }
}

// The results in the loop are thrown away; returning at all is the pass condition. The inputs
// include cut-off sequences, an overlong form (C0 AF) and an encoded surrogate (ED A0 80).
TEST(TnRobustness, InvalidUtf8AndControlCharactersNeverCrash) {
    // Literals are split after a hex escape because the escape would otherwise swallow a following
    // hex digit such as 5. The explicit lengths keep the embedded zero byte, at which a plain C
    // string would end.
    const std::vector<std::string> inputs = {
        "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80",
        "5\xFF km", "$\xFF" "5", "\xE2\x82\xAC", "\xE2\x82\xAC\xFF", "12\xC2", "\xC2" "12",
        std::string("5\0km", 4), std::string("1\0" "2:30", 6), "\x01\x02\x03", "\x1B[31m5 km",
        "Chapter \xFF", "1/\x80", "a@\xFF.com", "123 Main \xFF St", "#\xE2\x82", "1\xE2\x80\xA8s",
    };
    for (const NamedClass& c : allClasses()) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE(c.name);
            (void)c.parse(input);
        }
    }
    // Bytes that are not white space are never trimmed away.
    EXPECT_EQ(en::cardinal::parse("42\xC2"), std::nullopt);
    // A no-break space is the two bytes C2 A0 in UTF-8; A0 alone is a malformed byte, so it has to
    // stay and make the number unreadable.
    EXPECT_EQ(en::cardinal::parse("\xA0" "42"), std::nullopt);
}

// A number of 100000 nines fits no built-in integer, so each conversion has to notice the overflow
// and decline instead of wrapping round to a wrong value.
TEST(TnRobustness, HugeInputsEndAndOutOfRangeNumbersAreLeftAlone) {
    const std::string nines = repeat("9", 100000);
    struct Row {
        Parse parse;
        std::string input;
    };
    // The oversized number takes different roles across the rows, such as amount, denominator,
    // hour, house number and range end, because each role can reach a different conversion.
    const std::vector<Row> declines = {
        {en::cardinal::parse, "1," + nines},
        {en::cardinal::parse, "-" + nines},
        {en::ordinal::parse, nines + "th"},
        {en::decimal::parse, nines + ".5"},
        {en::fraction::parse, "1/" + nines},
        {en::money::parse, "$" + nines},
        {en::money::parse, "$" + nines + "k"},
        {en::measure::parse, nines + " km"},
        {en::measure::parse, nines + ".5-inch"},
        {en::measure::parse, nines + "x2 m2"},
        {en::math::parse, nines + " = 1"},
        {en::time::parse, nines + ":00"},
        {en::date::parse, nines + "s"},
        {en::date::parse, nines + " BC"},
        {en::serial::parse, "A1" + repeat("0", 100000)},
        {en::address::parse, nines + " Main St"},
        {en::range::parse, "1," + nines + "-2"},
    };
    for (const Row& row : declines) {
        // Only the first 12 characters go into the message; the full input would flood the log.
        EXPECT_EQ(row.parse(row.input), std::nullopt) << row.input.substr(0, 12);
    }

    // Long runs of one piece bring out scans that restart at every position and recursion that
    // deepens with the input. No answer is checked, since some of these may be readable.
    const std::vector<std::string> stress = {
        nines, repeat("1-", 50000), repeat("/", 100000), repeat(".", 100000),
        repeat("a", 100000), repeat("earlyaccess", 10000) + "@x.com", repeat("I", 100000),
        "Chapter " + repeat("M", 100000), repeat("1 ", 50000) + "km", repeat("x=", 50000),
        repeat("\u00A0", 50000) + "5" + repeat("\u3000", 50000), repeat(",", 100000) + "5",
        repeat("s", 100000), repeat("'", 100000) + "s", repeat("Q", 100000), repeat(":", 100000),
    };
    for (const NamedClass& c : allClasses()) {
        for (const std::string& input : stress) {
            SCOPED_TRACE(c.name);
            (void)c.parse(input);
        }
    }
    // Length alone is no reason to decline: 100000 times M is 100000 x 1000 = 100,000,000, which
    // still fits.
    EXPECT_EQ(en::roman::parse("Chapter " + repeat("M", 100000)), "Chapter one hundred million");
    // Trimming has to remove 50000 two-byte spaces in front and 50000 three-byte spaces behind to
    // reach the digit.
    EXPECT_EQ(en::cardinal::parse(repeat("\u00A0", 50000) + "5" + repeat("\u3000", 50000)), "five");
}

TEST(TnRobustness, ClassesGiveTheSameAnswersFromManyThreads) {
    // The threads start before anything else has touched the classes, so the
    // shared tables are built under concurrent first use.
    const std::vector<std::string> inputs = {
        "1,234", "21st", "3.14", "1 1/2", "$1.50", "5 km", "100 kg/m", "Chapter IV", "2 + 2 = 4",
        "5-10 kg", "January 5, 2024", "3:30 p.m.", "(555) 123-4567", "ABC123",
        "sales@example.co.uk", "123 Main St, Springfield, IL 62704", "60 km/h", "72\u00B0F",
    };
    using Answers = std::vector<std::optional<std::string>>;
    // Flattens the class-by-input grid into one list: the answer of class k to input i sits at k *
    // inputs.size() + i.
    auto answerAll = [&] {
        Answers answers;
        for (const NamedClass& c : allClasses()) {
            for (const std::string& input : inputs) answers.push_back(c.parse(input));
        }
        return answers;
    };

    constexpr int kThreads = 8;
    // Each thread gets its own slot, made before any thread starts. The outer vector is not
    // resized while they run, so the threads need no lock.
    std::vector<std::vector<Answers>> results(kThreads);
    {
        // A jthread joins when destroyed, so leaving this block waits for all the threads. The
        // results may be read only after that.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing t while the thread
            // runs.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) results[t].push_back(answerAll());
            });
        }
    }
    // The single-threaded pass comes last; run first, it would build the shared tables on one
    // thread and take the concurrent first use out of the test.
    const Answers serial = answerAll();
    // Class 5 is measure and input 5 is "5 km"; with 18 inputs that is entry 5 * 18 + 5 = 95. It
    // guards against all passes agreeing on a wrong answer.
    EXPECT_EQ(serial[5 * inputs.size() + 5], "five kilometers");
    for (int t = 0; t < kThreads; ++t) {
        for (const Answers& answers : results[t]) EXPECT_EQ(answers, serial) << "thread " << t;
    }
}

}  // namespace tnRobustnessTests
