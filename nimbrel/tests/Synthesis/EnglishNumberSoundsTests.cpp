// How written numbers sound once both English normalisers have read them,
// against espeak-ng (en-us) as an independent reference: every number 0-1000,
// a fixed-seed sample up to a trillion with and without thousands commas,
// ordinals, years after the words that call for one, decimals and negative
// numbers, money, percentages, clock times, dates, fractions, ranges and
// numbers in everyday sentences. Both sides are sounded by the same voice:
// the reference's phonemes of the written form against its phonemes of our
// words, so only the reading differs.
//
// Where the reference reads a written form by a habit of its own (the
// currency before the amount, "slash" in a date, "zero" for a clock's
// leading zero, years as counts), the habit is checked, not assumed: the
// reference must read the written form as it reads the habit's wording. Our
// words are then held to what a listener expects, written with digits the
// reference reads well ("19 99", "1 dollar 5 cents"), so the number words
// are still the reference's own.

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace EnglishNumberSoundsTests {

namespace text = nimbrel::kokoroText;

// Phoneme letters, folded where the reference sounds one word two ways by
// its spelling ("forty" and "40", "eleven" and "11"): flaps as t, reduced
// vowels as their full ones, the o of "four" as the o of "forty".
std::string broad(std::string_view ipa) {
    return text::utf8(nimbrel::testing::broadEnglishPhonemes(
        nimbrel::testing::comparablePhonemes(text::scalars(nimbrel::testing::withoutLanguageSwitches(ipa))),
        /*oBeforeR=*/true));
}

// A written form; what a listener expects, when the reference does not read
// the written form so (empty: as the reference reads it); and the wordings
// the reference reads it as by its own habit, any of which explains a
// disagreement, with the habit's name.
struct Case {
    std::string kind;
    std::string written;
    std::string said;
    std::vector<std::string> habits;
    std::string habit;
};

std::string digits(long long n) { return std::to_string(n); }

std::string withCommas(long long n) {
    std::string plain = digits(n);
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i > 0 && (plain.size() - i) % 3 == 0) out += ',';
        out += plain[i];
    }
    return out;
}

std::string ordinalSuffix(long long n) {
    if (n % 100 >= 11 && n % 100 <= 13) return "th";
    switch (n % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

// A year as a listener says it, in digits the reference reads: 19 99, 19 oh
// 5, 11 hundred, 2005, 20 10.
std::string yearSaid(int y) {
    const int hi = y / 100;
    const int lo = y % 100;
    if (y == 2000 || y == 1000) return digits(y);
    if (y >= 2001 && y <= 2009) return digits(y);
    if (lo == 0) return digits(hi) + " hundred";
    if (lo < 10) return digits(hi) + " oh " + digits(lo);
    return digits(hi) + " " + digits(lo);
}

// The reference's readings of a year: as a count, or in hundreds (nineteen
// hundred ninety nine).
std::vector<std::string> yearHabits(int y) {
    std::vector<std::string> out{digits(y) + "."};
    out.push_back(digits(y / 100) + " hundred " + (y % 100 == 0 ? std::string() : digits(y % 100)));
    if (y / 1000 == 1) out.push_back("1 thousand " + digits(y % 1000));
    return out;
}

std::vector<Case> cardinals() {
    std::vector<Case> out;
    for (int n = 0; n <= 1000; ++n) out.push_back({"cardinal 0-1000", digits(n), "", {}, ""});
    // 911 is dialled, digit by digit.
    out[911] = {"cardinal 0-1000", "911", "9 1 1", {"nine hundred eleven"}, "a dialled number read as a count"};
    std::mt19937_64 rng(20260101);
    for (int k = 0; k < 120; ++k) {
        const int length = 4 + static_cast<int>(rng() % 9);
        long long low = 1;
        for (int i = 1; i < length; ++i) low *= 10;
        const long long n = low + static_cast<long long>(rng() % static_cast<unsigned long long>(9 * low));
        out.push_back({"cardinal to 10^12", digits(n), "", {}, ""});
        out.push_back({"cardinal with commas", withCommas(n), "", {}, ""});
    }
    // Round numbers and the largest, up to a trillion itself.
    for (long long n = 1000; n <= 1000000000000LL; n *= 10) {
        out.push_back({"cardinal to 10^12", digits(n), "", {}, ""});
        out.push_back({"cardinal with commas", withCommas(n), "", {}, ""});
    }
    for (const long long n : {999999999999LL, 100001LL, 1000001LL, 1000000001LL}) {
        out.push_back({"cardinal to 10^12", digits(n), "", {}, ""});
        out.push_back({"cardinal with commas", withCommas(n), "", {}, ""});
    }
    return out;
}

std::vector<Case> ordinals() {
    std::vector<Case> out;
    std::set<long long> numbers;
    for (long long n = 1; n <= 40; ++n) numbers.insert(n);
    for (long long n : {101, 111, 112, 113, 121, 122, 123, 200, 1000, 1234, 10000, 100000}) numbers.insert(n);
    std::mt19937_64 rng(20260102);
    while (numbers.size() < 160) numbers.insert(41 + static_cast<long long>(rng() % 960));
    for (const long long n : numbers) {
        const std::string written = "the " + withCommas(n) + ordinalSuffix(n);
        Case c{"ordinal", written, "", {}, ""};
        out.push_back(c);
    }
    return out;
}

std::vector<Case> years() {
    std::vector<Case> out;
    const char* cues[] = {"in", "since", "by", "until", "from"};
    for (int y = 1000; y <= 2100; ++y) {
        const std::string cue = cues[y % 5];
        Case c{"year", cue + " " + digits(y), cue + " " + yearSaid(y), {}, "years read as counts or in hundreds"};
        for (const auto& habit : yearHabits(y)) c.habits.push_back(cue + " " + habit);
        out.push_back(c);
    }
    return out;
}

std::vector<Case> decimalsAndNegatives() {
    std::vector<Case> out;
    std::mt19937_64 rng(20260103);
    const long long wholes[] = {0, 1, 2, 3, 7, 12, 45, 99, 100, 250, 1234, 10000, 2019};
    const char* fractions[] = {"5", "25", "05", "75", "125", "0", "50", "333", "01"};
    std::set<std::string> seen;
    while (out.size() < 40) {
        const std::string n = digits(wholes[rng() % 13]) + "." + fractions[rng() % 9];
        if (seen.insert(n).second) out.push_back({"decimal", n, "", {}, ""});
    }
    for (const long long n : {1, 2, 5, 17, 40, 273, 1000, 15000}) out.push_back({"negative", "-" + digits(n), "", {}, ""});
    out.push_back({"negative", "-1999", "minus 1 thousand 9 hundred 99", {"minus 19 hundred 99"}, "four digits read in hundreds"});
    for (const char* n : {"-0.5", "-1.25", "-3.75", "-12.5"}) out.push_back({"negative", n, "", {}, ""});
    for (const char* n : {"1,234.56", "12,345.678", "2,019.5"}) out.push_back({"decimal", n, "", {}, ""});
    out.push_back({"negative", "it fell to -12 overnight", "", {}, ""});
    out.push_back({"negative", "from -3 to 7", "", {}, ""});
    // It reads a point with no whole number as "dot".
    out.push_back({"decimal", ".5", "point 5", {"dot 5"}, "a leading point read as dot"});
    return out;
}

// An amount in a currency: its sign and names, the reference's name for the
// sign and the listener's reading.
std::vector<Case> money() {
    struct Currency {
        const char* sign;
        const char* one;
        const char* many;
        const char* cent;
        const char* cents;
        const char* reference;
    };
    const Currency currencies[] = {{"$", "dollar", "dollars", "cent", "cents", "dollar"},
                                   {"\xC2\xA3", "pound", "pounds", "penny", "pence", "pound"},
                                   {"\xE2\x82\xAC", "euro", "euros", "cent", "cents", "euros"}};
    std::vector<Case> out;
    const auto add = [&](const Currency& c, long long whole, int cents, bool withCents) {
        std::string written = c.sign + withCommas(whole);
        std::string decimal = digits(whole);
        if (withCents) {
            const std::string two = (cents < 10 ? "0" : "") + digits(cents);
            written += "." + two;
            decimal += "." + two;
        }
        std::string said;
        if (whole > 0 || cents == 0) said = digits(whole) + " " + (whole == 1 ? c.one : c.many);
        if (cents > 0) said += (said.empty() ? "" : " ") + digits(cents) + " " + (cents == 1 ? c.cent : c.cents);
        out.push_back({"money", written, said, {std::string(c.reference) + " " + decimal}, "the currency said before the amount, cents as decimals"});
    };
    std::mt19937_64 rng(20260104);
    const long long wholes[] = {0, 1, 2, 5, 12, 19, 99, 100, 250, 1000, 1500, 24000, 1250000};
    const int centsList[] = {1, 5, 10, 25, 50, 99};
    for (const auto& c : currencies) {
        for (const long long whole : {1LL, 45LL, 100LL, 1000LL, 250LL}) add(c, whole, 0, false);
        add(c, 1, 5, true);
        add(c, 0, 99, true);
        add(c, 1, 0, true);
        for (int k = 0; k < 10; ++k) {
            const long long whole = wholes[rng() % 13];
            add(c, whole, centsList[rng() % 6], true);
        }
    }
    const std::pair<const char*, const char*> scaled[] = {{"\xC2\xA3" "12.5m", "12.5 million pounds"},
                                                          {"$3bn", "3 billion dollars"},
                                                          {"$12.5 million", "12.5 million dollars"},
                                                          {"\xE2\x82\xAC" "2.4 billion", "2.4 billion euros"},
                                                          {"$85k", "85 thousand dollars"}};
    for (const auto& [written, said] : scaled) out.push_back({"money", written, said, {}, "the currency said before the amount, cents as decimals"});
    out[out.size() - 5].habits = {"pound 12.5m"};
    out[out.size() - 4].habits = {"dollar 3 b n"};
    out[out.size() - 3].habits = {"dollar 12.5 million"};
    out[out.size() - 2].habits = {"euros 2.4 billion"};
    out[out.size() - 1].habits = {"dollar 85k"};
    // The cent sign after the amount, and a sign standing apart.
    out.push_back({"money", "50\xC2\xA2", "", {}, ""});
    out.push_back({"money", "a 25\xC2\xA2 stamp", "a 25 cent stamp", {"a 25 cents stamp"}, "a unit before its noun in the plural"});
    out.push_back({"money", "$ 20", "20 dollars", {"dollar 20"}, "the currency said before the amount, cents as decimals"});
    out.push_back({"money", "-$20", "minus 20 dollars", {"dollar 20", "minus dollar 20"}, "the currency said before the amount, cents as decimals"});

    return out;
}

std::vector<Case> percentages() {
    std::vector<Case> out;
    for (const char* p : {"5%", "45%", "100%", "0.5%", "12.5%", "-3%", "250%", "1,000%", "99.9%", "7.25%", "33%"}) {
        out.push_back({"percentage", p, "", {}, ""});
    }
    return out;
}

std::vector<Case> clockTimes() {
    std::vector<Case> out;
    const char* reason = "a leading zero said zero, on the hour zero zero";
    // The reference says "am" and "pm" as letters only in capitals.
    const auto add = [&](int h, int m, const std::string& marker, const std::string& saidMarker) {
        std::string upper = marker;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (marker == "am" || marker == "pm") upper = " " + upper;
        const std::string written = digits(h) + ":" + (m < 10 ? "0" : "") + digits(m) + marker;
        std::string said;
        if (h == 0 && m == 0) said = "midnight";
        else if (m == 0) said = digits(h) + (h >= 13 ? " hundred" : " o'clock");
        else if (m < 10) said = digits(h) + " oh " + digits(m);
        else said = digits(h) + " " + digits(m);
        const std::string minutes = m == 0 ? "zero zero" : m < 10 ? "zero " + digits(m) : digits(m);
        out.push_back({"clock time", "at " + written, "at " + said + saidMarker, {"at " + digits(h) + " " + minutes + marker, "at " + digits(h) + " " + minutes + upper}, reason});
    };
    for (const int h : {0, 1, 7, 9, 12, 13, 17, 23}) {
        for (const int m : {0, 5, 30, 45}) add(h, m, "", "");
    }
    for (const int h : {1, 7, 9, 11, 12}) {
        for (const int m : {0, 5, 30}) {
            add(h, m, " am", " a m");
            add(h, m, " pm", " p m");
        }
    }
    add(8, 0, "am", " a m");
    add(4, 30, "pm", " p m");
    add(6, 0, " p.m.", " p m");
    // With the hour written as two digits.
    out.push_back({"clock time", "at 09:05", "at 9 oh 5", {"at 9 zero 5"}, reason});
    out.push_back({"clock time", "at 00:00", "at midnight", {"at zero zero zero"}, reason});
    out.push_back({"clock time", "at 00:15", "at zero 15", {"at zero 15", "at 0 0 15"}, reason});
    return out;
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::vector<Case> dates() {
    std::vector<Case> out;
    std::mt19937_64 rng(20260105);
    const char* slashes = "dates written with slashes or hyphens: read as numbers and their marks";
    for (int k = 0; k < 12; ++k) {
        const int m = 1 + static_cast<int>(rng() % 12);
        const int d = 1 + static_cast<int>(rng() % 28);
        const int y = 1950 + static_cast<int>(rng() % 80);
        const std::string when = std::string(kMonths[m - 1]) + " " + digits(d) + ordinalSuffix(d) + " " + yearSaid(y);
        out.push_back({"date", "on " + digits(m) + "/" + digits(d) + "/" + digits(y), "on " + when,
                       {"on " + digits(m) + " slash " + digits(d) + " slash " + digits(y)}, slashes});
        const std::string mm = (m < 10 ? "0" : "") + digits(m);
        const std::string dd = (d < 10 ? "0" : "") + digits(d);
        out.push_back({"date", "on " + digits(y) + "-" + mm + "-" + dd, "on " + when,
                       {"on " + digits(y) + " dash " + (m < 10 ? "zero " + digits(m) : mm) + " dash " + (d < 10 ? "zero " + digits(d) : dd)},
                       slashes});
        // A day past 12 first: day first.
        const int late = 13 + static_cast<int>(rng() % 16);
        out.push_back({"date", "on " + digits(late) + "/" + mm + "/" + digits(y),
                       "on the " + digits(late) + ordinalSuffix(late) + " of " + kMonths[m - 1] + " " + yearSaid(y),
                       {"on " + digits(late) + " slash " + (m < 10 ? "zero " + digits(m) : mm) + " slash " + digits(y)}, slashes});
        // Written out: the reference reads the day as a count and the year as one.
        const char* words = "a day written as a count, the year as a count";
        out.push_back({"date", std::string("on ") + kMonths[m - 1] + " " + digits(d) + ", " + digits(y),
                       std::string("on ") + kMonths[m - 1] + " " + digits(d) + ordinalSuffix(d) + ", " + yearSaid(y),
                       {std::string("on ") + kMonths[m - 1] + " " + digits(d) + ", " + digits(y)}, words});
        out.push_back({"date", "on " + digits(d) + " " + kMonths[m - 1] + " " + digits(y),
                       "on the " + digits(d) + ordinalSuffix(d) + " of " + kMonths[m - 1] + " " + yearSaid(y),
                       {"on " + digits(d) + " " + kMonths[m - 1] + " " + digits(y)}, words});
    }
    return out;
}

std::vector<Case> fractions() {
    std::vector<Case> out;
    const char* reason = "a fraction read as its numbers and a slash";
    const std::pair<const char*, const char*> cases[] = {
        {"1/2", "one half"},      {"1/4", "one quarter"},   {"3/4", "3 quarters"},    {"1/3", "one third"},
        {"2/3", "2 thirds"},      {"5/8", "5 eighths"},     {"7/16", "7 sixteenths"}, {"11/12", "11 twelfths"},
        {"1/10", "one tenth"},    {"9/10", "9 tenths"},     {"3/5", "3 fifths"},      {"1/8", "one eighth"}};
    for (const auto& [written, said] : cases) {
        std::string w(written);
        const auto slash = w.find('/');
        out.push_back({"fraction", "add " + w + " of it", std::string("add ") + said + " of it",
                       {"add " + w.substr(0, slash) + " slash " + w.substr(slash + 1) + " of it"}, reason});
    }
    out.push_back({"fraction", "add 1/4 cup", "add one quarter cup", {"add 1 slash 4 cup"}, reason});
    out.push_back({"fraction", "1 1/2 hours", "1 and a half hours", {"1 1 slash 2 hours"}, reason});
    out.push_back({"fraction", "1\xC2\xBD hours", "1 and a half hours", {"1 a half hours"}, "a fraction sign read without its and"});
    return out;
}

std::vector<Case> ranges() {
    std::vector<Case> out;
    const char* reason = "a range read with dash, or the en dash unsaid";
    std::mt19937_64 rng(20260106);
    const char* nouns[] = {"minutes", "people", "days", "pages", "weeks"};
    for (int k = 0; k < 12; ++k) {
        const int a = 1 + static_cast<int>(rng() % 40);
        const int b = a + 1 + static_cast<int>(rng() % 30);
        const std::string noun = nouns[k % 5];
        out.push_back({"range", digits(a) + "-" + digits(b) + " " + noun, digits(a) + " to " + digits(b) + " " + noun,
                       {digits(a) + " dash " + digits(b) + " " + noun}, reason});
        out.push_back({"range", digits(a) + "\xE2\x80\x93" + digits(b) + " " + noun, digits(a) + " to " + digits(b) + " " + noun,
                       {digits(a) + " " + digits(b) + " " + noun}, reason});
    }
    out.push_back({"range", "from 1990-1995", "from 19 90 to 19 95", {"from 1990 dash 1995"}, reason});
    out.push_back({"range", "2010-2015", "20 10 to 20 15", {"2010 dash 2015"}, reason});
    out.push_back({"range", "100-200", "100 to 200", {"100 dash 200"}, reason});
    return out;
}

// Sentences of calls and notes with numbers drawn with a fixed seed: each
// slot gives its written form, the listener's reading and the reference's.
struct Slot {
    std::string written;
    std::string said;
    std::string reference;
};

std::vector<Case> sentences() {
    std::mt19937_64 rng(20260107);
    const auto pick = [&](int low, int high) { return low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1)); };
    const auto count = [&](int low, int high) {
        const int n = pick(low, high);
        return Slot{n >= 1000 ? withCommas(n) : digits(n), digits(n), digits(n)};
    };
    const auto bare = [&](int low, int high) {
        const int n = pick(low, high);
        return Slot{digits(n), digits(n), digits(n)};
    };
    int lastYear = 2000;
    const auto year = [&]() {
        lastYear = pick(1950, 2035);
        return Slot{digits(lastYear), yearSaid(lastYear), digits(lastYear)};
    };
    // The end of a span of years after its start.
    const auto laterYear = [&]() {
        const int y = lastYear + pick(1, 12);
        return Slot{digits(y), yearSaid(y), digits(y)};
    };
    const auto dollars = [&]() {
        const int whole = pick(2, 4999);
        const int cents = pick(1, 99);
        const std::string two = (cents < 10 ? "0" : "") + digits(cents);
        return Slot{"$" + withCommas(whole) + "." + two, digits(whole) + " dollars " + digits(cents) + (cents == 1 ? " cent" : " cents"),
                    "dollar " + digits(whole) + "." + two};
    };
    const auto percent = [&]() {
        const int n = pick(2, 95);
        return Slot{digits(n) + "%", digits(n) + " percent", digits(n) + " percent"};
    };
    const auto time = [&]() {
        const int h = pick(1, 11);
        const int m = pick(1, 11) * 5;
        const std::string two = (m < 10 ? "0" : "") + digits(m);
        return Slot{digits(h) + ":" + two, digits(h) + (m < 10 ? " oh " : " ") + digits(m), digits(h) + " " + (m < 10 ? "zero " : "") + digits(m)};
    };
    const auto ordinal = [&]() {
        const int n = pick(1, 31);
        return Slot{digits(n) + ordinalSuffix(n), digits(n) + ordinalSuffix(n), digits(n) + ordinalSuffix(n)};
    };
    using Maker = std::function<Slot()>;
    const std::pair<std::string, std::vector<Maker>> templates[] = {
        {"We sold {} units last quarter.", {[&] { return bare(1001, 2999); }}},
        {"The file has {} lines.", {[&] { return bare(1001, 2999); }}},
        {"A total of {} people signed up.", {[&] { return bare(1001, 2999); }}},
        {"He scored {} points in the final.", {[&] { return bare(1001, 2999); }}},
        {"We shipped {} orders in {}.", {[&] { return count(1000, 90000); }, year}},
        {"The invoice comes to {} before tax.", {dollars}},
        {"Your balance is {} as of today.", {dollars}},
        {"Revenue grew {} in {}.", {percent, year}},
        {"Let's meet at {} tomorrow.", {time}},
        {"The call starts at {} and ends by {}.", {time, time}},
        {"She joined the company in {}.", {year}},
        {"The office has been here since {}.", {year}},
        {"Please reply by the {}.", {ordinal}},
        {"This is our {} meeting this year.", {ordinal}},
        {"The deal is worth {} dollars.", {[&] { return count(1000, 999999); }}},
        {"About {} customers called last week.", {[&] { return count(100, 9999); }}},
        {"Room {} is on the {} floor.", {[&] { return bare(100, 999); }, ordinal}},
        {"We expect {} new hires by {}.", {[&] { return bare(2, 99); }, year}},
        {"The contract runs until {}.", {year}},
        {"Only {} of the {} seats are left.", {[&] { return bare(2, 40); }, [&] { return bare(41, 300); }}},
        {"Discounts of {} apply to orders over {}.", {percent, dollars}},
        {"The warehouse holds {} pallets.", {[&] { return count(10000, 900000); }}},
        {"The budget for {} is {} dollars.", {year, [&] { return count(100000, 9000000); }}},
        {"Press {} to leave a message.", {[&] { return bare(1, 9); }}},
        {"It was founded in {} with {} staff.", {year, [&] { return bare(3, 60); }}},
        {"Out of {} replies, {} were positive.", {[&] { return bare(1001, 2999); }, [&] { return bare(100, 999); }}},
        {"The quote was {} for {} licences.", {dollars, [&] { return bare(5, 500); }}},
        {"We lost {} leads in {}.", {[&] { return bare(10, 99); }, year}},
        {"Call back after {}.", {time}},
        {"Growth slowed to {} from {} a year earlier.", {percent, percent}},
        {"From {} to {}, sales doubled.", {year, laterYear}},
        {"We cut costs by {} between {} and {}.", {percent, year, laterYear}},
    };
    std::vector<Case> out;
    for (const auto& [pattern, makers] : templates) {
        std::string written;
        std::string said;
        std::string reference;
        std::size_t from = 0;
        for (const auto& make : makers) {
            const std::size_t at = pattern.find("{}", from);
            const Slot slot = make();
            const std::string before = pattern.substr(from, at - from);
            written += before + slot.written;
            said += before + slot.said;
            reference += before + slot.reference;
            from = at + 2;
        }
        const std::string rest = pattern.substr(from);
        written += rest;
        said += rest;
        reference += rest;
        out.push_back({"sentence", written, said == written ? "" : said, {reference}, "the slots' own habits"});
    }
    return out;
}

std::string blanksCollapsed(std::string_view wording) {
    std::string out;
    for (const char c : wording) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The reference's IPA of each wording, read in a few runs at once.
std::optional<std::map<std::string, std::string>> soundsOf(const std::vector<std::string>& wordings) {
    constexpr std::size_t pieces = 4;
    std::vector<std::future<std::optional<std::vector<std::string>>>> runs;
    const std::size_t each = (wordings.size() + pieces - 1) / pieces;
    for (std::size_t from = 0; from < wordings.size(); from += each) {
        std::vector<std::string> piece(wordings.begin() + static_cast<std::ptrdiff_t>(from),
                                       wordings.begin() + static_cast<std::ptrdiff_t>(std::min(from + each, wordings.size())));
        runs.push_back(std::async(std::launch::async, [piece = std::move(piece)] {
            return nimbrel::testing::espeakIpaOfEach("en-us", piece);
        }));
    }
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    for (auto& run : runs) {
        const auto ipa = run.get();
        if (!ipa) return std::nullopt;
        for (const auto& line : *ipa) out[wordings[at++]] = line;
    }
    return out;
}

struct Normaliser {
    const char* name;
    std::string (*read)(std::string_view);
};

std::string shared(std::string_view text) { return nimbrel::EnglishTextNormalizer::normalizeForFrontend(text); }
std::string orbenne(std::string_view text) { return nimbrel::OrbenneEnglishNormalizer::normalize(text); }

// The reference's own errors on a written form, by reason.
std::map<std::string, std::string> referenceErrors() {
    return {{"the 200th", "two hundred th: the vowel of hundredth and its th apart"}};
}

// Our own readings that a listener would not expect, by normaliser and
// reason; left, with why.
std::map<std::string, std::string> knownFaults(const std::string& normaliser) {
    std::map<std::string, std::string> known;
    if (normaliser == "orbenne") {
        // Its rules read a four-digit number with nothing counted after it
        // as a year, right for "born 1985" and "It is 2024 now", which the
        // shared normaliser reads as counts.
        for (const char* alone : {"1042", "1154"}) known[alone] = "a lone four-digit number read as a year";
    }
    return known;
}

// Agreement figures a class must keep, for each normaliser: with the
// reference's reading of the written form, and with the listener's reading.
struct Floor {
    std::size_t withReference;
    std::size_t withListener;
};

std::map<std::string, Floor> floors(const std::string& normaliser) {
    // The reference reads dates, fractions, ranges and money by its habits
    // only, and years mostly so: there the listener's figure is the one held.
    std::map<std::string, Floor> held{
        {"cardinal 0-1000", {1000, 1001}}, {"cardinal to 10^12", {134, 134}}, {"cardinal with commas", {134, 134}},
        {"ordinal", {159, 159}},           {"year", {12, 1101}},              {"decimal", {43, 44}},
        {"negative", {14, 15}},            {"money", {1, 63}},                {"percentage", {11, 11}},
        {"clock time", {23, 68}},          {"date", {0, 60}},                 {"fraction", {0, 15}},
        {"range", {0, 27}},                {"sentence", {19, 32}}};
    // Its lone four-digit numbers are years.
    if (normaliser == "orbenne") held["cardinal to 10^12"] = {132, 132};
    return held;
}

TEST(EnglishNumberSounds, BothNormalisersAgreeWithTheReferenceByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    std::vector<Case> cases;
    for (auto make : {cardinals, ordinals, years, decimalsAndNegatives, money, percentages, clockTimes, dates, fractions,
                      ranges, sentences}) {
        for (auto& c : make()) cases.push_back(std::move(c));
    }
    // Every distinct wording the reference reads: written forms, listeners'
    // readings, habits and each normaliser's words.
    const Normaliser normalisers[] = {{"shared", shared}, {"orbenne", orbenne}};
    std::vector<std::vector<std::string>> words(std::size(normalisers));
    std::set<std::string> wanted;
    for (const auto& c : cases) {
        wanted.insert(blanksCollapsed(c.written));
        wanted.insert(blanksCollapsed(c.said.empty() ? c.written : c.said));
        for (const auto& h : c.habits) wanted.insert(blanksCollapsed(h));
        for (std::size_t n = 0; n < std::size(normalisers); ++n) {
            words[n].push_back(normalisers[n].read(c.written));
            wanted.insert(blanksCollapsed(words[n].back()));
        }
    }
    const auto sounds = soundsOf(std::vector<std::string>(wanted.begin(), wanted.end()));
    ASSERT_TRUE(sounds.has_value()) << "the reference output could not be parted";
    const auto sound = [&](const std::string& wording) { return broad(sounds->at(blanksCollapsed(wording))); };
    const auto ipa = [&](const std::string& wording) { return sounds->at(blanksCollapsed(wording)); };

    for (std::size_t n = 0; n < std::size(normalisers); ++n) {
        const Normaliser& normaliser = normalisers[n];
        const auto known = knownFaults(normaliser.name);
        const auto errors = referenceErrors();
        std::set<std::string> faulty;
        std::map<std::string, std::pair<std::size_t, std::size_t>> agreeing;
        std::map<std::string, std::size_t> total;
        std::map<std::string, std::size_t> byHabit;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            const std::string& said = c.said.empty() ? c.written : c.said;
            const std::string mine = sound(words[n][k]);
            const std::string theirs = sound(c.written);
            const std::string expected = sound(said);
            bool explained = false;
            for (const auto& h : c.habits) explained |= sound(h) == theirs;
            ++total[c.kind];
            if (errors.contains(c.written)) {
                EXPECT_NE(mine, theirs) << "\"" << c.written << "\" was listed (" << errors.at(c.written) << ") but agrees now";
                ++byHabit[errors.at(c.written)];
                continue;
            }
            // Digits left as written are the voice's to guess, whatever
            // this reference makes of them.
            const bool spelled = words[n][k].find_first_of("0123456789") == std::string::npos;
            if (mine == theirs && spelled) ++agreeing[c.kind].first;
            if (mine == expected && spelled) ++agreeing[c.kind].second;
            if (mine != expected || !spelled) {
                faulty.insert(c.written);
                if (!known.contains(c.written)) {
                    ADD_FAILURE() << normaliser.name << " " << c.kind << ": \"" << c.written << "\" reads \"" << words[n][k]
                                  << "\"\n  ours     " << ipa(words[n][k]) << "\n  listener " << ipa(said) << " (" << said
                                  << ")\n  written  " << ipa(c.written);
                }
            } else if (mine != theirs) {
                // We read it as a listener expects and the reference does not:
                // its habit must account for it.
                if (explained) {
                    ++byHabit[c.habit];
                } else {
                    ADD_FAILURE() << normaliser.name << " " << c.kind << ": the reference reads \"" << c.written
                                  << "\" by no known habit\n  written  " << ipa(c.written) << "\n  ours     " << ipa(words[n][k]);
                }
            }
        }
        for (const auto& [input, reason] : known) {
            EXPECT_TRUE(faulty.contains(input)) << normaliser.name << ": \"" << input << "\" was listed (" << reason << ") but reads right now";
        }
        const auto floor = floors(normaliser.name);
        for (const auto& [kind, count] : total) {
            const auto [withReference, withListener] = agreeing[kind];
            std::printf("%s %-22s %4zu cases: %4zu as the reference reads the written form, %4zu as a listener expects\n",
                        normaliser.name, kind.c_str(), count, withReference, withListener);
            if (const auto it = floor.find(kind); it != floor.end()) {
                EXPECT_GE(withReference, it->second.withReference) << normaliser.name << " " << kind;
                EXPECT_GE(withListener, it->second.withListener) << normaliser.name << " " << kind;
            } else {
                ADD_FAILURE() << normaliser.name << ": no floor for " << kind;
            }
        }
        for (const auto& [habit, apart] : byHabit) std::printf("%s   apart by the reference's habit (%s): %zu\n", normaliser.name, habit.c_str(), apart);
    }
}

}  // namespace EnglishNumberSoundsTests
