#include "nimbrel/TTS/Shared/EnglishWrittenForms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace englishWrittenFormsTests {

using nimbrel::EnglishWrittenForms::read;

struct Case {
    std::string input;
    std::string expected;
};

void expectRead(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expected) << "input \"" << c.input << "\"";
}

TEST(EnglishWrittenForms, SymbolsAreReadWithTheirNumbers) {
    expectRead({
        {"It sold for $2.5 million.", "It sold for two point five million dollars."},
        {"a $3 billion budget", "a three billion dollar budget"},
        {"Your balance is $1,250.75.", "Your balance is one thousand two hundred fifty dollars seventy five cents."},
        {"only $0.99 each", "only ninety nine cents each"},
        {"It costs \xE2\x82\xAC" "15 or \xC2\xA3" "30.", "It costs fifteen euros or thirty pounds."},
        {"Prices rose 7.25% this year.", "Prices rose seven point two five percent this year."},
        {"Add 1/2 cup and 2/3 of the flour.", "Add one half cup and two thirds of the flour."},
        {"It is 72\xC2\xB0" "F outside, 40\xC2\xB0" "C inside.",
         "It is seventy two degrees Fahrenheit outside, forty degrees Celsius inside."},
        {"Turn it 90\xC2\xB0 left.", "Turn it ninety degrees left."},
    });
}

// An amount before the noun it prices names its currency in the singular
// ("a five dollar bill"); as a quantity, or with two units, in the plural.
TEST(EnglishWrittenForms, AnAmountBeforeItsNounIsSingular) {
    expectRead({
        {"Bring a $5 bill.", "Bring a five dollar bill."},
        {"We signed a $50,000 deal.", "We signed a fifty thousand dollar deal."},
        {"There is an $80 fee and a \xC2\xA3" "20 charge.", "There is an eighty dollar fee and a twenty pound charge."},
        {"They won the $2.5 million contract.", "They won the two point five million dollar contract."},
        {"a $1.2M seed round", "a one point two million dollar seed round"},
        {"It costs $5 each.", "It costs five dollars each."},
        {"Pay $20 today.", "Pay twenty dollars today."},
        {"The $20 was gone.", "The twenty dollars was gone."},
        {"the $20 I lent you", "the twenty dollars I lent you"},
        {"a $1,250.75 payment", "a one thousand two hundred fifty dollars seventy five cents payment"},
        // Joined by hyphens to the words it goes with (the sign was left glued).
        {"It is a $99-a-month plan.", "It is a ninety nine dollar a month plan."},
        {"He charges $100-an-hour rates.", "He charges one hundred dollar an hour rates."},
        {"a $10-million deal", "a ten million dollar deal"},
        {"a \xE2\x82\xAC" "5-per-seat fee", "a five euro per seat fee"},
        {"from $5-$10 a head", "from five dollars to ten dollars a head"},
    });
}

TEST(EnglishWrittenForms, YearsAtTheEdgesAndCountsAfterQuantityWords) {
    expectRead({
        // Years of the eleventh century and 2100 after a word calling for a year.
        {"It fell in 1066 and again by 1000.", "It fell in ten sixty six and again by one thousand."},
        {"Plan until 2100.", "Plan until twenty one hundred."},
        {"Sent in 1024 bytes.", "Sent in 1024 bytes."},
        // The end of a span of years as its start.
        {"From 2020 to 2023, and between 1990 and 1995", "From twenty twenty to twenty twenty three, and between nineteen ninety and nineteen ninety five"},
        {"from 1500 to 1800 people, between 1200 and 1500 units", "from fifteen hundred to 1800 people, between 1200 and 1500 units"},
        // After "of" such a number counts, and any after a word naming how many.
        {"a maximum of 1024 rows", "a maximum of 1024 rows"},
        {"A total of 1691 people and out of 2630 replies", "A total of 1691 people and out of 2630 replies"},
        {"the summer of 1969", "the summer of nineteen sixty nine"},
        // Amounts read by the engine say their hundreds as counts do.
        {"It cost $3,025.21, then \xC2\xA3" "250.", "It cost three thousand twenty five dollars twenty one cents, then two hundred fifty pounds."},
        {"at 00:00 UTC", "at midnight UTC"},
        {"50\xC2\xA2 or a 25\xC2\xA2 stamp", "fifty cents or a twenty five cent stamp"},
    });
}

TEST(EnglishWrittenForms, SignsAreSpokenNotDropped) {
    expectRead({
        {"A refund of -$20 was applied.", "A refund of minus twenty dollars was applied."},
        {"It fell to -5 degrees.", "It fell to minus five degrees."},
        {"It fell to -5\xC2\xB0" "C.", "It fell to minus five degrees Celsius."},
        {"a change of \xE2\x88\x92" "2.5%", "a change of minus two point five percent"},
        // A dash between words is no sign.
        {"one - 5 apples", "one - 5 apples"},
    });
}

TEST(EnglishWrittenForms, TelephoneAndDialledNumbersAreReadDigitByDigit) {
    expectRead({
        {"Call 555-123-4567 for support.", "Call five five five, one two three, four five six seven for support."},
        {"My number is (555) 010-9999.", "My number is five five five, zero one zero, nine nine nine nine."},
        {"Call 1-800-555-0199 today.", "Call one, eight hundred, five five five, zero one nine nine today."},
        {"In an emergency, dial 911.", "In an emergency, dial nine one one."},
        {"call 999 now", "call nine nine nine now"},
        // Three digits not dialled stay a number.
        {"the 311 bus", "the 311 bus"},
    });
}

// A local number is a number to dial with or without a verb before it; only
// round numbers, or a first group no exchange starts with, make a range.
TEST(EnglishWrittenForms, LocalNumbersAreNotRanges) {
    expectRead({
        {"Her number is 555-1234.", "Her number is five five five, one two three four."},
        {"The old line, 867-5309, rings.", "The old line, eight six seven, five three zero nine, rings."},
        {"dial 555-9000", "dial five five five, nine zero zero zero"},
        {"between 200-1000 people", "between two hundred to one thousand people"},
        {"pages 125-1310", "pages one hundred twenty five to one thousand three hundred ten"},
    });
}

// Numbers dialled with a trunk prefix keep every digit, zeros first.
// Numbers dialled from abroad: plus, the country code, every digit.
TEST(EnglishWrittenForms, InternationalNumbersAreReadDigitByDigit) {
    expectRead({
        {"From the US call +1 212 555 0147.", "From the US call plus one, two one two, five five five, zero one four seven."},
        {"Try +44 20 7946 0321 first", "Try plus four four, two zero, seven nine four six, zero three two one first"},
        {"+33 6 12 34 56 78", "plus three three, six, one two, three four, five six, seven eight"},
        // The trunk zero in brackets is not dialled from abroad, glued or apart.
        {"Dial +44 (0)20 7946 0123 now", "Dial plus four four, two zero, seven nine four six, zero one two three now"},
        {"+33 (0) 1 42 68 53 00", "plus three three, one, four two, six eight, five three, zero zero"},
        // A signed number, a short score: the sign said, no telephone number.
        {"+5 points", "plus five points"},
        {"+3 12 goals", "plus three 12 goals"},
        {"a +2 3 4 lead", "a plus two 3 4 lead"},
    });
}

// A year after a quarter or a half of it, or a range of them: "Q1 2027",
// not two thousand and twenty seven.
TEST(EnglishWrittenForms, AYearAfterAQuarterOrAHalf) {
    expectRead({
        {"through Q1 2027", "through Q one twenty twenty seven"},
        {"in H2 2026 we", "in H two twenty twenty six we"},
        // From one part to another, the year after them a year too.
        {"over Q1\xE2\x80\x93Q3 2027 and H1-H2 2026", "over Q one to Q three twenty twenty seven and H one to H two twenty twenty six"},
        // No such quarter: the number is left to the engine.
        {"Q5 2027 units", "Q five 2027 units"},
    });
}

// Five digits after a state's postal code (in capitals) are a ZIP code, said
// digit by digit; after anything else they stay a count.
TEST(EnglishWrittenForms, ZipCodesAfterAStateAreReadDigitByDigit) {
    expectRead({
        {"Mountain View, CA 94043.", "Mountain View, CA nine four zero four three."},
        {"Springfield, IL 62701 by Friday", "Springfield, IL six two seven zero one by Friday"},
        // Left for the engine to read as counts.
        {"Revenue in 94043 stores", "Revenue in 94043 stores"},
        {"CA 940431", "CA 940431"},
    });
}

// A local number written with a space: its last group opens with a zero, or
// a word before names a number.
TEST(EnglishWrittenForms, LocalNumbersWrittenWithASpace) {
    expectRead({
        {"My number is 555 0134.", "My number is five five five, zero one three four."},
        {"Ring me on 555 2049 today", "Ring me on five five five, two zero four nine today"},
        {"It seats 250 0800 and more", "It seats two five zero, zero eight zero zero and more"},
        // Counts side by side, and years.
        {"We sold 500 1200 times", "We sold 500 1200 times"},
        {"In 2019 1500 people came", "In twenty nineteen 1500 people came"},
        {"It seats 150 0800", "It seats 150 0800"},
    });
}

TEST(EnglishWrittenForms, NumbersWithATrunkPrefixKeepTheirZeros) {
    expectRead({
        {"Call 020 7946 0958 today.", "Call zero two zero, seven nine four six, zero nine five eight today."},
        {"Ring 0161 496 0753.", "Ring zero one six one, four nine six, zero seven five three."},
        {"Text 07700 900461, then wait.", "Text zero seven seven zero zero, nine zero zero four six one, then wait."},
        {"Dublin is 01 234 5678.", "Dublin is zero one, two three four, five six seven eight."},
        // The prefix in brackets.
        {"Sydney is (02) 9876 5432.", "Sydney is zero two, nine eight seven six, five four three two."},
        {"Call (020) 7946 0958 now", "Call zero two zero, seven nine four six, zero nine five eight now"},
        // Too few digits for a number to dial: a code and a count.
        {"Room 020 has 30 seats", "Room 020 has 30 seats"},
        {"see (02) and 30", "see (02) and 30"},
        {"(2) 9876 5432", "(2) 9876 5432"},
        {"007 123 456", "007 123 456"},
    });
}

TEST(EnglishWrittenForms, VersionNumbersAreReadPartByPart) {
    expectRead({
        {"Update to 2.1.3 now.", "Update to two point one point three now."},
        {"Linux 2.6.30 and 10.04.1", "Linux two point six point thirty and ten point zero four point one"},
        {"It needs v2.0 or V1.4.2.", "It needs version two point zero or version one point four point two."},
        // Not versions: a decimal, and a date with its year at the end.
        {"v 1.5 on 1.1.2024", "v 1.5 on the first of January twenty twenty four"},
    });
}

// Four numbers up to 255 are an address, said with "dot"; a number past 255
// or a fifth part is not.
TEST(EnglishWrittenForms, InternetAddressesAreReadWithDots) {
    expectRead({
        {"The printer is at 192.168.1.20.", "The printer is at one ninety two dot one sixty eight dot one dot twenty."},
        {"Ping 10.0.0.1 and 172.16.254.1", "Ping ten dot zero dot zero dot one and one seventy two dot sixteen dot two fifty four dot one"},
        {"from 100.64.105.7", "from one hundred dot sixty four dot one oh five dot seven"},
        {"1.2.3.4", "one dot two dot three dot four"},
        // Not addresses: the numbers of a version or of a part of a document.
        {"1.2.3.256 and 1.2.3.4.5", "one point two point three point two hundred fifty six and one point two point three point four point five"},
        {"See Section 1.2.3.4 and version 4.1.0.2",
         "See Section one point two point three point four and version four point one point zero point two"},
        // A span of counts with spaces around its dash is no span of years.
        {"Order 1250 - 1300 units.", "Order 1250 to 1300 units."},
    });
}

// Capitals and a number: the letters spelled, the number said.
TEST(EnglishWrittenForms, CapitalsWithANumberAreSpelledThenSaid) {
    expectRead({
        {"Print it on A4 paper.", "Print it on A four paper."},
        {"The Galaxy S23 and the M25", "The Galaxy S twenty three and the M twenty five"},
        {"less CO2 and a V8", "less C O two and a V eight"},
        {"Gate B07", "Gate B zero seven"},
        // Not this form: too many letters, four digits ("4K" is the number
        // then its letter, below). A letter in lower case is a name with its
        // number.
        {"a4 and ABCD12 and 4K and ISO8859", "a four and ABCD12 and four K and ISO8859"},
    });
}

// A number with one capital after it: the number, then the letter.
TEST(EnglishWrittenForms, NumbersWithALetterAreSaidThenSpelled) {
    expectRead({
        {"We live at 221B Baker Street.", "We live at two hundred twenty one B Baker Street."},
        {"Your seat is 9A.", "Your seat is nine A."},
        {"flat 07C", "flat zero seven C"},
        // Lower case, two letters or five digits: other forms, left to their rules.
        {"12345B", "12345B"},
        {"221BB", "221BB"},
        // A capital M after a decimal is millions: no flat or seat has a
        // decimal, and the metre is written "m".
        {"Usage hit 1.8M calls, a 2.5M goal.", "Usage hit one point eight million calls, a two point five million goal."},
        {"Seat 10M, a 2.5 m pole", "Seat ten M, a two point five meter pole"},
    });
}

// Amounts with their scale written short.
TEST(EnglishWrittenForms, MoneyWithAShortScale) {
    expectRead({
        {"They paid £1.2m for him.", "They paid one point two million pounds for him."},
        {"The deal is worth £3.5bn.", "The deal is worth three point five billion pounds."},
        {"She earns $85k a year.", "She earns eighty five thousand dollars a year."},
        {"a $2B fund", "a two billion dollar fund"},
    });
}

TEST(EnglishWrittenForms, DatesTimesAndRanges) {
    expectRead({
        // A full stop for the colon, with a.m. or p.m. only; else a decimal.
        {"It starts at 3.45pm or 10.05 a.m.", "It starts at three forty five p m or ten oh five a m."},
        {"It rose 3.45 points", "It rose 3.45 points"},
        // The full stop of a.m. goes with it inside a sentence.
        {"We met at 9:05 a.m. sharp, then at 10 p.m. Monday.", "We met at nine oh five a m sharp, then at ten p m Monday."},
        {"Be there by 8 a.m. Then we go.", "Be there by eight a m. Then we go."},
        {"Discounts of 12.5 % apply.", "Discounts of twelve point five percent apply."},
        {"Sales grew 15-20% last year.", "Sales grew fifteen to twenty percent last year."},
        // Sizes: one number by the other.
        {"We need 2 x 4 boards and a 1920x1080 screen.", "We need two by four boards and a one thousand nine hundred twenty by one thousand eighty screen."},
        {"a 3 \u00D7 5 card, 10 x more", "a three by five card, 10 x more"},
        {"The deadline is 12/05/2024.", "The deadline is December fifth twenty twenty four."},
        {"on 2023-02-04 at noon", "on February fourth twenty twenty three at noon"},
        {"born on January 5, 1990.", "born on January fifth, nineteen ninety."},
        {"Meet me on May 3rd.", "Meet me on May third."},
        {"It starts at 9:00.", "It starts at nine o'clock."},
        {"Call me at 3:30 pm or 10:15 a.m. tomorrow.", "Call me at three thirty p m or ten fifteen a m tomorrow."},
        {"at 3:05PM", "at three oh five p m"},
        {"at 7 pm", "at seven p m"},
        {"at 12pm or 11am", "at twelve p m or eleven a m"},
        {"The train leaves at 14:30.", "The train leaves at fourteen thirty."},
        {"Pages 10-20 are missing; it takes 2-3 days.", "Pages ten to twenty are missing; it takes two to three days."},
        {"(1939\xE2\x80\x93" "1945)", "(nineteen thirty nine to nineteen forty five)"},
        // Not a clock time with a.m./p.m., not a rising range, not a date.
        {"13:05 pm", "13:05 pm"},
        {"won 3-2", "won 3-2"},
        {"13/45/2024", "13/45/2024"},
    });
}

TEST(EnglishWrittenForms, DayFirstDatesAreReadAsPeopleSayThem) {
    expectRead({
        {"He signed it on 4 July 1976.", "He signed it on the fourth of July nineteen seventy six."},
        {"We moved on 3rd May 2021.", "We moved on the third of May twenty twenty one."},
        {"Our flight leaves on 15 August.", "Our flight leaves on the fifteenth of August."},
        {"on the 4th of July", "on the fourth of July"},
        {"by 28 Dec. 1999 or 1 Sept 2001", "by the twenty eighth of December nineteen ninety nine or the first of "
                                           "September two thousand one"},
        {"(11 December, 1998)", "(the eleventh of December nineteen ninety eight)"},
        // Slashed, the day first where the first number cannot be a month.
        {"It expires on 31/08/2026.", "It expires on the thirty first of August twenty twenty six."},
        {"from the 13/1/2025 on", "from the thirteenth of January twenty twenty five on"},
        {"due 25/12/99", "due the twenty fifth of December ninety nine"},
        // Not a day: a wrong suffix, a day past 31, a lower-case month; a
        // month past 12 after the day.
        {"32/08/2026", "32/08/2026"},
        {"15/13/2026", "15/13/2026"},
        {"the 4st July", "the 4st July"},
        {"all 45 May", "all 45 May"},
        {"5 may be enough", "5 may be enough"},
    });
}

TEST(EnglishWrittenForms, UnitsAfterNumbers) {
    expectRead({
        {"The box weighs 5 kg.", "The box weighs five kilograms."},
        {"The room is 12 ft wide.", "The room is twelve feet wide."},
        {"The file is 2.5GB.", "The file is two point five gigabytes."},
        {"The limit is 65 mph.", "The limit is sixty five miles per hour."},
        // Words that follow numbers but are no units, and units the engine does
        // not know, stay for the number rules.
        {"2 in 3 people", "2 in 3 people"},
        {"5 days at 3 am I", "5 days at three a m I"},
        // "in." with its full stop is inches; a unit's full stop goes with it
        // while the sentence goes on.
        {"Cut a board 12 in. long.", "Cut a board twelve inches long."},
        {"a 1 in. gap", "a one inch gap"},
        {"The 9 ft. Wall and a 40 ft. trailer", "The nine feet Wall and a forty foot trailer"},
        {"It is 5 kg. Then we ship it.", "It is five kilograms. Then we ship it."},
        {"It weighs 5 kg.", "It weighs five kilograms."},
    });
}

TEST(EnglishWrittenForms, YearsDecadesAndLeftAlone) {
    expectRead({
        {"The war ended in 1945.", "The war ended in nineteen forty five."},
        {"up 12% since 2020", "up twelve percent since twenty twenty"},
        {"The 1990s and the '80s", "The nineteen nineties and the eighties"},
        // No year cue: a count, left for the number rules.
        {"It holds 1984 cards.", "It holds 1984 cards."},
        // Not fractions people say: a date with a slash stays; round the
        // clock is said as people say it.
        {"9/11 and 24/7", "9/11 and twenty four seven"},
        {"B52, v2 and 1985s", "B fifty two, version two and 1985s"},
        {"No numbers, no change.", "No numbers, no change."},
        {"", ""},
    });
}

TEST(EnglishWrittenForms, DecadeWords) {
    using nimbrel::EnglishWrittenForms::decadeWords;
    EXPECT_EQ(decadeWords("1980"), "nineteen eighties");
    EXPECT_EQ(decadeWords("90"), "nineties");
    EXPECT_EQ(decadeWords("2000"), "two thousands");
    EXPECT_EQ(decadeWords("1985"), std::nullopt);
    EXPECT_EQ(decadeWords("00"), std::nullopt);
}

// Units of notes, recipes and spec sheets that the engine leaves as written;
// after a range the unit goes with the second number.
TEST(EnglishWrittenForms, ShortUnitsFeetAndInches) {
    expectRead({
        {"Add 2 tbsp of oil and 1 tsp salt.", "Add two tablespoons of oil and one teaspoon salt."},
        {"Wait 15 mins or 1 hr.", "Wait fifteen minutes or one hour."},
        {"ETA 2-3 wks for parts.", "ETA two to three weeks for parts."},
        {"Allow 10-15 mins.", "Allow ten to fifteen minutes."},
        {"Speed is 100 Mbps.", "Speed is one hundred megabits per second."},
        {"The pool is 50 m x 25 m.", "The pool is fifty meters by twenty five meters."},
        {"A 3 ft x 4 ft rug.", "A three foot by four foot rug."},
        {"He is 6 ft 2 in and tall.", "He is six feet two inches and tall."},
        {"He is 5'11\" tall.", "He is five foot eleven tall."},
        {"She is 5\xE2\x80\x99" "4\xE2\x80\xB3 tall.", "She is five foot four tall."},
        // "in" with no feet before it and no full stop is the preposition.
        {"Pick 2 in 3 of them.", "Pick 2 in 3 of them."},
    });
}

// Hours written as a range: a time on each side, or hours after a word that
// names them. Elsewhere a falling pair is a score.
TEST(EnglishWrittenForms, HoursRatiosAndRoundTheClock) {
    expectRead({
        {"Open 9am\xE2\x80\x93" "5pm.", "Open nine a m to five p m."},
        {"Let's meet Thu 10-11am PT.", "Let's meet Thu ten to eleven a m PT."},
        {"Calls 2-4pm daily.", "Calls two to four p m daily."},
        {"The slot is 10:00-11:30.", "The slot is ten o'clock to eleven thirty."},
        {"We work 9-5 on weekdays.", "We work nine to five on weekdays."},
        {"Friday 9-6 only.", "Friday nine to six only."},
        {"Leeds won 3-2 at home.", "Leeds won 3-2 at home."},
        {"The ratio is 3:2 and 16:9.", "The ratio is three to two and sixteen to nine."},
        {"Read Genesis 1:1 first.", "Read Genesis one one first."},
        {"Meet at 2:30.", "Meet at two thirty."},
        {"Staffed 24/7.", "Staffed twenty four seven."},
    });
}

TEST(EnglishWrittenForms, CurrencyCodesScalesSignsAndMultiples) {
    expectRead({
        {"Series A raised USD 1.5M.", "Series A raised one point five million dollars."},
        {"It costs 1,200 EUR.", "It costs one thousand two hundred euros."},
        {"The fee is \xE2\x82\xB9" "1,00,000.", "The fee is one hundred thousand rupees."},
        {"Pay Rs. 450 now.", "Pay four hundred fifty rupees now."},
        {"Rooms cost \xC2\xA5" "3,000.", "Rooms cost three thousand yen."},
        {"Budget is 40k.", "Budget is forty K."},
        {"Shares closed +3.2% today.", "Shares closed plus three point two percent today."},
        {"It is 3x faster and grew 10x.", "It is three times faster and grew ten times."},
        // A size is one number by the other, not times.
        {"Cut a 2x4 board.", "Cut a two by four board."},
    });
}

TEST(EnglishWrittenForms, CodesPostcodesYearsAndFractionSigns) {
    expectRead({
        {"Re: invoice #INV-2024-0042 is late.", "Re: invoice number INV twenty twenty four, zero zero four two is late."},
        {"Ticket OPS-4821 and an F-16, COVID-19.", "Ticket OPS four eight two one and an F sixteen, COVID nineteen."},
        {"London SW1A 1AA.", "London S W one A, one A A."},
        {"FY2025 targets", "F Y twenty twenty five targets"},
        {"It's 1\xC2\xBD miles.", "It's one and a half miles."},
        {"Add \xC2\xBE cup.", "Add three quarters cup."},
        {"My car is a 2019 Honda.", "My car is a twenty nineteen Honda."},
        {"the 2024 season", "the twenty twenty four season"},
        {"the 2024 people", "the 2024 people"},
    });
}

// Amounts per a unit, counts per a unit of time, scores, "or more", extensions
// and keyed digits, codes with a digit inside, a lone version and a time range
// with its marker after it. Each with a look-alike that stays.
TEST(EnglishWrittenForms, RatesScoresAndCallNoteNumbers) {
    expectRead({
        {"Pro is $49/mo per user.", "Pro is forty nine dollars per month per user."},
        {"It runs \xE2\x82\xAC" "1.2k/seat/yr.", "It runs one point two thousand euros per seat per year."},
        {"Renew at $9.50/seat.", "Renew at nine dollars fifty cents per seat."},
        // A short unit's full stop inside a sentence is the unit's; before a
        // capital or a full word it ends the sentence.
        {"It is \xC2\xA3" "18/user/mo. on the plan.", "It is eighteen pounds per user per month on the plan."},
        {"It is $9/mo. Then more.", "It is nine dollars per month. Then more."},
        {"It is $9/month. then", "It is nine dollars per month. then"},
        {"Upsell (+$12/user).", "Upsell (plus twelve dollars per user)."},
        {"CAD 2,400/yr for it", "two thousand four hundred Canadian dollars per year for it"},
        {"caps at 500 req/min and 5 GB/mo", "caps at five hundred requests per minute and five gigabytes per month"},
        {"about 50/day", "about fifty per day"},
        // No unit after the slash: not a rate.
        {"9/11 and 24/7 and 5 and/or 6", "9/11 and twenty four seven and 5 and/or 6"},
        {"Score: 8.5/10; she scored 4/5.", "Score: eight point five out of ten; she scored four out of five."},
        {"Add 3/4 of the pie.", "Add three quarters of the pie."},
        {"7+ years, 1,000+ seats", "seven plus years, one thousand plus seats"},
        {"Forecast ~$120k, ~10 over.", "Forecast about one hundred twenty thousand dollars, about ten over."},
        {"Budget ~$15-20k, ~\xE2\x82\xAC" "5\xE2\x80\x93" "10 each.", "Budget about fifteen to twenty thousand dollars, about five euros to ten euros each."},
        {"It has 12,500 sq. ft. and 1 sq mi of land, 40 sq m each.",
         "It has twelve thousand five hundred square feet and one square mile of land, forty square meters each."},
        {"Call 555-0123 x 405 now.", "Call five five five, zero one two three extension four zero five now."},
        {"A 2 x 4 board.", "A two by four board."},
        {"Enter PIN 7731# then code 0420.", "Enter PIN seven seven three one pound then code zero four two zero."},
        {"Dial extension 4402 or ext 12.", "Dial extension four four zero two or ext one two."},
        {"The rate is .5% now; a .45 caliber; see 3...5 or it.5.", "The rate is point five percent now; a point four five caliber; see 3...5 or it.5."},
        {"Teams on GMT+1, UTC-05:00 and UTC+5:30; demand went up x3, not 6 x3 on x86.",
         "Teams on GMT plus one, UTC minus five and UTC plus five thirty; demand went up times three, not 6 x3 on x86."},
        {"Min. order is 25 pcs.", "Min. order is twenty five pieces."},
        {"Order 2 doz. eggs and 1 doz roses.", "Order two dozen eggs and one dozen roses."},
        {"They raised 2,50,000, then 1,20,00,000 more.",
         "They raised two hundred fifty thousand, then twelve million more."},
        {"A B2B and P2P shop", "A B two B and P two P shop"},
        {"Attached is v2; V8 engines stay.", "Attached is version two; V eight engines stay."},
        {"Invite for 9:30\xE2\x80\x93" "10 am PST.", "Invite for nine thirty to ten a m PST."},
        {"Interview 2:30-3:15 p.m. on Thu.", "Interview two thirty to three fifteen p m on Thu."},
        {"Slot 10:00-11:30 today.", "Slot ten o'clock to eleven thirty today."},
    });
}

// A month and a day without the year, digit groups after a word naming a
// number to dial, amounts from one to another, hours of a free slot and a
// time written as four digits before its zone. Each with a look-alike that
// stays.
TEST(EnglishWrittenForms, DatesWithoutAYearGroupedNumbersRangesOfAmountsAndZonedTimes) {
    expectRead({
        {"Send it by 10/31, kickoff 11/4, till 1/8.",
         "Send it by October thirty first, kickoff November fourth, till January eighth."},
        {"Due Fri 11/21.", "Due Fri November twenty first."},
        {"The pilot runs 3 wks starting 1/15.", "The pilot runs three weeks starting January fifteenth."},
        {"Prices rise effective 1/12.", "Prices rise effective January twelfth."},
        // A leading zero writes no fraction.
        {"The trial runs from 01/15 to 02/05.", "The trial runs from January fifteenth to February fifth."},
        // A fraction people write, and a date known by its name.
        {"Add 1/8 of it; 9/11 changed it.", "Add one eighth of it; 9/11 changed it."},
        {"Only 1/15 of the pie, 2/9 of the budget; 24/7 of course.",
         "Only one fifteenth of the pie, two ninths of the budget; twenty four seven of course."},
        // A day over sixteen makes no date of a part before "of"; a word
        // calling for a date still does.
        {"It will be 1/20 of the max. velocity, due 1/20 of next year.",
         "It will be one twentieth of the max. velocity, due January twentieth of next year."},
        {"My cell: 98450 12345, phone 2 9374 4000.",
         "My cell: nine eight four five zero, one two three four five, phone two, nine three seven four, four zero zero "
         "zero."},
        {"We had 98450 12345 visits.", "We had 98450 12345 visits."},
        {"Salary band: $95k\xE2\x80\x93$110k.", "Salary band: ninety five thousand dollars to one hundred ten thousand dollars."},
        {"Budget: $40-50K, USD 40\xE2\x80\x93" "50K.",
         "Budget: forty to fifty thousand dollars, forty to fifty thousand dollars."},
        {"I'm free 11\xE2\x80\x93" "1 today.", "I'm free eleven to one today."},
        {"They won 3-2.", "They won 3-2."},
        {"Sync at 0900 UTC or 1430 CET.", "Sync at oh nine hundred UTC or fourteen thirty CET."},
        {"In 1999 UTC was new; 2560 UTC stays.", "In nineteen ninety nine UTC was new; 2560 UTC stays."},
        {"From the UK, ring +44 7700 900123.",
         "From the UK, ring plus four four, seven seven zero zero, nine zero zero one two three."},
        {"They raised A$12M and C$5.", "They raised twelve million Australian dollars and five Canadian dollars."},
        {"We passed 20k+ users.", "We passed twenty K plus users."},
        {"Targets for Q4'25 and FY'26", "Targets for Q four twenty five and F Y twenty six"},
        {"See \xC2\xA7" "4.2 of it.", "See section four point two of it."},
        {"It takes 1.5\xE2\x80\x93" "2 hrs for a 2-3x lift.", "It takes one point five to two hours for a two to three times lift."},
        // The larger number first: a score or a fall, left to other rules.
        {"They won 3-2; it fell 2.5-1.5.", "They won 3-2; it fell 2.5-1.5."},
        {"The summit runs Dec 3\xE2\x80\x93" "5.", "The summit runs December third to fifth."},
        {"Turn on 2FA for 4WD owners; 32GB is plenty.",
         "Turn on two F A for four W D owners; thirty two gigabytes is plenty."},
        {"Her CTC is \xE2\x82\xB9" "28L, his Rs 2Cr.", "Her CTC is twenty eight lakh rupees, his two crore rupees."},
        {"A 60/40 split, not 50/50; 1/3 of it.", "A sixty forty split, not fifty fifty; one third of it."},
        {"Relocation by Mar '26 or Jun \xE2\x80\x99" "05.", "Relocation by March twenty six or June oh five."},
        {"On price (\xE2\x88\x92" "18%).", "On price (minus eighteen percent)."},
        {"It ran 1h 15m, then 2h 1m.", "It ran one hour fifteen minutes, then two hours one minute."},
        {"A 15m pole", "A 15m pole"},
    });
}


// A measure before a noun is said with its unit in the singular, as people say
// "a six inch strip"; after the noun, before "of" or an adjective, in the plural.
TEST(EnglishWrittenForms, MeasuresBeforeANounTakeTheSingular) {
    expectRead({
        {"Cut a 6 in. strip.", "Cut a six inch strip."},
        {"A 5 ft. wall blocks it.", "A five foot wall blocks it."},
        {"the 10 km run", "the ten kilometer run"},
        {"a 3ft by 4ft rug", "a three foot by four foot rug"},
        {"Sell the 5 kg bags.", "Sell the five kilogram bags."},
        {"Buy 2 kg apples.", "Buy two kilograms apples."},
        {"The pole is 10 ft. tall.", "The pole is ten feet tall."},
        {"Use 2 lb. of flour.", "Use two pounds of flour."},
        {"a 2 kg or so", "a two kilograms or so"},
        {"It is 27 in. wide.", "It is twenty seven inches wide."},
        {"The room is 12 ft. by 10 ft.", "The room is twelve feet by ten feet."},
        {"2 kg is plenty", "two kilograms is plenty"},
        {"The 5 km passed quickly.", "The five kilometers passed quickly."},
    });
}

// Dates and sections as forms and contracts write them: a month in capitals,
// the section sign apart from its number or before a section within one, a
// version with its pre-release named after it.
TEST(EnglishWrittenForms, MonthsInCapitalsSectionSignsApartAndPreReleases) {
    expectRead({
        {"AUG 3 is the deadline.", "August third is the deadline."},
        {"Due SEPT. 14, 2026", "Due September fourteenth, twenty twenty six"},
        {"See § 3.2.1 for the rule.", "See section three point two point one for the rule."},
        {"See \xC2\xA7\xC2\xA7 4 and 5.", "See sections 4 and 5."},
        {"Per \xC2\xA7" "3.2.1, yes.", "Per section three point two point one, yes."},
        {"A lone \xC2\xA7 stays.", "A lone \xC2\xA7 stays."},
        {"Get v2.1.3-beta today.", "Get version two point one point three beta today."},
        {"Ship 2.0.0-rc1 now", "Ship two point zero point zero rc one now"},
        {"Call 555-1234-x now", "Call 555-1234-x now"},
    });
}

// Telephone numbers with no word naming them, in other countries' layouts:
// every digit said, group by group. Dates and counts keep their readings.
TEST(EnglishWrittenForms, TelephoneNumbersInOtherLayoutsNeedNoCue) {
    expectRead({
        {"Tokyo: 03-5555-0123", "Tokyo: zero three, five five five five, zero one two three"},
        {"Her desk is 020-7946-0018 today.", "Her desk is zero two zero, seven nine four six, zero zero one eight today."},
        {"Toronto 416 555 0147, ask for Li.", "Toronto four one six, five five five, zero one four seven, ask for Li."},
        {"Filed 01-02-2024 late.", "Filed 01-02-2024 late."},
        {"Rows 120 450 1200", "Rows 120 450 1200"},
        {"We close Dec 24 - Jan 2.", "We close December twenty fourth to January second."},
        {"Bring 10 \xE2\x80\x93 15 people.", "Bring 10 to 15 people."},
        {"Grades A - B only.", "Grades A - B only."},
    });
}
// Forms of quotations and their sources: a decade with an apostrophe, a year
// dating a quotation, a chapter and a verse, two years with a slash, a
// fraction with its unit written short.
TEST(EnglishWrittenForms, DecadesDatedQuotationsVersesAndFractionUnits) {
    expectRead({
        {"into the 1980's, please", "into the nineteen eighties, please"},
        {"the early 1950\xE2\x80\x99s and the '60s", "the early nineteen fifties and the sixties"},
        {"-- Winston Churchill, 1952", "-- Winston Churchill, nineteen fifty two"},
        {"Jack Handey, The New Mexican, 1988.", "Jack Handey, The New Mexican, nineteen eighty eight."},
        {"(Bellamy, 1892)", "(Bellamy, eighteen ninety two)"},
        // A count in a list stays for the number rules.
        {"We sold 12, 1500 and more.", "We sold 12, 1500 and more."},
        {"Read Isaiah 30:26 first.", "Read Isaiah thirty twenty six first."},
        {"[Song of Solomon 7:1-3 (KJV)]", "[Song of Solomon seven one to three (KJV)]"},
        {"The ratio is 3:2.", "The ratio is three to two."},
        {"In 2005/2006 it shipped.", "In two thousand five to two thousand six it shipped."},
        {"a 2006/2005 mix-up", "a 2006/2005 mix-up"},
        {"Add 1/2 oz. gin and 3/4 tsp salt.", "Add one half ounce gin and three quarters teaspoon salt."},
        {"Use 1 1/2 tbsp of oil.", "Use one and a half tablespoons of oil."},
        {"Pick 1/2 in 3 cases.", "Pick one half in 3 cases."},
    });
}
// A fraction before a measure is no date whatever its parts; the toll-free
// prefix is said as people dial it.
TEST(EnglishWrittenForms, FractionsBeforeMeasuresAndTollFreePrefixes) {
    expectRead({
        {"four 5/17 inch grommets", "four five seventeenths inch grommets"},
        {"a 15/64-inch marker", "a fifteen sixty fourths inch marker"},
        {"shared 3-1/2 days each", "shared three and a half days each"},
        {"pour 2-1/4 oz. of gin", "pour two and one quarter ounces of gin"},
        // A range of whole numbers and a date keep their readings.
        {"about 8-12 hours", "about eight to twelve hours"},
        {"a 3/4 oz. glass", "a three quarters ounce glass"},
        // A date still, where no measure follows or a word calls for one.
        {"It was 5/17 at noon.", "It was May seventeenth at noon."},
        {"Call 1-800-DOT-6000.", "Call one, eight hundred DOT six zero zero zero."},
        {"Dial 1-888-555-0100.", "Dial one, eight eight eight, five five five, zero one zero zero."},
    });
}
// Manuals and data sheets: electrical units and short times, the sign of a
// tolerance, the inch mark, a length in a rate, a size's one unit.
TEST(EnglishWrittenForms, UnitsSignsAndMarksOfManuals) {
    expectRead({
        {"any value between -5 V to +5 V.", "any value between minus five volts to plus five volts."},
        {"Draw 50mA at 5V.", "Draw fifty milliamps at five volts."},
        {"Set 3.3 mV, 2 kV and 10 \xC2\xB5" "A.", "Set three point three millivolts, two kilovolts and ten microamps."},
        {"It goes low for 0.5 \xC2\xB5" "s, then 20 \xCE\xBC" "s and 8 ns.",
         "It goes low for zero point five microseconds, then twenty microseconds and eight nanoseconds."},
        {"a 4.5 \xC2\xB5" "s pulse", "a four point five microsecond pulse"},
        // A capital V with no number before it is no unit.
        {"Henry V and Diode V", "Henry V and Diode V"},
        // Power and resolution; a W after a house number is west.
        {"Each unit draws 65 W and a 2 kW heater prints at 300 dpi or 144 ppi.",
         "Each unit draws sixty five watts and a two kilowatt heater prints at three hundred dots per inch or one hundred forty four pixels per inch."},
        {"Meet at 55 W. 44th St. or 10 W Main St.", "Meet at 55 W. 44th St. or 10 W Main St."},
        // A W whose stop ends the text has no street after it.
        {"The heater draws 1500 W.", "The heater draws one thousand five hundred watts."},
        {"must be within\xC2\xB1" "5 V range.", "must be within plus or minus five volts range."},
        {"\xC2\xB1" "0.1 mm", "plus or minus zero point one millimeters"},
        {"Press \xC2\xB1 to flip it.", "Press \xC2\xB1 to flip it."},
        // The inch mark closes a number; a quotation closing after one is none.
        {"The grid is 50 mil (0.050\") or 1.27 mm.", "The grid is 50 mil (zero point zero five zero inches) or one point two seven millimeters."},
        {"A 3.5\" bay", "A three point five inch bay"},
        {"He said \"take 5\" and left.", "He said \"take 5\" and left."},
        {"Type \"Key>123\" to match.", "Type \"Key>123\" to match."},
        {"Lower it 0.1 mm (0.004\xE2\x80\x9D) or 2\xE2\x80\xB3.", "Lower it zero point one millimeters (zero point zero zero four inches) or two inches."},
        {"He wrote \xE2\x80\x9Cplan 5\xE2\x80\x9D twice.", "He wrote \xE2\x80\x9Cplan 5\xE2\x80\x9D twice."},
        {"in the 0 to +5V range", "in the 0 to plus five volts range"},
        // A hexadecimal address is no size.
        {"It uses 0x378 or 16x16 icons.", "It uses 0x378 or sixteen by sixteen icons."},
        {"The jog is 1 in/min or 12 ft/min.", "The jog is one inch per minute or twelve feet per minute."},
        {"Pick 2 in/out of 3.", "Pick 2 in/out of 3."},
        {"It measures 120 \xC3\x97 80 cm.", "It measures one hundred twenty by eighty centimeters."},
        {"a 20x30 cm print", "a twenty by thirty centimeter print"},
        {"Fit a 128MB USB key or a 2 TB SSD.", "Fit a one hundred twenty eight megabyte USB key or a two terabyte SSD."},
        {"It has 256MB RAM.", "It has two hundred fifty six megabytes RAM."},
    });
}

// A year and its month as ISO dates write them, unless the two digits could
// end a range of years; a price per square unit written across two tokens.
TEST(EnglishWrittenForms, AYearWithItsMonthAndPricesPerSquareUnit) {
    expectRead({
        {"Booting the image (2018-06) works.", "Booting the image (June twenty eighteen) works."},
        {"the 2012-12 build and the 1998-09 tape", "the December twenty twelve build and the September nineteen ninety eight tape"},
        {"the 2005-06 season, the 2011-12 budget", "the 2005-06 season, the 2011-12 budget"},
        {"It is 2018-13 or 2018-00.", "It is 2018-13 or 2018-00."},
        {"The lease is $32/sq ft per year.", "The lease is thirty two dollars per square foot per year."},
        {"Rent is \xE2\x82\xAC" "20/sq. m a month.", "Rent is twenty euros per square meter a month."},
        {"It is $5/sq in total.", "It is $5/sq in total."},
    });
}

// A flight's number after the word and its airline's code, in pairs.
TEST(EnglishWrittenForms, FlightNumbersAreSaidInPairs) {
    expectRead({
        {"Your flight UA 917 leaves at 6.", "Your flight UA nine seventeen leaves at 6."},
        {"Book Flight BA283 or flight 1234.", "Book Flight B A two eighty three or flight twelve thirty four."},
        {"flight 105 and flight 7", "flight one oh five and flight seven"},
        // No flight named: counts and codes stay for other rules.
        {"Order UA 917 units.", "Order UA 917 units."},
        {"a flight 1500 km long", "a flight one thousand five hundred kilometers long"},
    });
}


// A unit glued to a range's second number or a size's last side goes with
// it; commas before one or two digits list numbers; a bank code in groups of
// four is read back sign by sign.
TEST(EnglishWrittenForms, GluedUnitsOnRangesAndSizesListsAndBankCodes) {
    expectRead({
        {"It draws 5-10W at idle.", "It draws five to ten watts at idle."},
        {"Plug in a 12–24V supply.", "Plug in a twelve to twenty four volt supply."},
        {"Allow 1.5-2GB of space.", "Allow one point five to two gigabytes of space."},
        {"The crate is 30x20x15cm.", "The crate is thirty by twenty by fifteen centimeters."},
        {"Cut strips of 4×6mm.", "Cut strips of four by six millimeters."},
        {"A 2x4x8 stack.", "A two by four by eight stack."},
        {"Buy six 2x4s.", "Buy six 2x4s."},
        {"Print pages 2,4,6-9 only.", "Print pages two, four, six to nine only."},
        {"Seats 10,12,14 are free.", "Seats ten, twelve, fourteen are free."},
        // Thousands, or one comma (a decimal in some hands), are no list: left
        // to the number rules.
        {"It holds 1,250,000 rows.", "It holds 1,250,000 rows."},
        {"Pick 3,5 or 7.", "Pick 3,5 or 7."},
        {"Pay DE89 3704 0044 0532 0130 00 today.",
         "Pay D E eight nine, three seven zero four, zero zero four four, zero five three two, zero one three zero, zero zero today."},
        // Two groups are no bank code.
        {"Room AB12 3456 is free.", "Room A B twelve 3456 is free."},
        {"Round to 1/1000 of an inch.", "Round to one one thousandth of an inch."},
        {"a 2.8K screen and a 4K one", "a two point eight K screen and a four K one"},
    });
}

// A lone "t" after a number is the tonne where the sentence goes on in lower
// case; numbers joined by a slash to a word that is no measure are
// alternatives; four small dotted numbers after a release is named are its
// version, elsewhere an address.
TEST(EnglishWrittenForms, TonnesAlternativesAndVersionsThatLookLikeAddresses) {
    expectRead({
        {"Each pallet holds 1.5 t of sand.", "Each pallet holds one point five tonnes of sand."},
        {"The crane lifts 40 t.", "The crane lifts forty tonnes."},
        {"Plan 5 T-shirts.", "Plan 5 T-shirts."},
        {"Pick 32/64-bit builds.", "Pick thirty two slash sixty four bit builds."},
        {"a 15/64-inch bit", "a fifteen sixty fourths inch bit"},
        {"Firmware 1.0.2.7 fixes it.", "Firmware one point zero point two point seven fixes it."},
        {"Ping 8.8.4.4 first.", "Ping eight dot eight dot four dot four first."},
        {"Version 2 is out. Ping 1.0.0.1 now.", "Version 2 is out. Ping one dot zero dot zero dot one now."},
    });
}

// Typesetting units glued to their number are read, and "in" glued is the
// inch; in capitals "PT" is a zone and stays for the time readers.
TEST(EnglishWrittenForms, TypesettingUnits) {
    expectRead({
        {"Use a 12pt font.", "Use a twelve point font."},
        {"The rule is 0.4pt thick.", "The rule is zero point four points thick."},
        {"Indent by 1.5em here.", "Indent by one point five em here."},
        {"A 1024x768px image", "A one thousand twenty four by seven hundred sixty eight pixel image"},
        {"Call at 9 PT today.", "Call at 9 PT today."},
        {"Margins: left 1.6in, top 0.5in.", "Margins: left one point six inches, top zero point five inches."},
        {"a 4in gap", "a four inch gap"},
    });
}

// What is read back on a call, each beside a look-alike read as before: a
// five-digit postcode before its town, a post office box, one time in two
// zones, a rise opening a bracket, a price per a unit of two units.
TEST(EnglishWrittenForms, CallReadBacksOfCodesTimesAndRates) {
    expectRead({
        {"Hauptstra\xC3\x9F" "e 12, 10827 Berlin.", "Hauptstra\xC3\x9F" "e 12, one zero eight two seven Berlin."},
        {"rue de la Paix, 75002 Paris", "rue de la Paix, seven five zero zero two Paris"},
        {"We sold 10827 units.", "We sold 10827 units."},
        {"In all, 10827 people came.", "In all, 10827 people came."},
        {"Write to PO Box 4410, Austin.", "Write to PO Box four four one zero, Austin."},
        {"a box 4410 wide", "a box 4410 wide"},
        {"at 4 p.m. BST / 11 a.m. EDT on it", "at four p m BST , eleven a m EDT on it"},
        {"at 0900 UTC / 1000 CET", "at oh nine hundred UTC , ten hundred CET"},
        {"yes / 2 more", "yes / 2 more"},
        {"from 18% to 26% (+8 pts.)", "from eighteen percent to twenty six percent (plus eight pts.)"},
        {"dial (+44) now", "dial (+44) now"},
        {"Storage is $0.023/GB-month.", "Storage is zero point zero two three dollars per gigabyte month."},
        {"It is $5/GB-foo.", "It is $5/GB-foo."},
        {"Ref QX7PL9 and serial C02XK1ZJH7 now", "Ref Q X seven P L nine and serial C zero two X K one Z J H seven now"},
        {"an RTX4090 and a B737MAX", "an RTX4090 and a B seven thirty seven MAX"},
        {"tracking JD014600003828 now", "tracking J D zero one four six zero zero zero zero three eight two eight now"},
    });
}

// Manuals' and almanacs' numbers, each beside a look-alike read as before:
// a standard's number and its edition, a year of an era, a zone's offset
// with a leading zero, a fraction beside a sign of arithmetic, a year after
// a quotation's close, before a remark in brackets or after a credit's dash,
// a measure joined by a hyphen, two numbers of a part or a release, a name's
// versions joined by a slash, a machine's model after a slash, seconds as
// settings write them, terms of payment and an angle written short.
TEST(EnglishWrittenForms, StandardsErasOffsetsAndPartsOfManuals) {
    expectRead({
        {"IEEE Standard 802-2001 specifies it.", "IEEE Standard eight oh two, two thousand one specifies it."},
        {"ISO 8601 weeks, ISO 9000 and IEEE 754-2008", "ISO eighty six oh one weeks, ISO nine thousand and IEEE seven fifty four, two thousand eight"},
        {"call 802-2001 now", "call eight zero two, two zero zero one now"},
        {"defined in RFC 7693 and ISO-8601:2004", "defined in RFC seventy six ninety three and ISO eighty six oh one, two thousand four"},
        {"the obsolete SQL:1999 syntax, not SQL-92", "the obsolete SQL nineteen ninety nine syntax, not SQL ninety two"},
        {"ratio 16:9 and INV-2024-0042", "ratio sixteen to nine and INV twenty twenty four, zero zero four two"},
        {"from U+DC80 to U+2060 and U+00C7", "from U plus D C eight zero to U plus two zero six zero and U plus zero zero C seven"},
        {"Earth created at 6:30 AM, 4004BC.", "Earth created at six thirty a m, forty oh four B C."},
        {"Rome fell in 476 AD and Caesar died in 44 BC.", "Rome fell in four hundred seventy six A D and Caesar died in forty four B C."},
        {"Manitoba moves to UTC-05.", "Manitoba moves to UTC minus five."},
        {"order UTC-05 and INV-05", "order UTC minus five and INV zero five"},
        {"and 3/24 = 0.125 day", "and three twenty fourths = 0.125 day"},
        {"due 3/24 at noon", "due March twenty fourth at noon"},
        {"\"Dr. Livingstone, I presume?\", 1871", "\"Dr. Livingstone, I presume?\", eighteen seventy one"},
        {"Tandy Corp. acquires Radio Shack, 1963 (9 stores)", "Tandy Corp. acquires Radio Shack, nineteen sixty three (9 stores)"},
        {"Esteban Capella \xE2\x80\x94 2019", "Esteban Capella \xE2\x80\x94 twenty nineteen"},
        {"In all, 1963 (or more) came", "In all, 1963 (or more) came"},
        {"the fall of the Berlin Wall, 1989, changing it", "the fall of the Berlin Wall, nineteen eighty nine, changing it"},
        {"sizes of 512, 1024, 2048 bytes", "sizes of 512, 1024, 2048 bytes"},
        {"a 1.02-m (40-in) objective and a 5-kg bag", "a one point zero two meter (forty inch) objective and a five kilogram bag"},
        {"New in version 3.11; see Section 38.10", "New in version three point eleven; see Section thirty eight point ten"},
        {"it took 3.11 s", "it took 3.11 s"},
        {"single-source Python 2/3 compatible", "single-source Python two slash three compatible"},
        {"Add 2/3 of the flour", "Add two thirds of the flour"},
        {"DEC announces VAX-11/780 and PDP-11/70", "DEC announces VAX eleven slash seven eighty and PDP eleven slash seventy"},
        {"The default is 30 seconds (30s).", "The default is 30 seconds (thirty seconds)."},
        {"a timeout of 30s.", "a timeout of thirty seconds."},
        {"The default is one second (1s), or (5s) at most.", "The default is one second (one second), or (five seconds) at most."},
        {"in the 80s and 80s music", "in the eighties and eighties music"},
        {"Payment terms: 2/10 net 30.", "Payment terms: two ten net 30."},
        {"angle = 90 deg", "angle = ninety degrees"},
        // Seen on the kept-aside half after its count: a standard's own, a
        // percentage joined to its word, a decimal with a measure after it.
        {"support of RFC 2822's breaks", "support of RFC twenty eight twenty two's breaks"},
        {"either 100%-pure Python or a 50%-off sale", "either one hundred percent pure Python or a fifty percent off sale"},
        {"a year of 365.2425 days", "a year of 365.2425 days"},
        {"about 365 + 97 / 400 days", "about 365 + 97 over 400 days"},
        {"call 365.2425 days later, or 555.1234 now", "call three six five, two four two five days later, or five five five, one two three four now"},
    });
}

}  // namespace englishWrittenFormsTests
