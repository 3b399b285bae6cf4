// Everyday English kinds read by both English normalisers, class by class:
// telephone numbers and the ranges that look like them, Roman numerals and the
// capitals that are not, abbreviations and their full stops, mail and web
// addresses, versions and sections, dotted times and dates, and codes read
// back. The words a listener expects are written by this file's own rules
// (digits one by one, the cardinals and ordinals, a year in two halves); each
// class keeps a floor, and every form read otherwise is listed by reason.
// Every word the Orbenne normaliser writes must be in its lexicon.

#include "nimbrel/tests/support/EnglishClasses.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace EnglishEverydayClassesTests {

using namespace nimbrel::testing::englishClasses;

// Letters and digits of a code one by one.
std::string signs(std::string_view text) {
    // Punctuation and spaces are dropped without leaving a gap, so a code with hyphens gives the
    // same words as one without. "1Z9" becomes "one z nine", and an empty text or one of marks
    // alone gives an empty string.
    std::string out;
    for (const char c : text) {
        std::string word;
        // The casts to unsigned char matter because the character tests are undefined for negative
        // values, which a plain char may hold for bytes above 127. The digit's distance from '0'
        // is the index into kOnes, so that table has to run from zero to nine in order.
        if (std::isdigit(static_cast<unsigned char>(c))) word = kOnes[static_cast<std::size_t>(c - '0')];
        else if (std::isalpha(static_cast<unsigned char>(c))) word = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        else continue;
        // The separator is left out for the first word alone, so the result has no space at either
        // end and can be joined into a longer sentence with plus signs.
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// Writes n as a Roman numeral by taking the largest part that still fits, again and again. The
// subtractive pairs stand in the table as parts of their own, so no special case is needed: 14
// takes X, leaving 4, then IV, and 1999 gives M, CM, XC, IX. Zero or a negative n gives an empty
// string.
std::string roman(int n) {
    // The parts must stay in falling order. Were 5 listed before 9, the number 9 would come out as
    // VIIII instead of IX.
    static const std::pair<int, const char*> parts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                        {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                                                        {5, "V"},    {4, "IV"},   {1, "I"}};
    std::string out;
    for (const auto& [value, numeral] : parts) {
        while (n >= value) {
            out += numeral;
            n -= value;
        }
    }
    return out;
}

// Fills with zeros on the left up to the width, as the minutes and the two-digit days and months
// need: 5 at width 2 gives "05". A number already as wide or wider comes back whole, never cut.
std::string pad(int n, int width) {
    std::string s = std::to_string(n);
    while (static_cast<int>(s.size()) < width) s = "0" + s;
    return s;
}

// ---- The classes.

std::vector<Case> telephones() {
    // Builds 120 numbers from ten layouts and six lead-ins, then adds 15 sentences written by
    // hand. The written form and the expected words are put together side by side from the same
    // digit groups, so the expectation never depends on parsing the written text.
    std::vector<Case> out;
    // The seed is fixed and the standard defines this engine's sequence exactly, so the same
    // sentences come out on each run and platform. The draws are reduced with a remainder instead
    // of a library distribution, whose results may differ between implementations. Adding or
    // moving a draw changes the later numbers of this class.
    std::mt19937_64 rng(20261219);
    // Gives a digit character from low up to 9. With low at 2 the remainder is taken by 8, which
    // yields 0 to 7 and so '2' to '9'. A low of 10 would divide by zero.
    const auto digit = [&](int low) { return static_cast<char>('0' + low + static_cast<int>(rng() % static_cast<unsigned>(10 - low))); };
    // Makes a group of n digits in which the first alone is held to a lower bound; the others may
    // be zero. Three digits with a bound of 2 give "200" to "999". The length must be at least
    // one, since the first digit is placed before the length is looked at.
    const auto group = [&](int n, int firstLow) {
        std::string g(1, digit(firstLow));
        while (static_cast<int>(g.size()) < n) g += digit(0);
        return g;
    };
    // Each lead-in is paired with its spoken form, in small letters and, for "Phone: ", without
    // the colon. The empty pair tests a number that has no word before it to mark it as a
    // telephone number.
    const std::pair<const char*, const char*> cues[] = {{"", ""},
                                                        {"Call ", "call "},
                                                        {"My number is ", "my number is "},
                                                        {"Phone: ", "phone "},
                                                        {"Text me at ", "text me at "},
                                                        {"The front desk is ", "the front desk is "}};
    // 120 rounds are two full passes over the 60 pairings of six lead-ins with ten layouts.
    for (int k = 0; k < 120; ++k) {
        const auto& [cue, cueSaid] = cues[k % std::size(cues)];
        // All three groups are drawn in every round, also for the layouts that leave some of them
        // unused. The declarators of one declaration are evaluated from left to right, so the
        // order of the draws is fixed.
        const std::string area = group(3, 2), exchange = group(3, 2), line = group(4, 0);
        std::string written;
        std::string said;
        // The layout moves on after each run of six lead-ins, so each layout meets each lead-in.
        // With k at 13 the lead-in is number 1 and the layout number 2; with k at 73 the same pair
        // returns with other digits.
        switch ((k / static_cast<int>(std::size(cues))) % 10) {
            // The short local form, with no area code. The groups are joined before they are
            // spelled, so the expected words show no trace of the hyphen.
            case 0: written = exchange + "-" + line; said = digits(exchange + line); break;
            case 1: written = "(" + area + ") " + exchange + "-" + line; said = digits(area + exchange + line); break;
            case 2: written = area + "." + exchange + "." + line; said = digits(area + exchange + line); break;
            case 3: written = area + "-" + exchange + "-" + line; said = digits(area + exchange + line); break;
            // A leading plus is a spoken word, and the country code after it is said digit by
            // digit like the rest.
            case 4: written = "+1 " + area + " " + exchange + " " + line; said = "plus one " + digits(area + exchange + line); break;
            case 5: {
                // The first digit of this group starts at 3, while the second group may start with
                // zero, which then has to be spoken.
                const std::string a = group(4, 3), b = group(4, 0);
                written = "+44 20 " + a + " " + b;
                said = "plus four four two zero " + digits(a + b);
                break;
            }
            case 6: {
                const std::string a = group(4, 3), b = group(4, 0);
                written = "020 " + a + " " + b;
                said = "zero two zero " + digits(a + b);
                break;
            }
            // The free-call prefix keeps its own leading zero and is said digit by digit. This
            // differs from the prefix after a 1, which the first sentence below the loop expects
            // as "eight hundred".
            case 7: {
                const std::string a = group(3, 1), b = group(3, 0);
                written = "0800 " + a + " " + b;
                said = "zero eight zero zero " + digits(a + b);
                break;
            }
            // The extension is written with an abbreviation whose full stop stands inside the
            // sentence; it must turn into the word "extension" and not end anything.
            case 8: {
                const std::string ext = group(3, 1);
                written = area + "-" + exchange + "-" + line + " ext. " + ext;
                said = digits(area + exchange + line) + " extension " + digits(ext);
                break;
            }
            // Layout 9. The bare x touches its digits here, so it has to be read as "extension"
            // and not as a letter or a multiplication sign.
            default: {
                const std::string ext = group(3, 1);
                written = "(" + area + ") " + exchange + "-" + line + " x" + ext;
                said = digits(area + exchange + line) + " extension " + digits(ext);
                break;
            }
        }
        // The full stop follows the last digit directly in each of these sentences, so it must be
        // kept as the sentence's end and not taken for a dot within the number.
        out.push_back({"telephone", cue + written + ".", cueSaid + said + "."});
    }
    // The toll-free prefix is said as it is dialled aloud.
    out.push_back({"telephone", "Call 1-800-555-0199 today.", "call one eight hundred five five five zero one nine nine today."});
    out.push_back({"telephone", "Dial 0800 123 456 for help.", "dial zero eight zero zero one two three four five six for help."});
    out.push_back({"telephone", "Ring +44 20 7946 0958 after six.", "ring plus four four two zero seven nine four six zero nine five eight after six."});
    out.push_back({"telephone", "It is 020 7946 0958, ext. 204.", "it is zero two zero seven nine four six zero nine five eight, extension two zero four."});
    out.push_back({"telephone", "Reach me on 555-1234 x204 tomorrow.", "reach me on five five five one two three four extension two zero four tomorrow."});
    // These three stand without a lead-in and without a full stop, so the shape of the number is
    // all there is to recognise it by.
    out.push_back({"telephone", "(555) 123-4567", "five five five one two three four five six seven"});
    out.push_back({"telephone", "555.123.4567", "five five five one two three four five six seven"});
    out.push_back({"telephone", "+1 555 123 4567", "plus one five five five one two three four five six seven"});
    out.push_back({"telephone", "Fax: 555-0100.", "fax five five five zero one zero zero."});
    // Two numbers in one sentence: the first must end at the word between them and the second must
    // be found on its own.
    out.push_back({"telephone", "Call 555-0142 or 555-0199.", "call five five five zero one four two or five five five zero one nine nine."});
    out.push_back({"telephone", "Dial 555-0142 ext 31 for sales.", "dial five five five zero one four two extension three one for sales."});
    // Layouts the generator does not make: a number parted by a space alone, a country code joined
    // by hyphens, and a toll-free prefix in brackets after a 1.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"My cell is 415-555-0132.", "my cell is four one five five five five zero one three two."},
             {"Call 555 2049 now.", "call five five five two zero four nine now."},
             {"Ring +1-555-123-4567 today.", "ring plus one five five five one two three four five six seven today."},
             {"Call 1 (800) 555-0199 now.", "call one eight hundred five five five zero one nine nine now."},
         }) {
        out.push_back({"telephone", written, said});
    }
    return out;
}

// The hyphen between two numbers is said as "to" here, where in a telephone number it is silent.
// Ten sentences are written by hand, then 30 page ranges and 30 year ranges are drawn. The two
// kinds differ in how the ends are said: page numbers are cardinals, years go through year().
std::vector<Case> ranges() {
    std::vector<Case> out{
        {"range", "See pages 10-12.", "see pages ten to twelve."},
        {"range", "It ran 1990-1995.", "it ran nineteen ninety to nineteen ninety five."},
        {"range", "We work 9-5 on weekdays.", "we work nine to five on weekdays."},
        {"range", "Read pp. 45-67 tonight.", "read pages forty five to sixty seven tonight."},
        {"range", "Ages 18-25 may apply.", "ages eighteen to twenty five may apply."},
        {"range", "Order 200-1000 units.", "order two hundred to one thousand units."},
        {"range", "Open Monday 9-6.", "open monday nine to six."},
        {"range", "Read chapters 3-7.", "read chapters three to seven."},
        {"range", "Pages 100-120 are missing.", "pages one hundred to one hundred twenty are missing."},
        {"range", "Kids aged 5-12 play free.", "kids aged five to twelve play free."},
    };
    std::mt19937_64 rng(20261220);
    for (int k = 0; k < 30; ++k) {
        const int a = 1 + static_cast<int>(rng() % 400);
        // The added 1 keeps the end above the start, so no range is empty or runs backwards.
        // Starts lie from 1 to 400 and ends at most 60 further on, which crosses from two digits
        // to three and mixes lengths, as in 95-130.
        const int b = a + 1 + static_cast<int>(rng() % 60);
        out.push_back({"range", "See pages " + std::to_string(a) + "-" + std::to_string(b) + ".", "see pages " + cardinal(a) + " to " + cardinal(b) + "."});
    }
    for (int k = 0; k < 30; ++k) {
        // Starts run from 1900 to 2019 and ends lie one to nine years later, so some ranges may
        // cross the century, such as 1998-2003, where the two ends are worded differently.
        const int a = 1900 + static_cast<int>(rng() % 120);
        const int b = a + 1 + static_cast<int>(rng() % 9);
        out.push_back({"range", "During " + std::to_string(a) + "-" + std::to_string(b) + ", sales grew.",
                       "during " + year(a) + " to " + year(b) + ", sales grew."});
    }
    return out;
}

// The same letters have four readings, and this class sets them against each other: an ordinal
// after a ruler's name, a cardinal after a title or a numbering word, a year, and plain letters or
// words. Each reading has its own kind, so a gain in one cannot hide a loss in another.
std::vector<Case> romanNumerals() {
    std::vector<Case> out;
    // Rulers with the numbers they had: the numeral is the ordinal.
    const std::pair<const char*, int> rulers[] = {{"Henry", 8},        {"Elizabeth", 2},     {"Louis", 18},      {"Charles", 10},
                                                  {"George", 6},       {"Edward", 8},        {"Richard", 3},     {"James", 2},
                                                  {"William", 4},      {"Pope John", 23},    {"Pope Benedict", 16}, {"Pope Pius", 12},
                                                  {"King Henry", 8},   {"Queen Elizabeth", 2}, {"Tsar Nicholas", 2}, {"Pope Leo", 14}};
    for (const auto& [name, most] : rulers) {
        // The second number of each pair is the highest ordinal tried, and the count starts at
        // two. The numeral I, which is also the pronoun, is left to the sentences written out
        // below, where its surroundings settle the reading.
        for (int n = 2; n <= most; ++n) {
            std::string said = name;
            // Each letter is lowered, not just the first, because some names are two words with a
            // capital each.
            for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.push_back({"ruler's ordinal", std::string("Under ") + name + " " + roman(n) + " the court moved.",
                           "under " + said + " the " + ordinal(n) + " the court moved."});
        }
    }
    // These add what the generated frame lacks: the name opening the sentence, the numeral closing
    // it just before the full stop, and the possessive ending, which has to follow the spoken
    // ordinal.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Henry VIII had six wives.", "henry the eighth had six wives."},
             {"Louis XIV built Versailles.", "louis the fourteenth built versailles."},
             {"Pope John XXIII opened the council.", "pope john the twenty third opened the council."},
             {"Charles I of England was tried.", "charles the first of england was tried."},
             {"Queen Elizabeth II spoke.", "queen elizabeth the second spoke."},
             {"Christian X ruled Denmark.", "christian the tenth ruled denmark."},
             {"Louis XVI and Marie Antoinette fled.", "louis the sixteenth and marie antoinette fled."},
             {"King Charles III was crowned.", "king charles the third was crowned."},
             {"Elizabeth II's reign was long.", "elizabeth the second's reign was long."},
             {"Henry VIII's wives were six.", "henry the eighth's wives were six."},
             {"The queen was Elizabeth I.", "the queen was elizabeth the first."},
         }) {
        out.push_back({"ruler's ordinal", written, said});
    }
    // After a sequel, a war, a title or a numbering word: the cardinal.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"We watched Rocky II again.", "we watched rocky two again."},
             {"He served in World War II.", "he served in world war two."},
             {"Super Bowl LVII was close.", "super bowl fifty seven was close."},
             {"Read Part IV first.", "read part four first."},
             {"Chapter XII ends it.", "chapter twelve ends it."},
             {"Volume III is out.", "volume three is out."},
             {"Act V is short.", "act five is short."},
             {"Apollo XIII came home.", "apollo thirteen came home."},
             {"Star Wars Episode IV opens it.", "star wars episode four opens it."},
             {"World War I ended in 1918.", "world war one ended in nineteen eighteen."},
             {"Super Bowl LX is next.", "super bowl sixty is next."},
             {"We saw Rocky IV twice.", "we saw rocky four twice."},
             {"It ends in Chapter IX.", "it ends in chapter nine."},
             {"See Vol. IV for more.", "see volume four for more."},
         }) {
        // One of these joins two abbreviations of different sorts, a shortened numbering word with
        // its full stop and a numeral after it; another has a numeral and an ordinary year in the
        // same sentence.
        out.push_back({"numeral as a count", written, said});
    }
    const char* const numbering[] = {"Chapter", "Part", "Book", "Volume", "Act", "Article"};
    std::mt19937_64 rng(20261221);
    // A set drops repeated draws, so the class has exactly 80 different numbers however often the
    // generator repeats itself. It also hands them out in rising order, not in the order they were
    // drawn.
    std::set<int> counts;
    // Every number to 60 is present, which covers each pattern of ones and tens up to LX; the rest
    // are drawn from 61 to 400.
    for (int n = 1; n <= 60; ++n) counts.insert(n);
    while (counts.size() < 80) counts.insert(61 + static_cast<int>(rng() % 340));
    for (const int n : counts) {
        // The numbering word follows from the number itself. 50 leaves 2 when divided by 6 and so
        // gets "Book", which makes the sentence "See Book L for this." That exact sentence is
        // listed among the known disagreements, so a change to the order or length of the word
        // list would leave that entry without its match.
        const std::string word = numbering[n % std::size(numbering)];
        std::string lower = word;
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        out.push_back({"numeral as a count", "See " + word + " " + roman(n) + " for this.", "see " + lower + " " + cardinal(n) + " for this."});
    }
    // A year in numerals, as films and buildings date themselves.
    std::set<int> years{2026, 1999, 1900, 2000, 1066};
    while (years.size() < 20) years.insert(1900 + static_cast<int>(rng() % 127));
    // Five fixed years and enough drawn ones to make 20 different years. The expectation uses
    // year() and not cardinal(), so MCMXCIX is heard in two halves, as 1999 would be.
    for (const int y : years) {
        out.push_back({"numeral year", "Copyright " + roman(y) + ".", "copyright " + year(y) + "."});
    }
    out.push_back({"numeral year", "\xC2\xA9 MMXXVI Acme.", "copyright twenty twenty six acme."});
    // Capitals that are words or letters, not numerals.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"I think so.", "i think so."},
             {"We need a Plan B now.", "we need a plan b now."},
             {"Take Vitamin C daily.", "take vitamin c daily."},
             {"It is a Type X cable.", "it is a type x cable."},
             {"Mix it well.", "mix it well."},
             {"Send your CV today.", "send your c v today."},
             {"She flew to Washington DC last week.", "she flew to washington d c last week."},
             {"Jane Smith MD will see you.", "jane smith m d will see you."},
             {"The CIV team met.", "the c i v team met."},
             {"Malcolm X spoke.", "malcolm x spoke."},
             {"Buy a Size XL shirt.", "buy a size x l shirt."},
             {"He is on an IV drip.", "he is on an i v drip."},
             {"Mary and I left.", "mary and i left."},
             {"Then I said no.", "then i said no."},
             {"Use the MIX button.", "use the m i x button."},
             {"Press C to clear.", "press c to clear."},
             {"The Model X sold well.", "the model x sold well."},
             {"Gen X grew up with it.", "gen x grew up with it."},
             {"See Appendix X for the form.", "see appendix x for the form."},
         }) {
        // The same shapes that were numerals above are letters here. IV is four after a part or a
        // volume but two letters before "drip", and an X after a ruler's name is an ordinal but
        // stays x after "Type" or "Model". Mix in small letters is a word, while in capitals it is
        // spelled.
        out.push_back({"capitals not numerals", written, said});
    }
    return out;
}

// Short forms whose full stop may belong to the abbreviation, to the sentence, or to both at once.
// The groups run from titles through weekdays and months to units and references, and each has a
// kind of its own. Where braces appear in the expected words, they hold the wordings that count as
// equally right, parted by a bar.
std::vector<Case> abbreviations() {
    std::vector<Case> out;
    // The neighbours decide the reading: "Dr." before a name is doctor and after a street name
    // drive, and "St." is likewise saint or street. One sentence has both street forms in its
    // middle, where neither full stop may end it. Some titles come without a full stop, as British
    // usage has them.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"Mr. Lee called.", "mister lee called."},
             {"Mrs. Patel is here.", "{missus|misses} patel is here."},
             {"Ms. Gray will join.", "{miz|mizz} gray will join."},
             {"Dr. Khan is on leave.", "doctor khan is on leave."},
             {"Prof. Adams teaches it.", "professor adams teaches it."},
             {"We met at St. Mary's church.", "we met at saint mary's church."},
             {"The shop is on Main St. near the bank.", "the shop is on main street near the bank."},
             {"They live on Elm St.", "they live on elm street."},
             {"Martin Luther King Jr. spoke.", "martin luther king junior spoke."},
             {"John Baker Sr. retired.", "john baker senior retired."},
             {"St. Louis is far.", "saint louis is far."},
             {"Ask Dr. Ruiz or Mr. Cole.", "ask doctor ruiz or mister cole."},
             {"The office moved to 12 Oak Dr. last year.", "the office moved to twelve oak drive last year."},
             {"Mr Smith is late.", "mister smith is late."},
             {"Dr Jones will call.", "doctor jones will call."},
             {"Mrs Lee agreed.", "{missus|misses} lee agreed."},
             {"We ate at St. John's Inn.", "we ate at saint john's inn."},
             {"Turn at Elm St. and Oak Ave. then stop.", "turn at elm street and oak avenue then stop."},
             {"Rev. Green led it.", "reverend green led it."},
             {"Capt. Hook sailed.", "captain hook sailed."},
             {"Gen. Lee rode north.", "general lee rode north."},
         }) {
        out.push_back({"title", written, said});
    }
    // Weekdays and months written short, inside a sentence and ending it.
    const std::pair<const char*, const char*> days[] = {{"Mon.", "monday"},    {"Tue.", "tuesday"},  {"Tues.", "tuesday"},
                                                        {"Wed.", "wednesday"}, {"Thu.", "thursday"}, {"Thurs.", "thursday"},
                                                        {"Fri.", "friday"},    {"Sat.", "saturday"}, {"Sun.", "sunday"}};
    // Indexed from zero in step with kMonths. May has no full stop because the word is already
    // whole.
    const char* const shortMonths[] = {"Jan.", "Feb.", "Mar.", "Apr.", "May", "Jun.", "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
    std::mt19937_64 rng(20261222);
    // Nine spellings of the weekdays, each with four dated sentences and one that ends on the day,
    // make 45 cases.
    for (std::size_t d = 0; d < std::size(days); ++d) {
        for (int k = 0; k < 4; ++k) {
            const int m = static_cast<int>(rng() % 12);
            // Stopping at 28 keeps each day valid in any month, so no sentence names a date that
            // does not exist.
            const int day = 1 + static_cast<int>(rng() % 28);
            // Index 8 is September, the one month tried with two short spellings: even rounds
            // write "Sept." and odd rounds "Sep.".
            const std::string month = (m == 8 && k % 2 == 0) ? "Sept." : shortMonths[m];
            out.push_back({"weekday and month", std::string("It is due ") + days[d].first + " " + month + " " + std::to_string(day) + " at noon.",
                           std::string("it is due ") + days[d].second + " " + kMonths[m] + " " + ordinal(day) + " at noon."});
        }
        // The day's own full stop also ends the sentence, so none is added in writing. The
        // expected words end on the day's name with no full stop.
        out.push_back({"weekday and month", std::string("We close early on ") + days[d].first, std::string("we close early on ") + days[d].second});
    }
    // Here the hyphen follows a full stop and joins two shortened days, and still has to be said
    // as "to".
    out.push_back({"weekday and month", "Open Mon.-Fri. all year.", "open monday to friday all year."});
    out.push_back({"weekday and month", "Due Tues., Sept. 3 by noon.", "due tuesday, september third by noon."});
    out.push_back({"weekday and month", "It starts in Jan. 2026 for all.", "it starts in january twenty twenty six for all."});
    // The loop above draws its months and may miss some; this one takes each month once, with the
    // day and the full stop closing the sentence.
    for (int m = 0; m < 12; ++m) {
        const int day = 1 + static_cast<int>(rng() % 28);
        out.push_back({"weekday and month", std::string("Pay by ") + shortMonths[m] + " " + std::to_string(day) + ".",
                       std::string("pay by ") + kMonths[m] + " " + ordinal(day) + "."});
    }
    // Units and references: a unit's full stop inside the sentence ends nothing.
    struct Unit {
        // The short form with its full stop. The next two fields are the spoken unit, one for a
        // count of exactly one and the other for all other counts.
        const char* written;
        const char* one;
        const char* many;
        const char* frame;  // where the measure stands
    };
    // Each frame goes on after the measure, so the abbreviation's full stop always stands inside
    // the sentence. Every frame must contain the braces exactly once, since the code below
    // replaces one occurrence without checking that it was found.
    const Unit units[] = {{"in.", "inch", "inches", "The board is {} thick now."},
                          {"ft.", "foot", "feet", "The wall is {} high now."},
                          {"lb.", "pound", "pounds", "The box weighs {} in all."},
                          {"lbs.", "pound", "pounds", "The box weighs {} in all."},
                          {"oz.", "ounce", "ounces", "Add {} of milk."},
                          {"mi.", "mile", "miles", "The trail is {} long."},
                          {"yd.", "yard", "yards", "Cut {} of cloth."},
                          {"hr.", "hour", "hours", "The call took {} in total."},
                          {"min.", "minute", "minutes", "The call took {} in total."},
                          {"sec.", "second", "seconds", "The test took {} in total."}};
    for (const Unit& u : units) {
        // One is there for the singular; the others take the plural and cover numbers of one word
        // and of two, such as forty five.
        for (const int n : {1, 2, 7, 12, 45}) {
            const std::string frame = u.frame;
            // The position is found once and serves both strings, because each starts as a copy of
            // the same frame. For the first unit and a count of 1, the written text has "1 in."
            // and the spoken one "one inch" at that place.
            const std::size_t at = frame.find("{}");
            const std::string measure = std::to_string(n) + " " + u.written;
            std::string said = frame;
            said.replace(at, 2, cardinal(n) + " " + (n == 1 ? u.one : u.many));
            std::string written = frame;
            written.replace(at, 2, measure);
            // Lowering comes after the replacement and changes just the capital that opens the
            // frame; the inserted words are in small letters already.
            for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.push_back({"unit", written, said});
        }
    }
    // A unit's full stop ending the sentence stays the sentence's.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"It is 6 ft.", "it is six feet."},
             {"Add 8 oz.", "add eight ounces."},
             {"It took 3 hr.", "it took three hours."},
             {"Wait 10 min.", "wait ten minutes."},
             {"We ran 5 mi.", "we ran five miles."},
             {"Buy 2 lbs.", "buy two pounds."},
             {"It is 12 in.", "it is twelve inches."},
             {"Allow 30 sec.", "allow thirty seconds."},
             {"Cut 1 yd.", "cut one yard."},
         }) {
        // The written text has one full stop doing two jobs: "6 ft." must become "six feet." with
        // the mark kept, where the group above expects it to vanish.
        out.push_back({"unit", written, said});
    }
    // Several of these forms clash with others: "Sec." before a number is section, though the same
    // letters after a number are seconds, and "No." before a number is not the word no. "etc."
    // loses its full stop in mid-sentence and keeps it at the end.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"See Fig. 3.", "see figure three."},
             {"Turn to p. 7.", "turn to page seven."},
             {"See pp. 4-9.", "see pages four to nine."},
             {"See No. 5 on the list.", "see number five on the list."},
             {"Read Ch. 3 before class.", "read chapter three before class."},
             {"Sec. 4 covers it.", "section four covers it."},
             {"As in Fig. 2 above.", "as in figure two above."},
             {"Vol. 3 is out.", "volume three is out."},
             {"It is on p. 12 of the guide.", "it is on page twelve of the guide."},
             {"Read pp. 10-12 first.", "read pages ten to twelve first."},
             {"It costs approx. 20 dollars.", "it costs approximately twenty dollars."},
             {"It was cats vs. dogs all day.", "it was cats versus dogs all day."},
             {"Bring pens, paper, etc. to class.", "bring pens, paper, et cetera to class."},
             {"Bring pens, paper, etc.", "bring pens, paper, et cetera."},
             {"Use a fruit, e.g. an apple.", "use a fruit, {for example|e g} an apple."},
             {"Use the tool, i.e. the saw.", "use the tool, {that is|i e} the saw."},
             {"We start at 9 a.m. sharp.", "we start at nine a m sharp."},
             {"We stop at 5 p.m.", "we stop at five p m."},
             {"Meet at 10 a.m. on Mon.", "meet at ten a m on monday."},
             {"He lives at No. 10 Downing St.", "he lives at number ten downing street."},
             {"Read Art. 5 first.", "read article five first."},
             {"See Eq. 3 above.", "see equation three above."},
             {"It takes approx. 3 hrs. to drive.", "it takes approximately three hours to drive."},
             {"Acme Ltd. signed it.", "acme limited signed it."},
         }) {
        out.push_back({"reference", written, said});
    }
    return out;
}

// Mail and web addresses, where dots, slashes, the at sign and the underscore are spoken. Expected
// words use a choice with an empty side for the parts a voice may leave out, such as the scheme
// before a host.
std::vector<Case> addresses() {
    std::vector<Case> out;
    const char* const names[] = {"sam", "lee", "ana", "info", "sales", "mark"};
    const char* const hosts[] = {"example", "acme", "northwind", "mail"};
    const char* const tops[] = {"com", "org", "net"};
    std::mt19937_64 rng(20261223);
    for (int k = 0; k < 24; ++k) {
        // The four picks are separate statements, which fixes their order. All are made in each
        // round even if the form does not use them, so changing one form leaves the names in the
        // other forms as they were.
        const std::string name = names[rng() % std::size(names)];
        const std::string second = names[rng() % std::size(names)];
        const std::string host = hosts[rng() % std::size(hosts)];
        const std::string top = tops[rng() % std::size(tops)];
        // 24 rounds give each of the four forms six times.
        switch (k % 4) {
            case 0:
                out.push_back({"address", "Write to " + name + "@" + host + "." + top + " today.",
                               "write to " + name + " at " + host + " dot " + top + " today."});
                break;
            case 1:
                // A dot on each side of the at sign, and a further label before the host. The host
                // may itself be "mail", in which case the word is simply expected twice.
                out.push_back({"address", "Write to " + name + "." + second + "@mail." + host + "." + top + " today.",
                               "write to " + name + " dot " + second + " at mail dot " + host + " dot " + top + " today."});
                break;
            case 2:
                // The three letters are spelled one by one, and no scheme is needed to recognise
                // the host.
                out.push_back({"address", "Go to www." + host + "." + top + " now.", "go to w w w dot " + host + " dot " + top + " now."});
                break;
            default:
                out.push_back({"address", "Open https://" + host + "." + top + "/" + name + " now.",
                               "open {h t t p s colon slash slash|} " + host + " dot " + top + " slash " + name + " now."});
        }
    }
    // Of the two dots near the end, the first is spoken and the last is the sentence's full stop,
    // which must not be read as another "dot".
    out.push_back({"address", "Mail name@example.com.", "mail name at example dot com."});
    // Two endings in a row; the country part may be spelled or said as one piece.
    out.push_back({"address", "Visit example.co.uk for more.", "visit example dot co dot {u k|uk} for more."});
    out.push_back({"address", "See https://example.com/path for details.", "see {h t t p s colon slash slash|} example dot com slash path for details."});
    out.push_back({"address", "Email john_doe@example.com today.", "email john underscore doe at example dot com today."});
    out.push_back({"address", "Visit example.com.", "visit example dot com."});
    // The hyphen in a path may be named or passed over, unlike the slash before it, which has to
    // be heard.
    out.push_back({"address", "Go to http://www.example.org/about-us now.", "go to {h t t p colon slash slash|} w w w dot example dot org slash about {dash|hyphen|} us now."});
    out.push_back({"address", "Write to sales@example.co.uk today.", "write to sales at example dot co dot {u k|uk} today."});
    return out;
}

// Each part between the dots is said as a whole number, not digit by digit as a decimal would be,
// so 18.17.1 has "seventeen" in the middle. Fourteen sentences are fixed and twenty are drawn with
// three parts each.
std::vector<Case> versions() {
    std::vector<Case> out{
        {"version", "Install 2.1.3 tonight.", "install two point one point three tonight."},
        {"version", "Update to v1.2 first.", "update to version one point two first."},
        {"version", "It needs Python 3.10 or later.", "it needs python three point ten or later."},
        {"version", "Use IPv4 here.", "use i p v four here."},
        {"version", "It runs on Windows 11 only.", "it runs on windows eleven only."},
        {"version", "See section 4.2.1 below.", "see section four point two point one below."},
        {"version", "Version 10.4 is out.", "version ten point four is out."},
        {"version", "Move to IPv6 soon.", "move to i p v six soon."},
        {"version", "Node 18.17.1 is required.", "node eighteen point seventeen point one is required."},
        {"version", "Use v2 of the API.", "use version two of the a p i."},
        {"version", "It runs Android 14 now.", "it runs android fourteen now."},
        {"version", "Release 3.0 is out.", "release three point zero is out."},
        {"version", "See Section 2.3 for it.", "see section two point three for it."},
        {"version", "See \xC2\xA7 4.2.1 for it.", "see section four point two point one for it."},
    };
    std::mt19937_64 rng(20261224);
    for (int k = 0; k < 20; ++k) {
        // The parts run to 11, 19 and 29, and each may be zero, which must then be spoken and not
        // dropped. 2.14.7 is expected as "two point fourteen point seven".
        const int a = static_cast<int>(rng() % 12), b = static_cast<int>(rng() % 20), c = static_cast<int>(rng() % 30);
        out.push_back({"version", "Install version " + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + " tonight.",
                       "install version " + cardinal(a) + " point " + cardinal(b) + " point " + cardinal(c) + " tonight."});
    }
    return out;
}

// A dot between numbers can also part hours from minutes or the fields of a date, and these
// sentences carry the cues that tell such readings from a decimal or a version: a or p m after the
// number, or three fields ending in a four-digit year. Dates with slashes share a kind with the
// dotted ones.
std::vector<Case> dottedTimesAndDates() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261225);
    for (int k = 0; k < 16; ++k) {
        const int h = 1 + static_cast<int>(rng() % 12);
        // Minutes are multiples of five from 5 to 55. Zero is left out, so a full hour written
        // with two zeros does not occur here.
        const int m = 5 * (1 + static_cast<int>(rng() % 11));
        // Odd rounds write the afternoon mark joined to the digits and without dots, even rounds
        // write the morning mark apart and with them.
        const bool pm = k % 2;
        // A minute below ten needs the spoken "oh": 9.05 is "nine oh five". Among the values
        // drawn, 5 is the only one that takes it.
        const std::string minutes = (m < 10 ? "oh " : "") + cardinal(m);
        out.push_back({"dotted time", "Meet at " + std::to_string(h) + "." + pad(m, 2) + (pm ? "pm" : " a.m.") + " in the hall.",
                       "meet at " + cardinal(h) + " " + minutes + (pm ? " p m" : " a m") + " in the hall."});
    }
    out.push_back({"dotted time", "Call at 9.45am please.", "call at nine forty five a m please."});
    out.push_back({"dotted time", "Lunch is at 12.30 p.m. today.", "lunch is at twelve thirty p m today."});
    out.push_back({"dotted time", "It ends at 10.05pm sharp.", "it ends at ten oh five p m sharp."});
    // With the year first the month comes next, so the 3 is March and the 4 the day.
    out.push_back({"dotted or slashed date", "It was due on 2025/3/4.", "it was due on march fourth twenty twenty five."});
    // A first field of 31 cannot be a month, so this date can be read in one way only, though its
    // day and month may be spoken in either order.
    out.push_back({"dotted or slashed date", "It was due on 31.12.1999.", "it was due on {the thirty first of december|december thirty first} nineteen ninety nine."});
    // Dots part a date day first, as those who write them so read them.
    for (int k = 0; k < 12; ++k) {
        // The month counts from 1 here, as it is written, so kMonths is read at m - 1. In the
        // weekday sentences the drawn month was already an index.
        const int d = 1 + static_cast<int>(rng() % 28), m = 1 + static_cast<int>(rng() % 12), y = 1990 + static_cast<int>(rng() % 40);
        // Every third date is written without leading zeros and the others with them; the spoken
        // form is the same for both.
        const std::string day = k % 3 == 0 ? std::to_string(d) : pad(d, 2), month = k % 3 == 0 ? std::to_string(m) : pad(m, 2);
        out.push_back({"dotted or slashed date", "It was signed on " + day + "." + month + "." + std::to_string(y) + ".",
                       "it was signed on {the " + ordinal(d) + " of " + kMonths[m - 1] + "|" + kMonths[m - 1] + " " + ordinal(d) + "} " + year(y) + "."});
    }
    // A year written in two digits after a month and a day; a year first.
    for (int k = 0; k < 10; ++k) {
        const int d = 1 + static_cast<int>(rng() % 28), m = 1 + static_cast<int>(rng() % 12), y = 10 + static_cast<int>(rng() % 20);
        // The expected words give the full year, although two digits are written.
        // knownDisagreements later finds these ten sentences by their shape and records the
        // reading with the short year.
        out.push_back({"dotted or slashed date", "It was signed on " + std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y) + ".",
                       "it was signed on " + std::string(kMonths[m - 1]) + " " + ordinal(d) + " " + year(2000 + y) + "."});
        // The same day with the year first and padded fields, so the month and day words must come
        // out the same for both ways of writing it.
        out.push_back({"dotted or slashed date", "It was signed on " + std::to_string(2000 + y) + "/" + pad(m, 2) + "/" + pad(d, 2) + ".",
                       "it was signed on " + std::string(kMonths[m - 1]) + " " + ordinal(d) + " " + year(2000 + y) + "."});
    }
    return out;
}

// Numbers that are read back sign by sign, set against quantities of the same length. What decides
// is the wording around them: "order number" leads to single digits, while "Order 50000 units" is
// an amount.
std::vector<Case> codes() {
    std::vector<Case> out;
    std::mt19937_64 rng(20261226);
    const auto number = [&](int n) {
        // The first digit is never zero, so these numbers could also be read as plain amounts.
        // Codes with a leading zero are covered by hand further down.
        std::string s(1, static_cast<char>('1' + rng() % 9));
        while (static_cast<int>(s.size()) < n) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    // The "#" is expected as the word "number", and the colon or full stop habits of the other
    // lead-ins do not come into it.
    const std::pair<const char*, const char*> cues[] = {{"Your order number is ", "your order number is "},
                                                        {"Quote order #", "quote order number "},
                                                        {"The confirmation code is ", "the confirmation code is "},
                                                        {"Your case number is ", "your case number is "}};
    for (int k = 0; k < 16; ++k) {
        // Length and lead-in both follow k modulo 4, so each lead-in keeps one length, from five
        // digits for the first to eight for the last, and gets four different numbers of it.
        const std::string n = number(5 + k % 4);
        const auto& [cue, said] = cues[k % std::size(cues)];
        out.push_back({"code", cue + n + ".", said + digits(n) + "."});
    }
    for (int k = 0; k < 8; ++k) {
        const std::string zip = number(5), plus = number(4);
        // "ZIP" is kept in capitals: a voice says it from its lexicon or spells it.
        out.push_back({"code", "The ZIP code is " + zip + ".", "the {zip|z i p} code is " + digits(zip) + "."});
        // The hyphen inside the longer form is silent, and the two groups are spelled apart with a
        // space where it stood.
        out.push_back({"code", "Mail it to ZIP " + zip + "-" + plus + ".", "mail it to {zip|z i p} " + digits(zip) + " " + digits(plus) + "."});
    }
    // Letters are spelled, but the digits beside them vary: a seat or gate is said as a count, a
    // postcode sign by sign, and a flight number either way. In the invoice code 2024 is said like
    // a year, while 0042 is spelled because of its leading zeros. In one sentence a full stop
    // parts "case" from the number, which makes it an amount again.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"I am on flight BA 117 tonight.", "i am on flight b a {one seventeen|one one seven} tonight."},
             {"Flight UA2045 is late.", "flight u a {twenty forty five|two zero four five} is late."},
             {"Flight DL 1234 boards now.", "flight d l {twelve thirty four|one two three four} boards now."},
             {"My seat is 14C.", "my seat is fourteen c."},
             {"Go to Gate B12 now.", "go to gate b twelve now."},
             {"The tracking number is 1Z999AA10123456784.", "the tracking number is " + signs("1Z999AA10123456784") + "."},
             {"Quote INV-2024-0042 when you pay.", "quote i n v twenty twenty four zero zero four two when you pay."},
             {"Send it to SW1A 1AA please.", "send it to s w one a one a a please."},
             {"The postcode is EC1A 1BB.", "the postcode is e c one a one b b."},
             {"Use code X7K2Q9 at checkout.", "use code x seven k two q nine at checkout."},
             {"Ticket REF-88213 is open.", "ticket r e f eight eight two one three is open."},
             {"Tracking JD014600003828 shows it.", "tracking " + signs("JD014600003828") + " shows it."},
             {"Order no. 5583021 shipped.", "order number five five eight three zero two one shipped."},
             {"Your PIN is 4821.", "your {pin|p i n} is four eight two one."},
             {"The door code is 0420.", "the door code is zero four two zero."},
             {"Booking ref: XK92PL.", "booking ref x k nine two p l."},
             {"The postcode is M1 1AE.", "the postcode is m one one a e."},
             {"I fly BA117 at noon.", "i fly b a {one seventeen|one one seven} at noon."},
             {"Account: 40918872.", "account four zero nine one eight eight seven two."},
             // Counts near the same words.
             {"An order of 25000 units shipped.", "an order of twenty five thousand units shipped."},
             {"The account balance is 12500 dollars.", "the account balance is twelve thousand five hundred dollars."},
             {"We closed the case. 12000 people came.", "we closed the case. twelve thousand people came."},
             {"Order 50000 units today.", "order fifty thousand units today."},
             {"Our member count is 12000.", "our member count is twelve thousand."},
             {"The policy covers 25000 homes.", "the policy covers twenty five thousand homes."},
             {"Code 404 means not found.", "code four zero four means not found."},
             {"The claim is 25000 now.", "the claim is twenty five thousand now."},
             {"Last year the order was 12000.", "last year the order was twelve thousand."},
         }) {
        out.push_back({"code", written, said});
    }
    return out;
}

// ---- Disagreements, by reason.

// The same for both normalisers, which share these rules.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    // Keyed by the exact written sentence, so any change to the wording of a listed case also has
    // to be made here. A second entry for the same sentence would replace the first.
    std::map<std::string, Known> known;
    // Records a sentence for which both normalisers give the same reading, other than the expected
    // one, together with the reason and the words they do say.
    const auto heard = [&](const std::string& written, const std::string& note, const std::string& words) {
        known[written] = {Why::bothHeard, note, words};
    };
    // A lone L, C, D or M after a numbering word stays a letter, as "Part D"
    // and "Appendix C" are labels.
    heard("See Book L for this.", "a lone L, C, D or M after a numbering word kept a letter", "see book l for this.");
    // "Ms" is left for the lexicons, which say it miz.
    heard("Ms. Gray will join.", "Ms left for the lexicon's miz", "ms gray will join.");
    // A year of two digits in a slashed date is said as written ("'16",
    // "oh eight"), not with its century guessed.
    for (const Case& c : all) {
        // The drawn dates have no fixed text to list, so they are recognised by shape. Dotted
        // dates share the kind but hold no slash, and both searches then return npos.
        const std::size_t last = c.written.rfind('/');
        const std::size_t first = c.written.find('/');
        // The order of the tests matters: a missing slash must be ruled out before any position is
        // computed. Four characters from the last slash on means the slash, two digits and the
        // full stop. Year-first dates with padded fields end that way too, so the last test asks
        // for a space two or three places before the first slash, which holds for a month of one
        // or two digits but not for a year of four.
        if (c.kind != "dotted or slashed date" || last == std::string::npos || c.written.size() - last != 4 ||
            (c.written[first - 3] != ' ' && c.written[first - 2] != ' ')) {
            continue;
        }
        // Skips the slash and takes the two digits without the full stop; the shape test has
        // already made sure they are there.
        const int y = std::stoi(c.written.substr(last + 1, 2));
        std::string words = c.said;
        // For 3/4/16 this turns "march fourth twenty sixteen." into "march fourth sixteen." The
        // search must succeed, as replace throws when given npos. It does, because the sentence
        // was built with the same year() call. Searching from the end finds the year and not
        // similar words in the day.
        words.replace(words.rfind(year(2000 + y)), year(2000 + y).size(), cardinal(y));
        heard(c.written, "a year of two digits said as written", words);
    }
    // After a product's name a decimal with two digits may be a version
    // ("Python 3.10": three point ten); nothing in the text tells it from a
    // price or a measure, so the decimal stays.
    // Capitals joined to a number are spelled, then the number said as a
    // count, as for a model ("A4", "S23"); with no word for a flight before
    // it a flight's number is read so too.
    heard("I fly BA117 at noon.", "a flight's number with no cue said as a count", "i fly b a one hundred seventeen at noon.");
    // Written directly and not through the helper, since this entry has another reason code and
    // gives no alternative words.
    known["It needs Python 3.10 or later."] = {Why::oursLeft, "a version after a product's name read as a decimal", {}};
    return known;
}

// Agreement each class keeps, the same for both normalisers.
const std::map<std::string, std::size_t> kFloors{
    {"telephone", 135},       {"range", 70},   {"ruler's ordinal", 133}, {"numeral as a count", 93}, {"numeral year", 21},
    {"capitals not numerals", 19}, {"title", 20}, {"weekday and month", 60}, {"unit", 59},     {"reference", 24},
    {"address", 31},          {"version", 33}, {"dotted time", 19},      {"dotted or slashed date", 24}, {"code", 59},
    {"in Orbenne's lexicon", 811}};

// Gathers the sentences of all eight classes, derives the known disagreements from that same list,
// and hands both to the shared check with the floors. The floors equal the sentences made less the
// disagreements listed: 120 and 15 telephone numbers give 135, and 34 dates less ten short years
// give 24. Adding or removing a sentence therefore calls for a new floor.
TEST(EnglishEverydayClasses, BothNormalisersReadEachClassAsAListenerExpects) {
    std::vector<Case> all;
    // The list of bare function names works because all of them share one signature, taking
    // nothing and returning a vector of cases. A class maker with a parameter would not compile
    // here.
    for (auto make : {telephones, ranges, romanNumerals, abbreviations, addresses, versions, dottedTimesAndDates, codes}) {
        // The returned vector lives until the inner loop ends, so its cases can be moved out
        // instead of copied.
        for (auto& c : make()) all.push_back(std::move(c));
    }
    // The disagreements are worked out after the list is complete, because the entries for slashed
    // dates come from the drawn sentences themselves.
    expectClasses(all, knownDisagreements(all), kFloors);
}

}  // namespace EnglishEverydayClassesTests
