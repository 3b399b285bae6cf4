#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::EnglishWrittenForms {

// Reads aloud the written forms that number rules working on digit runs leave
// glued or misread, as a careful person would: money with its sign and scale
// ("-$2.5 million", "£1.2m"), percentages, degrees, measures with a unit, fractions,
// slashed and ISO dates (day first where the first number cannot be a month:
// "31/08/2026"), "Month day, year", "day Month year", clock times,
// telephone numbers ("555-1234", "(02) 9876 5432", "+44 20 7946 0321", "+49.30.3142515", "+1(415)492-9861",
// "03-5555-0123", "416 555 0147": every digit), dialled service numbers
// ("911"), version numbers ("2.1.3", "v2.0", "v2.1.3-beta"), IPv4 addresses ("10.0.0.1": ten dot zero dot zero dot one;
// with a prefix length "/24" or a port ":8080"),
// capitals with a number ("A4": A four), a number with a capital ("221B"),
// numeric ranges
// ("10-20", "2-3 wks", hours after a word naming them: "work 9-5"), time
// ranges ("9am-5pm"), ratios ("16:9"), "24/7", feet and inches ("5'11\""),
// units written short ("2 tbsp", "100 Mbps"), currency codes and signs the
// engine lacks ("USD 1.5M", "₹1,00,000", "Rs. 450"), "40k", "+3.2%",
// "+5", "7+", "~$120k", amounts and counts per a unit ("$49/mo", "€1.2k/seat/yr",
// "500 req/min"), scores ("8.5/10", "scored 4/5"), an extension after a
// telephone number ("x 405"), digits keyed after "PIN" or "code", "B2B",
// "v2", a time range with its marker after it ("9:30–10 am"), a month and
// day with no year after a word calling for a date or where no fraction is
// meant ("by 12/15", "10/31"), digit groups after a word naming a number to
// dial ("cell: 98450 12345"), amounts from one to another ("$95k–$110k",
// "USD 40–50K"), a time as four digits before its zone ("0900 UTC"),
// ranges with a decimal or of multiples ("1.5–2 hrs", "2-3x"), a dash
// apart between numbers or dates ("Dec 24 - Jan 2"), days of a
// month ("Dec 3–5", "AUG 3" in capitals), "20k+", "Q4'25", "§4.2",
// "§ 3.2.1", "2FA", dollars of other
// countries ("A$12M", "C$5"), lakh and crore written short ("₹28L"), a
// split of a hundred ("60/40"), a month and a short year ("Mar '26"), "1h
// 15m", a minus sign opening a bracket ("(−18%)"),
// "3x", codes ("INV-2024-0042"), British postcodes ("SW1A 1AA"), "FY2025",
// fraction signs ("1½"), Indian digit grouping ("2,50,000"), a decimal with
// no leading zero (".5%"), a zone's offset ("GMT+1"), a multiple before its
// number ("x3"), an extension's digits ("ext. 4402"), and years after a word that calls for one
// ("in 1945", "a 2019 Honda"), in a copyright line's list ("Copyright 1984,
// 1991"), after a month and a comma ("April, 1988") or after a comma
// closing its clause, as a quotation is dated ("-- Churchill, 1952"); a
// decade with an apostrophe ("the 1980's"), two years with a slash
// ("2005/2006": from one to the other), a chapter and a verse after a name
// ("Isaiah 56:12", "7:1-3"), a fraction's unit written short after it ("1/2
// oz.": one half ounce) and any fraction before a measure ("5/17 inch", "a
// 15/64-inch marker"), a whole number and its fraction joined ("3-1/2"), the
// toll-free prefix "1-800" (one eight hundred). Times with seconds
// ("18:35:43": eighteen thirty five and forty three seconds) and a zone's
// four-digit offset after one or after a time and a year ("+0200": plus two
// hundred). Capitals, a dash and a number ("COVID-19"), a name with a small
// number joined ("python3", "us-east1"): the number said after the letters.
// The ratio sign between digits ("14∶15") is a colon. A ZIP code with its
// four more digits ("02110-1301") digit by digit; a year alone in brackets
// ("(1979)") as a year; five digits after a state's postal code ("CA
// 94043") digit by digit; a year after a quarter or a half ("Q1 2027");
// "ms" after a number as milliseconds. Binary sizes
// ("8 KiB") are said as kilobytes and megabytes, as people say them. A measure before a noun takes its unit in
// the singular ("a 6 in. strip": six inch), as an amount before the noun it prices its currency ("a $5 bill": five dollar; "$99-a-month": ninety nine dollar a month). A unit's
// full stop goes with it while the sentence goes on ("12 in. long"); a
// symbol holding a capital ("27 MHz.") takes none, its full stop is the sentence's;
// one right before another mark ("30 min.;", "$500/yr.,") is not said. Each span is read with
// the text normalisation engine's class grammars, one span at a time, or by the
// say-as interpreter; a span neither reads into plain words stays as written.
// Everything outside the spans comes back byte for byte. Any thread may call.
std::string read(std::string_view text);

// The decade a number names, its last word made plural: "1980" gives
// nineteen eighties, "90" nineties, "2000" two thousands. Nothing for digits
// that do not end in 0 or read as zero.
std::optional<std::string> decadeWords(std::string_view digits);

// Whether numerator/denominator is a fraction as people write one with a
// slash: a part of a common denominator, less than one. "9/11" and "24/7"
// are not; they are read as the two numbers.
bool isWrittenFraction(std::int64_t numerator, std::int64_t denominator);

}  // namespace nimbrel::EnglishWrittenForms
