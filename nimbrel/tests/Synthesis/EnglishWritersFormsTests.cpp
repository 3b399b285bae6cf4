// Forms other writers use in the English that Debian installs: copyright and
// changelog lines, READMEs, man pages, translations. Both English normalisers
// are held to the same words; punctuation is a pause and not compared.
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/tests/support/OrbenneG2pFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace englishWritersFormsTests {

struct Case {
    std::string input;
    std::string expected;
};

// Lower case words, hyphens and punctuation as spaces.
std::string words(const std::string& text) {
    std::string folded;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'';
        if (c >= 'A' && c <= 'Z') {
            folded += static_cast<char>(c - 'A' + 'a');
        } else {
            folded += keep ? c : ' ';
        }
    }
    std::string out;
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t begin = folded.find_first_not_of(' ', at);
        if (begin == std::string::npos) break;
        const std::size_t end = std::min(folded.find(' ', begin), folded.size());
        if (!out.empty()) out += ' ';
        out += folded.substr(begin, end - begin);
        at = end;
    }
    return out;
}

void expectBoth(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::string shared = nimbrel::EnglishTextNormalizer::normalizeForFrontend(c.input);
        const std::string orbenne = nimbrel::OrbenneEnglishNormalizer::normalize(c.input);
        EXPECT_EQ(words(shared), words(c.expected)) << "shared: \"" << c.input << "\" -> " << shared;
        EXPECT_EQ(words(orbenne), words(c.expected)) << "orbenne: \"" << c.input << "\" -> " << orbenne;
        // No mark is left that a voice would have to name or guess at.
        for (const std::string& out : {shared, orbenne}) {
            EXPECT_EQ(out.find_first_of("<>0123456789~"), std::string::npos) << "\"" << c.input << "\" -> " << out;
            // A full stop before a word in lower case would end the sentence inside it.
            for (std::size_t at = out.find(". "); at != std::string::npos; at = out.find(". ", at + 1)) {
                const std::size_t next = out.find_first_not_of(' ', at + 1);
                EXPECT_FALSE(next != std::string::npos && out[next] >= 'a' && out[next] <= 'z')
                    << "ends early: \"" << c.input << "\" -> " << out;
            }
        }
    }
}

TEST(EnglishWritersForms, AddressesInAngleBracketsLoseTheBrackets) {
    expectBoth({
        {"Written by Jane Roe <jane@example.org>.", "written by jane roe jane at example dot org"},
        {"If not, see <https://www.example.org/licenses/>.",
         "if not see h t t p s colon slash slash w w w dot example dot org slash licenses slash"},
        {"Report it in <http://bugs.example.org/15463>.",
         "report it in h t t p colon slash slash bugs dot example dot org slash fifteen thousand four hundred "
         "sixty three"},
        {"Mike Roe <Mike.Roe@Eng.Example.COM> helped", "mike roe mike dot roe at eng dot example dot com helped"},
    });
}

// Changelog and mail headers write the time with its seconds and the zone's
// offset after it: "18:35:43 +0200".
TEST(EnglishWritersForms, TimesWithSecondsAndAnOffset) {
    expectBoth({
        {"It ran at 18:35:43 and at 09:50:07.",
         "it ran at eighteen thirty five and forty three seconds and at nine fifty and seven seconds"},
        {"Built at 19:45:01 +1000 here.", "built at nineteen forty five and one second plus ten hundred here"},
        {"Built at 10:20:51 -0700 here.", "built at ten twenty and fifty one seconds minus seven hundred here"},
        {"Built at 11:30:00 +0530 here.", "built at eleven thirty plus five thirty here"},
        {"Built at 12:25:13 +0000 here.", "built at twelve twenty five and thirteen seconds plus zero here"},
        {"Sent at 13:36 +1000, he wrote.", "sent at thirteen thirty six plus ten hundred he wrote"},
        {"Mail of 3/17/08 and 3/17/98.", "mail of march seventeenth oh eight and march seventeenth ninety eight"},
        // The ratio sign some translations write for the colon.
        {"Print at e.g. 15\xE2\x88\xB6" "30, 2\xE2\x88\xB6" "35 pm, 14\xE2\x88\xB6" "15\xE2\x88\xB6" "20 or 11:46:30 am",
         "print at for example fifteen thirty two thirty five p m fourteen fifteen and twenty seconds or eleven forty six "
         "and thirty seconds a m"},
    });
}

// Telephone numbers as old copyright files write them abroad: the country
// code, then groups joined by full stops or brackets.
TEST(EnglishWritersForms, InternationalNumbersJoinedByMarks) {
    expectBoth({
        {"Fax: +49.30.31425156, Phone: +49.30.31424315",
         "fax plus four nine three zero three one four two five one five six phone plus four nine three zero three "
         "one four two four three one five"},
        {"Call +1(415)492-9861, please.", "call plus one four one five four nine two nine eight six one please"},
        {"Call +44.20.7946.0321 now.", "call plus four four two zero seven nine four six zero three two one now"},
    });
}

// Sizes in binary units and unit symbols, which take no abbreviation's full
// stop: a full stop after one ends the sentence.
TEST(EnglishWritersForms, BinaryUnitsAndApproximateSizes) {
    expectBoth({
        {"It needs 8 KiB, 234 MiB or 2GiB.", "it needs eight kilobytes two hundred thirty four megabytes or two gigabytes"},
        {"Only 1 KiB is left.", "only one kilobyte is left"},
        {"The limit is 1536 MiB.", "the limit is one thousand five hundred thirty six megabytes"},
        {"A leak (~13.5KB per call) was fixed.", "a leak about thirteen point five kilobytes per call was fixed"},
        {"A leak (~13.5KB+ per call) was fixed.", "a leak about thirteen point five kilobytes plus per call was fixed"},
    });
    for (const std::string input : {"Sampling at 27 MHz. Bug fixes follow.", "It has 16 MB. Bug fixes follow."}) {
        for (const std::string& out : {nimbrel::EnglishTextNormalizer::normalizeForFrontend(input),
                                       nimbrel::OrbenneEnglishNormalizer::normalize(input)}) {
            EXPECT_NE(out.find(". Bug"), std::string::npos) << "the sentence ended: " << input << " -> " << out;
        }
    }
}

// Years as copyright lines list them, and a year after a month and a comma;
// a number after capitals and a dash or joined to a name; the copyright sign,
// references' numbers, ZIP codes, milliseconds and "and/or".
TEST(EnglishWritersForms, YearsInCopyrightLinesAfterAMonthAndAfterCapitals) {
    expectBoth({
        {"Copyright 1984, 1991 by Stephen Moss", "copyright nineteen eighty four nineteen ninety one by stephen moss"},
        {"Copyright (C) 1993, 1994, 1997 Andrew Moore",
         "copyright c nineteen ninety three nineteen ninety four nineteen ninety seven andrew moore"},
        {"Install python3 on arm64 in us-east1.", "install python three on arm sixty four in us east one"},
        {"ICASSP-88 and COVID-19 (April, 1988).", "icassp eighty eight and covid nineteen april nineteen eighty eight"},
        {"Signal Processing, vol. 27, no.4, pp. 309 (1979).",
         "signal processing volume twenty seven number four pages three hundred nine nineteen seventy nine"},
        {"\xC2\xA9 1997 Jane Roe; Copyright \xC2\xA9 1998 Joe Roe",
         "copyright nineteen ninety seven jane roe copyright nineteen ninety eight joe roe"},
        {"Boston, MA 02110-1301 USA", "boston ma zero two one one zero one three zero one usa"},
        {"Benchmarks took 115.9 ms and 100ms.",
         "benchmarks took one hundred fifteen point nine milliseconds and one hundred milliseconds"},
        {"Bug-reporters and/or patch-senders", "bug reporters and or patch senders"},
        {"Software Engineering (Sep 1989), and Mar 2021 too.",
         "software engineering september nineteen eighty nine and march twenty twenty one too"},
        {"In the proceedings, pp. 227 (April, 1988).", "in the proceedings pages two hundred twenty seven april nineteen eighty eight"},
        // A span of years with spaces around its dash.
        {"Copyright \xC2\xA9 1997 - 1998 Christian Schwarz", "copyright nineteen ninety seven to nineteen ninety eight christian schwarz"},
        {"Copyright 2008 \xE2\x80\x93 2015 Lucas Nussbaum", "copyright two thousand eight to twenty fifteen lucas nussbaum"},
        // "th" on any number, as hurried writers put it.
        {"From June 17th to 23th, and the 1th.", "from june seventeenth to twenty third and the first"},
        {"Owned by root since 1.3.22-1 and 2.0.0-rc1.", "owned by root since one point three point twenty two dash one and two point zero point zero rc one"},
        {"See Section B.2, Appendix A.1 and Section 10.4.2.1 of apt version 0.6.43.1.",
         "see section b point two appendix a point one and section ten point four point two point one of apt version zero point six point "
         "forty three point one"},
    });
}

// Hardware and keys as manuals write them: a name joined to a small number
// (a chip's three digits said in two parts), a name and a number after a
// slash, keys pressed together, widths in bits and sizes in megabits.
TEST(EnglishWritersForms, NamesJoinedToNumbersKeysAndBits) {
    expectBoth({
        {"The i386 port, Debconf9 and h264.", "the i three eighty six port debconf nine and h two sixty four"},
        {"An i300 and a k305 in Windows10.", "an i three hundred and a k three oh five in windows ten"},
        {"At DebConf15 and Debconf0, XFree86 spoke MS-CHAPv2; CO2 is spelled.",
         "at debconf fifteen and debconf zero xfree eighty six spoke ms chapv two c o two is spelled"},
        // A lone x before digits is a multiple, not a name.
        {"Demand went up x3.", "demand went up times three"},
        {"It runs on IBM S/390, OS/2 and ext2/3.", "it runs on ibm s slash three hundred ninety os slash two and ext two slash three"},
        // A date, a fraction and "24/7" keep their own readings.
        {"Due 12/15, half is 1/2, open 24/7.", "due december fifteenth half is one half open twenty four seven"},
        {"Press Ctrl+Alt+Delete, then Alt+F2 or Shift+Tab.", "press control alt delete then alt f two or shift tab"},
        // No key held down: names that are no combination of keys.
        {"See the Del+Esc column.", "see the del esc column"},
        {"A 64bit userspace in under 10Mb, on a 1 Gb link.",
         "a sixty four bit userspace in under ten megabits on a one gigabit link"},
        {"Save 5 MB and 5 KB.", "save five megabytes and five kilobytes"},
        {"POSIX.1 is a standard, and so is POSIX.2.", "posix dot one is a standard and so is posix dot two"},
        // Letters on both sides of the number.
        {"The l10n and I18N teams; m68k, s390x and ppc64el ports.",
         "the l ten n and i eighteen n teams m sixty eight k s three ninety x and ppc sixty four el ports"},
        {"Check the md5sum and sha256sum; keep the MP3s.", "check the md five sum and sha two fifty six sum keep the mp threes"},
        {"A B2B deal, a 4x4 and 2nd place.", "a b two b deal a four by four and second place"},
        // Such names among words joined by hyphens.
        {"It is i386-centric; install exim4-daemon-heavy for the debian-l10n team.",
         "it is i three eighty six centric install exim four daemon heavy for the debian l ten n team"},
    });
}

// Where a call note says to reach someone: an extension after the number it
// is dialled from, a suite, a point of the compass before a street.
TEST(EnglishWritersForms, ExtensionsSuitesAndPointsOfTheCompass) {
    expectBoth({
        {"Call 555-0184 x207, (312) 555-0199 X12 or 555 0142 x31.",
         "call five five five zero one eight four extension two zero seven three one two five five five zero one nine nine extension one two "
         "or five five five zero one four two extension three one"},
        // Not after a number to dial: a multiple.
        {"Sales went up x3.", "sales went up times three"},
        {"It is at 55 W. 46th St., Ste. 300.", "it is at fifty five west forty sixth street suite three hundred"},
        {"Meet at 12 N. Main St. with item 12 E. Smith.", "meet at twelve north main street with item twelve e smith"},
    });
}

// A file's path from the root is read as an address is, its parts named.
TEST(EnglishWritersForms, PathsFromTheRoot) {
    expectBoth({
        {"Add it to /etc/hosts, etc.", "add it to slash etc slash hosts et cetera"},
        {"Install into /usr/local/ or /opt/my_tool-2.1 instead.",
         "install into slash usr slash local slash or slash opt slash my underscore tool dash two dot one instead"},
        {"It points to /etc/alternatives/NAME now.", "it points to slash etc slash alternatives slash name now"},
        {"Write to mailto:team@security.example.org today.", "write to team at security dot example dot org today"},
        // One name deep, or inside a word: no path.
        {"Read his/her notes at 50 km/h, and/or /s here.", "read his her notes at fifty kilometers per hour and or s here"},
    });
}

// A roman numeral after a name in brackets is read as it is without them; a
// single capital with a full stop before a surname is an initial.
TEST(EnglishWritersForms, NumeralsInBracketsAndInitials) {
    expectBoth({
        {"Intel P6 (Pentium II, Pentium Pro)", "intel p six pentium two pentium pro"},
        {"Marie Curie University (Paris VI)", "marie curie university paris six"},
        {"Andrey V. Sorokin wrote it.", "andrey v sorokin wrote it"},
        {"King George V. He died.", "king george the fifth he died"},
        {"Written in St.Petersburg, Russia.", "written in saint petersburg russia"},
        {"Software Engineering. Vol. 15, 9", "software engineering volume fifteen nine"},
        {"Sizes are given (eg. 3072MB or 9GB).", "sizes are given for example three thousand seventy two megabytes or nine gigabytes"},
    });
}

// A spaced dash between a version and a date is a pause, not a range; an
// address of a network takes its prefix length or its port.
TEST(EnglishWritersForms, DashesAfterVersionsAndNetworkAddresses) {
    expectBoth({
        {"Release 5.2.0 - December 15, 2019", "release five point two point zero december fifteenth twenty nineteen"},
        {"For example, 10.0.0.0/29 or 192.168.0.0/24.",
         "for example ten dot zero dot zero dot zero slash twenty nine or one ninety two dot one sixty eight dot zero dot "
         "zero slash twenty four"},
        {"Try 127.0.0.1:2001 first.", "try one twenty seven dot zero dot zero dot one colon two zero zero one first"},
    });
}

// The unit words the normaliser writes are in Orbenne's lexicon, which would
// otherwise spell them letter by letter.
TEST(EnglishWritersForms, UnitWordsAreInTheOrbenneLexicon) {
    const auto& g2p = nimbrel::testsupport::cmuOrbenneG2p();
    for (const char* word : {"millisecond", "milliseconds", "gigahertz", "terabyte", "terabytes", "kilobytes",
                             "megabytes", "gigabytes", "megahertz", "dozen", "parkway", "highway", "microsecond",
                             "microseconds", "nanosecond", "milliamp", "milliamps", "microamps", "millivolts",
                             "kilovolts"}) {
        EXPECT_NE(g2p.lookup(word), nullptr) << word;
    }
}

// A short form's full stop right before another mark (the sentence's own
// question or exclamation mark, a comma, a semicolon) is not said as a stop
// of its own, at the text's end too.
TEST(EnglishWritersForms, AShortFormsFullStopBeforeAnotherMarkIsNotSaid) {
    const std::vector<Case> cases{
        {"Is it Fri.?", "Is it Friday?"},
        {"Open Mon.-Fri.?", "Open Monday to Friday?"},
        {"Is that Acme Inc.? Yes.", "Is that Acme incorporated? Yes."},
        {"Wow, 3 ft.!", "Wow, three feet!"},
        {"Is it 3 p.m.? Fine.", "Is it three p m? Fine."},
        // Before a comma or a semicolon, inside the sentence.
        {"The demo is 30 min.; the rest is Q&A.", "The demo is thirty minutes; the rest is Q and A."},
        {"It is $12,500/yr., up 8%.", "It is twelve thousand five hundred dollars per year, up eight percent."},
    };
    const auto spaced = [](std::string text) {
        std::string out;
        for (const char c : text)
            if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        for (std::size_t at = out.find(" ?"); at != std::string::npos; at = out.find(" ?")) out.erase(at, 1);
        for (std::size_t at = out.find(" !"); at != std::string::npos; at = out.find(" !")) out.erase(at, 1);
        return out;
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spaced(nimbrel::EnglishTextNormalizer::normalizeForFrontend(c.input)), c.expected) << c.input;
        EXPECT_EQ(spaced(nimbrel::OrbenneEnglishNormalizer::normalize(c.input)), c.expected) << c.input;
    }
}

}  // namespace englishWritersFormsTests
