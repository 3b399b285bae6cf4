#include "nimbrel/TTS/Shared/EnglishWrittenForms.hpp"

#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"
#include "nimbrel/TTS/Shared/EnglishTokens.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <textnorm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace nimbrel::EnglishWrittenForms {

namespace {

std::optional<std::string> pluralizeLastWord(std::string_view words);

using orvanta::platform::asciiLowercased;

struct Patterns {
    TextRegex number{R"([0-9]{1,3}(?:,[0-9]{3})+(?:\.[0-9]+)?|[0-9]+(?:\.[0-9]+)?)"};
    TextRegex sign{R"([-\x{2212}](?=[$\x{20AC}\x{00A3}]?[0-9]).+)"};
    TextRegex money{R"([$\x{20AC}\x{00A3}][0-9][0-9,]*(?:\.[0-9]+)?(?:[KkMmBb]|bn|tn)?)"};
    TextRegex moneyScale{R"(([$\x{20AC}\x{00A3}][0-9][0-9,]*(?:\.[0-9]+)?)([KkMmBb]|bn|tn))"};
    TextRegex scale{R"(thousand|million|billion|trillion)"};
    TextRegex percent{R"([0-9][0-9,]*(?:\.[0-9]+)?%)"};
    TextRegex degrees{R"(([0-9][0-9,]*(?:\.[0-9]+)?)\x{00B0}([CFcfNSEW]?))"};
    TextRegex centSign{R"(([0-9][0-9,]*(?:\.[0-9]+)?)\x{00A2})"};
    TextRegex clock{R"(([01]?[0-9]|2[0-3]):([0-5][0-9])((?:[AaPp])\.?[Mm]\.?)?)"};
    TextRegex elapsed{R"(([0-9]{1,2}):([0-5][0-9]):([0-5][0-9]))"};
    TextRegex hoursMinutes{R"(([0-9]{1,2})h([0-5][0-9])(?:m|min)?)"};
    TextRegex clockSeconds{R"(([01]?[0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]))"};
    TextRegex zoneDigits{R"(([+\-\x{2212}])([01][0-9]|2[0-3])([0-5][0-9]))"};
    TextRegex joinedInternational{R"(\+[1-9][0-9]{0,2}(?:[.\-]?\([0-9]{1,5}\)|[.\-][0-9]{1,8})(?:[.\-]?[0-9]{1,8}){1,4})"};
    TextRegex hour{R"(([1-9]|1[0-2])((?:[AaPp])\.?[Mm]\.?)?)"};
    TextRegex dottedClock{R"(([1-9]|1[0-2])\.([0-5][0-9])((?:[AaPp])\.?[Mm]\.?)?)"};
    TextRegex markerDash{R"(([AaPp]\.?[Mm]\.?)[-\x{2013}]([0-9]{1,2}(?::[0-5][0-9])?|[Nn]oon|[Mm]idnight))"};
    TextRegex meridiem{R"([AaPp]\.?[Mm]\.?)"};
    TextRegex slashedDate{R"((?:0?[1-9]|1[0-2])/(?:0?[1-9]|[12][0-9]|3[01])/(?:[0-9]{4}|[0-9]{2})|[0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01]))"};
    TextRegex monthDay{R"((0?[1-9]|1[0-2])/(0?[1-9]|[12][0-9]|3[01]))"};
    TextRegex dayFirstDate{R"((1[3-9]|2[0-9]|3[01])/(0?[1-9]|1[0-2])/([0-9]{4}|[0-9]{2}))"};
    TextRegex yearFirstDate{R"((1[5-9][0-9]{2}|20[0-9]{2})/(0?[1-9]|1[0-2])/(0?[1-9]|[12][0-9]|3[01]))"};
    TextRegex dottedDate{R"((0?[1-9]|[12][0-9]|3[01])\.(0?[1-9]|1[0-2])\.(1[5-9][0-9]{2}|20[0-9]{2}))"};
    TextRegex recordDigits{R"(([0-9]{5,12})(?:-([0-9]{4}))?)"};
    TextRegex month{R"((?:January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept|Sep|Oct|Nov|Dec)\.?)"};
    TextRegex day{R"((?:0?[1-9]|[12][0-9]|3[01])(?:st|nd|rd|th)?)"};
    TextRegex year{R"(1[1-9][0-9]{2}|20[0-9]{2})"};
    TextRegex telephone{R"((?:\+?1[-.])?[0-9]{3}[-.][0-9]{3}[-.][0-9]{4}|[0-9]{3}-0[0-9]{3})"};
    TextRegex localTelephone{R"([0-9]{3}[-.][0-9]{4})"};
    TextRegex threeDigits{R"([0-9]{3})"};
    TextRegex fraction{R"(([0-9]{1,2})/([0-9]{1,5}))"};
    TextRegex integer{R"([0-9]+)"};
    TextRegex range{R"(([1-9][0-9]{0,3}|0)[-\x{2013}]([1-9][0-9]{0,3})(%?))"};
    TextRegex dimension{R"(([0-9]{1,5})[x\x{00D7}]([0-9]{1,5}))"};
    TextRegex dimensionChain{R"(([1-9][0-9]{0,4})[x\x{00D7}]([0-9]{1,5})(?:[x\x{00D7}]([0-9]{1,5}))?([a-z]{1,3})?)"};
    TextRegex rangeGluedUnit{R"(([0-9]{1,4}(?:\.[0-9]{1,3})?)[-\x{2013}]([0-9]{1,4}(?:\.[0-9]{1,3})?)([A-Za-z\x{00B5}\x{03BC}\x{00B0}]{1,4}))"};
    TextRegex numberList{R"([0-9]{1,3}(?:,[0-9]{1,2}){2,}(?:[-\x{2013}][0-9]{1,3})?)"};
    TextRegex bankCodeHead{R"([A-Z]{2}[0-9]{2})"};
    TextRegex codeGroup{R"([A-Z0-9]{4})"};
    TextRegex codeTail{R"([A-Z0-9]{1,4})"};
    TextRegex gluedUnit{R"(([0-9][0-9,]*(?:\.[0-9]+)?)([A-Za-z\x{00B5}\x{03BC}/]{1,5}[\x{00B2}\x{00B3}]?))"};
    TextRegex decade{R"(([0-9]{4}|[0-9]{2})(?:'|\x{2019})?s)"};
    TextRegex unit{R"([A-Za-z\x{00B5}\x{03BC}\x{00B0}/]{1,5}[\x{00B2}\x{00B3}]?)"};
    TextRegex version{R"([0-9]{1,3}(?:\.[0-9]{1,3}){2,5}|[vV][0-9]{1,3}(?:\.[0-9]{1,3}){1,3})"};
    TextRegex appendixPart{R"([A-Z]((?:\.[0-9]{1,3}){1,5}))"};
    TextRegex ipAddress{R"((?:(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9]))"};
    TextRegex countryCode{R"(\+[1-9][0-9]{0,2})"};
    TextRegex nationalGroup{R"([0-9]{1,6})"};
    TextRegex lettersAndNumber{R"([A-Z]{1,3}[0-9]{1,3})"};
    TextRegex capitalsDashNumber{R"([A-Z]{1,8}-[0-9]{1,3})"};
    TextRegex capitalsDotNumber{R"(([A-Z]{2,8})\.([1-9][0-9]?))"};
    TextRegex zipPlusFour{R"([0-9]{5}-[0-9]{4})"};
    // A lone x before digits is a multiple ("up x3"), read elsewhere.
    // A name holds a small letter ("DebConf15", "CHAPv2"); capitals alone
    // are spelled ("CO2", below).
    TextRegex wordAndNumber{R"((?:[a-z]+-)*(?:(?=[A-Za-z]*[a-z])[A-Za-z]{2,}|[a-wyz])([0-9]{1,3}))"};
    TextRegex letterDigitLetter{R"([A-Z]{1,2}[0-9][A-Z]{1,2})"};
    TextRegex wordNumberWord{R"(([A-Za-z]{1,8})([1-9][0-9]{0,2})([A-Za-z]{1,8}))"};
    TextRegex numberAndLetter{R"(([0-9]{1,4})([A-Z]{1,3}))"};
    TextRegex dayRange{R"(((?:0?[1-9]|[12][0-9]|3[01])(?:st|nd|rd|th)?)[-\x{2013}]((?:0?[1-9]|[12][0-9]|3[01])(?:st|nd|rd|th)?))"};
    TextRegex ordinalRange{R"(([1-9][0-9]{0,3})(st|nd|rd|th)[-\x{2013}]([1-9][0-9]{0,3})(st|nd|rd|th))"};
    TextRegex decimalRange{R"(([0-9]{1,4}(?:\.[0-9]{1,3})?)[-\x{2013}]([0-9]{1,4}(?:\.[0-9]{1,3})?)([x\x{00D7}]?))"};
    TextRegex periodYear{R"((Q[1-4]|H[12]|FY)['\x{2019}]([0-9]{2}))"};
    TextRegex lettedSection{R"(([1-9][0-9]{2})\(([a-z])(?:\)\(([0-9]{1,2}))?)"};
    TextRegex numberedPeriod{R"(([1-4])([QH])([0-9]{2}))"};
    TextRegex periodPair{R"((Q[1-4]|H[12])/(Q[1-4]|H[12]))"};
    TextRegex periodRange{R"((Q[1-4]|H[12])(?:-|\x{2013})(Q[1-4]|H[12]))"};
    TextRegex trunkPrefix{R"(0[0-9]{1,4})"};
    // Joined by hyphens after a trunk prefix: "03-5555-0123", "020-7946-0018".
    TextRegex trunkHyphenated{R"(0[0-9]{1,4}-[0-9]{2,4}-[0-9]{3,4})"};
    TextRegex digitGroup{R"([0-9]{3,6})"};
    TextRegex feetInches{R"(([1-9])['\x{2019}\x{2032}]([0-9]|1[01])(?:''|["\x{201D}\x{2033}])?)"};
    TextRegex ratio{R"(([0-9]{1,3}):([0-9]{1,3}))"};
    TextRegex verse{R"(([0-9]{1,3}):([0-9]{1,3})(?:[-\x{2013}]([0-9]{1,3}))?)"};
    TextRegex yearShortPair{R"((1[1-9][0-9]{2}|20[0-9]{2})/([0-9]{2}))"};
    TextRegex yearPair{R"((1[1-9][0-9]{2}|20[0-9]{2})/(1[1-9][0-9]{2}|20[0-9]{2}))"};
    TextRegex indianNumber{R"([1-9][0-9]?(?:,[0-9]{2})+,[0-9]{3})"};
    TextRegex decimalComma{R"([0-9]{1,3}(?:\.[0-9]{3})*,[0-9]{1,2})"};
    TextRegex scaledNumber{R"(([0-9][0-9,]*(?:\.[0-9]+)?)(k|K|m|M|mn|bn|B|b)?)"};
    TextRegex multiple{R"(([0-9]+(?:\.[0-9]+)?)[x\x{00D7}])"};
    TextRegex timesBefore{R"([x\x{00D7}]([0-9]+(?:\.[0-9]+)?))"};
    TextRegex zoneOffset{R"((GMT|UTC)([+\-\x{2212}])([0-9]{1,2})(?::([0-9]{2}))?)"};
    TextRegex fiscalSpan{R"((FY|CY)((?:19|20)[0-9]{2}|[0-9]{2})[-/\x{2013}]([0-9]{2}))"};
    TextRegex fiscalYear{R"((FY|CY)((?:19|20)[0-9]{2}))"};
    TextRegex postcodeOutward{R"([A-Z]{1,2}[0-9][A-Z0-9]?)"};
    TextRegex postcodeInward{R"([0-9][A-Z]{2})"};
    TextRegex canadianHalf{R"([A-Z][0-9][A-Z])"};
    TextRegex canadianInward{R"([0-9][A-Z][0-9])"};
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

// Words a unit token must not be read as: common words that follow numbers
// ("2 in 3", "at 5 am I") and suffixes other readers handle.
constexpr std::array<std::string_view, 24> kNotUnits{"in", "a",  "an", "am", "pm", "at", "is", "s",
                                                     "t",  "to", "on", "of", "or", "by", "as", "it",
                                                     "st", "nd", "rd", "th", "no", "up", "x",  "i"};

// Words after which a bare four-digit number is a year.
constexpr std::array<std::string_view, 18> kYearCues{"in",     "since",  "from",   "until", "till",  "by",
                                                     "before", "after",  "of",     "year",  "circa", "during",
                                                     "summer", "winter", "spring", "autumn", "fy",   "cy"};

// Words naming how many before "of": after them a number is a count, not
// the year of something ("a total of 1691 people", "out of 2630 replies").
constexpr std::array<std::string_view, 16> kQuantityNouns{"total",  "out",   "maximum", "minimum", "max",   "min",
                                                          "average", "sum",  "sample",  "group",   "batch", "crowd",
                                                          "team",    "pool", "excess",  "upwards"};

constexpr std::array<std::string_view, 4> kDialVerbs{"dial", "call", "ring", "text"};

// Words before hours of the day written as a range: "work 9-5", "Friday 9-6".
constexpr std::array<std::string_view, 21> kHoursCues{
    "open",    "opens",  "work",     "works",     "working",  "hours",  "staffed", "shift",   "monday",
    "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "daily",   "weekdays", "free",
    "available", "busy", "between"};

// Time zones and words after a time of day written as four digits: "0900 UTC".
constexpr std::array<std::string_view, 22> kClockZones{
    "utc", "gmt", "z",   "cet", "cest", "bst", "ist", "est",  "edt", "cst", "cdt",
    "mst", "mdt", "pst", "pdt", "aest", "aedt", "sgt", "jst", "et",  "pt",  "hrs"};

// Words before a month and day written with a slash and no year: "by 12/15".
constexpr std::array<std::string_view, 30> kDateCues{
    "by",     "till",   "until",   "on",      "due",      "before",   "after",  "since",
    "from",   "thru",   "through", "deadline", "kickoff", "starts",   "ends",   "expires",
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "dated",
    "starting", "beginning", "ending", "effective", "expiring", "renews"};

// Words before a four-digit number that make it a year when a name or one of
// `kYearNouns` follows: "a 2019 Honda", "the 2024 season".
constexpr std::array<std::string_view, 12> kDeterminers{"a",    "an",  "the", "this", "last", "next",
                                                        "his",  "her", "my",  "our",  "their", "your"};
constexpr std::array<std::string_view, 8> kYearNouns{"season", "model",  "election", "edition",
                                                     "budget", "census", "vintage",  "tour"};

// Words before the number of a part of a document or of a release.
constexpr std::array<std::string_view, 11> kPartWords{"section", "chapter", "version", "release", "figure", "table",
                                                      "part",    "step",    "rule",    "item",    "paragraph"};

// Words naming a release, after which four small dotted numbers are its
// version and no address: "firmware 2.0.0.6".
constexpr std::array<std::string_view, 6> kReleaseWords{"version", "versions", "release", "firmware", "build", "patch"};

// Lengths of time a number may measure: "365.2425 days".
constexpr std::array<std::string_view, 14> kTimeNouns{"seconds", "minutes", "hours",  "days",   "weeks", "months", "years",
                                                      "second",  "minute",  "hour",   "day",    "week",  "month",  "year"};

// Words that name a telephone number shortly before it: "my number is 555 0134".
constexpr std::array<std::string_view, 12> kTelephoneCues{"dial",   "call", "ring",  "text", "number", "phone",
                                                          "mobile", "cell", "line", "tel",  "fax",    "landline"};

// A word written short and what is said for one of it and for many.
struct CountedWord {
    std::string_view written;
    std::string_view one;
    std::string_view many;
};

// Units written short that the engine leaves as written, in the lexicons'
// spelling: "meters", not "metres".
constexpr std::array<CountedWord, 72> kShortUnits{{
    {"m", "meter", "meters"},
    // Areas and volumes with the sign of a square or a cube: "20 m²".
    {"m\xC2\xB2", "square meter", "square meters"},   {"km\xC2\xB2", "square kilometer", "square kilometers"},
    {"cm\xC2\xB2", "square centimeter", "square centimeters"}, {"mm\xC2\xB2", "square millimeter", "square millimeters"},
    {"ft\xC2\xB2", "square foot", "square feet"},     {"m\xC2\xB3", "cubic meter", "cubic meters"},
    {"cm\xC2\xB3", "cubic centimeter", "cubic centimeters"},
    // Energy, power, loudness, land and small lengths: "5 kWh", "75 dB",
    // "1 ha", "2 µm".
    {"kWh", "kilowatt hour", "kilowatt hours"}, {"MWh", "megawatt hour", "megawatt hours"},
    {"Wh", "watt hour", "watt hours"},          {"MW", "megawatt", "megawatts"},
    {"GW", "gigawatt", "gigawatts"},            {"dB", "decibel", "decibels"},
    {"ha", "hectare", "hectares"},              {"\xC2\xB5m", "micrometer", "micrometers"},
    {"\xCE\xBCm", "micrometer", "micrometers"}, {"nm", "nanometer", "nanometers"},
    {"mL", "milliliter", "milliliters"},
    // The engine reads "mph" in lower case only: "30 MPH".
    {"mph", "mile per hour", "miles per hour"},
    {"wk", "week", "weeks"},         {"wks", "week", "weeks"},        {"hr", "hour", "hours"},
    {"hrs", "hour", "hours"},        {"mins", "minute", "minutes"},   {"secs", "second", "seconds"},
    {"yr", "year", "years"},         {"yrs", "year", "years"},        {"mos", "month", "months"},
    {"tbsp", "tablespoon", "tablespoons"}, {"tsp", "teaspoon", "teaspoons"},
    {"kbps", "kilobit per second", "kilobits per second"}, {"Mbps", "megabit per second", "megabits per second"},
    {"Gbps", "gigabit per second", "gigabits per second"}, {"mAh", "milliamp hour", "milliamp hours"},
    {"mpg", "mile per gallon", "miles per gallon"},       {"km/h", "kilometer per hour", "kilometers per hour"},
    {"kph", "kilometer per hour", "kilometers per hour"}, {"kmh", "kilometer per hour", "kilometers per hour"},
    {"MB", "megabyte", "megabytes"}, {"GB", "gigabyte", "gigabytes"}, {"TB", "terabyte", "terabytes"},
    // A small b is bits: "10Mb", "1 Gb link". "64bit" and "8 bit" are
    // widths, said as written.
    {"Mb", "megabit", "megabits"},   {"Gb", "gigabit", "gigabits"},
    {"bit", "bit", "bit"},
    {"pcs", "piece", "pieces"},      {"pc", "piece", "pieces"},      {"doz", "dozen", "dozen"},
    // Binary multiples, said as people say them: "8 KiB" is eight kilobytes.
    {"KiB", "kilobyte", "kilobytes"}, {"MiB", "megabyte", "megabytes"}, {"GiB", "gigabyte", "gigabytes"},
    {"TiB", "terabyte", "terabytes"}, {"kB", "kilobyte", "kilobytes"}, {"ms", "millisecond", "milliseconds"},
    // Electrical units and short times of manuals and data sheets: "5 V",
    // "50mA", "32 µs" with the micro sign or the Greek mu. A capital V alone is
    // volts only after a number: no numeral follows one.
    {"V", "volt", "volts"}, {"mV", "millivolt", "millivolts"}, {"kV", "kilovolt", "kilovolts"},
    {"mA", "milliamp", "milliamps"}, {"\xC2\xB5" "A", "microamp", "microamps"},
    {"\xC2\xB5" "s", "microsecond", "microseconds"}, {"\xCE\xBC" "s", "microsecond", "microseconds"},
    {"ns", "nanosecond", "nanoseconds"},
    // Power, and the resolution of screens and printers: "65 W", "300 dpi".
    // A capital W with its full stop after a house number is west.
    {"W", "watt", "watts"}, {"kW", "kilowatt", "kilowatts"},
    {"dpi", "dot per inch", "dots per inch"}, {"ppi", "pixel per inch", "pixels per inch"},
    {"fps", "frame per second", "frames per second"}, {"mo", "month", "months"},
    // Typesetting: "a 12pt font", "0.4pt thick", "1.5em", "800px".
    {"pt", "point", "points"}, {"px", "pixel", "pixels"}, {"em", "em", "em"},
    // An angle written short: "90 deg".
    {"deg", "degree", "degrees"},
}};

// Lengths written short that are words too ("in", "mi"): a unit only
// after a number and before a slash and a unit ("1 in/min", "5 ft/s").
constexpr std::array<CountedWord, 6> kRateLengths{{
    {"in", "inch", "inches"}, {"ft", "foot", "feet"}, {"mi", "mile", "miles"},
    {"mm", "millimeter", "millimeters"}, {"cm", "centimeter", "centimeters"}, {"km", "kilometer", "kilometers"},
}};

// Units of area written "sq" and a length: "sq ft", "sq. m".
constexpr std::array<CountedWord, 5> kSquareUnits{{
    {"ft", "square foot", "square feet"},   {"m", "square meter", "square meters"},
    {"yd", "square yard", "square yards"},  {"mi", "square mile", "square miles"},
    {"km", "square kilometer", "square kilometers"},
}};

// The postal codes of the United States' states, districts and territories,
// before which five digits are a ZIP code. In capitals only: "in 94043" is
// no address.
constexpr std::array<std::string_view, 56> kStateCodes{
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS", "KY", "LA", "ME",
    "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA",
    "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "GU", "VI", "AS", "MP"};

// Currencies written as their code or a sign the engine does not know,
// before or after the amount: "USD 1.5M", "EUR 20", "₹450", "Rs. 500", with
// the name of their hundredth ("USD 6.34": six dollars thirty four cents);
// none where it is not said (yen) or not in the lexicons.
struct Currency {
    std::string_view written;
    std::string_view one;
    std::string_view many;
    std::string_view minorOne;
    std::string_view minorMany;
};
constexpr std::array<Currency, 18> kCurrencies{{
    {"A$", "Australian dollar", "Australian dollars", "cent", "cents"},
    {"AU$", "Australian dollar", "Australian dollars", "cent", "cents"},
    {"C$", "Canadian dollar", "Canadian dollars", "cent", "cents"},
    {"CA$", "Canadian dollar", "Canadian dollars", "cent", "cents"},
    {"NZ$", "New Zealand dollar", "New Zealand dollars", "cent", "cents"},
    {"S$", "Singapore dollar", "Singapore dollars", "cent", "cents"},
    {"USD", "dollar", "dollars", "cent", "cents"}, {"US$", "dollar", "dollars", "cent", "cents"},
    {"EUR", "euro", "euros", "cent", "cents"},     {"GBP", "pound", "pounds", "penny", "pence"},
    {"INR", "rupee", "rupees", "", ""},            {"Rs", "rupee", "rupees", "", ""},
    {"\xE2\x82\xB9", "rupee", "rupees", "", ""},  {"JPY", "yen", "yen", "", ""}, {"\xC2\xA5", "yen", "yen", "", ""},
    {"AUD", "Australian dollar", "Australian dollars", "cent", "cents"},
    {"CAD", "Canadian dollar", "Canadian dollars", "cent", "cents"},
    {"CHF", "Swiss franc", "Swiss francs", "", ""},
}};

// Signs the engine reads before an amount that may stand after it too, as
// where the euro is written so: "20 €", "1,50 €", "20€".
constexpr std::array<Currency, 3> kSignsAfter{{
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
    {"$", "dollar", "dollars", "cent", "cents"},
}};

// Units after a slash, said "per" in the singular: "$49/mo" forty nine
// dollars per month, "/seat/yr" per seat per year.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kPerUnits{{
    {"mo", "month"},   {"mos", "month"},   {"mth", "month"},   {"yr", "year"},     {"wk", "week"},
    {"hr", "hour"},    {"h", "hour"},      {"min", "minute"},  {"sec", "second"},  {"s", "second"},
    {"day", "day"},    {"night", "night"}, {"week", "week"},   {"month", "month"}, {"year", "year"},
    {"hour", "hour"},  {"minute", "minute"}, {"second", "second"}, {"annum", "annum"}, {"d", "day"},
}};

// Counted things written short before a slash: "500 req/min".
constexpr std::array<CountedWord, 2> kCountedShort{{
    {"req", "request", "requests"}, {"msg", "message", "messages"},
}};

// Words before a number keyed in digit by digit: "PIN 7731", "code 0420",
// a telephone extension ("ext. 4402", read "extension" first).
// Words that make a bare F or C after a number a temperature when near it
// ("the high today is 63F", "95F and humid"), and the words after which it
// names a seat, a flat, a floor or a class instead ("seat 32F", "class 5C").
constexpr std::array<std::string_view, 36> kWarmthWords{
    "temperature", "temperatures", "temp",   "temps",    "fever",   "high",     "highs",  "low",      "lows",
    "heat",        "hot",          "cold",   "warm",     "cool",    "chilly",   "mild",   "freezing", "frost",
    "weather",     "forecast",     "thermostat", "oven", "bake",    "roast",    "preheat", "degrees", "outside",
    "outdoors",    "humid",        "wash",   "water",    "warmer",  "colder",   "heated", "cooler",   "sunny"};
constexpr std::array<std::string_view, 26> kPlaceWords{
    "seat", "seats", "row",   "apt",  "apartment", "flat",  "room", "rm",    "suite",    "unit",   "floor", "level", "grade",
    "class", "form", "gate",  "size", "bra",       "cup",   "bus",  "block", "building", "ward",   "bed",   "locker", "platform"};

constexpr std::array<std::string_view, 7> kKeyedCues{"pin", "otp", "passcode", "code", "pincode", "extension", "ext"};

// Things a number names, read back digit by digit when it is long
// ("order number 66924", "ZIP 90210-1234"), and the words that may stand
// between such a word and its number.
constexpr std::array<std::string_view, 22> kRecordNouns{
    "order",    "case",     "ticket",  "confirmation", "reference", "ref",     "booking", "reservation",
    "account",  "invoice",  "tracking", "policy",      "claim",     "member",  "membership", "customer",
    "serial",   "zip",      "transaction", "receipt",  "id",        "code"};
constexpr std::array<std::string_view, 7> kRecordLinks{"number", "no", "num", "is", "was", "id", "code"};
// The links that name the number itself, after which "is" may stand.
constexpr std::array<std::string_view, 5> kRecordNames{"number", "no", "num", "id", "code"};

// Words before a score written with a slash: "scored 4/5" is four out of five.
constexpr std::array<std::string_view, 12> kScoreCues{"score",  "scored", "scores", "rated", "rating", "ratings",
                                                      "ranked", "marks",  "graded", "rate",  "rates",  "perfect"};

// Fractions written as one sign: "1½", "¾ cup".
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kVulgarFractions{{
    {"\xC2\xBD", "a half"},     {"\xC2\xBC", "a quarter"},    {"\xC2\xBE", "three quarters"},
    {"\xE2\x85\x93", "a third"}, {"\xE2\x85\x94", "two thirds"}, {"\xE2\x85\x9B", "an eighth"},
    {"\xE2\x85\x9C", "three eighths"}, {"\xE2\x85\x9D", "five eighths"}, {"\xE2\x85\x9E", "seven eighths"},
    {"\xE2\x85\x95", "a fifth"}, {"\xE2\x85\x96", "two fifths"}, {"\xE2\x85\x97", "three fifths"},
    {"\xE2\x85\x98", "four fifths"}, {"\xE2\x85\x99", "a sixth"}, {"\xE2\x85\x9A", "five sixths"},
    {"\xE2\x85\x90", "a seventh"}, {"\xE2\x85\x91", "a ninth"}, {"\xE2\x85\x92", "a tenth"},
}};

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    const std::string folded = asciiLowercased(word);
    for (const auto w : words) {
        if (folded == w) return true;
    }
    return false;
}

// A plural noun in lower case, as far as its spelling tells: ends in s, and
// none of the short words that also do ("was", "this", "plus"), or a plural
// without one ("people").
bool countedPlural(std::string_view word) {
    constexpr std::array<std::string_view, 5> unmarked{"people", "staff", "children", "men", "women"};
    if (isOneOf(word, unmarked)) return true;
    constexpr std::array<std::string_view, 16> notPlurals{"was", "has", "is",   "does", "this",   "thus",  "always", "perhaps",
                                                          "plus", "minus", "less", "its", "across", "unless", "whereas", "besides"};
    if (word.size() < 3 || word.back() != 's' || word.ends_with("ss")) return false;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    return !isOneOf(word, notPlurals);
}

bool isLetters(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A unit of time after a slash written short ("mo", "yr"), whose full stop
// is its own.
bool shortPerUnit(std::string_view unit) {
    const std::string folded = asciiLowercased(unit);
    for (const auto& [written, name] : kPerUnits) {
        if (folded == written) return written != name;
    }
    return false;
}

// What one unit after a slash is said as; empty when it is no unit.
std::string_view perUnitWord(std::string_view unit, bool anyWord) {
    if (!isLetters(unit) || unit.size() > 12) return {};
    const std::string folded = asciiLowercased(unit);
    std::string_view said;
    for (const auto& [written, name] : kPerUnits) {
        if (folded == written) said = name;
    }
    for (const auto& shortUnit : kShortUnits) {
        if (said.empty() && unit == shortUnit.written) said = shortUnit.one;
    }
    if (said.empty() && anyWord && unit.size() >= 3 && folded == unit) said = unit;
    return said;
}

// " per month per year" for "/mo/yr": each part after a slash a unit of time
// or a unit written short; with `anyWord`, after money, also a word in lower
// case ("/seat", "/user"). Nothing when a part is neither ("24/7", "and/or").
// Two units joined by a hyphen are one unit of both: "/GB-month".
std::optional<std::string> perWords(std::string_view tail, bool anyWord) {
    std::string out;
    while (!tail.empty()) {
        if (tail.front() != '/') return std::nullopt;
        tail.remove_prefix(1);
        const std::string_view unit = tail.substr(0, std::min(tail.find('/'), tail.size()));
        tail.remove_prefix(unit.size());
        std::string said(perUnitWord(unit, anyWord));
        if (const std::size_t hyphen = unit.find('-'); said.empty() && hyphen != std::string_view::npos) {
            const std::string_view first = perUnitWord(unit.substr(0, hyphen), false);
            const std::string_view second = perUnitWord(unit.substr(hyphen + 1), false);
            if (!first.empty() && !second.empty()) said = std::string(first) + " " + std::string(second);
        }
        if (said.empty()) return std::nullopt;
        (out += " per ") += said;
    }
    return out;
}

// Words a voice can say as they stand: no digit and no symbol left over.
bool speakable(std::string_view words) {
    if (words.empty()) return false;
    for (const char c : words) {
        if ((c >= '0' && c <= '9') || std::string_view("$%/:@#+=<>^*_|~\\").find(c) != std::string_view::npos) {
            return false;
        }
    }
    for (const std::string_view symbol : {"\xC2\xB0", "\xE2\x82\xAC", "\xC2\xA3", "\xE2\x88\x92"}) {
        if (words.find(symbol) != std::string_view::npos) return false;
    }
    return true;
}

std::string openHyphens(std::string words) {
    for (char& c : words) {
        if (c == '-') c = ' ';
    }
    return words;
}

// "two hundred and fifty", "three thousand and twenty five": counts are
// said "two hundred fifty" everywhere else. Only an "and" between a scale's
// word and a smaller number's word goes.
std::string withoutScaleAnd(std::string words) {
    constexpr std::array<std::string_view, 4> scales{"hundred and ", "thousand and ", "million and ", "billion and "};
    constexpr std::array<std::string_view, 27> smaller{
        "one",     "two",     "three",     "four",     "five",    "six",     "seven",  "eight",  "nine",
        "ten",     "eleven",  "twelve",    "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
        "nineteen", "twenty", "thirty",    "forty",    "fifty",   "sixty",   "seventy", "eighty", "ninety"};
    for (const std::string_view joined : scales) {
        for (std::size_t at = words.find(joined); at != std::string::npos; at = words.find(joined, at + 1)) {
            const std::string_view next = std::string_view(words).substr(at + joined.size());
            const std::string_view word = next.substr(0, std::min(next.find(' '), next.size()));
            if (std::find(smaller.begin(), smaller.end(), word) != smaller.end()) words.erase(at + joined.size() - 5, 4);
        }
    }
    return words;
}

// The engine's class grammars on one span; nothing when the span is not read
// into plain words.
std::optional<std::string> engineReading(const std::string& span) {
    const std::unique_ptr<char, void (*)(char*)> result(textnorm_tn_normalize(span.c_str()), textnorm_free_string);
    if (!result) return std::nullopt;
    std::string words = withoutScaleAnd(openHyphens(result.get()));
    if (!speakable(words) || words == span) return std::nullopt;
    return words;
}

std::optional<std::string> sayAs(std::string_view content, std::string_view interpretAs) {
    std::string words = openHyphens(SayAsInterpreter::interpret(content, interpretAs));
    if (!speakable(words)) return std::nullopt;
    return words;
}

// The scale written short after an amount: "k" thousand, "m" or "mn"
// million, "tn" trillion, "b" or "bn" billion.
std::string_view scaleWord(std::string_view written) {
    const char s = written.front();
    if (s == 'k' || s == 'K') return "thousand";
    if (s == 'm' || s == 'M') return "million";
    return written == "tn" ? "trillion" : "billion";
}

// A number as a count, or digit by digit when it starts with a zero ("07").
std::optional<std::string> countOrDigits(std::string_view number) {
    return sayAs(number, number.size() > 1 && number.front() == '0' ? "digits" : "cardinal");
}

std::optional<std::string> numberWords(std::string_view number) {
    const std::size_t point = number.find('.');
    if (point == std::string_view::npos) return sayAs(number, "cardinal");
    auto whole = sayAs(number.substr(0, point), "cardinal");
    auto digits = sayAs(number.substr(point + 1), "digits");
    if (!whole || !digits) return std::nullopt;
    return *whole + " point " + *digits;
}

constexpr std::array<std::string_view, 12> kMonthNames{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};

// Three digits naming a model, in two parts as people say them: "386" three
// eighty six, "305" three oh five; "300" stays three hundred.
std::optional<std::string> modelNumberWords(std::string_view digits) {
    if (digits.substr(1) == "00") return sayAs(digits, "cardinal");
    auto head = sayAs(digits.substr(0, 1), "cardinal");
    auto tail = digits[1] == '0' ? sayAs(digits.substr(2), "cardinal") : sayAs(digits.substr(1), "cardinal");
    if (!head || !tail) return std::nullopt;
    return *head + (digits[1] == '0' ? " oh " : " ") + *tail;
}

// "python3", "arm64", "us-east1", "DebConf15", "i386", "a4": a name with a
// small number joined, the name as written and the number said after it;
// three digits as a model's are, "i three eighty six". "i18n", "m68k",
// "md5sum", "s390x": letters on both sides of the number, each said as
// written; "MP3s" is the plural of its number.
bool isLowerAscii(char l) { return l >= 'a' && l <= 'z'; }

std::optional<std::string> namedNumberWords(std::string_view c) {
    const auto said = [](std::string_view number) {
        return number.size() == 3 ? modelNumberWords(number) : sayAs(number, "cardinal");
    };
    if (TextRegex::Match m; patterns().wordAndNumber.matchesWhole(c, m) && (m.groups[1].front() != '0' || m.groups[1] == "0")) {
        auto words = said(m.groups[1]);
        if (!words) return std::nullopt;
        std::string name(c.substr(0, c.size() - m.groups[1].size()));
        // "IPv4", "IPv6": two capitals and one small letter make no word;
        // each letter is said ("CHAPv2" may be said as a word).
        if (name.size() == 3 && isLowerAscii(name.back()) &&
            std::all_of(name.begin(), name.end() - 1, [](char l) { return l >= 'A' && l <= 'Z'; })) {
            std::string spelled;
            for (const char l : name) spelled += std::string(spelled.empty() ? "" : " ") + static_cast<char>(l & ~0x20);
            name = spelled;
        }
        return name + " " + *words;
    }
    TextRegex::Match m;
    if (!patterns().wordNumberWord.matchesWhole(c, m)) return std::nullopt;
    auto number = said(m.groups[2]);
    if (!number) return std::nullopt;
    if (m.groups[3] == "s") {
        auto plural = pluralizeLastWord(*number);
        if (!plural) return std::nullopt;
        return std::string(m.groups[1]) + " " + *plural;
    }
    return std::string(m.groups[1]) + " " + *number + " " + std::string(m.groups[3]);
}

std::string capitalizeMonths(std::string words) {
    for (const auto name : kMonthNames) {
        const std::string month = asciiLowercased(name);
        for (std::size_t at = words.find(month); at != std::string::npos; at = words.find(month, at + 1)) {
            const bool starts = at == 0 || words[at - 1] == ' ';
            const std::size_t end = at + month.size();
            const bool ends = end == words.size() || words[end] == ' ' || words[end] == ',';
            if (starts && ends) words[at] = static_cast<char>(words[at] - 'a' + 'A');
        }
    }
    return words;
}

std::string meridiemWords(std::string_view marker) {
    return (marker.front() == 'p' || marker.front() == 'P') ? "p m" : "a m";
}

// A reading of tokens [first, last]: `words` replace the text from `from` to
// `to`.
// The two sides of a word's first en dash, else of its first hyphen at or
// after `from` (a leading minus is no range's dash).
std::optional<std::pair<std::string_view, std::string_view>> dashSides(std::string_view c, std::size_t from = 0) {
    if (const std::size_t dash = c.find("\xE2\x80\x93"); dash != std::string_view::npos)
        return std::pair{c.substr(0, dash), c.substr(dash + 3)};
    if (const std::size_t dash = c.find('-', from); dash != std::string_view::npos)
        return std::pair{c.substr(0, dash), c.substr(dash + 1)};
    return std::nullopt;
}

struct Reading {
    std::size_t last = 0;
    std::size_t from = 0;
    std::size_t to = 0;
    std::string words;
};

using englishTokens::ordinalSuffix;
using englishTokens::Token;

class Reader : englishTokens::TokenizedText {
public:
    explicit Reader(std::string_view text) : TokenizedText(text) {}

    std::string run() {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            auto reading = readAt(i);
            if (!reading) continue;
            out.append(text_, copied, reading->from - copied);
            out += reading->words;
            copied = reading->to;
            i = reading->last;
        }
        out.append(text_, copied, std::string_view::npos);
        return out;
    }

private:
    bool plain(std::size_t i) const { return bare(i) && tokens_[i].coreBegin == tokens_[i].begin; }

    // Whether a double quote opened before `at` is still open: a straight one
    // counted, a typographic one not yet closed. The count runs on along the
    // text, as the tokens are read in order.
    bool insideQuotation(std::size_t at) const {
        if (at < quotesCountedTo_) quotesCountedTo_ = quotes_ = curlyOpen_ = 0;
        for (; quotesCountedTo_ < at; ++quotesCountedTo_) {
            const std::string_view rest = text_.substr(quotesCountedTo_, 3);
            if (text_[quotesCountedTo_] == '"') ++quotes_;
            if (rest == "\xE2\x80\x9C") ++curlyOpen_;
            if (rest == "\xE2\x80\x9D" && curlyOpen_ > 0) --curlyOpen_;
        }
        return quotes_ % 2 == 1 || curlyOpen_ > 0;
    }
    mutable std::size_t quotesCountedTo_ = 0;
    mutable std::size_t quotes_ = 0;
    mutable std::size_t curlyOpen_ = 0;

    Reading span(std::size_t first, std::size_t last, std::string words) const {
        return {last, tokens_[first].coreBegin, tokens_[last].coreEnd, std::move(words)};
    }

    // A measure whose unit is written short with a full stop ("12 ft. long"):
    // the full stop goes with the unit unless a new sentence plainly starts.
    Reading measureSpan(std::size_t first, std::size_t last, std::string words) const {
        Reading r = span(first, last, std::move(words));
        const Token& t = tokens_[last];
        // A symbol holding a capital ("MHz", "GB", "KiB") is no word written
        // short: a full stop after it is the sentence's.
        const std::string_view unit = core(last);
        const bool symbol = std::any_of(unit.begin(), unit.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
        if (last > first && !symbol && t.coreEnd < t.end && text_[t.coreEnd] == '.' && has(last + 1) &&
            !englishTokens::opensSentence(core(last + 1))) {
            const bool alone = t.coreEnd + 1 == t.end;
            if (alone) ++r.to;
        }
        r.to = std::max(r.to, endBeforeMark(last));
        return r;
    }

    // "555-1234" is a telephone number; "200-1000" or "120-1300" a range:
    // round numbers, or a first group no exchange starts with.
    static bool looksLikeRange(std::string_view c) {
        const bool round = c[2] == '0' && c.substr(c.size() - 2) == "00";
        return round || c[0] == '0' || c[0] == '1';
    }

    // Digit groups read one digit at a time, a pause between groups.
    static std::optional<std::string> digitGroups(const std::vector<std::string_view>& groups) {
        std::string out;
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const std::string_view group = groups[k];
            auto words = tollFree(groups, k) ? std::optional<std::string>("eight hundred") : sayAs(group, "digits");
            if (!words) return std::nullopt;
            if (!out.empty()) out += ", ";
            out += *words;
        }
        return out;
    }

    // "1-800-…": the toll-free prefix is said "one eight hundred".
    static bool tollFree(const std::vector<std::string_view>& groups, std::size_t k) {
        return k == 1 && groups.size() > 2 && groups[0] == "1" && groups[1] == "800";
    }

    // A number dialled with its trunk prefix, in groups: "020 7946 0958",
    // "0161 496 0753", "07700 900461". Every digit is said, zeros first.
    std::optional<Reading> trunkTelephone(std::size_t i) const {
        const Patterns& p = patterns();
        // The prefix may stand in brackets: "(02) 9876 5432".
        const Token& t = tokens_[i];
        const bool bracketed = t.coreBegin == t.begin + 1 && t.coreEnd + 1 == t.end && text_[t.begin] == '(' &&
                               text_[t.coreEnd] == ')';
        if (!(bracketed || (plain(i) && bare(i))) || !p.trunkPrefix.matchesWhole(core(i))) return std::nullopt;
        std::vector<std::string_view> groups{core(i)};
        std::size_t digits = core(i).size();
        std::size_t last = i;
        while (groups.size() < 3 && has(last + 1) && tokens_[last + 1].coreBegin == tokens_[last + 1].begin &&
               p.digitGroup.matchesWhole(core(last + 1))) {
            ++last;
            groups.push_back(core(last));
            digits += core(last).size();
            if (!bare(last)) break;
        }
        // Nine digits too, when they end in a group of four: "01 234 5678".
        const bool nine = groups.size() == 3 && groups.back().size() == 4;
        if (groups.size() < 2 || digits < (nine ? 9 : 10) || digits > 11) return std::nullopt;
        auto words = digitGroups(groups);
        if (!words) return std::nullopt;
        Reading r = span(i, last, *words);
        if (bracketed) r.from = t.begin;
        return r;
    }

    // A version or release number, "2.1.3": its parts with "point" between,
    // each a number ("10.4.2" is ten point four point two).
    std::optional<Reading> versionAt(std::size_t i) const {
        std::string_view c = core(i);
        // "v2.1.3-beta", "2.0.0-rc1": a pre-release named after the number.
        std::string tag;
        if (const std::size_t dash = c.find('-'); dash != std::string_view::npos && dash > 0 && dash + 1 < c.size()) {
            const std::string_view name = c.substr(dash + 1);
            // "1.3.22-1": a packaging revision after the upstream version.
            if (patterns().integer.matchesWhole(name) && name.size() <= 3 && patterns().version.matchesWhole(c.substr(0, dash))) {
                auto upstream = pointed(c.substr(0, dash));
                auto revision = countOrDigits(name);
                if (!upstream || !revision) return std::nullopt;
                return span(i, i, *upstream + " dash " + *revision);
            }
            const std::size_t letters = name.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
            const std::string_view count = letters == std::string_view::npos ? std::string_view() : name.substr(letters);
            if (letters == 0 || (!count.empty() && !patterns().integer.matchesWhole(count))) return std::nullopt;
            tag = " " + std::string(name.substr(0, letters));
            if (!count.empty()) {
                auto words = countOrDigits(count);
                if (!words) return std::nullopt;
                tag += " " + *words;
            }
            c = c.substr(0, dash);
            if (!patterns().version.matchesWhole(c)) return std::nullopt;
        }
        // "v2 of the proposal": a lower-case v and a number alone is a version too.
        if (c.size() >= 2 && c.size() <= 4 && c.front() == 'v' && patterns().integer.matchesWhole(c.substr(1))) {
            if (auto words = countOrDigits(c.substr(1))) return span(i, i, "version " + *words);
        }
        // "Section B.4", "Appendix A.2.1": an appendix's letter before the
        // numbers of its parts.
        if (TextRegex::Match m; i > 0 && patterns().appendixPart.matchesWhole(c, m) &&
                                (isOneOf(asciiLowercased(core(i - 1)), kPartWords) || asciiLowercased(core(i - 1)) == "appendix")) {
            auto words = pointed(m.groups[1].substr(1));
            if (!words) return std::nullopt;
            return span(i, i, std::string(1, c.front()) + " point " + *words);
        }
        // "version 3.11", "Section 38.10", "Example 43.9": after a word naming
        // a part or a release two numbers are its parts, each said whole
        // (three point eleven), not a decimal's digits.
        if (i > 0 && bare(i - 1) && tag.empty() &&
            (isOneOf(asciiLowercased(core(i - 1)), kPartWords) || asciiLowercased(core(i - 1)) == "example" ||
             asciiLowercased(core(i - 1)) == "clause" || asciiLowercased(core(i - 1)) == "appendix")) {
            const std::size_t dot = c.find('.');
            // One digit after the point reads the same either way.
            if (dot != std::string_view::npos && dot > 0 && dot <= 3 && c.size() - dot - 1 == 2 &&
                patterns().integer.matchesWhole(c.substr(0, dot)) && patterns().integer.matchesWhole(c.substr(dot + 1)) &&
                c[dot + 1] != '0' && c[0] != '0') {
                if (auto words = pointed(c)) return span(i, i, *words);
            }
        }
        if (!patterns().version.matchesWhole(c)) return std::nullopt;
        // "v2.0": the v stands for version.
        const bool named = c.front() == 'v' || c.front() == 'V';
        if (named) c.remove_prefix(1);
        auto words = pointed(c);
        if (!words) return std::nullopt;
        return span(i, i, (named ? "version " : "") + *words + tag);
    }

    // "10.4.2": each part a number, "point" between.
    static std::optional<std::string> pointed(std::string_view c) {
        std::string out;
        for (std::size_t start = 0; start <= c.size();) {
            const std::size_t dot = std::min(c.find('.', start), c.size());
            auto words = countOrDigits(c.substr(start, dot - start));
            if (!words) return std::nullopt;
            if (start > 0) out += " point ";
            out += *words;
            start = dot + 1;
        }
        return out;
    }

    // An IPv4 address, "192.168.1.20": its four numbers with "dot" between,
    // each said as people say them in addresses (one ninety two, ten, oh).
    std::optional<Reading> ipAddressAt(std::size_t i) const {
        std::string_view c = core(i);
        // A network's prefix length ("10.0.0.0/29") or a port
        // ("127.0.0.1:2001", digit by digit as in a web address) after it.
        std::string tail;
        if (const std::size_t mark = c.find_first_of("/:"); mark != std::string_view::npos) {
            const std::string_view after = c.substr(mark + 1);
            if (after.empty() || after.size() > 5 || !patterns().integer.matchesWhole(after)) return std::nullopt;
            const bool prefix = c[mark] == '/';
            if (prefix && (after.size() > 2 || std::stoi(std::string(after)) > 32)) return std::nullopt;
            auto words = sayAs(after, prefix || after.size() < 3 ? "cardinal" : "digits");
            if (!words) return std::nullopt;
            tail = (prefix ? " slash " : " colon ") + *words;
            c = c.substr(0, mark);
        }
        if (!patterns().ipAddress.matchesWhole(c)) return std::nullopt;
        // "Section 1.2.3.4" numbers a part of a document.
        if (i > 0 && isOneOf(asciiLowercased(core(i - 1)), kPartWords)) return std::nullopt;
        // "firmware 3.0.0.4.388; the fix lands in 3.0.0.6": four small
        // numbers after a word or a number naming a release are a version.
        if (tail.empty() && c.size() <= 9 && c[1] == '.' && versionNamedBefore(i)) return std::nullopt;
        std::string out;
        for (std::size_t start = 0; start <= c.size();) {
            const std::size_t dot = std::min(c.find('.', start), c.size());
            const std::string_view part = c.substr(start, dot - start);
            std::optional<std::string> words;
            if (part.size() < 3) {
                words = sayAs(part, "cardinal");
            } else if (part.substr(1) == "00") {
                words = sayAs(part, "cardinal");
            } else if (auto hundreds = sayAs(part.substr(0, 1), "cardinal")) {
                auto rest = part[1] == '0' ? sayAs(part.substr(2), "cardinal") : sayAs(part.substr(1), "cardinal");
                if (rest) words = *hundreds + (part[1] == '0' ? " oh " : " ") + *rest;
            }
            if (!words) return std::nullopt;
            if (!out.empty()) out += " dot ";
            out += *words;
            start = dot + 1;
        }
        return span(i, i, out + tail);
    }

    // A release is named shortly before token i, in the same sentence: a
    // word for one, or a version of more parts than an address has.
    bool versionNamedBefore(std::size_t i) const {
        for (std::size_t back = 1; back <= 12 && back <= i; ++back) {
            const std::size_t k = i - back;
            const std::string_view w = core(k);
            if (isOneOf(asciiLowercased(w), kReleaseWords)) return true;
            if (std::count(w.begin(), w.end(), '.') >= 4 && patterns().version.matchesWhole(w)) return true;
            const std::string_view after = text_.substr(tokens_[k].coreEnd, tokens_[k].end - tokens_[k].coreEnd);
            if (after.find_first_of(".!?") != std::string_view::npos) return false;
        }
        return false;
    }

    // A local number written with a space, "555 0134": when its last group
    // starts with a zero, which no count does, or a word before names a
    // number to dial ("my number is 555 2049").
    std::optional<Reading> spacedLocalTelephone(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        if (!plain(i) || !p.threeDigits.matchesWhole(c) || c[0] == '0' || c[0] == '1' || !has(i + 1)) return std::nullopt;
        // "416 555 0147": an area code, an exchange and a line, as North
        // America writes them; no count is written so.
        if (bare(i) && bare(i + 1) && has(i + 2) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            tokens_[i + 2].coreBegin == tokens_[i + 2].begin && p.threeDigits.matchesWhole(core(i + 1)) &&
            core(i + 1)[0] != '0' && core(i + 1)[0] != '1' && core(i + 2).size() == 4 &&
            core(i + 2).find_first_not_of("0123456789") == std::string_view::npos) {
            if (auto words = digitGroups({c, core(i + 1), core(i + 2)})) return span(i, i + 2, *words);
        }
        if (tokens_[i + 1].coreBegin != tokens_[i + 1].begin || core(i + 1).size() != 4 ||
            core(i + 1).find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        bool cued = core(i + 1).front() == '0';
        for (std::size_t back = 1; back <= 3 && back <= i && !cued; ++back) {
            cued = isOneOf(core(i - back), kTelephoneCues);
        }
        if (!cued) return std::nullopt;
        auto words = digitGroups({c, core(i + 1)});
        if (!words) return std::nullopt;
        return span(i, i + 1, *words);
    }

    // A number dialled from abroad, in groups: "+44 20 7946 0321", "+1 212
    // 555 0147". Plus, the country code and every digit.
    std::optional<Reading> internationalTelephone(std::size_t i) const {
        const Patterns& p = patterns();
        if (!plain(i) || !p.countryCode.matchesWhole(core(i))) return std::nullopt;
        std::vector<std::string_view> groups{core(i).substr(1)};
        std::size_t digits = 0;
        std::size_t last = i;
        // "+44 (0)20 7946 0123", "+33 (0) 1 42…": the trunk zero in brackets
        // is not dialled from abroad, nor said.
        bool trunkAlone = false;
        if (bare(i) && has(i + 1)) {
            const Token& next = tokens_[i + 1];
            const std::string_view written = text_.substr(next.begin, next.end - next.begin);
            if (written == "(0)") {
                trunkAlone = true;
                last = i + 1;
            } else if (written.size() > 3 && written.starts_with("(0)") &&
                       p.nationalGroup.matchesWhole(written.substr(3))) {
                groups.push_back(written.substr(3));
                digits += written.size() - 3;
                last = i + 1;
            }
        }
        while (digits <= 12 && (bare(last) || (trunkAlone && last == i + 1)) && has(last + 1) &&
               tokens_[last + 1].coreBegin == tokens_[last + 1].begin && p.nationalGroup.matchesWhole(core(last + 1))) {
            ++last;
            groups.push_back(core(last));
            digits += core(last).size();
        }
        if (groups.size() < 3 || digits < 6 || digits > 12) return std::nullopt;
        auto words = digitGroups(groups);
        if (!words) return std::nullopt;
        return span(i, last, "plus " + *words);
    }

    // A number dialled from abroad with its groups joined by full stops,
    // hyphens or brackets, as older letterheads write them: "+49.30.3142515",
    // "+1(415)492-9861". Plus, the country code and every digit.
    std::optional<Reading> joinedInternationalTelephone(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() < 9 || c.front() != '+' || tokens_[i].coreBegin != tokens_[i].begin ||
            !patterns().joinedInternational.matchesWhole(c)) {
            return std::nullopt;
        }
        std::vector<std::string_view> groups;
        std::size_t digits = 0;
        for (std::size_t start = 1; start < c.size();) {
            const std::size_t end = std::min(c.find_first_of(".-()", start), c.size());
            if (end > start) groups.push_back(c.substr(start, end - start));
            digits += end - start;
            start = end + 1;
        }
        if (digits < 8 || digits > 15) return std::nullopt;
        auto words = digitGroups(groups);
        if (!words) return std::nullopt;
        return span(i, i, "plus " + *words);
    }

    // A model or a code written as capitals and a number: "A4", "S23",
    // "CO2". The letters one by one, then the number. Four digits and more
    // ("ISO8859") are said in other ways and stay.
    std::optional<Reading> lettersAndNumberAt(std::size_t i) const {
        const std::string_view c = core(i);
        // "VAX-11/780", "PDP-11/70": a machine's line and its model after a
        // slash, the model's three digits in two parts ("seven eighty").
        if (const std::size_t slash = c.find('/'); slash != std::string_view::npos) {
            const std::string_view line = c.substr(0, slash);
            const std::string_view model = c.substr(slash + 1);
            if (patterns().capitalsDashNumber.matchesWhole(line) && model.size() >= 2 && model.size() <= 3 &&
                patterns().integer.matchesWhole(model) && model.front() != '0') {
                const std::size_t digits = line.find_first_of("0123456789");
                auto first = countOrDigits(line.substr(digits));
                auto second = model.size() == 3 ? modelNumberWords(model) : sayAs(model, "cardinal");
                if (!first || !second) return std::nullopt;
                return span(i, i, std::string(line.substr(0, digits - 1)) + " " + *first + " slash " + *second);
            }
        }
        // "W-2s", "F-16s": their plural, the number's last word in the plural.
        if (c.size() > 3 && c.back() == 's' && patterns().capitalsDashNumber.matchesWhole(c.substr(0, c.size() - 1))) {
            const std::size_t digits = c.find_first_of("0123456789");
            auto words = countOrDigits(c.substr(digits, c.size() - 1 - digits));
            if (words) words = pluralizeLastWord(*words);
            if (!words) return std::nullopt;
            return span(i, i, std::string(c.substr(0, digits - 1)) + " " + *words);
        }
        // "ICASSP-88", "COVID-19", "F-16": the capitals as written, the
        // number said after them. "UTC-05" is a zone's offset, its sign said
        // below.
        if (patterns().capitalsDashNumber.matchesWhole(c) && !patterns().zoneOffset.matchesWhole(c)) {
            const std::size_t digits = c.find_first_of("0123456789");
            const std::size_t letters = digits - 1;
            auto words = countOrDigits(c.substr(digits));
            if (!words) return std::nullopt;
            return span(i, i, std::string(c.substr(0, letters)) + " " + *words);
        }
        // "POSIX.1", "IEEE.2": a standard's part after its name, "dot" said
        // between; its full stop is no sentence's end.
        if (TextRegex::Match m; patterns().capitalsDotNumber.matchesWhole(c, m)) {
            auto words = sayAs(m.groups[2], "cardinal");
            if (!words) return std::nullopt;
            return span(i, i, std::string(m.groups[1]) + " dot " + *words);
        }
        if (auto words = namedNumberWords(c)) return span(i, i, std::move(*words));
        // "i386-centric", "exim4-daemon", "debian-l10n-team": such names
        // among words joined by hyphens, each part read on its own.
        if (c.find('-') != std::string_view::npos && isLetters(c.substr(0, 1))) {
            std::string out;
            bool number = false;
            for (std::size_t start = 0; start <= c.size();) {
                const std::size_t dash = std::min(c.find('-', start), c.size());
                const std::string_view part = c.substr(start, dash - start);
                if (part.empty()) return std::nullopt;
                if (!out.empty()) out += ' ';
                if (isLetters(part)) {
                    out += part;
                } else if (auto words = namedNumberWords(part)) {
                    out += *words;
                    number = true;
                } else {
                    return std::nullopt;
                }
                start = dash + 1;
            }
            if (number) return span(i, i, std::move(out));
        }
        // "tracking JD014600003828", "AB1234567": capitals and a run of six
        // digits or more are a code read back sign by sign; "RTX4090" is a
        // model's name.
        if (c.size() >= 7 && c.size() <= 24 && isUpper(c.front())) {
            const std::size_t digits = c.find_first_of("0123456789");
            if (digits != std::string_view::npos && digits <= 3 && c.size() - digits >= 6 &&
                std::all_of(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(digits), isUpper) &&
                patterns().integer.matchesWhole(c.substr(digits))) {
                auto words = sayAs(c.substr(digits), "digits");
                if (!words) return std::nullopt;
                std::string out;
                for (const char letter : c.substr(0, digits)) (out += letter) += ' ';
                return span(i, i, out + *words);
            }
        }
        if (!patterns().lettersAndNumber.matchesWhole(c)) return std::nullopt;
        const std::size_t digits = c.find_first_of("0123456789");
        const std::string_view number = c.substr(digits);
        auto words = countOrDigits(number);
        if (!words) return std::nullopt;
        std::string out;
        for (const char letter : c.substr(0, digits)) (out += letter) += ' ';
        return span(i, i, out + *words);
    }

    // A number with a capital after it: a house or a flat ("221B"), a
    // platform or a seat ("9A"), "5G", "2FA". The number, then the letters.
    std::optional<Reading> numberAndLetterAt(std::size_t i, bool afterUnits = false) const {
        TextRegex::Match m;
        if (!patterns().numberAndLetter.matchesWhole(core(i), m)) return std::nullopt;
        const std::string_view number = m.groups[1];
        const std::string_view letters = m.groups[2];
        // Several capitals ("2FA", "4WD") only once no unit was read ("32GB"),
        // and after a short number ("221BB" is some other form).
        if (letters.size() > 1 && (number.size() > 2 || !afterUnits)) return std::nullopt;
        // "5V" is a measure, read with the units.
        if (!afterUnits && std::any_of(kShortUnits.begin(), kShortUnits.end(), [&](const CountedWord& u) { return u.written == letters; })) {
            return std::nullopt;
        }
        auto words = countOrDigits(number);
        if (!words) return std::nullopt;
        std::string out = *words;
        for (const char letter : letters) (out += ' ') += letter;
        return span(i, i, out);
    }

    // "1½ miles": the whole number and its fraction.
    std::optional<Reading> vulgarFractionAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() < 2 || static_cast<unsigned char>(c.back()) < 0x80) return std::nullopt;
        for (const auto& [sign, words] : kVulgarFractions) {
            if (!c.ends_with(sign)) continue;
            const std::string_view whole = c.substr(0, c.size() - sign.size());
            if (whole.empty()) {
                std::string out(words);
                if (out.starts_with("a ")) out = "one " + out.substr(2);
                if (out.starts_with("an ")) out = "one " + out.substr(3);
                // "⅛ tsp": the unit written short after it.
                return withUnit(i, span(i, i, out), true);
            }
            if (!patterns().integer.matchesWhole(whole)) return std::nullopt;
            auto number = sayAs(whole, "cardinal");
            if (!number) return std::nullopt;
            return withUnit(i, span(i, i, *number + " and " + std::string(words)), false);
        }
        return std::nullopt;
    }

    // A time of day alone in a range: "9am", "10:00", "5.30pm".
    static std::optional<std::string> clockWords(std::string_view text) {
        const Patterns& p = patterns();
        TextRegex::Match m;
        if (p.clock.matchesWhole(text, m) || p.dottedClock.matchesWhole(text, m)) {
            const bool colon = text.find(':') != std::string_view::npos;
            if (!colon && m.groups[3].empty()) return std::nullopt;
            if (!m.groups[3].empty()) {
                const int hours = std::stoi(std::string(m.groups[1]));
                if (hours < 1 || hours > 12) return std::nullopt;
            }
            auto words = sayAs(std::string(m.groups[1]) + ":" + std::string(m.groups[2]), "time");
            if (!words) return std::nullopt;
            return m.groups[3].empty() ? *words : *words + " " + meridiemWords(m.groups[3]);
        }
        if (p.hour.matchesWhole(text, m) && !m.groups[2].empty()) {
            auto words = sayAs(m.groups[1], "cardinal");
            if (!words) return std::nullopt;
            return *words + " " + meridiemWords(m.groups[2]);
        }
        return std::nullopt;
    }

    // "5 a.m.-7 a.m.", "9 a.m.-noon": a range whose first time has its
    // marker written apart, the dash glued to it.
    std::optional<Reading> markedRangeAt(std::size_t i) const {
        const Patterns& p = patterns();
        TextRegex::Match m;
        TextRegex::Match first;
        const bool time = p.hour.matchesWhole(core(i)) || (p.clock.matchesWhole(core(i), first) && first.groups[3].empty());
        if (!bare(i) || !has(i + 1) || tokens_[i + 1].coreBegin != tokens_[i + 1].begin || !time ||
            !p.markerDash.matchesWhole(core(i + 1), m)) {
            return std::nullopt;
        }
        auto from = clockWords(std::string(core(i)) + std::string(m.groups[1]));
        std::string second(m.groups[2]);
        std::size_t last = i + 1;
        if (bare(i + 1) && has(i + 2) && tokens_[i + 2].coreBegin == tokens_[i + 2].begin && p.meridiem.matchesWhole(core(i + 2))) {
            second += core(i + 2);
            last = i + 2;
        }
        auto to = clockWords(second);
        if (!to && (asciiLowercased(second) == "noon" || asciiLowercased(second) == "midnight")) to = asciiLowercased(second);
        if (!from || !to) return std::nullopt;
        Reading r = span(i, last, *from + " to " + *to);
        // The full stop of "a.m." goes with it while the sentence goes on.
        const Token& t = tokens_[last];
        if (last == i + 2 && t.coreEnd + 1 == t.end && text_[t.coreEnd] == '.' && has(last + 1) &&
            !englishTokens::opensSentence(core(last + 1))) {
            ++r.to;
        }
        r.to = std::max(r.to, endBeforeMark(last));
        return r;
    }

    // "9am–5pm", "10:00-11:30": from one time to another.
    std::optional<Reading> timeRangeAt(std::size_t i) const {
        const auto sides = dashSides(core(i));
        if (!sides) return std::nullopt;
        const auto [first, second] = *sides;
        // "9:30-10 am", "2:30–3:15 pm": the marker after the range is the
        // second time's, and the first's when it has none.
        const Patterns& p = patterns();
        if (bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin && p.meridiem.matchesWhole(core(i + 1)) &&
            !p.meridiem.matchesWhole(second.substr(std::min(second.find_first_not_of("0123456789:."), second.size())))) {
            const std::string marker(core(i + 1));
            auto to = clockWords(std::string(second) + marker);
            auto from = first.find(':') != std::string_view::npos ? clockWords(first) : std::nullopt;
            if (!from && p.hour.matchesWhole(first)) from = sayAs(first, "cardinal");
            if (from && to) {
                Reading r = span(i, i + 1, *from + " to " + *to);
                const Token& t = tokens_[i + 1];
                if (marker.find('.') != std::string::npos && t.coreEnd + 1 == t.end && text_[t.coreEnd] == '.' && has(i + 2) &&
                    !englishTokens::opensSentence(core(i + 2))) {
                    ++r.to;
                }
                return r;
            }
        }
        auto from = clockWords(first);
        auto to = clockWords(second);
        // "noon-2pm", "10pm-midnight": the hours named by their words.
        const auto named = [](std::string_view end) -> std::optional<std::string> {
            const std::string folded = asciiLowercased(end);
            if (folded == "noon" || folded == "midnight") return folded;
            return std::nullopt;
        };
        if (!from && to) from = named(first);
        if (from && !to) to = named(second);
        // "noon–1", "noon-2": the hour after noon or midnight needs no marker.
        if (!from && !to && named(first) && patterns().hour.matchesWhole(second)) {
            from = named(first);
            to = sayAs(second, "cardinal");
        }
        // "10-11am": the first hour takes the second's marker.
        if (!from && to && p.hour.matchesWhole(first) && second.find_first_of("AaPp") != std::string_view::npos) {
            from = sayAs(first, "cardinal");
        }
        if (!from || !to) return std::nullopt;
        return span(i, i, *from + " to " + *to);
    }

    // "SW1A 1AA", "LS1 4AP": a British postcode, letters and digits one by one.
    std::optional<Reading> postcodeAt(std::size_t i) const {
        const Patterns& p = patterns();
        // "Hauptstraße 12, 10827 Berlin", "rue de la Paix, 75002 Paris": five
        // digits after a comma and before a town's name are a postcode, said
        // digit by digit; a count that large carries its thousands comma.
        if (const std::string_view c = core(i);
            plain(i) && bare(i) && c.size() == 5 && i > 0 && tokens_[i - 1].coreEnd + 1 == tokens_[i - 1].end &&
            text_[tokens_[i - 1].coreEnd] == ',' && has(i + 1) && opensAsWord(i + 1) && isUpper(core(i + 1).front()) &&
            p.integer.matchesWhole(c)) {
            if (auto digits = sayAs(c, "digits")) return span(i, i, *digits);
        }
        if (!plain(i) || !bare(i) || !has(i + 1) || tokens_[i + 1].coreBegin != tokens_[i + 1].begin ||
            !p.postcodeOutward.matchesWhole(core(i))) {
            return std::nullopt;
        }
        // "K1A 0B1": Canada's codes, letter and digit by turns.
        const bool canadian = p.canadianHalf.matchesWhole(core(i)) && p.canadianInward.matchesWhole(core(i + 1));
        if (!canadian && !p.postcodeInward.matchesWhole(core(i + 1))) return std::nullopt;
        std::string out;
        for (const std::string_view part : {core(i), core(i + 1)}) {
            if (!out.empty()) out += ",";
            for (const char ch : part) {
                if (!out.empty()) out += ' ';
                if (ch >= '0' && ch <= '9') {
                    auto digit = sayAs(std::string(1, ch), "cardinal");
                    if (!digit) return std::nullopt;
                    out += *digit;
                } else {
                    out += ch;
                }
            }
        }
        return span(i, i + 1, out);
    }

    // An amount with a currency code or sign the engine does not read:
    // "USD 1.5M", "1,200 EUR", "₹1,00,000", "Rs. 450".
    std::optional<Reading> currencyAt(std::size_t i) const {
        const auto currencyOf = [&](std::string_view word) -> const Currency* {
            for (const auto& currency : kCurrencies) {
                if (word == currency.written) return &currency;
            }
            return nullptr;
        };
        const std::string_view c = core(i);
        const bool nextPlain = has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin && !core(i + 1).empty();
        // "US $40": the country before the dollar sign, said as "US$40" is.
        if (c == "US" && plain(i) && nextPlain && core(i + 1).size() > 1 && core(i + 1)[0] == '$' &&
            patterns().number.matchesWhole(core(i + 1).substr(1))) {
            if (auto amount = unsignedAmount(i + 1, core(i + 1)); amount && amount->first == i + 1) {
                return span(i, i + 1, std::move(amount->second));
            }
        }
        // "$40 USD", "$40 CAD", "€20 EUR": a code after the sign of its
        // currency names it, said once, as the code alone is.
        if (bare(i) && nextPlain && patterns().money.matchesWhole(c)) {
            if (const Currency* code = currencyOf(core(i + 1)); code && code->written.size() == 3) {
                const std::string_view sign = c.substr(0, c.find_first_of("0123456789"));
                const bool same = (sign == "$" && code->one.ends_with("dollar")) || (sign == "\xE2\x82\xAC" && code->written == "EUR") ||
                                  (sign == "\xC2\xA3" && code->written == "GBP");
                if (same) {
                    if (auto words = amountIn(c.substr(sign.size()), *code)) return span(i, i + 1, pricing(i + 1, false, std::move(*words)));
                }
            }
        }
        // Every code and sign opens with a capital or a byte past ASCII; an
        // amount before a code opens with a digit.
        if (c.empty()) return std::nullopt;
        const bool signOrCode = isUpper(c.front()) || static_cast<unsigned char>(c.front()) >= 0x80;
        const bool codeFollows = c.front() >= '0' && c.front() <= '9' && has(i + 1) && !core(i + 1).empty() &&
                                 isUpper(core(i + 1).front());
        if (!signOrCode && !codeFollows) return std::nullopt;
        // The sign glued to the amount.
        for (const auto& currency : kCurrencies) {
            if (c.size() > currency.written.size() && c.starts_with(currency.written) &&
                std::string_view("0123456789").find(c[currency.written.size()]) != std::string_view::npos) {
                if (auto words = amountPer(c.substr(currency.written.size()), currency)) return span(i, i, pricing(i, true, std::move(*words)));
                return std::nullopt;
            }
        }
        // The code before the amount, or after it.
        if (const Currency* currency = currencyOf(c); currency && has(i + 1) &&
                                                       tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
                                                       (bare(i) || (c == "Rs" && dotted(i)))) {
            if (auto words = amountPer(core(i + 1), *currency)) {
                return span(i, i + 1, codedBeforeNoun(i, i + 1) ? singularCurrency(std::move(*words)) : std::move(*words));
            }
        }
        if (plain(i) && bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin) {
            if (const Currency* currency = currencyOf(core(i + 1)); currency && currency->written.size() == 3 &&
                                                                    currency->written != "US$") {
                if (auto words = amountPer(c, *currency)) return span(i, i + 1, pricing(i + 1, false, std::move(*words)));
            }
            // "5 USD/month": the code, then what the amount is per.
            const std::string_view next = core(i + 1);
            if (const std::size_t slash = next.find('/'); slash == 3) {
                if (const Currency* currency = currencyOf(next.substr(0, 3)); currency && currency->written != "US$") {
                    auto words = amountIn(c, *currency);
                    auto per = perWords(next.substr(slash), true);
                    if (words && per) return span(i, i + 1, *words + *per);
                }
            }
        }
        return std::nullopt;
    }

    // "401(k)", "403(b)", "501(c)(3)": a section of a code of law named by
    // its number and letter, as the plans and bodies it names are said: the
    // number as a model's ("four oh one"), the letter spelled.
    std::optional<Reading> lettedSectionAt(std::size_t i) const {
        const Token& t = tokens_[i];
        TextRegex::Match m;
        // "401k", "403b", "457b": the plans named so are written without
        // the brackets too; any other number glued to a "k" is thousands.
        if (const std::string_view c = core(i); c == "401k" || c == "403b" || c == "457b") {
            auto number = modelNumberWords(c.substr(0, 3));
            if (!number) return std::nullopt;
            return span(i, i, *number + " " + static_cast<char>(c[3] - 'a' + 'A'));
        }
        if (t.coreEnd >= t.end || text_[t.coreEnd] != ')' || !patterns().lettedSection.matchesWhole(core(i), m)) return std::nullopt;
        auto number = modelNumberWords(m.groups[1]);
        if (!number) return std::nullopt;
        std::string words = *number + " " + static_cast<char>(m.groups[2][0] - 'a' + 'A');
        if (!m.groups[3].empty()) {
            auto paragraph = sayAs(m.groups[3], "cardinal");
            if (!paragraph) return std::nullopt;
            words += " " + *paragraph;
        }
        Reading r = span(i, i, std::move(words));
        r.to = t.coreEnd + 1;
        return r;
    }

    // "a USD 5 fee": an amount whose code stands before it prices the noun
    // after it, as "a $5 fee" does.
    bool codedBeforeNoun(std::size_t code, std::size_t amount) const {
        if (code == 0 || !has(amount + 1) || !bare(amount) || !plain(code - 1)) return false;
        static constexpr std::array<std::string_view, 3> kArticles{"a", "an", "the"};
        static constexpr std::array<std::string_view, 10> kNotNouns{"of", "a", "an", "per", "each", "in", "for", "to", "and", "or"};
        const std::string_view next = core(amount + 1);
        return isOneOf(core(code - 1), kArticles) && tokens_[amount + 1].coreBegin == tokens_[amount + 1].begin && isLetters(next) &&
               next.front() >= 'a' && next.front() <= 'z' && !isOneOf(next, kNotNouns);
    }

    // "20 €", "1,50 €", "20€": an amount with its sign after it.
    std::optional<Reading> signAfterAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.empty() || c.front() < '0' || c.front() > '9' || tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        for (const Currency& sign : kSignsAfter) {
            std::string_view amount;
            std::size_t last = i;
            if (c.size() > sign.written.size() && c.ends_with(sign.written)) {
                amount = c.substr(0, c.size() - sign.written.size());
            } else if (bare(i) && has(i + 1) && core(i + 1) == sign.written && tokens_[i + 1].coreBegin == tokens_[i + 1].begin) {
                amount = c;
                last = i + 1;
            } else {
                continue;
            }
            if (!patterns().number.matchesWhole(amount) && !patterns().decimalComma.matchesWhole(amount)) return std::nullopt;
            auto words = amountIn(amount, sign);
            if (!words) return std::nullopt;
            return span(i, last, pricing(last, last == i, std::move(*words)));
        }
        return std::nullopt;
    }

    bool dotted(std::size_t i) const { return tokens_[i].coreEnd < tokens_[i].end && text_[tokens_[i].coreEnd] == '.'; }

    // An amount in `currency`, with the units it is per: "2,400/yr".
    static std::optional<std::string> amountPer(std::string_view amount, const Currency& currency) {
        // "USD 40–50K": from one to the other, the scale written once.
        for (const std::string_view dash : {std::string_view("\xE2\x80\x93"), std::string_view("-")}) {
            const std::size_t at = amount.find(dash);
            if (at == std::string_view::npos || at == 0) continue;
            TextRegex::Match m;
            if (!patterns().scaledNumber.matchesWhole(amount.substr(0, at), m) || !patterns().number.matchesWhole(m.groups[1])) {
                return std::nullopt;
            }
            std::string digits(m.groups[1]);
            std::erase(digits, ',');
            auto low = numberWords(digits);
            if (low && !m.groups[2].empty()) *low += " " + std::string(scaleWord(m.groups[2]));
            auto high = amountIn(amount.substr(at + dash.size()), currency);
            if (!low || !high) return std::nullopt;
            return *low + " to " + *high;
        }
        const std::size_t slash = amount.find('/');
        if (slash == std::string_view::npos) return amountIn(amount, currency);
        auto per = perWords(amount.substr(slash), true);
        auto words = amountIn(amount.substr(0, slash), currency);
        if (!per || !words) return std::nullopt;
        return *words + *per;
    }

    // "$49/mo", "€1.2k/seat/yr", "+$12/user", "~$5/day", "50/day": an
    // amount per unit. A count before a slash is per a unit only ("24/7" stays).
    std::optional<Reading> rateAt(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        const std::size_t slash = c.find('/');
        if (slash == std::string_view::npos || slash == 0) return std::nullopt;
        std::string_view amount = c.substr(0, slash);
        std::string sign;
        if (amount.front() == '+' || amount.front() == '~') {
            sign = amount.front() == '+' ? "plus " : "about ";
            amount.remove_prefix(1);
        }
        if (amount.empty()) return std::nullopt;
        const bool money = p.money.matchesWhole(amount) || p.percent.matchesWhole(amount);
        // "$32/sq ft", "€20/sq. m": so much per square unit, written in two tokens.
        std::size_t last = i;
        std::optional<std::string> per;
        if (c.substr(slash) == "/sq" && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            (bare(i) || (dotted(i) && tokens_[i].coreEnd + 1 == tokens_[i].end))) {
            for (const CountedWord& unit : kSquareUnits) {
                if (core(i + 1) == unit.written) per = " per " + std::string(unit.one);
            }
            if (!per) return std::nullopt;
            last = i + 1;
        } else {
            per = perWords(c.substr(slash), money);
        }
        if (!per) return std::nullopt;
        std::optional<std::string> words;
        TextRegex::Match m;
        if (money) {
            if (auto read = unsignedAmount(i, amount); read && read->first == i) words = read->second;
        } else if (p.scaledNumber.matchesWhole(amount, m) && p.number.matchesWhole(m.groups[1])) {
            std::string digits(m.groups[1]);
            std::erase(digits, ',');
            words = numberWords(digits);
            if (words && !m.groups[2].empty()) *words += " " + std::string(scaleWord(m.groups[2]));
        }
        if (!words) return std::nullopt;
        if (last != i) return measureSpan(i, last, sign + *words + *per);
        Reading r = span(i, i, sign + *words + *per);
        // "$500/yr.,": the unit's full stop before a mark is not said.
        r.to = std::max(r.to, endBeforeMark(i));
        // "£18/user/mo. on the annual plan": the full stop is the short
        // unit's, not the sentence's, unless a new sentence plainly starts.
        const Token& t = tokens_[i];
        if (dotted(i) && t.coreEnd + 1 == t.end && has(i + 1) && !englishTokens::opensSentence(core(i + 1)) &&
            shortPerUnit(c.substr(c.rfind('/') + 1))) {
            r.to = t.end;
        }
        return r;
    }

    // "500 req/min", "5 GB/mo": a count of things per unit of time.
    std::optional<Reading> countPerAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (!patterns().number.matchesWhole(c) || !bare(i) || !has(i + 1) || tokens_[i + 1].coreBegin != tokens_[i + 1].begin) {
            return std::nullopt;
        }
        const std::string_view next = core(i + 1);
        const std::size_t slash = next.find('/');
        if (slash == std::string_view::npos || !isLetters(next.substr(0, slash))) return std::nullopt;
        auto per = perWords(next.substr(slash), false);
        if (!per) return std::nullopt;
        std::string digits(c);
        std::erase(digits, ',');
        auto count = numberWords(digits);
        if (!count) return std::nullopt;
        const std::string_view thing = next.substr(0, slash);
        std::string said(thing);
        for (const auto& counted : kCountedShort) {
            if (asciiLowercased(thing) == counted.written) said = digits == "1" ? counted.one : counted.many;
        }
        for (const auto& shortUnit : kShortUnits) {
            if (thing == shortUnit.written) said = digits == "1" ? shortUnit.one : shortUnit.many;
        }
        for (const auto& length : kRateLengths) {
            if (thing == length.written) said = digits == "1" ? length.one : length.many;
        }
        return span(i, i + 1, *count + " " + said + *per);
    }

    // "8.5/10", "scored 4/5": a score, so many out of so many. A whole number
    // over another is a fraction unless a word before calls it a score.
    std::optional<Reading> scoreAt(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        const std::size_t slash = c.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view got = c.substr(0, slash);
        const std::string_view of = c.substr(slash + 1);
        if (got.find(',') != std::string_view::npos || !p.number.matchesWhole(got) || !p.integer.matchesWhole(of) || of.size() > 3) {
            return std::nullopt;
        }
        bool cued = got.find('.') != std::string_view::npos;
        for (std::size_t back = 1; back <= 2 && back <= i && !cued; ++back) cued = isOneOf(core(i - back), kScoreCues);
        if (!cued) return std::nullopt;
        auto first = numberWords(got);
        auto second = numberWords(of);
        if (!first || !second) return std::nullopt;
        return span(i, i, *first + " out of " + *second);
    }

    // "ISO 8601", "IEEE Standard 802-2001", "ANSI 754": a standard's number
    // after the body or the word naming it, said as people say them: four
    // digits in pairs as a year is (eighty six oh one; "ISO 9000" nine
    // thousand), three as a model's (eight oh two), and a year after a
    // hyphen or a colon as that standard's edition.
    std::optional<Reading> standardNumberAt(std::size_t i) const {
        static constexpr std::array<std::string_view, 12> kStandardNames{
            "ISO", "IEC", "ANSI", "ECMA", "IEEE", "DIN", "BS", "EN", "ITU", "RFC", "Standard", "Std"};
        // Written as the bodies write themselves: "en 1090" is no standard.
        if (i == 0 || std::find(kStandardNames.begin(), kStandardNames.end(), core(i - 1)) == kStandardNames.end() ||
            tokens_[i].coreBegin != tokens_[i].begin) {
            return std::nullopt;
        }
        const std::string_view between = text_.substr(tokens_[i - 1].coreEnd, tokens_[i - 1].end - tokens_[i - 1].coreEnd);
        if (!(between.empty() || (between == "." && core(i - 1) == "Std"))) return std::nullopt;
        const std::string_view c = core(i);
        std::size_t digits = 0;
        while (digits < c.size() && c[digits] >= '0' && c[digits] <= '9') ++digits;
        if (digits < 3 || digits > 4 || c[0] == '0') return std::nullopt;
        const std::string_view number = c.substr(0, digits);
        std::string_view rest = c.substr(digits);
        // "RFC 2822's": the standard's own.
        std::string possessive;
        if (rest == "'s" || rest == "\xE2\x80\x99s") {
            possessive = std::string(rest);
            rest = {};
        }
        std::string_view edition;
        if (!rest.empty()) {
            if ((rest[0] != '-' && rest[0] != ':') || !patterns().year.matchesWhole(rest.substr(1))) return std::nullopt;
            edition = rest.substr(1);
        }
        std::optional<std::string> words = digits == 3 ? modelNumberWords(number)
                                           : number.substr(1) == "000" ? sayAs(number, "cardinal")
                                                                        : sayAs(number, "year");
        if (!words) return std::nullopt;
        if (!edition.empty()) {
            auto year = sayAs(edition, "year");
            if (!year) return std::nullopt;
            *words += ", " + *year;
        }
        return span(i, i, *words + possessive);
    }

    // "100%-pure", "a 50%-off sale": a percentage joined by a hyphen to the
    // word it goes with.
    std::optional<Reading> joinedPercentAt(std::size_t i) const {
        const std::string_view c = core(i);
        const std::size_t sign = c.find("%-");
        if (sign == std::string_view::npos || sign == 0 || sign + 2 >= c.size() || tokens_[i].coreBegin != tokens_[i].begin) {
            return std::nullopt;
        }
        const std::string_view word = c.substr(sign + 2);
        if (!isLetters(word) || !patterns().percent.matchesWhole(c.substr(0, sign + 1))) return std::nullopt;
        auto words = engineReading(std::string(c.substr(0, sign + 1)));
        if (!words) return std::nullopt;
        return span(i, i, *words + " " + std::string(word));
    }

    // "SQL:1999", "ISO-8601", "ISO-8601:2004": a standard's name and its
    // number or its edition's year joined to it, the name as written.
    std::optional<Reading> joinedStandardAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        const std::size_t mark = c.find_first_of(":-");
        if (mark == std::string_view::npos || mark < 2 || mark > 5 || mark + 1 >= c.size()) return std::nullopt;
        const std::string_view name = c.substr(0, mark);
        if (!std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) return std::nullopt;
        const std::string_view rest = c.substr(mark + 1);
        // "SQL:1999": an edition after a colon.
        if (c[mark] == ':') {
            if (!patterns().year.matchesWhole(rest)) return std::nullopt;
            auto year = sayAs(rest, "year");
            if (!year) return std::nullopt;
            return span(i, i, std::string(name) + " " + *year);
        }
        // "ISO-8601", "ISO-8601:2004": a body's number after a hyphen.
        static constexpr std::array<std::string_view, 7> kBodies{"ISO", "IEC", "ANSI", "ECMA", "IEEE", "RFC", "DIN"};
        if (std::find(kBodies.begin(), kBodies.end(), name) == kBodies.end()) return std::nullopt;
        const std::size_t colon = rest.find(':');
        const std::string_view number = rest.substr(0, colon);
        if (number.size() < 3 || number.size() > 4 || number.front() == '0' || !patterns().integer.matchesWhole(number)) {
            return std::nullopt;
        }
        std::optional<std::string> words = number.size() == 3 ? modelNumberWords(number)
                                           : number.substr(1) == "000" ? sayAs(number, "cardinal")
                                                                        : sayAs(number, "year");
        if (!words) return std::nullopt;
        if (colon != std::string_view::npos) {
            const std::string_view edition = rest.substr(colon + 1);
            if (!patterns().year.matchesWhole(edition)) return std::nullopt;
            auto year = sayAs(edition, "year");
            if (!year) return std::nullopt;
            *words += ", " + *year;
        }
        return span(i, i, std::string(name) + " " + *words);
    }

    // "U+2060", "U+00C7": a character's code point, "U plus" and its hex
    // digits one by one.
    std::optional<Reading> codePointAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() < 6 || c.size() > 8 || !c.starts_with("U+") || tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        std::string out = "U plus";
        for (const char ch : c.substr(2)) {
            if (ch >= '0' && ch <= '9') {
                auto digit = sayAs(std::string_view(&ch, 1), "cardinal");
                if (!digit) return std::nullopt;
                out += " " + *digit;
            } else if (ch >= 'A' && ch <= 'F') {
                out += " " + std::string(1, ch);
            } else {
                return std::nullopt;
            }
        }
        return span(i, i, out);
    }

    // "4004BC", "44 BC", "500 BCE", "79 AD": a year of an era, said as a
    // year with the era's letters spelled.
    std::optional<Reading> eraYearAt(std::size_t i) const {
        const std::string_view c = core(i);
        const auto era = [](std::string_view w) -> std::string_view {
            if (w == "BC" || w == "B.C") return "B C";
            if (w == "BCE" || w == "B.C.E") return "B C E";
            if (w == "AD" || w == "A.D") return "A D";
            if (w == "CE" || w == "C.E") return "C E";
            return {};
        };
        std::size_t digits = 0;
        while (digits < c.size() && digits < 5 && c[digits] >= '0' && c[digits] <= '9') ++digits;
        if (digits == 0 || digits > 4 || c[0] == '0' || tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        const std::string_view number = c.substr(0, digits);
        if (digits < c.size()) {
            const std::string_view letters = era(c.substr(digits));
            if (letters.empty() || letters == "C E" || letters == "A D") return std::nullopt;
            auto words = sayAs(number, "year");
            if (!words) return std::nullopt;
            return span(i, i, *words + " " + std::string(letters));
        }
        if (bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin) {
            const std::string_view letters = era(core(i + 1));
            if (letters.empty()) return std::nullopt;
            auto words = sayAs(number, "year");
            if (!words) return std::nullopt;
            Reading r = span(i, i + 1, *words + " " + std::string(letters));
            // "B.C." keeps its last full stop only where the sentence ends.
            if (core(i + 1).find('.') != std::string_view::npos && tokens_[i + 1].coreEnd < tokens_[i + 1].end &&
                text_[tokens_[i + 1].coreEnd] == '.' && has(i + 2) && !englishTokens::opensSentence(core(i + 2))) {
                ++r.to;
            }
            return r;
        }
        return std::nullopt;
    }

    // "3/9–3/13", "12/28-1/2": from one month and day to another. Parts are
    // never written as a range so, but before a measure or "of" ("1/2-3/4
    // cup") they stay parts.
    std::optional<Reading> monthDayRangeAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() < 7 || c.size() > 13) return std::nullopt;
        const auto sides = dashSides(c);
        if (!sides) return std::nullopt;
        TextRegex::Match from, to;
        if (!patterns().monthDay.matchesWhole(sides->first, from) || !patterns().monthDay.matchesWhole(sides->second, to)) {
            return std::nullopt;
        }
        const bool partOf = bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin && core(i + 1) == "of";
        if (measureFollows(i) || partOf || arithmeticBeside(i)) return std::nullopt;
        std::string words;
        for (const TextRegex::Match* m : {&from, &to}) {
            const int month = std::stoi(std::string(m->groups[1]));
            const int day = std::stoi(std::string(m->groups[2]));
            if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
            auto ordinalDay = sayAs(m->groups[2], "ordinal");
            if (!ordinalDay) return std::nullopt;
            words += (words.empty() ? "" : " to ") + std::string(kMonthNames[static_cast<std::size_t>(month - 1)]) + " " + *ordinalDay;
        }
        return span(i, i, words);
    }

    // "3/4 @ 2pm", "1/7 at 3:30 am": "at" and a time of day after the
    // number, which a part of something never takes.
    bool clockAfter(std::size_t i) const {
        if (!bare(i) || !has(i + 2)) return false;
        const std::string_view at = core(i + 1);
        const bool atSign = text_.substr(tokens_[i].end, tokens_[i + 1].coreEnd - tokens_[i].end).find('@') != std::string_view::npos;
        if (!atSign && asciiLowercased(at) != "at") return false;
        const std::string_view time = core(i + 2);
        if (asciiLowercased(time) == "noon" || clockWords(time)) return true;
        // "at 3:30 am", "@ 2 pm": the marker apart.
        if (!has(i + 3) || !bare(i + 2)) return false;
        const std::string marker = asciiLowercased(core(i + 3));
        return (marker == "am" || marker == "pm" || marker == "a.m" || marker == "p.m") &&
               (patterns().integer.matchesWhole(time) || patterns().clock.matchesWhole(time));
    }

    // "12/15", "by 1/8", "kickoff 11/4", "01/15": a month and a day, month first, with
    // no year. Read so after a word that calls for a date, or where it cannot
    // be a fraction people write (a day over 16, or a first number not under
    // the second); "9/11" and "1/2" stay for the other rules.
    std::optional<Reading> monthDayAt(std::size_t i) const {
        TextRegex::Match m;
        if (!patterns().monthDay.matchesWhole(core(i), m)) return std::nullopt;
        const int month = std::stoi(std::string(m.groups[1]));
        const int day = std::stoi(std::string(m.groups[2]));
        // A part written with a leading zero ("01/15") is no fraction's.
        const bool zeroLed = m.groups[1].starts_with('0') || m.groups[2].starts_with('0');
        const bool cued = zeroLed || (i > 0 && (isOneOf(core(i - 1), kDateCues) || isWeekdayShort(core(i - 1)))) || clockAfter(i);
        if (!cued && day <= 16 && month < day) return std::nullopt;
        // "1/20 of the max. velocity": a part of something, as the fraction rules read it.
        const bool partOf = bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin && core(i + 1) == "of";
        if (!cued && month < day && (measureFollows(i) || partOf)) return std::nullopt;
        // "3/24 = 0.125": a sign of arithmetic beside it makes it a fraction.
        if (!cued && arithmeticBeside(i)) return std::nullopt;
        if ((month == 2 && day > 29) || ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30)) return std::nullopt;
        auto words = sayAs(m.groups[2], "ordinal");
        if (!words) return std::nullopt;
        return span(i, i, std::string(kMonthNames[static_cast<std::size_t>(month - 1)]) + " " + *words);
    }

    // "0900", "1730": a time of day written as four digits, said oh nine
    // hundred, seventeen thirty.
    static std::optional<std::string> fourDigitTime(std::string_view c) {
        if (c.size() != 4 || !patterns().integer.matchesWhole(c)) return std::nullopt;
        const int hours = std::stoi(std::string(c.substr(0, 2)));
        const int minutes = std::stoi(std::string(c.substr(2)));
        if (hours > 23 || minutes > 59) return std::nullopt;
        auto hourWords = sayAs(c.substr(c[0] == '0' ? 1 : 0, c[0] == '0' ? 1 : 2), "cardinal");
        auto minuteWords = sayAs(c.substr(c[2] == '0' ? 3 : 2), "cardinal");
        if (!hourWords || !minuteWords) return std::nullopt;
        std::string words = (c[0] == '0' ? "oh " : "") + *hourWords;
        return words + (minutes == 0 ? " hundred" : (c[2] == '0' ? " oh " : " ") + *minuteWords);
    }

    // "0900 UTC", "1430 hrs": such a time before its zone.
    std::optional<Reading> fourDigitClockAt(std::size_t i) const {
        const std::string_view c = core(i);
        // "0900-1700": from one such time to another; a count never opens
        // with a zero.
        if (c.size() == 9 && c[0] == '0' && c[4] == '-') {
            auto from = fourDigitTime(c.substr(0, 4));
            auto to = fourDigitTime(c.substr(5));
            if (from && to) return span(i, i, *from + " to " + *to);
        }
        // "0800 hours": a count never opens with a zero ("1500 hours" is one).
        const bool hoursWord = c.size() == 4 && c[0] == '0' && has(i + 1) && asciiLowercased(core(i + 1)) == "hours";
        if (c.size() != 4 || !patterns().integer.matchesWhole(c) || !bare(i) || !has(i + 1) ||
            !(hoursWord || isOneOf(core(i + 1), kClockZones))) {
            return std::nullopt;
        }
        auto words = fourDigitTime(c);
        if (!words) return std::nullopt;
        return span(i, i, *words);
    }

    static bool isWeekdayShort(std::string_view word) {
        static constexpr std::array<std::string_view, 7> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        return word.size() >= 3 && std::find(days.begin(), days.end(), word.substr(0, 3)) != days.end();
    }

    // "My cell: 98450 12345", "phone 2 9374 4000": digit groups after a word
    // naming a number to dial, 8 to 12 digits in two to four groups.
    std::optional<Reading> cuedTelephone(std::size_t i) const {
        const Patterns& p = patterns();
        if (!plain(i) || !p.nationalGroup.matchesWhole(core(i))) return std::nullopt;
        bool cued = false;
        for (std::size_t back = 1; back <= 3 && back <= i && !cued; ++back) cued = isOneOf(core(i - back), kTelephoneCues);
        if (!cued) return std::nullopt;
        std::vector<std::string_view> groups{core(i)};
        std::size_t digits = core(i).size();
        std::size_t last = i;
        while (groups.size() < 4 && bare(last) && has(last + 1) && tokens_[last + 1].coreBegin == tokens_[last + 1].begin &&
               p.nationalGroup.matchesWhole(core(last + 1)) && core(last + 1).size() >= 2) {
            ++last;
            groups.push_back(core(last));
            digits += core(last).size();
        }
        if (groups.size() < 2 || digits < 8 || digits > 12) return std::nullopt;
        auto words = digitGroups(groups);
        if (!words) return std::nullopt;
        return span(i, last, *words);
    }

    // "$95k–$110k", "$40-50K", "€5–10": from one amount to another. A scale
    // written once at the end holds for both.
    std::optional<Reading> moneyRangeAt(std::size_t i, std::string_view c) const {
        const Patterns& p = patterns();
        const auto sides = dashSides(c, 1);
        if (!sides) return std::nullopt;
        std::string first(sides->first);
        std::string second(sides->second);
        if (!p.money.matchesWhole(first) || second.empty()) return std::nullopt;
        if (second.front() >= '0' && second.front() <= '9') second = first.substr(0, first.find_first_of("0123456789")) + second;
        TextRegex::Match m;
        if (!p.money.matchesWhole(second)) return std::nullopt;
        const bool firstScaled = p.moneyScale.matchesWhole(first);
        if (p.moneyScale.matchesWhole(second, m) && !firstScaled) {
            // "$40-50K": forty to fifty thousand dollars.
            std::string digits(first.substr(first.find_first_of("0123456789")));
            std::erase(digits, ',');
            auto low = numberWords(digits);
            auto high = unsignedAmount(i, second);
            if (!low || !high || high->first != i) return std::nullopt;
            return span(i, i, *low + " to " + high->second);
        }
        auto low = unsignedAmount(i, first);
        auto high = unsignedAmount(i, second);
        // "$1-2 million": the scale's word after the second amount is both's.
        if (low && high && high->first == i + 1 && low->first == i + 1) {
            std::string digits(first.substr(first.find_first_of("0123456789")));
            std::erase(digits, ',');
            auto from = numberWords(digits);
            if (!from) return std::nullopt;
            return span(i, i + 1, *from + " to " + high->second);
        }
        if (!low || !high || low->first != i || high->first != i) return std::nullopt;
        return span(i, i, low->second + " to " + high->second);
    }

    // "1.5M", "450", "12.50", "1,00,000" in `currency`.
    static std::optional<std::string> amountIn(std::string_view written, const Currency& currency) {
        const Patterns& p = patterns();
        // "€1,5", "2,50 €": a comma before one or two digits groups no
        // thousands; it is the decimal comma of those who write the euro so.
        std::string commaAsPoint;
        if (p.decimalComma.matchesWhole(written)) {
            commaAsPoint = written;
            std::erase(commaAsPoint, '.');
            std::replace(commaAsPoint.begin(), commaAsPoint.end(), ',', '.');
            written = commaAsPoint;
        }
        const std::string_view amount = written;
        // "₹28L", "Rs 2Cr": lakh and crore written short.
        if (currency.one == "rupee") {
            for (const auto& [suffix, name] : {std::pair<std::string_view, std::string_view>{"L", " lakh "},
                                               std::pair<std::string_view, std::string_view>{"Cr", " crore "}}) {
                if (amount.size() > suffix.size() && amount.ends_with(suffix) && p.number.matchesWhole(amount.substr(0, amount.size() - suffix.size()))) {
                    std::string digits(amount.substr(0, amount.size() - suffix.size()));
                    std::erase(digits, ',');
                    if (auto words = numberWords(digits)) return *words + std::string(name) + std::string(currency.many);
                }
            }
        }
        TextRegex::Match m;
        if (!p.scaledNumber.matchesWhole(amount, m)) return std::nullopt;
        std::string digits(m.groups[1]);
        const bool grouped = p.indianNumber.matchesWhole(digits) || p.number.matchesWhole(digits);
        if (!grouped) return std::nullopt;
        std::erase(digits, ',');
        const std::string_view scale = m.groups[2];
        if (!scale.empty()) {
            const std::string_view name = scaleWord(scale);
            auto words = numberWords(digits);
            if (!words) return std::nullopt;
            return *words + " " + std::string(name) + " " + std::string(currency.many);
        }
        const std::size_t point = digits.find('.');
        if (point != std::string::npos && digits.size() - point == 3) {
            auto whole = sayAs(digits.substr(0, point), "cardinal");
            auto cents = sayAs(digits.substr(point + 1), "cardinal");
            if (!whole || !cents) return std::nullopt;
            const std::string_view unit = digits.substr(0, point) == "1" ? currency.one : currency.many;
            const std::string_view centDigits = std::string_view(digits).substr(point + 1);
            if (centDigits == "00") return *whole + " " + std::string(unit);
            if (currency.minorOne.empty()) return *whole + " " + std::string(unit) + " " + *cents;
            // Said as the engine says "$5.99": five dollars ninety nine cents.
            const std::string minor = *cents + " " + std::string(centDigits == "01" ? currency.minorOne : currency.minorMany);
            if (digits.substr(0, point) == "0") return minor;
            return *whole + " " + std::string(unit) + " " + minor;
        }
        auto words = numberWords(digits);
        if (!words) return std::nullopt;
        return *words + " " + std::string(digits == "1" ? currency.one : currency.many);
    }

    std::optional<Reading> readAt(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        if (auto r = currencyAt(i)) return r;
        if (auto r = signAfterAt(i)) return r;
        if (auto r = lettedSectionAt(i)) return r;
        if (auto r = formNumberAt(i)) return r;
        if (auto r = joinedStandardAt(i)) return r;
        if (auto r = codePointAt(i)) return r;
        if (auto r = codeAt(i)) return r;
        if (auto r = vulgarFractionAt(i)) return r;
        if (auto r = postcodeAt(i)) return r;
        if (auto r = keyedGroupsAt(i)) return r;
        if (auto r = recordNumberAt(i)) return r;
        // "555-0123 x 405": the extension after a telephone number, digit by digit.
        if ((c == "x" || c == "X") && plain(i) && i > 0 && has(i + 1) && opensWithDigit(i + 1) && looksDialled(core(i - 1)) &&
            core(i + 1).size() <= 5 && patterns().integer.matchesWhole(core(i + 1))) {
            if (auto digits = sayAs(core(i + 1), "digits")) return span(i, i + 1, "extension " + *digits);
        }
        // "Dec 24 - Jan 2", "10 – 15 people": a dash standing apart between
        // numbers or dates, from one to the other.
        // A version before it ("Release 5.2.0 - December 15") is no number
        // to count from.
        if ((c == "-" || c == "\xE2\x80\x93") && plain(i) && bare(i) && i > 0 && bare(i - 1) && has(i + 1) &&
            !core(i - 1).empty() && core(i - 1).back() >= '0' && core(i - 1).back() <= '9' &&
            std::count(core(i - 1).begin(), core(i - 1).end(), '.') < 2 &&
            (opensWithDigit(i + 1) || (opensAsWord(i + 1) && patterns().month.matchesWhole(monthWord(i + 1))))) {
            return span(i, i, "to");
        }
        // "4 p.m. BST / 11 a.m. EDT": one time given in two zones, a pause
        // between them.
        if (c == "/" && plain(i) && bare(i) && i > 0 && has(i + 1) && opensWithDigit(i + 1) &&
            (isOneOf(core(i - 1), kClockZones) || asciiLowercased(core(i - 1)) == "a.m" ||
             asciiLowercased(core(i - 1)) == "p.m")) {
            return span(i, i, ",");
        }
        // "365 + 97 / 400 days": a slash standing apart between two numbers
        // divides one by the other.
        if (c == "/" && plain(i) && bare(i) && i > 0 && bare(i - 1) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            patterns().number.matchesWhole(core(i - 1)) && tokens_[i - 1].coreBegin == tokens_[i - 1].begin &&
            !core(i + 1).empty() && core(i + 1).front() >= '0' && core(i + 1).front() <= '9' &&
            patterns().number.matchesWhole(core(i + 1).substr(0, core(i + 1).find_first_not_of("0123456789.,")))) {
            return span(i, i, "over");
        }
        // "50 m x 25 m", "3 ft x 4 ft": a size whose sides have units.
        if ((c == "x" || c == "\xC3\x97") && plain(i) && i > 0 && has(i + 1) && opensWithDigit(i + 1) &&
            (opensWithDigit(i - 1) || (i > 1 && opensWithDigit(i - 2)))) {
            return span(i, i, "by");
        }
        // "§ 3.2.1": the sign apart from its number, which is read on its own.
        if ((c == "\xC2\xA7" || c == "\xC2\xA7\xC2\xA7") && bare(i) && has(i + 1) &&
            tokens_[i + 1].coreBegin == tokens_[i + 1].begin && opensWithDigit(i + 1)) {
            return span(i, i, c.size() == 2 ? "section" : "sections");
        }
        // "11:06:07 2022 +0900": a zone's offset after the year that follows
        // a time.
        // "at 13:36 +1000": one after a time of hours and minutes.
        const bool signed4 = (c.size() == 5 && (c.front() == '+' || c.front() == '-')) ||
                             (c.size() == 7 && c.starts_with("\xE2\x88\x92"));
        if (signed4 && i >= 1 && tokens_[i].coreBegin == tokens_[i].begin && bare(i - 1) &&
            ((i >= 2 && bare(i - 2) && patterns().year.matchesWhole(core(i - 1)) &&
              patterns().clockSeconds.matchesWhole(core(i - 2))) ||
             (core(i - 1).size() == 5 && patterns().clock.matchesWhole(core(i - 1))))) {
            if (auto zone = zoneWords(c)) return span(i, i, *zone);
        }
        if (auto r = joinedInternationalTelephone(i)) return r;
        // "MA 02110-1301": a ZIP code and its four more digits, every digit said.
        if (c.size() == 10 && c[5] == '-' && patterns().zipPlusFour.matchesWhole(c)) {
            if (auto words = digitGroups({c.substr(0, 5), c.substr(6)})) return span(i, i, *words);
        }
        // "Mountain View, CA 94043": five digits after a state's postal code
        // are a ZIP code, every digit said, not ninety four thousand.
        if (c.size() == 5 && i > 0 && bare(i - 1) && tokens_[i].coreBegin == tokens_[i].begin &&
            patterns().integer.matchesWhole(c) &&
            std::find(kStateCodes.begin(), kStateCodes.end(), core(i - 1)) != kStateCodes.end()) {
            if (auto words = digitGroups({c})) return span(i, i, *words);
        }
        // "(1979)": a year alone in brackets, as references give one.
        if (const Token& t = tokens_[i]; t.coreBegin == t.begin + 1 && text_[t.begin] == '(' && t.coreEnd < t.end &&
                                         text_[t.coreEnd] == ')' && c.size() == 4 && patterns().year.matchesWhole(c) &&
                                         c >= "1800") {
            if (auto words = sayAs(c, "year")) return span(i, i, *words);
        }
        if (c.empty() || c.find_first_of("0123456789") == std::string_view::npos) {
            if (auto r = monthShortYear(i)) return r;
            return monthDate(i);
        }
        if (auto r = flightAt(i)) return r;
        if (auto r = eraYearAt(i)) return r;
        if (auto r = standardNumberAt(i)) return r;
        if (auto r = joinedPercentAt(i)) return r;
        if (auto r = parenthesizedTelephone(i)) return r;
        if (auto r = rateAt(i)) return r;
        if (auto r = moneyRangeAt(i, c)) return r;
        if (auto r = moneyCompoundAt(i)) return r;
        TextRegex::Match m;
        // "0.050\"", "(0.004”)", "a 3.5\" bay": a double quote closing a number,
        // with no quotation open, is the inch mark; so is the double prime.
        if (const Token& t = tokens_[i]; t.coreBegin == t.begin || (t.coreBegin == t.begin + 1 && text_[t.begin] == '(')) {
            static constexpr std::string_view doublePrime = "\xE2\x80\xB3";
            const bool primed = c.ends_with(doublePrime);
            const std::string_view number = primed ? c.substr(0, c.size() - doublePrime.size()) : c;
            const std::string_view after = text_.substr(t.coreEnd, t.end - t.coreEnd);
            std::size_t mark = 0;
            if (!primed && (after.starts_with("\"") || after.starts_with("\xE2\x80\x9D")) && !insideQuotation(t.begin)) {
                mark = after[0] == '"' ? 1 : 3;
            }
            if ((primed || mark != 0) && p.number.matchesWhole(number)) {
                if (auto words = numberWords(number)) {
                    // "a 12\" pizza": before its noun in the singular.
                    const bool beforeItsNoun = i > 0 && plain(i - 1) && isOneOf(core(i - 1), std::array<std::string_view, 3>{"a", "an", "the"}) &&
                                               t.end == t.coreEnd + mark && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin && isLetters(core(i + 1)) &&
                                               core(i + 1).front() >= 'a' && core(i + 1).front() <= 'z';
                    Reading r = span(i, i, *words + (number == "1" || beforeItsNoun ? " inch" : " inches"));
                    r.to += mark;
                    return r;
                }
            }
        }
        // "a 6' fence", "6′ tall": a prime or an apostrophe closing a whole
        // number is the foot mark before its noun or a word of size (a
        // quotation's close elsewhere).
        const bool prime = c.ends_with("\xE2\x80\xB2");
        if (const Token& t = tokens_[i]; t.coreBegin == t.begin && (prime || t.coreEnd + 1 == t.end) && has(i + 1) &&
                                         tokens_[i + 1].coreBegin == tokens_[i + 1].begin) {
            const std::string_view number = prime ? c.substr(0, c.size() - 3) : c;
            const std::string_view after = text_.substr(t.coreEnd, t.end - t.coreEnd);
            static constexpr std::array<std::string_view, 5> kSizeWords{"tall", "high", "wide", "long", "deep"};
            const std::string_view next = core(i + 1);
            const bool article = i > 0 && plain(i - 1) && isOneOf(core(i - 1), std::array<std::string_view, 3>{"a", "an", "the"});
            const bool noun = article && isLetters(next) && next.front() >= 'a' && next.front() <= 'z' && !isOneOf(next, kSizeWords);
            if ((after == "'" || (prime && after.empty())) && (noun || isOneOf(next, kSizeWords)) && !number.empty() &&
                number.size() <= 3 && number.front() != '0' && p.integer.matchesWhole(number)) {
                if (auto words = sayAs(number, "cardinal")) {
                    Reading r = span(i, i, *words + (noun || number == "1" ? " foot" : " feet"));
                    r.to = t.end;
                    return r;
                }
            }
        }
        // "5'11\"": feet and inches, said "five foot eleven".
        if (p.feetInches.matchesWhole(text_.substr(tokens_[i].coreBegin, tokens_[i].end - tokens_[i].coreBegin), m) ||
            p.feetInches.matchesWhole(c, m)) {
            auto feet = sayAs(m.groups[1], "cardinal");
            auto inches = sayAs(m.groups[2], "cardinal");
            if (feet && inches) {
                Reading r = span(i, i, *feet + " foot " + *inches);
                const std::string_view after = text_.substr(tokens_[i].coreEnd, tokens_[i].end - tokens_[i].coreEnd);
                if (after.starts_with("\"") || after.starts_with("''")) r.to += after.starts_with("''") ? 2 : 1;
                return r;
            }
        }
        // "+3.2%": a rise, the sign said.
        // "+$3", "+€20": a rise in money too.
        if (c.size() > 1 && c.front() == '+' && tokens_[i].coreBegin == tokens_[i].begin &&
            (c.find_first_of("%.") != std::string_view::npos || p.money.matchesWhole(c.substr(1)))) {
            if (auto words = unsignedAmount(i, c.substr(1))) return span(i, words->first, "plus " + words->second);
        }
        // "~$120k", "≈14 months", "(~13.5KB": about so much.
        const bool opensOrBracketed = tokens_[i].coreBegin == tokens_[i].begin ||
                                      (tokens_[i].coreBegin == tokens_[i].begin + 1 && text_[tokens_[i].begin] == '(');
        for (const std::string_view about : {std::string_view("~"), std::string_view("\xE2\x89\x88")}) {
            if (c.size() > about.size() && c.starts_with(about) && opensOrBracketed) {
                if (auto words = unsignedAmount(i, c.substr(about.size()))) return span(i, words->first, "about " + words->second);
                // "~$15-20k": about so much to so much.
                if (auto r = moneyRangeAt(i, c.substr(about.size()))) {
                    r->words = "about " + r->words;
                    return r;
                }
                // "~13.5KB+": about so much or more.
                if (c.size() > about.size() + 1 && c.ends_with('+')) {
                    if (auto words = unsignedAmount(i, c.substr(about.size(), c.size() - about.size() - 1))) {
                        if (words->first == i) return span(i, i, "about " + words->second + " plus");
                    }
                }
            }
        }
        // "7+ years", "1,000+ seats": that many or more.
        if (c.size() > 1 && c.back() == '+' && p.number.matchesWhole(c.substr(0, c.size() - 1))) {
            std::string digits(c.substr(0, c.size() - 1));
            std::erase(digits, ',');
            if (auto words = numberWords(digits)) return span(i, i, *words + " plus");
        }
        // "20k+ users": said with the letter, as "40k" is.
        if (c.size() > 2 && c.ends_with("k+") && p.number.matchesWhole(c.substr(0, c.size() - 2))) {
            if (auto words = numberWords(c.substr(0, c.size() - 2))) return span(i, i, *words + " K plus");
        }
        // "Q4'25", "FY'26": the period, then the year's last two digits.
        if (p.periodYear.matchesWhole(c, m)) {
            auto year = sayAs(m.groups[2], m.groups[2][0] == '0' ? "digits" : "cardinal");
            auto number = m.groups[1] == "FY" ? std::optional<std::string>("F Y") : sayAs(m.groups[1].substr(1), "cardinal");
            if (year && number) {
                return span(i, i, (m.groups[1] == "FY" ? "" : std::string(1, m.groups[1][0]) + " ") + *number + " " + *year);
            }
        }
        // "3Q25", "1H26": the quarter or half first, then the year's last
        // two digits, as "Q3'25" is.
        if (p.numberedPeriod.matchesWhole(c, m) && (m.groups[2] == "Q" || m.groups[1] <= "2")) {
            auto number = sayAs(m.groups[1], "cardinal");
            auto year = sayAs(m.groups[3], m.groups[3][0] == '0' ? "digits" : "cardinal");
            if (number && year) return span(i, i, *number + " " + std::string(m.groups[2]) + " " + *year);
        }
        // "Q3/Q4": one part of a year or the other, a pause between.
        if (p.periodPair.matchesWhole(c, m)) {
            auto first = sayAs(m.groups[1].substr(1), "cardinal");
            auto second = sayAs(m.groups[2].substr(1), "cardinal");
            if (first && second) {
                return span(i, i, std::string(1, m.groups[1][0]) + " " + *first + ", " + std::string(1, m.groups[2][0]) + " " + *second);
            }
        }
        // "Q1–Q3", "H1-H2": from one part of a year to another.
        if (p.periodRange.matchesWhole(c, m)) {
            auto from = sayAs(m.groups[1].substr(1), "cardinal");
            auto to = sayAs(m.groups[2].substr(1), "cardinal");
            if (from && to) {
                return span(i, i, std::string(1, m.groups[1][0]) + " " + *from + " to " + std::string(1, m.groups[2][0]) + " " + *to);
            }
        }
        // "§4.2", "§ 12": a section of a text.
        if (c.starts_with("\xC2\xA7") && c.size() > 2) {
            const std::string_view number = c.substr(c.starts_with("\xC2\xA7\xC2\xA7") ? 4 : 2);
            const std::string_view said = c.starts_with("\xC2\xA7\xC2\xA7") ? "sections " : "section ";
            std::optional<std::string> words;
            if (p.number.matchesWhole(number) && number.find(',') == std::string_view::npos) words = numberWords(number);
            // "§3.2.1": a section within a section.
            if (!words && !number.empty() && number.front() >= '0' && number.front() <= '9' && p.version.matchesWhole(number)) words = pointed(number);
            if (words) return span(i, i, std::string(said) + *words);
        }
        if (auto r = numberListAt(i)) return r;
        if (auto r = groupedCodeAt(i)) return r;
        // Round the clock: "24/7", "24/7/365".
        if (c == "24/7" || c == "24/7/365") {
            return span(i, i, c.size() == 4 ? "twenty four seven" : "twenty four seven three sixty five");
        }
        // "FY2026-27", "FY25/26": a fiscal year across two calendar years,
        // from one to the other.
        if (p.fiscalSpan.matchesWhole(c, m)) {
            auto from = m.groups[2].size() == 4 ? sayAs(m.groups[2], "year")
                                                : sayAs(m.groups[2], m.groups[2][0] == '0' ? "digits" : "cardinal");
            auto to = sayAs(m.groups[3], m.groups[3][0] == '0' ? "digits" : "cardinal");
            if (from && to) return span(i, i, std::string(1, m.groups[1][0]) + " " + m.groups[1][1] + " " + *from + " to " + *to);
        }
        // "FY2025": the letters, then the year.
        if (p.fiscalYear.matchesWhole(c, m)) {
            if (auto year = sayAs(m.groups[2], "year")) return span(i, i, std::string(1, m.groups[1][0]) + " " + m.groups[1][1] + " " + *year);
        }
        // "40k", "a 10k run", "a 2.8K screen": said with the letter, as people
        // say both.
        if (c.size() > 1 && (c.back() == 'k' || c.back() == 'K') && p.number.matchesWhole(c.substr(0, c.size() - 1))) {
            if (auto words = numberWords(c.substr(0, c.size() - 1))) return span(i, i, *words + " K");
        }
        // "1080p", "720p", "1080i": a picture's lines are said in pairs, as
        // a year is, the letter after them.
        if (c.size() >= 4 && c.size() <= 5 && (c.back() == 'p' || c.back() == 'i')) {
            static constexpr std::array<std::string_view, 9> kLines{"240", "360", "480", "576", "720", "1080", "1440", "2160", "4320"};
            const std::string_view lines = c.substr(0, c.size() - 1);
            if (std::find(kLines.begin(), kLines.end(), lines) != kLines.end()) {
                auto high = sayAs(lines.substr(0, lines.size() - 2), "cardinal");
                auto low = sayAs(lines.substr(lines.size() - 2), "cardinal");
                if (high && low) return span(i, i, *high + " " + *low + " " + c.back());
            }
        }
        // "3x faster", "grew 10x": so many times.
        if (p.multiple.matchesWhole(c, m) && (!has(i + 1) || !bare(i) || core(i + 1).find_first_of("0123456789") == std::string_view::npos)) {
            if (auto words = numberWords(m.groups[1])) return span(i, i, *words + " times");
        }
        // The sign may open a bracket: "(−18%)".
        const bool signOpens = tokens_[i].coreBegin == tokens_[i].begin ||
                               (tokens_[i].coreBegin == tokens_[i].begin + 1 && text_[tokens_[i].begin] == '(');
        if (p.sign.matchesWhole(c) && signOpens) {
            // The hyphen-minus is one byte, the minus sign three.
            const std::string_view rest = c.substr(c.front() == '-' ? 1 : 3);
            auto words = unsignedAmount(i, rest, true);
            // "-1/2": a part below zero.
            if (!words && p.fraction.matchesWhole(rest)) {
                if (auto part = fractionWords(rest)) words = std::pair{i, *part};
            }
            if (!words) return std::nullopt;
            return span(i, words->first, "minus " + words->second);
        }
        // Nine digits at least: "01-02-2024" is a date.
        const bool trunkHyphens = p.trunkHyphenated.matchesWhole(c) && c.size() >= 11;
        if (p.telephone.matchesWhole(c) || trunkHyphens) {
            // Group by group, every digit said ("555-0142" is no number).
            if (c.front() == '+') return reading(i, i, engineReading(std::string(c)), "telephone", c);
            std::vector<std::string_view> groups;
            for (std::size_t start = 0; start <= c.size();) {
                const std::size_t mark = std::min(c.find_first_of("-.", start), c.size());
                groups.push_back(c.substr(start, mark - start));
                start = mark + 1;
            }
            return reading(i, i, digitGroups(groups), "telephone", c);
        }
        if (auto r = scoreAt(i)) return r;
        if (auto r = dayFirstSlashedDate(i)) return r;
        if (auto r = otherOrderDate(i)) return r;
        if (auto r = monthDayRangeAt(i)) return r;
        if (auto r = monthDayAt(i)) return r;
        if (auto r = fourDigitClockAt(i)) return r;
        if (p.slashedDate.matchesWhole(c)) {
            auto words = engineReading(std::string(c));
            if (!words) return std::nullopt;
            // "3/17/08": a year of two digits under ten is "oh eight", not "zero eight".
            if (c.size() > 3 && c[c.size() - 3] == '/' && c[c.size() - 2] == '0') {
                const std::size_t zero = words->rfind(" zero ");
                if (zero != std::string::npos && words->find(' ', zero + 6) == std::string::npos) {
                    words->replace(zero + 1, 4, "oh");
                }
            }
            return span(i, i, capitalizeMonths(*words));
        }
        if (auto r = dayMonthDate(i)) return r;
        if (auto r = markedRangeAt(i)) return r;
        if (auto r = timeRangeAt(i)) return r;
        if (auto r = clockTime(i)) return r;
        // "3:2", "16:9": a ratio, one number to the other. A time has two
        // digits of minutes and was read above.
        // After a capitalised word it is a chapter and a verse ("Isaiah
        // 56:12", "Genesis 1:1-3"): the two numbers, as a reader cites them.
        // "1:1 with Sam", "our 1:1s": a meeting of two, one on one; a
        // chapter's first verse takes neither "with" nor a plural.
        if (c == "1:1s" || (c == "1:1" && bare(i) && has(i + 1) && asciiLowercased(core(i + 1)) == "with")) {
            return span(i, i, c.size() == 4 ? "one on ones" : "one on one");
        }
        const bool afterName = i > 0 && !core(i - 1).empty() && isUpper(core(i - 1).front());
        // "a 1:50 scale", "1:100": before a word naming a ratio, or with more
        // after the colon than a clock's minutes, any pair.
        const bool ratioNamed = ratioBeforeItsName(i);
        const bool noMinutes = p.ratio.matchesWhole(c, m) && (m.groups[2].size() == 3 || std::stoi(std::string(m.groups[2])) >= 60);
        if (p.ratio.matchesWhole(c, m) && (m.groups[2].size() < 2 || ratioNamed || noMinutes) && !afterName) {
            auto first = sayAs(m.groups[1], "cardinal");
            auto second = sayAs(m.groups[2], "cardinal");
            if (first && second) return span(i, i, *first + " to " + *second);
        }
        if (afterName && p.verse.matchesWhole(c, m)) {
            auto chapter = sayAs(m.groups[1], "cardinal");
            auto verse = sayAs(m.groups[2], "cardinal");
            auto last = m.groups[3].empty() ? std::optional<std::string>("") : sayAs(m.groups[3], "cardinal");
            if (chapter && verse && last) {
                return span(i, i, *chapter + " " + *verse + (m.groups[3].empty() ? "" : " to " + *last));
            }
        }
        // "2024/25": the next year written short.
        if (p.yearShortPair.matchesWhole(c, m) && (std::stoi(std::string(m.groups[1])) + 1) % 100 == std::stoi(std::string(m.groups[2]))) {
            auto first = sayAs(m.groups[1], "year");
            auto second = m.groups[2][0] == '0' ? sayAs(m.groups[2].substr(1), "cardinal") : sayAs(m.groups[2], "cardinal");
            if (first && second) return span(i, i, *first + " to " + (m.groups[2][0] == '0' ? "oh " : "") + *second);
        }
        // "2005/2006": a season or a school year, from one year to the next.
        if (p.yearPair.matchesWhole(c, m) && std::stoi(std::string(m.groups[1])) < std::stoi(std::string(m.groups[2]))) {
            auto first = sayAs(m.groups[1], "year");
            auto second = sayAs(m.groups[2], "year");
            if (first && second) return span(i, i, *first + " to " + *second);
        }
        // "365.2425 days": with a point and a measure after it, a decimal.
        const bool dottedMeasure = c.size() == 8 && c[3] == '.' && !(i > 0 && isOneOf(core(i - 1), kDialVerbs)) &&
                                   (measureFollows(i) || (bare(i) && has(i + 1) && isOneOf(core(i + 1), kTimeNouns)));
        if (p.localTelephone.matchesWhole(c) && !dottedMeasure &&
            ((i > 0 && isOneOf(core(i - 1), kDialVerbs)) || !looksLikeRange(c))) {
            return reading(i, i, digitGroups({c.substr(0, 3), c.substr(4)}), "telephone", c);
        }
        if (auto r = spacedLocalTelephone(i)) return r;
        if (auto r = internationalTelephone(i)) return r;
        if (auto r = trunkTelephone(i)) return r;
        if (auto r = cuedTelephone(i)) return r;
        // "+5 in Q3", "an NPS of +42": a rise, the sign said. A country code
        // before its number's groups was read above.
        // "+5V": a signed measure glued to its unit.
        if (TextRegex::Match glued; c.size() > 2 && c.front() == '+' && tokens_[i].coreBegin == tokens_[i].begin &&
                                    p.gluedUnit.matchesWhole(c.substr(1), glued) && !isOneOf(glued.groups[2], kNotUnits) &&
                                    glued.groups[2] != "m" && glued.groups[2] != "M") {
            if (auto words = measure(glued.groups[1], glued.groups[2])) return span(i, i, "plus " + *words);
        }
        // "(+8 pts.)": a rise opening a bracket; "(+44)" alone in its
        // brackets is left to the number it dials.
        const Token& t = tokens_[i];
        const bool opensBracket = t.coreBegin == t.begin + 1 && text_[t.begin] == '(' && bare(i);
        // "32°F/0°C": one temperature in two scales.
        if (const std::size_t slash = c.find('/'); slash != std::string_view::npos && p.degrees.matchesWhole(c.substr(0, slash)) &&
                                                   p.degrees.matchesWhole(c.substr(slash + 1))) {
            auto first = unsignedAmount(i, c.substr(0, slash));
            auto second = unsignedAmount(i, c.substr(slash + 1));
            if (first && second) return span(i, i, first->second + " or " + second->second);
        }
        // "+3°": a rise in degrees.
        if (c.size() > 1 && c.front() == '+' && (t.coreBegin == t.begin || opensBracket) && p.degrees.matchesWhole(c.substr(1))) {
            if (auto amount = unsignedAmount(i, c.substr(1))) return measureSpan(i, amount->first, "plus " + amount->second);
        }
        if (c.size() > 1 && c.front() == '+' && (t.coreBegin == t.begin || opensBracket) && p.number.matchesWhole(c.substr(1))) {
            // "+5 V": a measure after the sign is read with it.
            if (auto amount = unsignedAmount(i, c.substr(1)); amount && amount->first > i) {
                return measureSpan(i, amount->first, "plus " + amount->second);
            }
            std::string digits(c.substr(1));
            std::erase(digits, ',');
            if (auto words = numberWords(digits)) return span(i, i, "plus " + *words);
        }
        if (auto r = ipAddressAt(i)) return r;
        if (auto r = versionAt(i)) return r;
        if (auto r = lettersAndNumberAt(i)) return r;
        // "B2B", "P2P": the letters and the digit between them; "QX7PL9",
        // "C02XK1ZJH7": a booking or serial code whose letters and digits
        // change over and over, each said on its own ("RTX4090", "B737MAX"
        // change once or twice and are names).
        const auto changes = [](std::string_view word) {
            std::size_t runs = 0;
            for (std::size_t k = 0; k < word.size(); ++k) runs += k == 0 || isUpper(word[k]) != isUpper(word[k - 1]);
            return runs;
        };
        const bool capitalsAndDigits =
            c.size() >= 5 && c.size() <= 16 && c.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
        if (p.letterDigitLetter.matchesWhole(c) || (capitalsAndDigits && changes(c) >= 4)) {
            std::string out;
            for (const char ch : c) {
                if (!out.empty()) out += ' ';
                if (isUpper(ch)) {
                    out += ch;
                } else if (auto digit = sayAs(std::string(1, ch), "cardinal")) {
                    out += *digit;
                } else {
                    return std::nullopt;
                }
            }
            return span(i, i, out);
        }
        // "GMT+1", "UTC-05:00", "UTC+5:30": a zone's offset, its sign said.
        TextRegex::Match zone;
        if (p.zoneOffset.matchesWhole(c, zone)) {
            const bool minus = zone.groups[2] != "+";
            auto hours = sayAs(zone.groups[3], "cardinal");
            std::optional<std::string> minutes;
            if (!zone.groups[4].empty() && zone.groups[4] != "00") minutes = sayAs(zone.groups[4], "cardinal");
            if (hours && (zone.groups[4].empty() || zone.groups[4] == "00" || minutes)) {
                return span(i, i, std::string(zone.groups[1]) + (minus ? " minus " : " plus ") + *hours +
                                      (minutes ? " " + *minutes : std::string()));
            }
        }
        // "went up x3": a multiple written before its number; "x86", "x64"
        // name processors.
        TextRegex::Match times;
        const bool afterNumber = i > 0 && !core(i - 1).empty() && core(i - 1).back() >= '0' && core(i - 1).back() <= '9';
        if (tokens_[i].coreBegin == tokens_[i].begin && !afterNumber && p.timesBefore.matchesWhole(c, times) &&
            times.groups[1] != "86" && times.groups[1] != "64" && times.groups[1] != "32") {
            if (auto words = numberWords(times.groups[1])) return span(i, i, "times " + *words);
        }
        // ".5%", "a .45 caliber": a decimal written without its leading zero.
        if (c.size() >= 2 && c.front() == '.' && c[1] >= '0' && c[1] <= '9') {
            const bool percent = c.ends_with('%');
            const std::string_view digits = c.substr(1, c.size() - (percent ? 2 : 1));
            if (digits.size() <= 6 && p.integer.matchesWhole(digits)) {
                if (auto words = sayAs(digits, "digits")) return span(i, i, "point " + *words + (percent ? " percent" : ""));
            }
        }
        // "2,50,000": grouped the Indian way (lakh, crore), read as its value.
        if (p.indianNumber.matchesWhole(c)) {
            std::string digits(c);
            std::erase(digits, ',');
            if (auto words = numberWords(digits)) return span(i, i, *words);
        }
        // "PIN 7731#": keyed digit by digit, the key after them said.
        if (i > 0 && isOneOf(core(i - 1), kKeyedCues) && tokens_[i].coreBegin == tokens_[i].begin) {
            const bool pound = c.ends_with('#');
            const std::string_view digits = pound ? c.substr(0, c.size() - 1) : c;
            if (digits.size() <= 12 && p.integer.matchesWhole(digits)) {
                if (auto words = sayAs(digits, "digits")) return span(i, i, *words + (pound ? " pound" : ""));
            }
        }
        // "PO Box 4410": a box's number is keyed like a code, digit by digit.
        if (i > 1 && tokens_[i].coreBegin == tokens_[i].begin && c.size() <= 6 && plain(i - 1) && core(i - 1) == "Box" &&
            (core(i - 2) == "PO" || core(i - 2) == "P.O" || core(i - 2) == "P.O.") && p.integer.matchesWhole(c)) {
            if (auto words = sayAs(c, "digits")) return span(i, i, *words);
        }
        if (auto warmth = bareScaleTemperature(i, c, false)) return span(i, warmth->first, warmth->second);
        if (auto r = numberAndLetterAt(i)) return r;
        if (p.threeDigits.matchesWhole(c) && (c == "911" || (i > 0 && plain(i - 1) && isOneOf(core(i - 1), kDialVerbs)))) {
            if (auto words = sayAs(c, "digits")) return span(i, i, *words);
        }
        if (auto r = decadeAt(i)) return r;
        // "60/40", "50/50": a split of a hundred, its two shares said.
        if (TextRegex::Match split; p.fraction.matchesWhole(c, split) && split.groups[1].size() <= 2 && split.groups[2].size() <= 2 &&
                                    std::stoi(std::string(split.groups[1])) + std::stoi(std::string(split.groups[2])) == 100) {
            auto first = sayAs(split.groups[1], "cardinal");
            auto second = sayAs(split.groups[2], "cardinal");
            if (first && second) return span(i, i, *first + " " + *second);
        }
        // "1h 15m": minutes after hours, not meters.
        if (i > 0 && c.size() >= 2 && c.back() == 'm' && p.integer.matchesWhole(c.substr(0, c.size() - 1)) &&
            tokens_[i].coreBegin == tokens_[i].begin &&
            core(i - 1).size() >= 2 && core(i - 1).back() == 'h' && p.integer.matchesWhole(core(i - 1).substr(0, core(i - 1).size() - 1))) {
            if (auto words = sayAs(c.substr(0, c.size() - 1), "cardinal")) return span(i, i, *words + (c == "1m" ? " minute" : " minutes"));
        }
        if (auto r = fractionAt(i)) return r;
        if (auto r = yearMonthAt(i)) return r;
        if (auto r = rangeAt(i)) return r;
        if (auto r = ordinalRangeAt(i)) return r;
        if (auto r = decimalRangeAt(i)) return r;
        if (auto r = dimensionAt(i)) return r;
        if (auto r = houseNumberAt(i)) return r;
        if (auto r = yearAt(i)) return r;
        if (auto amount = unsignedAmount(i, c)) return measureSpan(i, amount->first, amount->second);
        if (auto r = numberAndLetterAt(i, true)) return r;
        return countPerAt(i);
    }

    // "pages 1,3,5,6", "1,3,5-7": commas with one or two digits after them
    // group no thousands (the Indian way ends in three); each number is said
    // apart, a dash between the last two a range. Two commas at least: "2,5"
    // may be a decimal.
    std::optional<Reading> numberListAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (!patterns().numberList.matchesWhole(c)) return std::nullopt;
        std::string out;
        for (std::size_t start = 0; start < c.size();) {
            std::size_t end = c.find_first_not_of("0123456789", start);
            if (end == std::string_view::npos) end = c.size();
            auto words = numberWords(c.substr(start, end - start));
            if (!words) return std::nullopt;
            out += *words;
            if (end == c.size()) break;
            out += c[end] == ',' ? ", " : " to ";
            start = c.find_first_of("0123456789", end);
        }
        return span(i, i, out);
    }

    // "GB29 NWBK 6016 1331 9268 19": a bank account's code in groups of
    // four, read back sign by sign, letters as letters, a pause between
    // groups.
    std::optional<Reading> groupedCodeAt(std::size_t i) const {
        const Patterns& p = patterns();
        if (!bare(i) || tokens_[i].coreBegin != tokens_[i].begin || !p.bankCodeHead.matchesWhole(core(i))) return std::nullopt;
        std::size_t last = i;
        while (bare(last) && has(last + 1) && tokens_[last + 1].coreBegin == tokens_[last + 1].begin &&
               p.codeGroup.matchesWhole(core(last + 1)) && last - i < 8) {
            ++last;
        }
        if (bare(last) && has(last + 1) && tokens_[last + 1].coreBegin == tokens_[last + 1].begin &&
            p.codeTail.matchesWhole(core(last + 1)) && last - i < 8) {
            ++last;
        }
        if (last - i < 3) return std::nullopt;
        std::string out;
        for (std::size_t k = i; k <= last; ++k) {
            if (!out.empty()) out += ", ";
            std::string group;
            for (const char ch : core(k)) {
                if (!group.empty()) group += ' ';
                if (isUpper(ch)) {
                    group += ch;
                } else if (auto digit = sayAs(std::string(1, ch), "digits")) {
                    group += *digit;
                } else {
                    return std::nullopt;
                }
            }
            out += group;
        }
        return span(i, last, out);
    }

    std::optional<Reading> reading(std::size_t first, std::size_t last, std::optional<std::string> words,
                                   std::string_view sayAsKind, std::string_view content) const {
        if (!words) words = sayAs(content, sayAsKind);
        if (!words) return std::nullopt;
        return span(first, last, *words);
    }

    // Money, percentages, degrees and measures, from `c` (token i's core or
    // what follows its sign): the last token read and the words.
    // "PIN 1234 5678#", "Meeting ID: 812 3456 7890": groups keyed digit by
    // digit after a word for what is keyed in, a pause between groups and
    // the key after the last said. At most six groups are looked at.
    std::optional<Reading> keyedGroupsAt(std::size_t i) const {
        static constexpr std::array<std::string_view, 1> kIdWords{"id"};
        if (i == 0 || tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        const std::string_view cue = core(i - 1);
        const std::string_view afterCue = text_.substr(tokens_[i - 1].coreEnd, tokens_[i - 1].end - tokens_[i - 1].coreEnd);
        if (!(afterCue.empty() || afterCue == ":") || !(isOneOf(cue, kKeyedCues) || isOneOf(cue, kIdWords))) return std::nullopt;
        const auto group = [&](std::size_t k) {
            std::string_view g = core(k);
            if (g.ends_with('#')) g.remove_suffix(1);
            return g.size() >= 2 && g.size() <= 6 && patterns().integer.matchesWhole(g) ? g : std::string_view();
        };
        if (group(i).empty() || core(i).ends_with('#')) return std::nullopt;
        std::size_t last = i;
        while (last < i + 5 && bare(last) && !core(last).ends_with('#') && has(last + 1) &&
               tokens_[last + 1].begin == tokens_[last].end + 1 && tokens_[last + 1].coreBegin == tokens_[last + 1].begin &&
               !group(last + 1).empty()) {
            ++last;
        }
        if (last == i) return std::nullopt;
        std::string out;
        for (std::size_t k = i; k <= last; ++k) {
            auto words = sayAs(group(k), "digits");
            if (!words) return std::nullopt;
            out += (out.empty() ? "" : ", ") + *words;
        }
        if (core(last).ends_with('#')) out += " pound";
        return span(i, last, out);
    }

    // "63F", "-5C", "72 F", "38.5C": a bare scale's letter after a number is
    // a temperature when the number is signed or has a decimal point, or a
    // word of warmth stands up to four words before it or two after; after a
    // word naming a place ("seat 32F", "class 5C") it stays a letter.
    std::optional<std::pair<std::size_t, std::string>> bareScaleTemperature(std::size_t i, std::string_view c, bool signedAmount) const {
        std::string_view number = c;
        std::size_t last = i;
        if (!c.empty() && (c.back() == 'F' || c.back() == 'C')) {
            number = c.substr(0, c.size() - 1);
        } else if (bare(i) && has(i + 1) && (core(i + 1) == "F" || core(i + 1) == "C") &&
                   tokens_[i + 1].coreBegin == tokens_[i + 1].begin && tokens_[i + 1].begin == tokens_[i].end + 1) {
            last = i + 1;
        } else {
            return std::nullopt;
        }
        if (number.empty() || number.size() > 6 || !patterns().number.matchesWhole(number)) return std::nullopt;
        const bool fahrenheit = core(last).back() == 'F';
        bool warm = signedAmount || number.find('.') != std::string_view::npos;
        for (std::size_t back = 1; back <= 4 && back <= i; ++back) {
            const std::string folded = asciiLowercased(core(i - back));
            if (back <= 2 && isOneOf(folded, kPlaceWords)) return std::nullopt;
            warm = warm || isOneOf(folded, kWarmthWords);
        }
        for (std::size_t ahead = 1; ahead <= 2 && has(last + ahead); ++ahead) warm = warm || isOneOf(core(last + ahead), kWarmthWords);
        if (!warm) return std::nullopt;
        auto words = numberWords(number);
        if (!words) return std::nullopt;
        return std::pair{last, *words + (number == "1" || measureBeforeNoun(last, false, true) ? " degree " : " degrees ") +
                                   (fahrenheit ? "fahrenheit" : "celsius")};
    }

    std::optional<std::pair<std::size_t, std::string>> unsignedAmount(std::size_t i, std::string_view c, bool signedAmount = false) const {
        const Patterns& p = patterns();
        // "$.99", "£.50": cents or pence alone, the whole part left out.
        if (c.size() >= 3 && c.size() <= 5 && (c[0] == '$' || c.starts_with("\xC2\xA3") || c.starts_with("\xE2\x82\xAC"))) {
            const std::size_t point = c.find('.');
            if (point != std::string_view::npos && point + 1 < c.size() && c.size() - point <= 3 &&
                p.integer.matchesWhole(c.substr(point + 1)) && (c[0] == '$' ? point == 1 : point == (c[0] == '\xC2' ? 2u : 3u))) {
                if (auto words = engineReading(std::string(c.substr(0, point)) + "0" + std::string(c.substr(point)))) {
                    return std::pair{i, pricing(i, true, std::move(*words))};
                }
            }
        }
        if (p.money.matchesWhole(c)) {
            // "€1,5", "€2,50": the decimal comma (see amountIn).
            if (const std::size_t digit = c.find_first_of("0123456789"); p.decimalComma.matchesWhole(c.substr(digit))) {
                std::string pointed(c);
                std::erase(pointed, '.');
                std::replace(pointed.begin(), pointed.end(), ',', '.');
                if (auto words = engineReading(pointed)) return std::pair{i, pricing(i, true, std::move(*words))};
                return std::nullopt;
            }
            // "£1.2m", "$85k", "£3.5bn": the scale written short.
            TextRegex::Match m;
            if (p.moneyScale.matchesWhole(c, m)) {
                const std::string_view scale = scaleWord(m.groups[2]);
                if (auto words = engineReading(std::string(m.groups[1]) + " " + std::string(scale))) {
                    return std::pair{i, pricing(i, true, std::move(*words))};
                }
                return std::nullopt;
            }
            if (bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
                p.scale.matchesWhole(asciiLowercased(core(i + 1)))) {
                std::string spanText = std::string(c) + " " + asciiLowercased(core(i + 1));
                if (auto words = engineReading(spanText)) return std::pair{i + 1, pricing(i + 1, false, std::move(*words))};
            }
            if (auto words = engineReading(std::string(c))) return std::pair{i, pricing(i, true, std::move(*words))};
            return std::nullopt;
        }
        if (p.percent.matchesWhole(c)) {
            if (auto words = engineReading(std::string(c))) return std::pair{i, *words};
            return std::nullopt;
        }
        TextRegex::Match m;
        // "50¢", "a 25¢ stamp": cents, the sign after the amount.
        if (p.centSign.matchesWhole(c, m)) {
            if (auto words = numberWords(m.groups[1])) return std::pair{i, beforeNoun(i, *words + (m.groups[1] == "1" ? " cent" : " cents"))};
            return std::nullopt;
        }
        if (auto words = bareScaleTemperature(i, c, signedAmount)) return words;
        if (p.degrees.matchesWhole(c, m)) {
            // "45°N": degrees of latitude or longitude, the point said.
            if (static constexpr std::string_view kPoints = "NSEW"; m.groups[2].size() == 1 && kPoints.find(m.groups[2][0]) != std::string_view::npos) {
                static constexpr std::array<std::string_view, 4> kPointWords{"north", "south", "east", "west"};
                auto words = numberWords(m.groups[1]);
                if (!words) return std::nullopt;
                return std::pair{i, *words + (m.groups[1] == "1" ? " degree " : " degrees ") +
                                        std::string(kPointWords[kPoints.find(m.groups[2][0])])};
            }
            if (auto words = engineReading(std::string(c))) {
                // "a 2°C rise": before its noun the measure is in the singular.
                if (const std::size_t at = words->find(" degrees"); at != std::string::npos && measureBeforeNoun(i, false, true)) {
                    words->erase(at + 7, 1);
                }
                return std::pair{i, *words};
            }
            if (auto words = numberWords(m.groups[1]); words && m.groups[2].empty()) {
                return std::pair{i, *words + (m.groups[1] == "1" || measureBeforeNoun(i, false, true) ? " degree" : " degrees")};
            }
            return std::nullopt;
        }
        // "1.8M calls", "a 10M budget": a capital M glued to an amount is
        // millions (the metre is "m"); "5m" glued is as often millions
        // ("5m people"): not taken for meters either.
        if (p.gluedUnit.matchesWhole(c, m) && m.groups[2] == "M") {
            if (auto words = numberWords(m.groups[1])) return std::pair{i, *words + " million"};
            return std::nullopt;
        }
        // "left 1.6in, top 0.5in": glued to its number "in" is no word but
        // the inch.
        if (p.gluedUnit.matchesWhole(c, m) && m.groups[2] == "in") {
            if (auto words = numberWords(m.groups[1])) return std::pair{i, beforeNoun(i, *words + (m.groups[1] == "1" ? " inch" : " inches"))};
            return std::nullopt;
        }
        // "50p", "a 2p coin": one or two digits glued to a "p" are pence;
        // more are a picture's lines ("1080p", read elsewhere).
        if (p.gluedUnit.matchesWhole(c, m) && m.groups[2] == "p" && m.groups[1].size() <= 2 &&
            p.integer.matchesWhole(m.groups[1])) {
            if (auto words = sayAs(m.groups[1], "cardinal")) return std::pair{i, *words + (m.groups[1] == "1" ? " penny" : " pence")};
            return std::nullopt;
        }
        if (p.gluedUnit.matchesWhole(c, m) && !isOneOf(m.groups[2], kNotUnits) && m.groups[2] != "m") {
            if (auto words = measure(m.groups[1], m.groups[2])) return std::pair{i, beforeNoun(i, *words)};
            return std::nullopt;
        }
        // "a 1.02-m (40-in) objective", "a 5-kg bag": a measure joined to its
        // number by a hyphen goes before a noun, its unit in the singular.
        if (const std::size_t dash = c.rfind('-'); dash != std::string_view::npos && dash > 0 && dash + 1 < c.size() &&
                                                   p.number.matchesWhole(c.substr(0, dash))) {
            static constexpr std::array<std::string_view, 13> kJoinedLengths{"m",  "cm", "mm", "km", "in", "kg", "g",
                                                                             "mg", "lb", "oz", "yd", "ml", "nm"};
            const std::string_view unit = c.substr(dash + 1);
            if (std::find(kJoinedLengths.begin(), kJoinedLengths.end(), unit) != kJoinedLengths.end()) {
                const std::string_view number = c.substr(0, dash);
                std::optional<std::string> words;
                if (unit == "in") {
                    if (auto amount = numberWords(number)) words = *amount + " inches";
                } else {
                    words = measure(number, unit);
                }
                if (words) return std::pair{i, englishTokens::singularUnit(*words)};
                return std::nullopt;
            }
        }
        if (p.number.matchesWhole(c)) {
            // "8 fl oz", "12 fl. oz.": fluid ounces.
            if (bare(i) && has(i + 2) && core(i + 1) == "fl" && core(i + 2) == "oz" && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
                tokens_[i + 2].coreBegin == tokens_[i + 2].begin) {
                auto words = numberWords(c);
                if (!words) return std::nullopt;
                return std::pair{i + 2, beforeNoun(i + 2, *words + (c == "1" ? " fluid ounce" : " fluid ounces"))};
            }
            // "2,000 sq ft", "12,500 sq. ft.": an area, its square said.
            if (bare(i) && has(i + 2) && core(i + 1) == "sq" && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
                tokens_[i + 2].coreBegin == tokens_[i + 2].begin) {
                for (const CountedWord& unit : kSquareUnits) {
                    if (core(i + 2) != unit.written) continue;
                    auto words = numberWords(c);
                    if (!words) return std::nullopt;
                    return std::pair{i + 2, beforeNoun(i + 2, *words + " " + std::string(c == "1" ? unit.one : unit.many))};
                }
            }
            if (bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
                p.unit.matchesWhole(core(i + 1)) && !isOneOf(core(i + 1), kNotUnits) && !spelledOut(i + 1) &&
                !westOfAddress(i + 1)) {
                if (auto words = measure(c, core(i + 1))) return std::pair{i + 1, beforeNoun(i + 1, *words)};
            }
            // "1.2 t each", "takes 3.5 t.": a lone "t" after a number is the
            // tonne when the sentence goes on in lower case or ends there.
            if (bare(i) && has(i + 1) && core(i + 1) == "t" && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
                (!has(i + 2) || text_.substr(tokens_[i + 1].coreEnd, 1) == "." ||
                 (bare(i + 1) && !core(i + 2).empty() && core(i + 2).front() >= 'a' && core(i + 2).front() <= 'z'))) {
                if (auto words = numberWords(c)) return std::pair{i + 1, beforeNoun(i + 1, *words + (c == "1" ? " tonne" : " tonnes"))};
            }
            // "12.5 %": the sign written apart.
            if (bare(i) && has(i + 1) && core(i + 1) == "%" && tokens_[i + 1].coreBegin == tokens_[i + 1].begin) {
                if (auto words = engineReading(std::string(c) + "%")) return std::pair{i + 1, *words};
            }
            // "in" is a unit only written with its full stop: "12 in. long",
            // not "2 in 3".
            // "6 ft 2 in": inches after feet, with or without the full stop.
            const bool afterFeet = i > 0 && (core(i - 1) == "ft" || core(i - 1) == "feet" || core(i - 1) == "foot");
            if (bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin && core(i + 1) == "in" &&
                (afterFeet || text_.substr(tokens_[i + 1].coreEnd, 1) == ".")) {
                if (auto words = numberWords(c)) return std::pair{i + 1, beforeNoun(i + 1, *words + (c == "1" ? " inch" : " inches"))};
            }
            // A signed plain number: the sign is the only thing to read.
            if (c.data() != core(i).data()) {
                if (auto words = numberWords(c)) return std::pair{i, *words};
            }
        }
        return std::nullopt;
    }

    // "a $5 bill", "a $3 billion budget": an amount before the noun it
    // prices names its currency in the singular, as a measure its unit.
    std::string pricing(std::size_t last, bool numberInLast, std::string words) const {
        return measureBeforeNoun(last, false, numberInLast) ? singularCurrency(std::move(words)) : words;
    }

    // An amount's words with the currency in the singular; not an amount in
    // two units ("dollars seventy five cents").
    static std::string singularCurrency(std::string words) {
        const std::size_t space = words.rfind(' ');
        const std::string_view tail = std::string_view(words).substr(space == std::string::npos ? 0 : space + 1);
        if ((tail == "cents" || tail == "pence") && words.find(' ') != space) {
            const std::string_view head = std::string_view(words).substr(0, space);
            if (head.find(" dollars ") != std::string_view::npos || head.find(" pounds ") != std::string_view::npos ||
                head.find(" euros ") != std::string_view::npos) {
                return words;
            }
        }
        return englishTokens::singularUnit(std::move(words));
    }

    // "$99-a-month", "$100-an-hour", "a $10-million deal": an amount joined
    // by hyphens to the words it goes with prices what follows, so its
    // currency is in the singular; the words are said apart. (The engine
    // read the digits and left the sign glued.)
    std::optional<Reading> moneyCompoundAt(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        const std::size_t dash = c.find('-', 1);
        if (dash == std::string_view::npos || !p.money.matchesWhole(c.substr(0, dash))) return std::nullopt;
        std::vector<std::string_view> parts;
        for (std::size_t from = dash + 1;;) {
            const std::size_t next = c.find('-', from);
            const std::string_view part = c.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
            if (part.empty() || !std::all_of(part.begin(), part.end(), [](char ch) {
                    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
                })) {
                return std::nullopt;
            }
            parts.push_back(part);
            if (next == std::string_view::npos) break;
            from = next + 1;
        }
        std::string amount(c.substr(0, dash));
        std::size_t first = 0;
        if (p.scale.matchesWhole(asciiLowercased(parts[0])) && !p.moneyScale.matchesWhole(amount)) {
            amount += " " + asciiLowercased(parts[0]);
            first = 1;
        }
        auto words = engineReading(amount);
        if (!words) return std::nullopt;
        std::string out = singularCurrency(std::move(*words));
        for (std::size_t k = first; k < parts.size(); ++k) out += " " + std::string(parts[k]);
        return span(i, i, std::move(out));
    }

    // A measure whose unit is token `unit`, in the singular before a noun.
    std::string beforeNoun(std::size_t unit, std::string words) const {
        return measureBeforeNoun(unit) ? englishTokens::singularUnit(std::move(words)) : words;
    }

    // Token i opens letters spelled one by one ("h t t p"): no unit.
    // "m x 25" is a size's unit, not letters.
    bool spelledOut(std::size_t i) const {
        if (core(i).size() != 1 || !has(i + 1) || core(i + 1).size() != 1) return false;
        return !(core(i + 1) == "x" && has(i + 2) && opensWithDigit(i + 2));
    }

    // "55 W. 44th St.", "10 W Main St": after a house number a W with its
    // full stop, or before a street's number or name, is west, not watts.
    // A W whose stop ends the text ("draws 1500 W.") has no street after it.
    bool westOfAddress(std::size_t i) const {
        if (core(i) != "W") return false;
        const bool streetFollows = bare(i) && has(i + 1) && !core(i + 1).empty() &&
                                   (opensWithDigit(i + 1) || (core(i + 1).front() >= 'A' && core(i + 1).front() <= 'Z'));
        return (dotted(i) && has(i + 1)) || streetFollows;
    }

    // A number and a unit, when the engine knows the unit: "5 kg" is read,
    // "5 days" is left for the number rules.
    static std::optional<std::string> measure(std::string_view number, std::string_view unit) {
        auto words = engineReading(std::string(number) + " " + std::string(unit));
        const std::string tail = " " + std::string(unit);
        if (words && !(words->size() >= tail.size() && words->compare(words->size() - tail.size(), tail.size(), tail) == 0)) {
            return words;
        }
        for (const auto& shortUnit : kShortUnits) {
            // "9 PT" is a zone, "EM" a name: the typesetting units only as written.
            const bool typesetting = shortUnit.written == "pt" || shortUnit.written == "px" || shortUnit.written == "em";
            if (unit != shortUnit.written && (typesetting || asciiLowercased(unit) != shortUnit.written)) continue;
            auto amount = numberWords(number);
            if (!amount) return std::nullopt;
            return *amount + " " + std::string(number == "1" ? shortUnit.one : shortUnit.many);
        }
        return std::nullopt;
    }

    std::optional<Reading> parenthesizedTelephone(std::size_t i) const {
        const Token& t = tokens_[i];
        if (t.coreBegin == t.begin || text_[t.coreBegin - 1] != '(' || t.coreEnd >= t.end || text_[t.coreEnd] != ')') {
            return std::nullopt;
        }
        if (t.coreEnd + 1 != t.end || !patterns().threeDigits.matchesWhole(core(i)) || !has(i + 1) ||
            !patterns().localTelephone.matchesWhole(core(i + 1)) || tokens_[i + 1].coreBegin != tokens_[i + 1].begin) {
            return std::nullopt;
        }
        // "1 (800) 555-0199": the toll-free prefix is said as it is dialled
        // aloud, as "1-800" is.
        if (core(i) == "800" && i > 0 && plain(i - 1) && bare(i - 1) && core(i - 1) == "1") {
            const std::string_view local = core(i + 1);
            const std::size_t mark = local.find_first_of("-.");
            if (auto rest = digitGroups({local.substr(0, mark), local.substr(mark + 1)})) {
                return Reading{i + 1, t.coreBegin - 1, tokens_[i + 1].coreEnd, "eight hundred, " + *rest};
            }
        }
        const std::string number = "(" + std::string(core(i)) + ") " + std::string(core(i + 1));
        auto words = engineReading(number);
        if (!words) words = sayAs(number, "telephone");
        if (!words) return std::nullopt;
        return Reading{i + 1, t.coreBegin - 1, tokens_[i + 1].coreEnd, *words};
    }

    // A zone's offset as four digits after a time, "+0200", "-0700": the
    // hours and minutes with the sign said ("plus two hundred", "plus five
    // thirty"), never a count ("+1000" is no thousand).
    static std::optional<std::string> zoneWords(std::string_view c) {
        TextRegex::Match m;
        if (!patterns().zoneDigits.matchesWhole(c, m)) return std::nullopt;
        const std::string sign = m.groups[1] == "+" ? "plus " : "minus ";
        if (m.groups[2] == "00" && m.groups[3] == "00") return sign + "zero";
        auto hours = sayAs(m.groups[2].substr(m.groups[2][0] == '0' ? 1 : 0), "cardinal");
        if (!hours) return std::nullopt;
        if (m.groups[3] == "00") return sign + *hours + " hundred";
        auto minutes = sayAs(m.groups[3], "cardinal");
        if (!minutes) return std::nullopt;
        return sign + *hours + " " + *minutes;
    }

    // "18:35:43", as changelogs and mail headers write a time: the hours and
    // minutes as any time, then the seconds; a zone's offset after it is
    // read with it ("18:35:43 +0200").
    std::optional<Reading> clockWithSeconds(std::size_t i) const {
        TextRegex::Match m;
        if (!patterns().clockSeconds.matchesWhole(core(i), m)) return std::nullopt;
        auto words = sayAs(std::string(m.groups[1]) + ":" + std::string(m.groups[2]), "time");
        if (!words) return std::nullopt;
        if (m.groups[3] != "00") {
            auto seconds = sayAs(m.groups[3].substr(m.groups[3][0] == '0' ? 1 : 0), "cardinal");
            if (!seconds) return std::nullopt;
            *words += " and " + *seconds + (m.groups[3] == "01" ? " second" : " seconds");
        }
        std::size_t last = i;
        // "11:46:30 am": the hours of a twelve-hour clock, its marker after.
        const int hours = std::stoi(std::string(m.groups[1]));
        if (hours >= 1 && hours <= 12 && bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            patterns().meridiem.matchesWhole(core(i + 1))) {
            *words += " " + meridiemWords(core(i + 1));
            last = i + 1;
        }
        if (bare(last) && has(last + 1) && tokens_[last + 1].coreBegin == tokens_[last + 1].begin) {
            if (auto zone = zoneWords(core(last + 1))) {
                *words += " " + *zone;
                ++last;
            }
        }
        return span(i, last, *words);
    }

    // "took 1:30:00", "0:45:10", "1h30": a length of time, said in its units.
    // Hours and seconds on a clock's face read as a time unless a word of
    // time taken stands before them or the hours are a lone zero.
    std::optional<Reading> elapsedAt(std::size_t i) const {
        static constexpr std::array<std::string_view, 16> kTakenCues{
            "took", "takes", "take", "taking", "lasted", "lasts", "last", "lasting",
            "runs", "ran", "run", "running", "runtime", "length", "duration", "elapsed"};
        const Patterns& p = patterns();
        TextRegex::Match m;
        const std::string_view c = core(i);
        std::string_view hours, minutes, seconds;
        std::size_t last = i;
        if (p.elapsed.matchesWhole(c, m)) {
            const bool cued = i > 0 && bare(i - 1) && isOneOf(core(i - 1), kTakenCues);
            if (!cued && m.groups[1] != "0") return std::nullopt;
            hours = m.groups[1], minutes = m.groups[2], seconds = m.groups[3];
        } else if (static constexpr std::array<std::string_view, 3> kHours{"hrs", "hours", "h"};
                   p.clock.matchesWhole(c, m) && m.groups[3].empty() && bare(i) && has(i + 1) && isOneOf(core(i + 1), kHours)) {
            // "1:30 hrs": hours and minutes of a length.
            hours = m.groups[1], minutes = m.groups[2];
            last = i + 1;
        } else if (static constexpr std::array<std::string_view, 3> kMinutes{"min", "mins", "minutes"};
                   p.clock.matchesWhole(c, m) && m.groups[3].empty() && bare(i) && has(i + 1) && isOneOf(core(i + 1), kMinutes)) {
            // "2:30 min": minutes and seconds.
            hours = "0", minutes = m.groups[1], seconds = m.groups[2];
            last = i + 1;
        } else if (p.hoursMinutes.matchesWhole(c, m)) {
            hours = m.groups[1], minutes = m.groups[2];
        } else {
            return std::nullopt;
        }
        std::vector<std::string> parts;
        const auto add = [&](std::string_view digits, std::string_view unit) {
            digits.remove_prefix(digits.size() > 1 && digits.front() == '0' ? 1 : 0);
            if (digits == "0") return true;
            auto words = sayAs(digits, "cardinal");
            if (!words) return false;
            parts.push_back(*words + " " + std::string(unit) + (digits == "1" ? "" : "s"));
            return true;
        };
        if (!add(hours, "hour") || !add(minutes, "minute") || (!seconds.empty() && !add(seconds, "second")) || parts.empty()) {
            return std::nullopt;
        }
        std::string out;
        for (std::size_t k = 0; k < parts.size(); ++k) out += (k == 0 ? "" : k + 1 == parts.size() ? " and " : " ") + parts[k];
        return last == i ? span(i, i, out) : measureSpan(i, last, out);
    }

    // "a 1:50 scale": a pair before a word naming a ratio is no time.
    bool ratioBeforeItsName(std::size_t i) const {
        static constexpr std::array<std::string_view, 6> kRatioNouns{"scale", "ratio", "odds", "mix", "mixture", "split"};
        return bare(i) && has(i + 1) && isOneOf(core(i + 1), kRatioNouns) && patterns().ratio.matchesWhole(core(i));
    }

    std::optional<Reading> clockTime(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        if (ratioBeforeItsName(i)) return std::nullopt;
        if (auto r = elapsedAt(i)) return r;
        if (auto r = clockWithSeconds(i)) return r;
        // The end of a day on a 24-hour clock.
        if (c == "24:00") return span(i, i, "twenty four hundred");
        TextRegex::Match m;
        std::string_view marker;
        std::size_t last = i;
        // "3.45pm": a full stop for the colon, only with its a.m. or p.m.
        const bool dotted = !p.clock.matchesWhole(c, m) && p.dottedClock.matchesWhole(c, m);
        const bool isClock = dotted || p.clock.matchesWhole(c, m);
        if (!isClock && !p.hour.matchesWhole(c, m)) return std::nullopt;
        marker = isClock ? m.groups[3] : m.groups[2];
        if (marker.empty() && bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            p.meridiem.matchesWhole(core(i + 1))) {
            marker = core(i + 1);
            last = i + 1;
        }
        if ((!isClock || dotted) && marker.empty()) return std::nullopt;
        const int hours = std::stoi(std::string(m.groups[1]));
        if (!marker.empty() && (hours < 1 || hours > 12)) return std::nullopt;
        auto words = isClock ? sayAs(std::string(m.groups[1]) + ":" + std::string(m.groups[2]), "time")
                             : sayAs(m.groups[1], "cardinal");
        if (!words) return std::nullopt;
        if (!marker.empty()) *words += " " + meridiemWords(marker);
        Reading r = span(i, last, *words);
        // The full stop of "a.m." goes with it while the sentence goes on.
        const Token& t = tokens_[last];
        if (marker.find('.') != std::string_view::npos && t.coreEnd + 1 == t.end && text_[t.coreEnd] == '.' &&
            has(last + 1) && !englishTokens::opensSentence(core(last + 1))) {
            ++r.to;
        }
        if (marker.find('.') != std::string_view::npos) r.to = std::max(r.to, endBeforeMark(last));
        return r;
    }

    // "by Mar '26": a month written short and a year of two digits after an
    // apostrophe.
    std::optional<Reading> monthShortYear(std::size_t i) const {
        if (!plain(i) || !has(i + 1)) return std::nullopt;
        const Token& t = tokens_[i + 1];
        std::string_view digits = core(i + 1);
        const bool curly = t.coreBegin == t.begin && digits.starts_with("\xE2\x80\x99");
        if (curly) digits.remove_prefix(3);
        // The cheap tests first: this runs on every word of a text with digits.
        if ((!curly && text_.substr(t.begin, t.coreBegin - t.begin) != "'") || digits.size() != 2 || digits[0] < '0' ||
            digits[0] > '9' || digits[1] < '0' || digits[1] > '9' || !patterns().month.matchesWhole(core(i))) {
            return std::nullopt;
        }
        std::string_view monthName;
        for (const auto name : kMonthNames) {
            if (name.starts_with(core(i).substr(0, 3))) monthName = name;
        }
        auto year = digits.front() == '0' ? sayAs(digits.substr(1), "cardinal") : sayAs(digits, "cardinal");
        if (monthName.empty() || !year) return std::nullopt;
        // The apostrophe stands for the century left out and goes with it.
        return span(i, i + 1, std::string(monthName) + (digits.front() == '0' ? " oh " : " ") + *year);
    }

    // A month's name as the engine knows it: "AUG" and "SEPT." written in
    // capitals, as on forms and signs, in title case.
    std::string monthWord(std::size_t i) const {
        std::string w(core(i));
        if (w.size() >= 3 && std::none_of(w.begin(), w.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) {
            for (std::size_t k = 1; k < w.size(); ++k) {
                if (w[k] >= 'A' && w[k] <= 'Z') w[k] = static_cast<char>(w[k] - 'A' + 'a');
            }
        }
        return w;
    }

    std::optional<Reading> monthDate(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string month = monthWord(i);
        if (!has(i + 1) || !p.month.matchesWhole(month)) return std::nullopt;
        const std::string_view monthTail = text_.substr(tokens_[i].coreEnd, tokens_[i].end - tokens_[i].coreEnd);
        if (!monthTail.empty() && monthTail != ".") return std::nullopt;
        if (tokens_[i + 1].coreBegin != tokens_[i + 1].begin) return std::nullopt;
        // "Dec 3–5": from one day of the month to another.
        TextRegex::Match days;
        if (p.dayRange.matchesWhole(core(i + 1), days)) {
            auto first = engineReading(month + " " + std::string(days.groups[1]));
            const std::string_view to = days.groups[2].substr(0, days.groups[2].find_first_not_of("0123456789"));
            auto second = sayAs(to, "ordinal");
            if (!first || !second) return std::nullopt;
            return span(i, i + 1, capitalizeMonths(*first) + " to " + *second);
        }
        if (!p.day.matchesWhole(core(i + 1))) return std::nullopt;
        std::string date = month + " " + std::string(core(i + 1));
        std::size_t last = i + 1;
        const std::string_view after = text_.substr(tokens_[i + 1].coreEnd, tokens_[i + 1].end - tokens_[i + 1].coreEnd);
        if ((after.empty() || after == ",") && has(i + 2) &&
            tokens_[i + 2].coreBegin == tokens_[i + 2].begin && p.year.matchesWhole(core(i + 2))) {
            date += (after == "," ? ", " : " ") + std::string(core(i + 2));
            last = i + 2;
        }
        auto words = engineReading(date);
        if (!words) return std::nullopt;
        return span(i, last, capitalizeMonths(*words));
    }

    // "31/08/2026": a first number over 12 can only be the day, written
    // first as most of the world writes it; said as such a date is, the
    // thirty first of August twenty twenty six. Where both numbers could be
    // the month the date is read month first.
    std::optional<Reading> dayFirstSlashedDate(std::size_t i) const {
        TextRegex::Match m;
        if (!patterns().dayFirstDate.matchesWhole(core(i), m)) return std::nullopt;
        const int month = std::stoi(std::string(m.groups[2]));
        auto day = sayAs(m.groups[1], "ordinal");
        auto year = sayAs(m.groups[3], "year");
        if (!day || !year) return std::nullopt;
        return span(i, i, dayOfMonth(i, *day, kMonthNames[static_cast<std::size_t>(month - 1)]) + " " + *year);
    }

    // "2016/01/24": the year first, said as a date month first is;
    // "24.01.2016": dots part a date day first, as those who write it so
    // say it. A dotted date needs its four-digit year ("1.2.3" is a version).
    std::optional<Reading> otherOrderDate(std::size_t i) const {
        TextRegex::Match m;
        const std::string_view c = core(i);
        if (tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        if (patterns().yearFirstDate.matchesWhole(c, m)) {
            auto day = sayAs(m.groups[3], "ordinal");
            auto year = sayAs(m.groups[1], "year");
            if (!day || !year) return std::nullopt;
            const int month = std::stoi(std::string(m.groups[2]));
            return span(i, i, std::string(kMonthNames[static_cast<std::size_t>(month - 1)]) + " " + *day + " " + *year);
        }
        if (patterns().dottedDate.matchesWhole(c, m)) {
            auto day = sayAs(m.groups[1], "ordinal");
            auto year = sayAs(m.groups[3], "year");
            if (!day || !year) return std::nullopt;
            const int month = std::stoi(std::string(m.groups[2]));
            return span(i, i, dayOfMonth(i, *day, kMonthNames[static_cast<std::size_t>(month - 1)]) + " " + *year);
        }
        return std::nullopt;
    }

    // "order number is 66924", "ZIP 90210-1234", "case 4471902": five digits
    // or more after a word naming a record, with nothing but its linking
    // words between ("number", "no", "is") and no mark but a colon, are read
    // back digit by digit, and so are three or more after a word for what
    // is keyed in ("PIN is 4821"); "an order of 50000 units" counts. Letters
    // and digits mixed there are a code said sign by sign ("ref: XK92PL").
    std::optional<Reading> recordNumberAt(std::size_t i) const {
        TextRegex::Match m;
        if (i == 0 || tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        const std::string_view c = core(i);
        const bool digitsOnly = patterns().recordDigits.matchesWhole(c, m);
        const bool keyedLength = !digitsOnly && c.size() >= 3 && c.size() <= 12 && patterns().integer.matchesWhole(c);
        const bool mixed = !digitsOnly && !keyedLength && c.size() >= 5 && c.size() <= 24 &&
                           std::all_of(c.begin(), c.end(), [](char l) { return (l >= 'A' && l <= 'Z') || (l >= '0' && l <= '9'); }) &&
                           c.find_first_of("0123456789") != std::string_view::npos &&
                           c.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
        if (!digitsOnly && !keyedLength && !mixed) return std::nullopt;
        bool cued = false;
        for (std::size_t back = 1; back <= 3 && back <= i && !cued; ++back) {
            const std::size_t k = i - back;
            const std::string_view after = text_.substr(tokens_[k].coreEnd, tokens_[k].end - tokens_[k].coreEnd);
            // A full stop only after a short form ("order no. 66924"): after
            // any other word it ends the sentence.
            const std::string folded = asciiLowercased(core(k));
            const bool shortForm = folded == "no" || folded == "num" || folded == "ref";
            if (!(after.empty() || after == ":" || (shortForm && (after == "." || after == ".:")))) break;
            if (keyedLength ? isOneOf(core(k), kKeyedCues) : isOneOf(core(k), kRecordNouns)) {
                cued = true;
            } else if (!isOneOf(core(k), kRecordLinks)) {
                break;
            } else if ((folded == "is" || folded == "was") && !keyedLength &&
                       (k == 0 || !isOneOf(core(k - 1), kRecordNames))) {
                // "the order number is 66924", but "the claim was 25000":
                // straight after the record's word, a verb leads to an amount.
                break;
            }
        }
        if (!cued) return std::nullopt;
        // "Order 50000 units": a plural after the number is what it counts.
        if (bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin) {
            const std::string_view next = core(i + 1);
            const bool plural = next.size() > 3 && next.back() == 's' && std::all_of(next.begin(), next.end(), [](char l) { return l >= 'a' && l <= 'z'; }) &&
                                next != "this" && next != "was" && next != "has";
            if (plural && digitsOnly) return std::nullopt;
        }
        if (keyedLength) {
            auto words = sayAs(c, "digits");
            if (!words) return std::nullopt;
            return span(i, i, *words);
        }
        if (mixed) {
            std::string out;
            for (const char l : c) {
                std::optional<std::string> sign = l >= 'A' ? std::optional<std::string>(std::string(1, l)) : sayAs(std::string_view(&l, 1), "digits");
                if (!sign) return std::nullopt;
                out += (out.empty() ? "" : " ") + *sign;
            }
            return span(i, i, out);
        }
        auto words = sayAs(m.groups[1], "digits");
        if (!words) return std::nullopt;
        if (!m.groups[2].empty()) {
            auto plus = sayAs(m.groups[2], "digits");
            if (!plus) return std::nullopt;
            *words += ", " + *plus;
        }
        return span(i, i, *words);
    }

    // "the fourth of July", for a date whose day is token i's; no article
    // when the text already has one ("on the 4 July").
    std::string dayOfMonth(std::size_t i, std::string_view day, std::string_view month) const {
        const bool article = i > 0 && plain(i - 1) && asciiLowercased(core(i - 1)) == "the";
        return (article ? "" : "the ") + std::string(day) + " of " + std::string(month);
    }

    // "4 July 1976", "3rd May 2021", "15 August": the day first, as people
    // say it, the fourth of July nineteen seventy six.
    std::optional<Reading> dayMonthDate(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        if (!bare(i) || !has(i + 1) || !p.day.matchesWhole(c)) return std::nullopt;
        const std::size_t digits = c.find_first_not_of("0123456789");
        const std::string_view day = c.substr(0, digits);
        if (digits != std::string_view::npos && c.substr(digits) != ordinalSuffix(day)) return std::nullopt;
        std::size_t m = i + 1;
        if (core(m) == "of" && plain(m) && has(m + 1)) ++m;
        if (tokens_[m].coreBegin != tokens_[m].begin || !p.month.matchesWhole(core(m))) return std::nullopt;
        const std::string_view month = core(m);
        std::string_view monthName;
        for (const auto name : kMonthNames) {
            if (name.starts_with(month.substr(0, 3))) monthName = name;
        }
        if (monthName.empty()) return std::nullopt;
        auto words = sayAs(day, "ordinal");
        if (!words) return std::nullopt;
        std::string date = dayOfMonth(i, *words, monthName);
        std::size_t last = m;
        const std::string_view after = text_.substr(tokens_[m].coreEnd, tokens_[m].end - tokens_[m].coreEnd);
        const bool abbreviated = month.size() < monthName.size();
        if ((after.empty() || after == "," || (abbreviated && after == ".")) && has(m + 1) &&
            tokens_[m + 1].coreBegin == tokens_[m + 1].begin && p.year.matchesWhole(core(m + 1))) {
            auto year = sayAs(core(m + 1), "year");
            if (!year) return std::nullopt;
            date += " " + *year;
            last = m + 1;
        }
        return span(i, last, date);
    }

    static bool isUpper(char ch) { return ch >= 'A' && ch <= 'Z'; }
    // Seven digits or more in the groups of a telephone number: "555-0123", "(604)".
    static bool looksDialled(std::string_view word) {
        const auto digits = std::count_if(word.begin(), word.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        return digits >= 7 && word.find_first_not_of("0123456789-.()") == std::string_view::npos;
    }
    bool opensWithDigit(std::size_t i) const {
        return tokens_[i].coreBegin == tokens_[i].begin && !core(i).empty() && core(i).front() >= '0' && core(i).front() <= '9';
    }
    bool opensAsWord(std::size_t i) const {
        const std::string_view c = core(i);
        return tokens_[i].coreBegin == tokens_[i].begin && !c.empty() &&
               ((c.front() >= 'A' && c.front() <= 'Z') || (c.front() >= 'a' && c.front() <= 'z'));
    }

    // "INV-2024-0042", "#PO-7731-A": a code of letter and digit groups. The
    // letters stay for the voice to spell, a year is said as one, and other
    // digits one by one.
    std::optional<Reading> codeAt(std::size_t i) const {
        std::string_view c = core(i);
        const bool numbered = c.starts_with('#');
        if (numbered) c.remove_prefix(1);
        if (tokens_[i].coreBegin != tokens_[i].begin || c.find('-') == std::string_view::npos) return std::nullopt;
        // "UTC-05" is a zone's offset, its sign said where offsets are read.
        if (patterns().zoneOffset.matchesWhole(c)) return std::nullopt;
        std::vector<std::string_view> groups;
        std::size_t letters = 0;
        for (std::size_t start = 0; start <= c.size();) {
            const std::size_t dash = std::min(c.find('-', start), c.size());
            const std::string_view group = c.substr(start, dash - start);
            start = dash + 1;
            const bool capitals = !group.empty() && group.size() <= 5 && std::all_of(group.begin(), group.end(), isUpper);
            const bool number = !group.empty() && group.size() <= 8 && group.find_first_not_of("0123456789") == std::string_view::npos;
            if (!capitals && !number) return std::nullopt;
            letters += capitals;
            groups.push_back(group);
        }
        if (letters == 0 || letters == groups.size()) return std::nullopt;
        // One short number is a name's count ("F-16", "COVID-19"): a number.
        const bool named = groups.size() - letters == 1;
        // "I-405", "US-101": a highway's three digits in two parts, as they
        // are said ("four oh five").
        const bool highway = groups.size() == 2 && (groups[0] == "I" || groups[0] == "US") && groups[1].size() == 3 &&
                             groups[1].front() != '0';
        std::string out = numbered ? "number" : "";
        bool lastNumber = false;
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const std::string_view group = groups[k];
            const bool number = !isUpper(group.front());
            std::optional<std::string> words = std::string(group);
            if (number && tollFree(groups, k)) {
                words = "eight hundred";
            } else if (number) {
                words = highway                              ? modelNumberWords(group)
                        : patterns().year.matchesWhole(group) ? sayAs(group, "year")
                        : named && group.size() <= 3 && group.front() != '0' ? sayAs(group, "cardinal")
                                                                               : sayAs(group, "digits");
            }
            if (!words) return std::nullopt;
            if (!out.empty()) out += (number && lastNumber) ? ", " : " ";
            out += *words;
            lastNumber = number;
        }
        return span(i, i, out);
    }

    // "3/100": three hundredths; the engine says "three one hundredths".
    static std::optional<std::string> fractionWords(std::string_view c) {
        auto words = engineReading(std::string(c));
        if (!words || c.starts_with("1/")) return words;
        for (const std::string_view scale : {" one hundredth", " one thousandth"}) {
            if (const std::size_t at = words->find(scale); at != std::string::npos) words->erase(at, 4);
        }
        return words;
    }

    std::optional<Reading> fractionAt(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        // Only the fractions people write with a slash: a part of a common
        // denominator, less than one ("9/11" and "24/7" are not fractions).
        auto isFraction = [&](std::string_view text) {
            TextRegex::Match m;
            if (!p.fraction.matchesWhole(text, m)) return false;
            return isWrittenFraction(std::stoi(std::string(m.groups[1])), std::stoi(std::string(m.groups[2])));
        };
        if (p.integer.matchesWhole(c) && bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            isFraction(core(i + 1))) {
            if (auto words = engineReading(std::string(c) + " " + std::string(core(i + 1)))) return withUnit(i + 1, span(i, i + 1, *words), false);
        }
        // "3-1/2 days": a whole number and its fraction joined by a hyphen.
        if (const std::size_t dash = c.find('-'); dash != std::string_view::npos && dash > 0 &&
                                                  p.integer.matchesWhole(c.substr(0, dash)) && isFraction(c.substr(dash + 1))) {
            if (auto words = engineReading(std::string(c.substr(0, dash)) + " " + std::string(c.substr(dash + 1)))) {
                return withUnit(i, span(i, i, *words), false);
            }
        }
        // "1/2-3/4 cup", "1/4–1/2 tsp": from one part to another.
        for (const std::string_view dashMark : {std::string_view("-"), std::string_view("\xE2\x80\x93")}) {
            const std::size_t dash = c.find(dashMark);
            if (dash == std::string_view::npos || !isFraction(c.substr(0, dash)) || !isFraction(c.substr(dash + dashMark.size()))) continue;
            auto low = fractionWords(c.substr(0, dash));
            auto high = fractionWords(c.substr(dash + dashMark.size()));
            if (low && high) return withUnit(i, span(i, i, *low + " to " + *high), true);
        }
        // "a 15/64-inch marker": a fraction joined to its measure's word.
        if (const std::size_t dash = c.find('-'); dash != std::string_view::npos && p.fraction.matchesWhole(c.substr(0, dash))) {
            static constexpr std::array<std::string_view, 6> kJoined{"inch", "foot", "mile", "cup", "ounce", "pound"};
            // "a 1/2-day session": a common part of one digit joined to the noun
            // it qualifies ("32/64-bit" are alternatives, below).
            const std::string_view word = c.substr(dash + 1);
            const bool lowerWord = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
            if (isOneOf(word, kJoined) || (lowerWord && c.find('/') == 1 && isFraction(c.substr(0, dash)))) {
                auto words = engineReading(std::string(c.substr(0, dash)));
                if (!words) words = sayAs(c.substr(0, dash), "fraction");
                if (words) return span(i, i, *words + " " + std::string(c.substr(dash + 1)));
            }
        }
        // "40/128-bit", "32/64-bit": numbers joined by a slash to a word that
        // is no measure are alternatives, the slash said; a part so joined
        // has a small numerator ("1/2-day").
        if (const std::size_t dash = c.find('-'); dash != std::string_view::npos && dash + 1 < c.size()) {
            const std::string_view pair = c.substr(0, dash);
            const std::string_view word = c.substr(dash + 1);
            const std::size_t slash = pair.find('/');
            const bool lowerWord = std::all_of(word.begin(), word.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
            if (slash != std::string_view::npos && lowerWord && pair.size() <= 9 && p.integer.matchesWhole(pair.substr(0, slash)) &&
                p.integer.matchesWhole(pair.substr(slash + 1)) && (!isFraction(pair) || slash > 1)) {
                auto first = numberWords(pair.substr(0, slash));
                auto second = numberWords(pair.substr(slash + 1));
                if (first && second) return span(i, i, *first + " slash " + *second + " " + std::string(word));
            }
        }
        // "2/10 net 30": terms of payment, a discount's percent and its days
        // before "net", said as the two numbers.
        if (const std::size_t slash = c.find('/'); slash != std::string_view::npos && bare(i) && has(i + 1) &&
                                                   asciiLowercased(core(i + 1)) == "net" && c.size() <= 5 &&
                                                   p.integer.matchesWhole(c.substr(0, slash)) &&
                                                   p.integer.matchesWhole(c.substr(slash + 1))) {
            auto first = numberWords(c.substr(0, slash));
            auto second = numberWords(c.substr(slash + 1));
            if (first && second) return span(i, i, *first + " " + *second);
        }
        // "Python 2/3 compatible", "Windows 7/8": after a name two small
        // numbers joined by a slash are its versions, one or the other, the
        // slash said; before "of" or a measure they stay a part.
        if (const std::size_t slash = c.find('/'); slash != std::string_view::npos && i > 0 && bare(i - 1) &&
                                                   tokens_[i - 1].coreBegin == tokens_[i - 1].begin && namedBefore(i) &&
                                                   c.size() <= 5 && p.integer.matchesWhole(c.substr(0, slash)) &&
                                                   p.integer.matchesWhole(c.substr(slash + 1)) && !measureFollows(i) &&
                                                   !(has(i + 1) && core(i + 1) == "of")) {
            auto first = numberWords(c.substr(0, slash));
            auto second = numberWords(c.substr(slash + 1));
            if (first && second) return span(i, i, *first + " slash " + *second);
        }
        // "5/17 inch", "1/15 of the pie": before a measure or "of" any part
        // is a fraction.
        TextRegex::Match m;
        const bool partOf = bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin && core(i + 1) == "of";
        const bool measured = p.fraction.matchesWhole(c, m) && (measureFollows(i) || partOf || arithmeticBeside(i)) &&
                              std::stoi(std::string(m.groups[1])) < std::stoi(std::string(m.groups[2]));
        // "9/10 dentists", "3/5 stars": so many of so many, before what they
        // count, out of a common whole ("the 9/11 attacks" is none).
        if (p.fraction.matchesWhole(c, m) && (isFraction(c) || m.groups[1] == m.groups[2]) && bare(i) && has(i + 1) &&
            tokens_[i + 1].coreBegin == tokens_[i + 1].begin && countedPlural(core(i + 1)) && !measureFollows(i) &&
            !isOneOf(core(i + 1), kTimeNouns)) {
            auto first = numberWords(m.groups[1]);
            auto second = numberWords(m.groups[2]);
            if (first && second) return span(i, i, *first + " out of " + *second);
        }
        if (!isFraction(c) && !measured) {
            // "2/3rds", "1/3rd": the part's ordinal written after it too.
            const std::size_t letters = c.find_first_not_of("0123456789/");
            if (letters == std::string_view::npos || letters < 3) return std::nullopt;
            const std::string_view tail = c.substr(letters);
            const std::string_view part = c.substr(0, letters);
            if (!isFraction(part)) return std::nullopt;
            if (englishTokens::ordinalSuffix(part.substr(part.find('/') + 1)) != tail.substr(0, 2) ||
                (tail.size() == 3 && tail[2] != 's') || tail.size() > 3) {
                return std::nullopt;
            }
            auto words = fractionWords(part);
            if (!words) return std::nullopt;
            return span(i, i, *words);
        }
        auto r = reading(i, i, fractionWords(c), "fraction", c);
        if (!r) return std::nullopt;
        return withUnit(i, *r, true);
    }

    // A name stands right before token i, capitalised within a sentence
    // ("Python", "Windows"), neither a month ("May 2/3") nor a word calling
    // for a date or a score.
    bool namedBefore(std::size_t i) const {
        const std::string_view w = core(i - 1);
        if (w.size() < 2 || !isUpper(w.front()) || !isLetters(w) || patterns().month.matchesWhole(w)) return false;
        if (isOneOf(w, kDateCues) || isOneOf(w, kScoreCues) || isOneOf(w, kPartWords) || isWeekdayShort(w)) return false;
        // A capital opening the text or a sentence may be any word.
        if (i == 1) return false;
        const std::string_view gap = text_.substr(tokens_[i - 2].coreEnd, tokens_[i - 2].end - tokens_[i - 2].coreEnd);
        return gap.find_first_of(".!?") == std::string_view::npos;
    }

    // A sign of arithmetic stands apart right before or after token i ("3/24
    // = 0.125"; "=" is read "equals" before this runs).
    bool arithmeticBeside(std::size_t i) const {
        const auto sign = [&](std::size_t k) {
            if (!has(k) || !bare(k) || tokens_[k].coreBegin != tokens_[k].begin) return false;
            const std::string_view w = core(k);
            return w == "=" || w == "equals" || w == "+" || w == "*" || w == "\xC3\x97" || w == "\xC3\xB7" || w == "\xE2\x88\x92";
        };
        return sign(i + 1) || (i > 0 && sign(i - 1));
    }

    // A measure's word or short unit follows token i: "5/17 inch", "3/4 oz.".
    bool measureFollows(std::size_t i) const {
        static constexpr std::array<std::string_view, 22> kMeasures{
            "inch",  "inches", "foot",    "feet",    "mile",      "miles",       "yard",  "yards",
            "cup",   "cups",   "ounce",   "ounces",  "pound",     "pounds",      "pint",  "pints",
            "gallon", "gallons", "teaspoon", "teaspoons", "tablespoon", "tablespoons"};
        if (!bare(i) || !has(i + 1) || tokens_[i + 1].coreBegin != tokens_[i + 1].begin) return false;
        const std::string_view next = core(i + 1);
        if (isOneOf(asciiLowercased(next), kMeasures)) return true;
        return patterns().unit.matchesWhole(next) && !isOneOf(next, kNotUnits) && measure("2", next).has_value();
    }

    // "1/2 oz.", "1 1/2 tsp": a fraction's unit written short after it, in
    // the singular for a part of one ("one half ounce").
    Reading withUnit(std::size_t last, Reading r, bool part) const {
        if (!bare(last) || !has(last + 1) || tokens_[last + 1].coreBegin != tokens_[last + 1].begin) return r;
        const std::string_view unit = core(last + 1);
        if (!patterns().unit.matchesWhole(unit) || isOneOf(unit, kNotUnits) || spelledOut(last + 1)) return r;
        const auto words = measure(part ? "1" : "2", unit);
        if (!words) return r;
        const std::size_t space = words->find(' ');
        if (space == std::string::npos) return r;
        Reading out = measureSpan(r.last, last + 1, r.words + words->substr(space));
        out.from = r.from;
        return out;
    }

    // Token i, a number and an s, stands alone in brackets or closes a clause
    // after a word that takes a length of time: seconds, as settings write them.
    bool lengthOfTime(std::size_t i) const {
        static constexpr std::array<std::string_view, 10> kTimeTakers{"is",   "of",    "every", "after", "within",
                                                                      "under", "takes", "than",  "about", "to"};
        const Token& t = tokens_[i];
        const bool bracketed = t.coreBegin == t.begin + 1 && text_[t.begin] == '(' && t.coreEnd < t.end && text_[t.coreEnd] == ')';
        const bool closing = !has(i + 1) || (t.coreEnd < t.end && std::string_view(".,;)").find(text_[t.coreEnd]) != std::string_view::npos);
        const bool taken = i > 0 && bare(i - 1) && isOneOf(core(i - 1), kTimeTakers) && t.coreBegin == t.begin;
        return bracketed || (taken && closing);
    }

    // Token i is one digit and an s: "7s".
    bool digitPlural(std::size_t i) const {
        const std::string_view c = core(i);
        return c.size() == 2 && c[0] >= '0' && c[0] <= '9' && c[1] == 's' && tokens_[i].coreBegin == tokens_[i].begin;
    }

    std::optional<Reading> decadeAt(std::size_t i) const {
        TextRegex::Match m;
        const std::string_view c = core(i);
        // "(1s)", "(5s)": one digit and an s in brackets, no decade's.
        if (const Token& t = tokens_[i]; c.size() == 2 && c[0] >= '1' && c[0] <= '9' && c[1] == 's' &&
                                         t.coreBegin == t.begin + 1 && text_[t.begin] == '(' && t.coreEnd < t.end &&
                                         text_[t.coreEnd] == ')') {
            if (auto seconds = numberWords(c.substr(0, 1))) return span(i, i, *seconds + (c[0] == '1' ? " second" : " seconds"));
        }
        // "wait 30s", "every 5s", "took 45s": after a word that takes a length
        // of time a number and an s are seconds, as timers write them.
        if (static constexpr std::array<std::string_view, 16> kSecondsCues{
                "wait", "waits", "waited", "waiting", "every", "took", "takes", "taking",
                "within", "lasts", "lasted", "after", "sleep", "pause", "timeout", "delay"};
            c.size() >= 2 && c.size() <= 4 && c.back() == 's' && tokens_[i].coreBegin == tokens_[i].begin && i > 0 && bare(i - 1) &&
            isOneOf(core(i - 1), kSecondsCues) && patterns().integer.matchesWhole(c.substr(0, c.size() - 1))) {
            const std::string_view number = c.substr(0, c.size() - 1);
            if (auto seconds = numberWords(number)) return span(i, i, *seconds + (number == "1" ? " second" : " seconds"));
        }
        // "mid-2000s", "the early '60s": a part of a decade.
        for (const std::string_view part : {"mid-", "early-", "late-", "pre-", "post-"}) {
            if (c.size() <= part.size() + 2 || asciiLowercased(c.substr(0, part.size())) != part) continue;
            std::string_view rest = c.substr(part.size());
            if (rest.front() == '\'') rest.remove_prefix(1);
            if (!patterns().decade.matchesWhole(rest, m)) return std::nullopt;
            auto words = decadeWords(m.groups[1]);
            if (!words) return std::nullopt;
            return span(i, i, std::string(c.substr(0, part.size() - 1)) + " " + *words);
        }
        // "two 7s", "2s and 3s": a digit in the plural, as a name for it,
        // after a count or in a list of such; "a timeout of 5s." is seconds,
        // and elsewhere ("a 2s complement", "iPhone 5s") it is left.
        if (digitPlural(i)) {
            if (lengthOfTime(i)) {
                if (auto seconds = numberWords(c.substr(0, 1))) return span(i, i, *seconds + (c[0] == '1' ? " second" : " seconds"));
                return std::nullopt;
            }
            static constexpr std::array<std::string_view, 21> kCounts{
                "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "all", "both",
                "some", "many", "few", "several", "no", "of", "double", "triple", "rolled", "roll"};
            const bool counted = i > 0 && bare(i - 1) &&
                                 (isOneOf(core(i - 1), kCounts) || patterns().integer.matchesWhole(core(i - 1)));
            const auto joined = [&](std::size_t word, std::size_t other) {
                return has(word) && has(other) && bare(word) && (core(word) == "and" || core(word) == "or") && digitPlural(other);
            };
            const bool listed = joined(i + 1, i + 2) || (i >= 2 && joined(i - 1, i - 2));
            if (counted || listed) {
                if (auto words = sayAs(c.substr(0, 1), "cardinal")) {
                    if (auto plural = pluralizeLastWord(*words)) return span(i, i, *plural);
                }
            }
            return std::nullopt;
        }
        // "1960s–70s": from one decade to another; "80s-style": a decade
        // joined to the word it qualifies.
        if (const std::size_t dash = std::min(c.find('-'), c.find("\xE2\x80\x93")); dash != std::string_view::npos && dash > 2) {
            const std::size_t after = dash + (c[dash] == '-' ? 1 : 3);
            TextRegex::Match second;
            auto first = patterns().decade.matchesWhole(c.substr(0, dash), m) ? decadeWords(m.groups[1]) : std::nullopt;
            if (first && patterns().decade.matchesWhole(c.substr(after), second)) {
                if (auto to = decadeWords(second.groups[1])) return span(i, i, *first + " to " + *to);
            }
            const std::string_view word = c.substr(after);
            if (first && c[dash] == '-' && !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) {
                return span(i, i, *first + " " + std::string(word));
            }
        }
        // "’90s": the curly apostrophe is no opening quote and stays in the core.
        if (c.starts_with("\xE2\x80\x99") && patterns().decade.matchesWhole(c.substr(3), m) && m.groups[1].size() == 2) {
            if (auto words = decadeWords(m.groups[1])) return span(i, i, *words);
        }
        // "100s of people", "1000s of users": hundreds, thousands.
        if (c == "100s" || c == "1000s") return span(i, i, c.size() == 4 ? "hundreds" : "thousands");
        if (!patterns().decade.matchesWhole(c, m)) return std::nullopt;
        // "The default is 30 seconds (30s).", "a timeout of 30s.": two digits
        // and an s standing alone in brackets, or closing a clause after a
        // word that takes a length of time, are seconds as settings write
        // them; "the 80s", "80s music" stay decades.
        if (m.groups[1].size() == 2 && c.size() == 3 && lengthOfTime(i)) {
            if (auto seconds = numberWords(m.groups[1])) return span(i, i, *seconds + " seconds");
        }
        auto words = decadeWords(m.groups[1]);
        if (!words) return std::nullopt;
        Reading r = span(i, i, *words);
        // The apostrophe of '90s stands for the century left out.
        if (r.from > tokens_[i].begin && text_[r.from - 1] == '\'') --r.from;
        return r;
    }

    // "flight UA 917", "Flight BA283": a flight's number is said in pairs,
    // as a year is ("nine seventeen", "twelve thirty four"), after its
    // airline's code.
    std::optional<Reading> flightAt(std::size_t i) const {
        const auto flightWord = [&](std::size_t k) {
            const std::string folded = asciiLowercased(core(k));
            return bare(k) && folded == "flight";
        };
        const auto airline = [](std::string_view code) {
            return code.size() == 2 && std::all_of(code.begin(), code.end(), [](char ch) {
                       return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
                   }) && std::any_of(code.begin(), code.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
        };
        const std::string_view c = core(i);
        std::string_view code;
        std::string_view digits = c;
        if (i >= 1 && flightWord(i - 1) && c.size() > 2 && airline(c.substr(0, 2))) {
            code = c.substr(0, 2);
            digits = c.substr(2);
        } else if (i >= 2 && flightWord(i - 2) && bare(i - 1) && airline(core(i - 1))) {
            // The code was left as written: only the number is read here.
        } else if (!(i >= 1 && flightWord(i - 1))) {
            return std::nullopt;
        }
        if (digits.empty() || digits.size() > 4 || !patterns().integer.matchesWhole(digits) || digits.front() == '0') {
            return std::nullopt;
        }
        // "a flight 1500 km long" measures the flight.
        if (bare(i) && has(i + 1) && patterns().unit.matchesWhole(core(i + 1)) && !isOneOf(core(i + 1), kNotUnits) &&
            measure(digits, core(i + 1))) {
            return std::nullopt;
        }
        std::optional<std::string> words;
        if (digits.size() <= 2) {
            words = sayAs(digits, "cardinal");
        } else {
            // The last two digits as a pair ("oh five" after a zero, "hundred"
            // for two), the one or two before them as a number.
            const std::string_view head = digits.substr(0, digits.size() - 2);
            const std::string_view pair = digits.substr(digits.size() - 2);
            auto first = sayAs(head, "cardinal");
            std::optional<std::string> second;
            if (pair == "00") second = "hundred";
            else if (pair.front() == '0') second = sayAs(pair.substr(1), "cardinal");
            else second = sayAs(pair, "cardinal");
            if (second && pair.front() == '0' && pair != "00") *second = "oh " + *second;
            if (first && second) words = *first + " " + *second;
        }
        if (!words) return std::nullopt;
        std::string out;
        for (const char letter : code) (out += letter) += ' ';
        return span(i, i, out + *words);
    }

    // "(2018-06)", "the 2021-03 image": a year and its month as ISO dates
    // write them. Two digits after a year that could end a range of years
    // ("2005-06", "2011-12") are that range.
    std::optional<Reading> yearMonthAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() != 7 || c[4] != '-' || !patterns().year.matchesWhole(c.substr(0, 4)) ||
            !patterns().integer.matchesWhole(c.substr(5))) {
            return std::nullopt;
        }
        const int year = std::stoi(std::string(c.substr(0, 4)));
        const int month = std::stoi(std::string(c.substr(5)));
        if (year < 1900 || month < 1 || month > 12 || month > year % 100) return std::nullopt;
        auto words = sayAs(c.substr(0, 4), "year");
        if (!words) return std::nullopt;
        return span(i, i, std::string(kMonthNames[static_cast<std::size_t>(month - 1)]) + " " + *words);
    }

    std::optional<Reading> rangeAt(std::size_t i) const {
        TextRegex::Match m;
        const std::string_view c = core(i);
        if (auto r = rangeWithGluedUnit(i)) return r;
        if (!patterns().range.matchesWhole(c, m)) return std::nullopt;
        const int from = std::stoi(std::string(m.groups[1]));
        const int to = std::stoi(std::string(m.groups[2]));
        // "open 9-5", "Friday 9-6": hours of the day, the later one said
        // second; elsewhere "3-2" is a score.
        const bool hours = from > to && from <= 12 && to >= 1 && m.groups[3].empty() && i > 0 &&
                           isOneOf(core(i - 1), kHoursCues);
        // "a 2-1 vote", "a 3-0 win": a falling pair before what it decided is
        // a score, one number to the other.
        static constexpr std::array<std::string_view, 10> kScoreNouns{"vote", "votes", "win", "victory", "decision", "majority",
                                                                      "lead", "loss", "defeat", "margin"};
        if (from > to && !hours && m.groups[3].empty() && bare(i) && has(i + 1) && isOneOf(core(i + 1), kScoreNouns)) {
            auto first = sayAs(m.groups[1], "cardinal");
            auto second = sayAs(m.groups[2], "cardinal");
            if (first && second) return span(i, i, *first + " to " + *second);
        }
        // "won 2–1": the en dash of a score is no mark to say.
        if (from > to && !hours && m.groups[3].empty() && c.find('-') == std::string_view::npos) {
            auto first = sayAs(m.groups[1], "cardinal");
            auto second = sayAs(m.groups[2], "cardinal");
            if (first && second) return span(i, i, *first + " " + *second);
        }
        if (from >= to && !hours) return std::nullopt;
        const bool years = m.groups[1].size() == 4 && m.groups[2].size() == 4 && from >= 1100 && to <= 2099;
        auto first = sayAs(m.groups[1], years ? "year" : "cardinal");
        auto second = sayAs(m.groups[2], years ? "year" : "cardinal");
        if (!first || !second) return std::nullopt;
        // "2-3 wks", "10-15 mins": the unit goes with the second number.
        if (!years && m.groups[3].empty() && bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            patterns().unit.matchesWhole(core(i + 1)) && !isOneOf(core(i + 1), kNotUnits) && !spelledOut(i + 1)) {
            if (auto measured = measure(m.groups[2], core(i + 1))) return measureSpan(i, i + 1, *first + " to " + *measured);
        }
        // "15-20%": both ends are percentages.
        return span(i, i, *first + " to " + *second + (m.groups[3].empty() ? "" : " percent"));
    }

    // "220-240V", "5–7mm": the unit glued to the second number goes with it,
    // as it does written apart. A glued "m" or "k" may be millions or
    // thousands and is left to the readings of amounts.
    std::optional<Reading> rangeWithGluedUnit(std::size_t i) const {
        TextRegex::Match m;
        if (!patterns().rangeGluedUnit.matchesWhole(core(i), m)) return std::nullopt;
        const std::string_view unit = m.groups[3];
        if (isOneOf(unit, kNotUnits) || unit == "m" || unit == "M" || unit == "k" || unit == "K" || unit == "x") {
            return std::nullopt;
        }
        if (std::stod(std::string(m.groups[1])) >= std::stod(std::string(m.groups[2]))) return std::nullopt;
        auto first = numberWords(m.groups[1]);
        auto measured = measure(m.groups[2], unit);
        if (!first || !measured) return std::nullopt;
        return measureSpan(i, i, beforeNoun(i, *first + " to " + *measured));
    }

    // "3rd–5th grade", "the 15th-17th": from one ordinal to another.
    std::optional<Reading> ordinalRangeAt(std::size_t i) const {
        TextRegex::Match m;
        if (!patterns().ordinalRange.matchesWhole(core(i), m) || englishTokens::ordinalSuffix(m.groups[1]) != m.groups[2] ||
            englishTokens::ordinalSuffix(m.groups[3]) != m.groups[4] ||
            std::stoi(std::string(m.groups[1])) >= std::stoi(std::string(m.groups[3]))) {
            return std::nullopt;
        }
        auto first = sayAs(m.groups[1], "ordinal");
        auto second = sayAs(m.groups[3], "ordinal");
        if (!first || !second) return std::nullopt;
        return span(i, i, *first + " to " + *second);
    }

    // "1.5–2 hrs", "2-3x", "0.5-1%": a range with a decimal or of multiples.
    std::optional<Reading> decimalRangeAt(std::size_t i) const {
        TextRegex::Match m;
        const std::string_view c = core(i);
        if (!patterns().decimalRange.matchesWhole(c, m)) return std::nullopt;
        const bool times = !m.groups[3].empty();
        if (!times && m.groups[1].find('.') == std::string_view::npos && m.groups[2].find('.') == std::string_view::npos) {
            return std::nullopt;
        }
        if (std::stod(std::string(m.groups[1])) >= std::stod(std::string(m.groups[2]))) return std::nullopt;
        auto first = numberWords(m.groups[1]);
        auto second = numberWords(m.groups[2]);
        if (!first || !second) return std::nullopt;
        if (times) return span(i, i, *first + " to " + *second + " times");
        if (bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
            patterns().unit.matchesWhole(core(i + 1)) && !isOneOf(core(i + 1), kNotUnits) && !spelledOut(i + 1)) {
            if (auto measured = measure(m.groups[2], core(i + 1))) return measureSpan(i, i + 1, *first + " to " + *measured);
        }
        return span(i, i, *first + " to " + *second);
    }

    // Sizes: "2 x 4", "1920x1080", "3 × 5": one number by the other.
    std::optional<Reading> dimensionAt(std::size_t i) const {
        const Patterns& p = patterns();
        const std::string_view c = core(i);
        TextRegex::Match m;
        // "120×90×40cm", "3x4mm": three sides, or a unit glued to the last,
        // said there as with a size written apart.
        // "2x4s" is a plural, no size in seconds.
        if (p.dimensionChain.matchesWhole(c, m) && (!m.groups[3].empty() || !m.groups[4].empty()) &&
            !isOneOf(m.groups[4], kNotUnits)) {
            auto first = numberWords(m.groups[1]);
            auto second = numberWords(m.groups[2]);
            if (!first || !second) return std::nullopt;
            std::string words = *first + " by ";
            std::string_view last = m.groups[2];
            if (!m.groups[3].empty()) {
                words += *second + " by ";
                last = m.groups[3];
            }
            std::optional<std::string> end = m.groups[4].empty() ? numberWords(last) : measure(last, m.groups[4]);
            if (!end) return std::nullopt;
            return span(i, i, beforeNoun(i, words + *end));
        }
        if (p.dimension.matchesWhole(c, m)) {
            // "0x378" is a number in hexadecimal, no size of nothing by so much.
            if (m.groups[1].front() == '0') return std::nullopt;
            auto first = numberWords(m.groups[1]);
            auto second = numberWords(m.groups[2]);
            if (!first || !second) return std::nullopt;
            if (auto r = sizeWithUnit(i, i, *first, m.groups[2])) return r;
            return span(i, i, *first + " by " + *second);
        }
        if (!plain(i) || !p.integer.matchesWhole(c) || c.size() > 5 || !has(i + 2) || !plain(i + 1) ||
            (core(i + 1) != "x" && core(i + 1) != "\xC3\x97") || tokens_[i + 2].coreBegin != tokens_[i + 2].begin ||
            !p.integer.matchesWhole(core(i + 2)) || core(i + 2).size() > 5) {
            return std::nullopt;
        }
        auto first = numberWords(c);
        auto second = numberWords(core(i + 2));
        if (!first || !second) return std::nullopt;
        if (auto r = sizeWithUnit(i, i + 2, *first, core(i + 2))) return r;
        return span(i, i + 2, *first + " by " + *second);
    }

    // "120 x 80 cm": a unit written once after a size's second side is said
    // there, as with a lone measure.
    std::optional<Reading> sizeWithUnit(std::size_t i, std::size_t last, const std::string& first, std::string_view second) const {
        if (!bare(last) || !has(last + 1) || tokens_[last + 1].coreBegin != tokens_[last + 1].begin ||
            !patterns().unit.matchesWhole(core(last + 1)) ||
            isOneOf(core(last + 1), kNotUnits) || spelledOut(last + 1)) {
            return std::nullopt;
        }
        auto measured = measure(second, core(last + 1));
        if (!measured) return std::nullopt;
        return measureSpan(i, last + 1, beforeNoun(last + 1, first + " by " + *measured));
    }

    // Token i is a year as copyright lines list them ("Copyright 1984, 1991",
    // "(C) 1993, 1994", "© 2013") or after a month and a comma ("April,
    // 1988"): the years and ranges of years before it in the list are
    // passed over back to the word that calls for them.
    bool listedYear(std::size_t i) const {
        const auto between = [&](std::size_t k) {
            return text_.substr(tokens_[k].coreEnd, tokens_[k].end - tokens_[k].coreEnd);
        };
        const auto yearOrRange = [&](std::string_view w) {
            const std::size_t dash = w.find('-');
            if (dash == std::string_view::npos) return patterns().year.matchesWhole(w);
            return patterns().year.matchesWhole(w.substr(0, dash)) && patterns().year.matchesWhole(w.substr(dash + 1));
        };
        std::size_t k = i;
        while (k > 1 && between(k - 1) == "," && yearOrRange(core(k - 1))) --k;
        if (k == 0) return false;
        const std::string_view cue = core(k - 1);
        const std::string_view after = between(k - 1);
        const std::string folded = asciiLowercased(cue);
        const bool copyright = folded == "copyright" || folded == "copr" || cue == "\xC2\xA9" ||
                               (folded == "c" && tokens_[k - 1].coreBegin > tokens_[k - 1].begin &&
                                text_[tokens_[k - 1].coreBegin - 1] == '(' && after.starts_with(")"));
        if (copyright) return after.empty() || after == ":" || after == ")" || after == "),";
        return after == "," && k == i && patterns().month.matchesWhole(cue) && cue.size() > 3;
    }

    // "1600 Pennsylvania Ave.", "2250 Elm Street": four digits before a
    // street's name and its kind are a house's number, said in pairs as a
    // year is (sixteen hundred), never as a count.
    std::optional<Reading> houseNumberAt(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() != 4 || c.front() == '0' || !plain(i) || !bare(i) || !patterns().integer.matchesWhole(c)) return std::nullopt;
        for (std::size_t k = i + 1; k <= i + 3 && has(k + 1); ++k) {
            if (!plain(k) || !bare(k) || core(k).empty() || !isUpper(core(k).front())) return std::nullopt;
            if (tokens_[k + 1].coreBegin == tokens_[k + 1].begin && englishTokens::isStreetKind(core(k + 1))) {
                if (auto words = sayAs(c, "year")) return span(i, i, *words);
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // "the 1099 form", "file a 1099 for each", "a 1040.", "Form 990", "the
    // 1040-ES": the number naming a form, after "Form" or after an article
    // and before "form" or standing as the noun itself, is said in pairs as
    // such names are (ten ninety nine, nine ninety), its letters after it.
    std::optional<Reading> formNumberAt(std::size_t i) const {
        if (i == 0 || tokens_[i].coreBegin != tokens_[i].begin || !plain(i - 1)) return std::nullopt;
        std::string_view c = core(i);
        // "the 1099s", "the 747s": their plural, a decade's digits aside.
        const bool plural = c.size() >= 4 && c.back() == 's' && c[c.size() - 2] > '0' && c[c.size() - 2] <= '9';
        if (plural) c.remove_suffix(1);
        std::string_view letters;
        if (const std::size_t dash = c.find('-'); dash != std::string_view::npos) {
            letters = c.substr(dash + 1);
            c = c.substr(0, dash);
            if (letters.empty() || letters.size() > 4 || !std::all_of(letters.begin(), letters.end(), isUpper)) return std::nullopt;
        }
        if (c.size() < 3 || c.size() > 4 || c.front() == '0' || !patterns().integer.matchesWhole(c)) return std::nullopt;
        const bool formWord = core(i - 1) == "Form" || core(i - 1) == "form";
        if (!formWord) {
            if (!isOneOf(core(i - 1), kDeterminers) || (c.size() == 3 && letters.empty() && !plural)) return std::nullopt;
            static constexpr std::array<std::string_view, 2> kFormWords{"form", "forms"};
            static constexpr std::array<std::string_view, 8> kAfterNoun{"for", "from", "with", "in", "on", "by", "is", "was"};
            const bool article = core(i - 1) == "a" || core(i - 1) == "an";
            const bool named = bare(i) && has(i + 1) && tokens_[i + 1].coreBegin == tokens_[i + 1].begin &&
                               (isOneOf(core(i + 1), kFormWords) || (article && isOneOf(core(i + 1), kAfterNoun)));
            const bool ends = article && !bare(i) && text_.substr(tokens_[i].coreEnd, 1) == ".";
            if (!named && !ends && letters.empty() && !plural) return std::nullopt;
        }
        auto words = c.size() == 3 ? modelNumberWords(c) : sayAs(c, "year");
        if (words && plural) words = pluralizeLastWord(*words);
        if (!words) return std::nullopt;
        return span(i, i, letters.empty() ? *words : *words + " " + std::string(letters));
    }

    std::optional<Reading> yearAt(std::size_t i) const {
        if (i > 0 && patterns().year.matchesWhole(core(i)) && listedYear(i)) {
            if (auto words = sayAs(core(i), "year")) return span(i, i, *words);
        }
        if (i == 0) return std::nullopt;
        // "in 1066", "by 2100": a year of the first millennium's end or of
        // the next century only after a word that calls for a year ("of"
        // aside: "a maximum of 1024" counts).
        if (!patterns().year.matchesWhole(core(i))) {
            const std::string_view c = core(i);
            const bool edgeYear = c.size() == 4 && (c == "2100" || (c[0] == '1' && c[1] == '0')) &&
                                  c.find_first_not_of("0123456789") == std::string_view::npos;
            if (!edgeYear || !plain(i - 1) || core(i - 1) == "of" || !isOneOf(core(i - 1), kYearCues)) return std::nullopt;
            if (has(i + 1) && bare(i) && unsignedAmount(i, c)) return std::nullopt;
            // "in 1024 bytes", "split in 1024 pieces": a count before the plural it counts.
            if (has(i + 1) && bare(i) && countedPlural(core(i + 1))) return std::nullopt;
            if (auto words = sayAs(c, "year")) return span(i, i, *words);
            return std::nullopt;
        }
        // "-- Winston Churchill, 1952", "The New Mexican, 1988.": a year after
        // a comma that closes its clause, as a quotation or a source is dated.
        const std::string_view before = text_.substr(tokens_[i - 1].coreEnd, tokens_[i - 1].end - tokens_[i - 1].coreEnd);
        const std::string_view after = text_.substr(tokens_[i].coreEnd, tokens_[i].end - tokens_[i].coreEnd);
        // The comma may follow a quotation's close ("I presume?\", 1871"), and
        // a remark in brackets may follow the year ("1963 (9 stores)").
        const bool closedComma = before.ends_with(",") && std::all_of(before.begin(), before.end() - 1, [](char ch) {
                                     return std::string_view("\"')]!?").find(ch) != std::string_view::npos;
                                 });
        const bool curlyClosedComma = before == "\xE2\x80\x9D," || before == "?\xE2\x80\x9D," || before == "!\xE2\x80\x9D,";
        // The remark closes the text: "In all, 1963 (or more) came" counts.
        const auto remarkCloses = [&]() {
            const std::size_t open = tokens_[i + 1].begin;
            const std::size_t inside = text_.substr(open, 80).find(')');
            if (inside == std::string_view::npos) return false;
            const std::size_t close = open + inside;
            const std::size_t rest = text_.find_first_not_of(" .\t\r\n", close + 1);
            return rest == std::string_view::npos;
        };
        const bool remarkAfter = after.empty() && has(i + 1) && tokens_[i + 1].begin < tokens_[i + 1].coreBegin &&
                                 text_[tokens_[i + 1].begin] == '(' && remarkCloses();
        if ((closedComma || curlyClosedComma) && tokens_[i].coreBegin == tokens_[i].begin &&
            (!has(i + 1) || remarkAfter || (!after.empty() && std::string_view(".!?;)]").find(after.front()) != std::string_view::npos))) {
            if (auto words = sayAs(core(i), "year")) return span(i, i, *words);
        }
        // "the fall of the Berlin Wall, 1989, changing": set off by commas
        // after a name, before the sentence goes on in lower case, it dates
        // what was said.
        if (before == "," && after == "," && tokens_[i].coreBegin == tokens_[i].begin && has(i + 1) &&
            tokens_[i + 1].coreBegin == tokens_[i + 1].begin && !core(i + 1).empty() && core(i + 1).front() >= 'a' &&
            core(i + 1).front() <= 'z' && core(i - 1).size() >= 2 && isUpper(core(i - 1).front()) && isLetters(core(i - 1))) {
            if (auto words = sayAs(core(i), "year")) return span(i, i, *words);
        }
        // "Esteban Capella — 2019": a year after a dash standing apart
        // that ends the text dates a credit as a comma would.
        if (i >= 2 && !has(i + 1) && bare(i - 1) && tokens_[i].coreBegin == tokens_[i].begin &&
            (core(i - 1) == "\xE2\x80\x94" || core(i - 1) == "\xE2\x80\x93" || core(i - 1) == "--") &&
            !core(i - 2).empty() && !(core(i - 2).back() >= '0' && core(i - 2).back() <= '9') &&
            (after.empty() || after == ".")) {
            if (auto words = sayAs(core(i), "year")) return span(i, i, *words);
        }
        // "1997 - 1998", "2019 – 2023": the end of a span of years written
        // with spaces around its dash is a year as its start is.
        // Years of this age and the last only: "1250 - 1300 units" counts.
        const auto modernYear = [&](std::size_t k) {
            return patterns().year.matchesWhole(core(k)) && (core(k).starts_with("19") || core(k).starts_with("20"));
        };
        if (i >= 2 && (core(i - 1) == "-" || core(i - 1) == "\xE2\x80\x93") && modernYear(i - 2) && modernYear(i) &&
            std::stoi(std::string(core(i - 2))) < std::stoi(std::string(core(i)))) {
            if (auto words = sayAs(core(i), "year")) return span(i, i, *words);
        }
        if (!plain(i - 1)) return std::nullopt;
        const bool named = isOneOf(core(i - 1), kDeterminers) && plain(i) && has(i + 1) && opensAsWord(i + 1) &&
                           (isUpper(core(i + 1).front()) || isOneOf(core(i + 1), kYearNouns));
        // "Q1 2027", "H2 2026": a quarter or a half of a year.
        const std::string_view word = core(i - 1);
        const bool partOfYear = (word.size() == 2 && ((word[0] == 'Q' && word[1] >= '1' && word[1] <= '4') ||
                                                      (word[0] == 'H' && (word[1] == '1' || word[1] == '2')))) ||
                                patterns().periodRange.matchesWhole(word);
        // "from 2020 to 2023", "between 1990 and 1995": the end of a span of
        // years after a word calling for its start.
        const auto secondYear = [&]() {
            if (i < 3 || !(word == "to" || word == "and" || word == "through" || word == "thru")) return false;
            if (!bare(i - 2) || !patterns().year.matchesWhole(core(i - 2)) || !plain(i - 3)) return false;
            if (!isOneOf(core(i - 3), kYearCues) && asciiLowercased(core(i - 3)) != "between") return false;
            if (has(i + 1) && bare(i) && countedPlural(core(i + 1))) return false;
            return std::stoi(std::string(core(i - 2))) < std::stoi(std::string(core(i)));
        };
        const auto firstYear = [&]() {
            if (asciiLowercased(word) != "between" || !has(i + 2) || !bare(i) || core(i + 1) != "and" || !bare(i + 1)) return false;
            if (!patterns().year.matchesWhole(core(i + 2)) || (has(i + 3) && countedPlural(core(i + 3)))) return false;
            return std::stoi(std::string(core(i))) < std::stoi(std::string(core(i + 2)));
        };
        if (!named && !partOfYear && !isOneOf(word, kYearCues) && !secondYear() && !firstYear()) return std::nullopt;
        if (word == "of" && i >= 2 && plain(i - 2) && isOneOf(core(i - 2), kQuantityNouns)) return std::nullopt;
        // "in 1500 metres" is a measure, not a year.
        if (has(i + 1) && bare(i) && unsignedAmount(i, core(i))) return std::nullopt;
        if (auto words = sayAs(core(i), "year")) return span(i, i, *words);
        return std::nullopt;
    }
};

std::optional<std::string> pluralizeLastWord(std::string_view words) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= words.size()) {
        const std::size_t end = std::min(words.find(' ', start), words.size());
        if (end > start) pieces.push_back(words.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ' ';
        if (i + 1 < pieces.size()) {
            out += pieces[i];
        } else if (pieces[i].back() == 'y') {
            out += pieces[i].substr(0, pieces[i].size() - 1);
            out += "ies";
        } else if (pieces[i].back() == 'x') {
            out += pieces[i];
            out += "es";
        } else {
            out += pieces[i];
            out += 's';
        }
    }
    return out;
}

}  // namespace

bool isWrittenFraction(std::int64_t numerator, std::int64_t denominator) {
    static constexpr std::array<std::int64_t, 14> common{2, 3, 4, 5, 6, 8, 10, 12, 16, 32, 64, 100, 1000, 10000};
    return std::find(common.begin(), common.end(), denominator) != common.end() && numerator >= 1 && numerator < denominator;
}

std::optional<std::string> decadeWords(std::string_view digits) {
    if (digits.empty() || digits.back() != '0' || digits.find_first_not_of('0') == std::string_view::npos) {
        return std::nullopt;
    }
    auto words = sayAs(digits, digits.size() == 4 ? "year" : "cardinal");
    if (!words) return std::nullopt;
    return pluralizeLastWord(*words);
}

std::string read(std::string_view text) {
    // Only digits, a fraction sign or a currency written as a sign start a
    // reading; other text is given back as it is.
    if (text.find_first_of("0123456789") == std::string_view::npos) {
        // The signs' first bytes before the signs themselves: one pass for most text.
        const bool leadByte = text.find('\xC2') != std::string_view::npos || text.find('\xE2') != std::string_view::npos;
        const bool fractionSign = leadByte && std::any_of(kVulgarFractions.begin(), kVulgarFractions.end(), [&](const auto& f) {
                                      return text.find(f.first) != std::string_view::npos;
                                  });
        if (!fractionSign) return std::string(text);
    }
    // Some translations write a time with the ratio sign for its colon
    // ("14∶15"): between digits it is one.
    static constexpr std::string_view ratio = "\xE2\x88\xB6";
    // "±5 V", "within±0.1 mm": the sign before a number is said, apart from
    // a word glued before it.
    static constexpr std::string_view plusMinus = "\xC2\xB1";
    if (text.find(plusMinus) != std::string_view::npos) {
        std::string mapped;
        mapped.reserve(text.size() + 16);
        std::size_t copied = 0;
        for (std::size_t at = text.find(plusMinus); at != std::string_view::npos; at = text.find(plusMinus, at + 1)) {
            std::size_t next = at + plusMinus.size();
            while (next < text.size() && text[next] == ' ') ++next;
            if (next >= text.size() || !((text[next] >= '0' && text[next] <= '9') || text[next] == '.')) continue;
            mapped.append(text, copied, at - copied);
            const bool glued = at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]));
            mapped += glued ? " plus or minus " : "plus or minus ";
            copied = next;
        }
        if (copied != 0) {
            mapped.append(text, copied, std::string_view::npos);
            return read(mapped);
        }
    }
    // "20ºC": the ordinal indicator typed for the degree sign after a number.
    static constexpr std::string_view ordinalIndicator = "\xC2\xBA";
    if (const std::size_t first = text.find(ordinalIndicator); first != std::string_view::npos) {
        std::string mapped(text);
        bool changed = false;
        for (std::size_t at = first; at != std::string::npos; at = mapped.find(ordinalIndicator, at + 1)) {
            if (at > 0 && mapped[at - 1] >= '0' && mapped[at - 1] <= '9') {
                mapped[at + 1] = '\xB0';
                changed = true;
            }
        }
        if (changed) return read(mapped);
    }
    if (text.find(ratio) != std::string_view::npos) {
        std::string mapped(text);
        for (std::size_t at = mapped.find(ratio); at != std::string::npos; at = mapped.find(ratio, at + 1)) {
            if (at > 0 && at + ratio.size() < mapped.size() && mapped[at - 1] >= '0' && mapped[at - 1] <= '9' &&
                mapped[at + ratio.size()] >= '0' && mapped[at + ratio.size()] <= '9') {
                mapped.replace(at, ratio.size(), ":");
            }
        }
        return Reader(mapped).run();
    }
    return Reader(text).run();
}

}  // namespace nimbrel::EnglishWrittenForms
