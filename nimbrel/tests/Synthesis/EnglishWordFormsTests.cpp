#include "nimbrel/TTS/Shared/EnglishWordForms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace englishWordFormsTests {

using nimbrel::EnglishWordForms::read;

struct Case {
    std::string input;
    std::string expected;
};

void expectRead(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expected) << "input \"" << c.input << "\"";
}

TEST(EnglishWordForms, RomanNumeralsAfterARulersNameAreOrdinals) {
    expectRead({
        {"Henry VIII had six wives.", "Henry the eighth had six wives."},
        {"Queen Elizabeth II opened it.", "Queen Elizabeth the second opened it."},
        {"Pope Benedict XVI resigned.", "Pope Benedict the sixteenth resigned."},
        {"Louis XIV built a palace.", "Louis the fourteenth built a palace."},
        {"Henry VIII's wives", "Henry the eighth's wives"},
        {"Charles I of England", "Charles the first of England"},
        {"under Elizabeth I.", "under Elizabeth the first."},
        {"Henry V won at Agincourt.", "Henry the fifth won at Agincourt."},
        // A ruler's I in a list of rulers; the pronoun after a plain name stays.
        {"Henry VIII, Edward VI and Mary I ruled.", "Henry the eighth, Edward the sixth and Mary the first ruled."},
        {"Edward VI, Mary I reigned briefly.", "Edward the sixth, Mary the first reigned briefly."},
        {"Tom and Mary I met.", "Tom and Mary I met."},
        {"Martin Luther King III spoke.", "Martin Luther King the third spoke."},
        // Regnal names beyond Western Europe's.
        {"Carl XVI Gustaf is king of Sweden.", "Carl the sixteenth Gustaf is king of Sweden."},
        {"Mehmed II took the city; Rama IX reigned long.", "Mehmed the second took the city; Rama the ninth reigned long."},
        {"Cleopatra VII and Amenhotep III", "Cleopatra the seventh and Amenhotep the third"},
    });
}

// After a name that is no ruler's the numeral counts the work: a sequel, a
// game, an edition. Past XXXIX too, up to LXXXIX.
TEST(EnglishWordForms, RomanNumeralsAfterOtherNamesAreCardinals) {
    expectRead({
        {"We watched Rocky II again.", "We watched Rocky two again."},
        {"Street Fighter II is old.", "Street Fighter two is old."},
        {"Grand Theft Auto V is out.", "Grand Theft Auto five is out."},
        {"Super Bowl LVII", "Super Bowl fifty seven"},
        {"Tickets for WrestleMania XL", "Tickets for WrestleMania forty"},
        // Rulers, heirs and names after a title keep the ordinal, past XXXIX too.
        {"Tsar Nicholas II abdicated.", "Tsar Nicholas the second abdicated."},
        {"Her son, John Smith III, came.", "Her son, John Smith the third, came."},
        {"King Ramesses II", "King Ramesses the second"},
        {"Pope Leo XL", "Pope Leo the fortieth"},
        // Still words or labels: a lone I or X, sizes, numerals past LXXXIX.
        {"Rocky I think was better.", "Rocky I think was better."},
        {"Generation X grew up.", "Generation X grew up."},
        {"Size XL is gone.", "Size XL is gone."},
        {"Club MIX opens late.", "Club MIX opens late."},
        {"Studio XC", "Studio XC"},
    });
}

TEST(EnglishWordForms, RomanNumeralsAfterANumberingWordAreCardinals) {
    expectRead({
        {"World War II ended in 1945.", "World War two ended in 1945."},
        {"He served in World War I.", "He served in World War one."},
        {"World War I ended.", "World War one ended."},
        {"Read Chapter IV tonight.", "Read Chapter four tonight."},
        {"the answer is in chapter xii", "the answer is in chapter twelve"},
        {"Part III covers the trial.", "Part three covers the trial."},
        {"Vol. II is out of print.", "volume two is out of print."},
        {"Act V, Scene II", "Act five, Scene two"},
        {"PART IV", "PART four"},
    });
}

// A numeral also counts after a numbering word written short, names the
// century before "century", and "WWII" is the war's name written short.
TEST(EnglishWordForms, RomanNumeralsAfterShortNumberingWordsCenturiesAndWars) {
    expectRead({
        {"Section 2 is in Ch. IV of the guide.", "Section 2 is in chapter four of the guide."},
        {"Read Sec. XII and Pt. III.", "Read section twelve and Pt. three."},
        {"The abbey dates from the XII century.", "The abbey dates from the twelfth century."},
        {"XIX-century novels", "nineteenth-century novels"},
        {"the XV and XVI centuries", "the XV and sixteenth centuries"},
        {"He fought in WWII.", "He fought in World War two."},
        {"After WW1 the map changed.", "After World War one the map changed."},
        {"WWII's end", "World War two's end"},
        // Not a century or a war.
        {"the Mix century", "the Mix century"},
        {"WWW and WWF", "WWW and WWF"},
        {"Mix the century's best", "Mix the century's best"},
    });
}

// A ruler's I inside a sentence: the name opens the sentence or follows a
// title. Elsewhere, and before what only follows the pronoun, I is I.
TEST(EnglishWordForms, ARulersIGoesOnIntoTheSentence) {
    expectRead({
        {"George I spoke little English.", "George the first spoke little English."},
        {"Mary I was queen first.", "Mary the first was queen first."},
        {"King John I sealed it.", "King John the first sealed it."},
        {"It ended. Elizabeth I never married.", "It ended. Elizabeth the first never married."},
        {"Mary I love you.", "Mary I love you."},
        {"Ask Paul I said so.", "Ask Paul I said so."},
        {"Then George I left.", "Then George I left."},
        {"Mike I was told.", "Mike I was told."},
        {"Henry I think won.", "Henry I think won."},
    });
}

// A hashtag is said with its word and cut into the words it joins; "#1" is
// number one.
TEST(EnglishWordForms, HashtagsAndNumberSigns) {
    expectRead({
        {"Tag it #summer2024 please.", "Tag it hash tag summer 2024 please."},
        {"Post it with #MondayMotivation.", "Post it with hash tag Monday Motivation."},
        {"#NASAHistory and #throwback_thursday", "hash tag NASA History and hash tag throwback thursday"},
        {"Trending: #climate, #TBT!", "Trending: hash tag climate, hash tag TBT!"},
        {"Our song is #1 this week.", "Our song is number 1 this week."},
        // Not tags: a lone sign, a sign inside a word, marks after it.
        {"C# and # and a#b and #-x", "C# and # and a#b and #-x"},
    });
}

TEST(EnglishWordForms, WordsAndLabelsThatLookLikeNumeralsStayAsWritten) {
    expectRead({
        {"Did I mix the civil case files?", "Did I mix the civil case files?"},
        {"I'm sure I did it, I think.", "I'm sure I did it, I think."},
        {"Tell Charles I said hi.", "Tell Charles I said hi."},
        {"Not I.", "Not I."},
        {"the best part I liked", "the best part I liked"},
        {"a USB Type C cable and Medicare Part D", "a USB Type C cable and Medicare Part D"},
        {"Malcolm X spoke.", "Malcolm X spoke."},
        {"Burn a CD for Lila MD.", "Burn a CD for Lila MD."},
        {"the type mix", "the type mix"},
        {"Vivid colours, IIII and VX", "Vivid colours, IIII and VX"},
    });
}

TEST(EnglishWordForms, TitlesAndStreetAbbreviationsAreReadByTheirPlace) {
    expectRead({
        {"Mr. Smith and Mrs. Jones", "mister Smith and misses Jones"},
        {"Mr. and Mrs. Smith", "mister and misses Smith"},
        {"Dr. Patel will see you.", "doctor Patel will see you."},
        {"Dr Patel and Mr Brown", "doctor Patel and mister Brown"},
        {"Prof. Lee teaches physics.", "professor Lee teaches physics."},
        {"Lt. Dan and Gov. Brown", "lieutenant Dan and governor Brown"},
        {"St. Patrick's Day", "saint Patrick's Day"},
        {"We flew to St. Louis.", "We flew to saint Louis."},
        {"St Albans is near.", "saint Albans is near."},
        {"She lives on Baker St. near the park.", "She lives on Baker street near the park."},
        {"Turn onto Main St.", "Turn onto Main street."},
        {"Main St. Then we ate.", "Main street. Then we ate."},
        {"5th St. and Oak Ave.", "5th street and Oak avenue."},
        {"Elm St, Mill Rd. and Sunset Blvd. at night", "Elm street, Mill road and Sunset boulevard at night"},
        {"1600 Amphitheatre Pkwy, Mountain View", "1600 Amphitheatre parkway, Mountain View"},
        {"Take Hwy 101 north.", "Take highway 101 north."},
        {"1200 Mulholland Dr.", "1200 Mulholland drive."},
        {"Ask the Dr. about it.", "Ask the doctor about it."},
        {"They climbed Mt. Everest.", "They climbed mount Everest."},
        {"He was at Ft. Bragg.", "He was at fort Bragg."},
        {"Martin Luther King Jr. spoke.", "Martin Luther King junior spoke."},
        // Inside a name the full stop goes with it; before a sentence opener it stays.
        {"Martin Luther King Jr. Day is soon.", "Martin Luther King junior Day is soon."},
        {"I met Sammy Davis Jr. He sang.", "I met Sammy Davis junior. He sang."},
        {"MR. SMITH", "mister SMITH"},
        // Ms is left for the lexicons (miz); its full stop goes with it, and a
        // state's code closing a sentence keeps the sentence's.
        {"Ms. Gray will join.", "Ms Gray will join."},
        {"Dear Ms. Patel, thanks.", "Dear Ms Patel, thanks."},
        {"He lives in Jackson, MS.", "He lives in Jackson, MS."},
    });
}

// Weekdays, chapters and sections as written short: the full stop goes with
// the word unless a sentence plainly starts after it.
TEST(EnglishWordForms, WeekdaysChaptersAndSections) {
    expectRead({
        {"Open Mon. to Fri.", "Open Monday to Friday."},
        {"Deliveries on Tue. and Thurs. mornings", "Deliveries on Tuesday and Thursday mornings"},
        {"The market runs Sat. 8 am to noon.", "The market runs Saturday 8 am to noon."},
        {"Wed. Sun. Thu.", "Wednesday Sunday Thursday."},
        {"Closed Sun. The shop reopens later.", "Closed Sunday. The shop reopens later."},
        // Ranges of days, with or without full stops.
        {"Open Mon.-Fri. from nine.", "Open Monday to Friday from nine."},
        {"Tue-Thu only, and Mon.\u2013Sat.", "Tuesday to Thursday only, and Monday to Saturday."},
        {"Open Mon.-Fri. The rest is shut.", "Open Monday to Friday. The rest is shut."},
        {"a Mon-Key and well-known", "a Mon-Key and well-known"},
        {"See Ch. 3 and ch. IV.", "See chapter 3 and chapter four."},
        {"It is in Sec. 4 of the lease.", "It is in section 4 of the lease."},
        // Months alone while the sentence goes on or after a word of time.
        {"The course starts in Sept. next year.", "The course starts in September next year."},
        {"Prices rose in Feb. and Mar. this year.", "Prices rose in February and March this year."},
        {"We have been here since Oct.", "We have been here since October."},
        {"Until Dec. Then it closes.", "Until December. Then it closes."},
        // Not a weekday or a reference: no full stop, lower case, no number.
        {"He sat. Then he left.", "He sat. Then he left."},
        {"the Sun is out", "the Sun is out"},
        // "Sun." and "Wed." are words after an article or "with"; a day
        // still where a date, another day or nothing tells otherwise.
        {"They all follow the Sun. Then night falls.", "They all follow the Sun. Then night falls."},
        {"Mercury at conjunction with Sun. Moves into night sky.", "Mercury at conjunction with Sun. Moves into night sky."},
        {"The sale ends Sun. at midnight.", "The sale ends Sunday at midnight."},
        {"Mon., Wed., Fri. only", "Monday, Wednesday, Friday only"},
        {"Mon dieu", "Mon dieu"},
        {"Sec. Then", "Sec. Then"},
        // A name at the end or before a capital stays; "May" is never short.
        {"I met Jan.", "I met Jan."},
        {"Ask Jan. She knows.", "Ask Jan. She knows."},
        {"in May. then", "in May. then"},
    });
}

TEST(EnglishWordForms, ReferencesAndLatinAbbreviations) {
    expectRead({
        {"TIFF Rev. 6.0 and rev. 2 of the form, as Rev. Smith said.",
         "TIFF revision 6.0 and revision 2 of the form, as reverend Smith said."},
        {"See Fig. 3 for details.", "See figure 3 for details."},
        {"The quote is on p. 42.", "The quote is on page 42."},
        {"Read pp. 10-20 first.", "Read pages 10-20 first."},
        {"Bring pens, etc. to the exam.", "Bring pens, et cetera to the exam."},
        {"pens, paper, etc.", "pens, paper, et cetera."},
        {"pens, etc., and ink", "pens, et cetera, and ink"},
        {"fruit, e.g. apples", "fruit, for example apples"},
        {"fruit, e.g., apples", "fruit, for example, apples"},
        {"the key, i.e. the brass one", "the key, that is the brass one"},
        {"Brazil vs. Italy", "Brazil versus Italy"},
        {"Order No. 4471 shipped.", "Order number 4471 shipped."},
        {"see no. 12 and Nos. 3 and 4", "see number 12 and numbers 3 and 4"},
        {"I said No. Then I left.", "I said No. Then I left."},
        {"No. He did not.", "No. He did not."},
        // Circa before an amount only, and only in lower case.
        {"It took ca. 3 weeks at ca. $23 a TB.", "It took circa 3 weeks at circa $23 a TB."},
        {"She moved to CA. Then she left.", "She moved to CA. Then she left."},
        {"the ca. field", "the ca. field"},
    });
}

TEST(EnglishWordForms, ShortWordsThatAreNotAbbreviationsStay) {
    expectRead({
        {"I ate a fig. Then I left.", "I ate a fig. Then I left."},
        {"the p. value", "the p. value"},
        {"Press P. Then wait.", "Press P. Then wait."},
        {"an MR scan and a DR reading", "an MR scan and a DR reading"},
        {"Open VS Code and the ETC menu.", "Open VS Code and the ETC menu."},
        {"the Mt was", "the Mt was"},
        {"", ""},
        {"  \t", "  \t"},
    });
}

// Words of offices, firms and addresses written short with a full stop,
// wherever they stand; the full stop goes with them while the sentence goes
// on. In capitals they are as often names ("APT.").
TEST(EnglishWordForms, FirmsOfficesAndRoomsWrittenShort) {
    expectRead({
        {"Acme Corp. posted a loss.", "Acme corporation posted a loss."},
        {"Send it to Smith & Sons Ltd. today.", "Send it to Smith and Sons limited today."},
        {"I work for Globex Inc.", "I work for Globex incorporated."},
        {"Brown Bros. Ltd. closed.", "Brown brothers limited closed."},
        {"Call the Dept. of Health.", "Call the department of Health."},
        {"Go to Apt. 5C in Bldg. 7, Rm. 210.", "Go to apartment 5C in building 7, room 210."},
        {"Dial ext. 4402 now.", "Dial extension 4402 now."},
        {"Approx. 30 came, approx. half.", "approximately 30 came, approximately half."},
        {"It's cats v. dogs again.", "It's cats versus dogs again."},
        {"Managed by APT.", "Managed by APT."},
        {"The name was apt. We laughed.", "The name was apt. We laughed."},
        {"Smith & Co. will send it.", "Smith and company will send it."},
        {"We signed with Jones Co.", "We signed with Jones company."},
        {"Ask the Asst. Mgr. first.", "Ask the assistant manager first."},
    });
}

// Mail and chat shorthand, in lower case or opening a sentence.
TEST(EnglishWordForms, ChatShorthandAndRatesOfChange) {
    expectRead({
        {"Pls call me, thx.", "Please call me, thanks."},
        {"Fwd: the deck. I'll fwd it.", "Forward: the deck. I'll forward it."},
        {"Start date tbd, relocation n/a.", "Start date to be determined, relocation not applicable."},
        {"1:1 w/ Sam @ noon tmrw.", "1:1 with Sam at noon tomorrow."},
        {"Coffee w/o sugar pls.", "Coffee without sugar please."},
        {"Rev up 12% YoY and QoQ.", "Rev up 12% year over year and quarter over quarter."},
        {"Sales up 8% y/y and 2% q/q.", "Sales up 8% year over year and 2% quarter over quarter."},
        // Written in capitals inside a sentence, a name.
        {"The PLS team met.", "The PLS team met."},
    });
}

// A weekday written short with no full stop is read before a date or a time,
// or joined to another; "Sun" and "Wed" are words elsewhere.
TEST(EnglishWordForms, WeekdaysWithoutAFullStop) {
    expectRead({
        {"Due Fri 7 Feb.", "Due Friday 7 Feb."},
        {"Move it to Thu 13 Mar?", "Move it to Thursday 13 Mar?"},
        {"Closed Sat & Sun.", "Closed Saturday and Sunday."},
        {"Sun and rain today.", "Sun and rain today."},
    });
}

// Notes of calls and deals: office words written short, units of time written
// short without a number's unit rules ("wk 48", "a 3-yr term"), ranks in a job
// title, and signs said as words. Each with a look-alike that stays.
TEST(EnglishWordForms, OfficeShorthandUnitsOfTimeRanksAndSigns) {
    expectRead({
        {"Est. close date: 30 Nov.", "estimated close date: 30 Nov."},
        {"That's $18k excl. tax, incl. setup.", "That's $18k excluding tax, including setup."},
        {"Max. 3 per team, min. 2.", "maximum 3 per team, minimum 2."},
        {"Ref. no. 4471 is open.", "reference number 4471 is open."},
        {"Ask the Mgr. on duty.", "Ask the manager on duty."},
        {"qty 12, mtg at 4, ask the mgr", "quantity 12, meeting at 4, ask the manager"},
        // A unit after its number is read with it: minutes, not minimum.
        {"Wait 20 min. then go.", "Wait 20 min. then go."},
        {"Go-live is wk 48, a 3-yr term.", "Go-live is week 48, a 3-year term."},
        {"A 30-min call, a 10-sec pause; the min value, the sec field.",
         "A 30-minute call, a 10-second pause; the min value, the sec field."},
        {"A 30-mi. drive, a 6-ft fence; 4 mi away, 6 ft tall.", "A 30-mile drive, a 6-foot fence; 4 mi away, 6 ft tall."},
        {"7+ yrs, 2 hrs, 1 hr, 3 mo. free", "7+ years, 2 hours, 1 hour, 3 months free"},
        {"Mo Farah ran.", "Mo Farah ran."},
        {"A Jr. analyst and a Sr. Mgr. met.", "A junior analyst and a senior manager met."},
        {"Sammy Davis Jr. sang.", "Sammy Davis junior sang."},
        {"Manual vol. III has it.", "Manual volume three has it."},
        {"Their stack is C++ and Go.", "Their stack is C plus plus and Go."},
        {"Lead \u2192 demo \u2192 close", "Lead to demo to close"},
        {"Payback \u2248 14 months, ~ 20 calls.", "Payback about 14 months, about 20 calls."},
        // The sign alone, as a character, is named by the voice, not read as "about".
        {"Type \" ~ \" for home.", "Type \" ~ \" for home."},
        {"Visit Booth #B12 or #A3.", "Visit Booth number B12 or number A3."},
        {"Tag it #Q4Wins.", "Tag it hash tag Q 4 Wins."},
    });
}

// More of the same kinds: signs before a number, a plus sign between words,
// a ratio of initials, weekdays that are no words, an extension without its
// full stop, a floor, rates written short and "Attn:".
TEST(EnglishWordForms, SignsRatiosWeekdaysAndOfficeWordsWithoutAFullStop) {
    expectRead({
        {"CAC payback < 12 months, churn > 3%.", "CAC payback less than 12 months, churn more than 3%."},
        {"Salary + equity, 8 + 2 reps", "Salary plus equity, 8 plus 2 reps"},
        {"Type \" + \" or a<b.", "Type \" + \" or a<b."},
        {"Send the MSA & SOW; R&D, Q&A and P&L.", "Send the MSA and SOW; R and D, Q and A and P and L."},
        // Not between two words, or more than a letter glued on each side: left.
        {"Type \" & \" or AT&T, a&b.", "Type \" & \" or AT&T, a&b."},
        {"LTV:CAC is 3:1.", "LTV to CAC is 3:1."},
        {"I'm free on Weds and Thurs.", "I'm free on Wednesday and Thursday."},
        {"Deadline: Fri, 11/21.", "Deadline: Friday, 11/21."},
        {"Fri, we said.", "Fri, we said."},
        {"Reach Aiden on ext 12.", "Reach Aiden on extension 12."},
        {"Room 3B, 2nd fl., HQ; add 2 fl. oz.", "Room 3B, 2nd floor, HQ; add 2 fl. oz."},
        {"Only \xC2\xA3" "19 p/m or 200 p/a.", "Only \xC2\xA3" "19 per month or 200 per annum."},
        {"Fax it Attn: Billing, attn the CFO.", "Fax it attention: Billing, attention the CFO."},
        {"Our new Sr. AE starts.", "Our new senior AE starts."},
        {"The pilot runs Apr\xE2\x80\x93Jun, then Jan-Mar.", "The pilot runs April to June, then January to March."},
        // A range's own full stop goes with it while the sentence goes on.
        {"Revenue Jan.\xE2\x80\x93Jun. 2027 was flat, Jul.-Dec. too.", "Revenue January to June 2027 was flat, July to December too."},
        {"Office hours 9-5 M\xE2\x80\x93" "F in Rm 4.", "Office hours 9-5 Monday to Friday in room 4."},
        {"Our Mk II kit and the Mk. 4 model", "Our mark two kit and the mark 4 model"},
        // No numbers after it, or letters that are no month: a name, a label.
        {"Mk said hi; the A-B test; Mar-a-Lago", "Mk said hi; the A-B test; Mar-a-Lago"},
        {"Ask the Dir. of Ops.", "Ask the director of Ops."},
    });
}


// Signs and titles between words: an equals sign, more than one doctor, and a
// unit of time written short before a noun ("2 yr terms", "a 3 yr deal").
TEST(EnglishWordForms, EqualsSignsPluralTitlesAndTimeUnitsBeforeNouns) {
    expectRead({
        {"Decision maker = VP Ops.", "Decision maker equals VP Ops."},
        {"x = 5", "x equals 5"},
        {"The fee is 2.9% + 30\xC2\xA2 a sale.", "The fee is 2.9% plus 30\xC2\xA2 a sale."},
        {"Pro + Support costs more.", "Pro plus Support costs more."},
        {"ARR = $2M.", "ARR equals $2M."},
        {"a=b stays", "a=b stays"},
        {"The Drs. Khan run it.", "The doctors Khan run it."},
        {"Board members serve 2 yr terms.", "Board members serve 2 year terms."},
        {"We signed a 3 yr deal.", "We signed a 3 year deal."},
        {"It took 3 yrs to build.", "It took 3 years to build."},
        {"After 2 hrs we left.", "After 2 hours we left."},
    });
}
// Marks a reader does not say: emphasis, bullets, a pointer opening a line;
// words joined by a slash; initials with full stops inside a sentence.
TEST(EnglishWordForms, MarksSlashesAndDottedInitials) {
    expectRead({
        {"going *down* now", "going down now"},
        {"the _very_ best", "the very best"},
        {"contain: * Eight snippets * A packet", "contain:  Eight snippets  A packet"},
        {"*** NEWS FLASH ***", " NEWS FLASH ***"},
        // A glob and a product keep their sign.
        {"Install fonts-noto* now.", "Install fonts-noto* now."},
        {"Although \" * \" is a glob", "Although \" * \" is a glob"},
        {"It is 3 * 4.", "It is 3 * 4."},
        {"\xE2\x86\x92 see the manual", " see the manual"},
        {"Notes:\n\xE2\x86\x92 the index", "Notes:\n the index"},
        {"Esc \xE2\x86\x92 F1", "Esc to F1"},
        {"Guide to VAX/VMS Security", "Guide to VAX VMS Security"},
        {"the time/chance to", "the time chance to"},
        {"over TCP/IP/UDP links", "over TCP IP UDP links"},
        // Short forms and units keep their own readings.
        {"coffee w/o sugar, n/a", "coffee without sugar, not applicable"},
        {"at 50 km/h", "at 50 km/h"},
        // Single capitals joined by a slash are spelled, as they are said.
        {"the I/O port", "the I O port"},
        {"run an A/B test", "run an A B test"},
        {"what goes on in the C.I.A. is secret", "what goes on in the C I A is secret"},
        {"the U.S. government", "the U S government"},
        {"He left the U.S. The end.", "He left the U.S. The end."},
        {"at 10 P.M. tonight", "at 10 P.M. tonight"},
        {"Vol 20, No. 6, pg. 102", "volume 20, number 6, page 102"},
        {"see pgs. 4-9 and pg 12", "see pages 4-9 and page 12"},
        {"the pg rating", "the pg rating"},
    });
}
// A numeral after a name inside quotation marks, plain or typographic, and a
// person's generation after a given name, an initial and a surname.
TEST(EnglishWordForms, NumeralsInQuotationsAndAfterAMiddleInitial) {
    expectRead({
        {"We watched \xE2\x80\x9CRocky II\xE2\x80\x9D twice.", "We watched \xE2\x80\x9CRocky two\xE2\x80\x9D twice."},
        {"We watched \"Rocky II\" twice.", "We watched \"Rocky two\" twice."},
        {"the \xE2\x80\x9CSystem V init\xE2\x80\x9D", "the \xE2\x80\x9CSystem five init\xE2\x80\x9D"},
        {"-- Joel N. Weber II discussing", "-- Joel N. Weber the second discussing"},
        {"Rocky II and Rocky III", "Rocky two and Rocky three"},
        // An initial alone before the surname is no person's full name.
        {"N. Weber II", "N. Weber two"},
    });
}
// A title, a given name and a surname are a person's, whose numeral is the
// generation's; two capitalised words alone may be a work's title.
TEST(EnglishWordForms, NumeralsAfterATitledFullName) {
    expectRead({
        {"Mr. Daniel Ortiz III will chair.", "mister Daniel Ortiz the third will chair."},
        {"Ask Ms. Grace Liu II and Prof. Ada Lin IV.", "Ask Ms Grace Liu the second and professor Ada Lin the fourth."},
        {"Dr Sam Price II", "doctor Sam Price the second"},
        {"We played Final Fantasy VII.", "We played Final Fantasy seven."},
        {"The Final Fantasy VII remake", "The Final Fantasy seven remake"},
    });
}
// A multiplication sign between a count of things and a price or a number is
// said; between two numbers it is a size, left to the numbers' rules.
TEST(EnglishWordForms, AMultiplicationSignAfterAWordIsTimes) {
    expectRead({
        {"Quote: 120 seats \xC3\x97 $42/mo.", "Quote: 120 seats times $42/mo."},
        {"3 licences \xC3\x97 12 months", "3 licences times 12 months"},
        {"a 3 \xC3\x97 3 grid", "a 3 \xC3\x97 3 grid"},
        {"press \xC3\x97 to close", "press \xC3\x97 to close"},
    });
}

// Arrows before "key", after "press" or glued to a held key name the key;
// elsewhere an arrow is "to". Letters from the first or after a word that counts them are
// a range. "vol." before a word in lower case is the word.
TEST(EnglishWordForms, ArrowKeysLetterRangesAndAVolumeInASentence) {
    expectRead({
        {"Use the \xE2\x86\x91 and \xE2\x86\x93 keys.", "Use the up arrow and down arrow keys."},
        {"Press the \xE2\x86\x90 key twice.", "Press the left arrow key twice."},
        {"Press Ctrl\xE2\x86\x92 to jump.", "Press control right arrow to jump."},
        {"leads \xE2\x86\x92 deals", "leads to deals"},
        {"Press \xE2\x86\x92 to go on, or press \xE2\x86\x91 or \xE2\x86\x93 to scroll.",
         "Press right arrow to go on, or press up arrow or down arrow to scroll."},
        {"press Enter \xE2\x86\x92 Save", "press Enter to Save"},
        {"Grades A\xE2\x80\x93" "F count.", "Grades A to F count."},
        {"use letters a-f only", "use letters a to f only"},
        {"columns C-F hold totals", "columns C to F hold totals"},
        {"the d-i team", "the d-i team"},
        {"the x-y plane", "the x-y plane"},
        {"run an A-B test", "run an A-B test"},
        {"then print vol. followed by the key", "then print volume followed by the key"},
    });
}

// Short forms said on a call, each beside a look-alike that stays: points
// after their number, "retired" in a bracket, "per annum" after an amount.
TEST(EnglishWordForms, CallShortFormsAfterTheirNumberOrName) {
    expectRead({
        {"Margin rose 3.5 pts. to 41%.", "Margin rose 3.5 points to 41%."},
        {"up 8 pts since May", "up 8 points since May"},
        {"the pts field", "the pts field"},
        {"Col. Hale (ret.) runs it.", "colonel Hale (retired) runs it."},
        {"It pays \xC2\xA3" "68k p.a. plus bonus.", "It pays \xC2\xA3" "68k per annum plus bonus."},
        {"It pays 4% p.a. on savings.", "It pays 4% per annum on savings."},
        {"Ask the p.a. first.", "Ask the p.a. first."},
    });
}

// Signs of tutorials and help pages, each beside a look-alike read as
// before: a key bearing a sign after a held key, a menu's path between
// capitalised items, a percent sign standing for its word.
TEST(EnglishWordForms, SignKeysMenuPathsAndALonePercentSign) {
    expectRead({
        {"Ctrl+> and Ctrl+< scale it", "control greater than and control less than scale it"},
        {"Press Ctrl+= to zoom.", "Press control equals to zoom."},
        {"a+> b", "a+> b"},
        {"under \"Tools > Utilities > Relationship Calculator\".", "under \"Tools , Utilities , Relationship Calculator\"."},
        {"if x > y then", "if x > y then"},
        {"when Total > 5", "when Total more than 5"},
        {"within % Tolerance of it", "within percent Tolerance of it"},
        {"grew 80 % last year", "grew 80 % last year"},
        // A contract's clause before its number, the week an offer starts.
        {"per cl. 9.1 and Cl. 4", "per clause 9.1 and clause 4"},
        {"pour 75 cl. of wine", "pour 75 cl. of wine"},
        {"start w/c 6 Jan.", "start week commencing 6 Jan."},
        // Seen on the kept-aside call rows after their count: a court after its
        // street's name, each after a price, an equals sign after a short form.
        {"Ship to 14 Elm Ct., Leeds.", "Ship to 14 Elm court, Leeds."},
        {"the Ct. ruled", "the Ct. ruled"},
        {"250 @ $3.20 ea. = $800 total", "250 at $3.20 each equals $800 total"},
    });
}

}  // namespace englishWordFormsTests
