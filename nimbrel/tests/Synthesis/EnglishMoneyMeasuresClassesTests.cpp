// English money, measures, street addresses and codes, and the quarters and
// forms of business reports, read by both English normalisers class by
// class. The words a listener expects come from this file's rules (below);
// sweeps with fixed seeds where a class has a generator (amounts, measures),
// hand rows otherwise; every form read otherwise is listed by reason.
//
// The rules:
// - an amount is its number, then its currency's name, singular for one
//   ("one dollar", "one cent", "one pound", "one penny") and plural past it
//   ("two pence"); cents and pence follow the whole part, "and" between
//   them heard or not, none said for ".00"; under one only the cents are
//   said; a scale written short is said ("$1.5m": one point five million
//   dollars; "k" thousand or "k" as written); a currency's code is named as
//   its sign is (USD, US$: dollars; CAD: Canadian dollars), and said once
//   beside a sign of the same currency ("$40 USD");
// - a comma and one or two digits after a currency's sign cannot group
//   thousands, so they are a decimal comma as where the euro is written so
//   ("€1,5": one point five euros, or one euro fifty), dots grouping the
//   thousands before it ("1.234,56 €");
// - a range gives its currency once after the second amount (or after each);
//   a minus before the sign is "minus", a plus "plus"; a slash and a unit of
//   time is "a" or "per"; an amount or a measure before the noun it
//   describes is in the singular ("a five dollar bill", "a ten mile run");
// - a measure is its number, then its unit's full name, singular for one,
//   plural otherwise (decimals too: "zero point five millimeters"); feet and
//   inches together may be "six foot two"; "m²" and "sq" are square, "m³"
//   cubic, "x" between sides "by", "/h" per hour;
// - a house, suite, unit, room or route number is a count (house numbers of
//   three and four digits in pairs, "sixteen hundred"; an interstate's three
//   digits too, "four oh five"), a postal code and a box, order or ticket
//   number are digits one by one, capitals in a code spelled, a flight's
//   number in pairs or digit by digit; a city's quarter ("NW") is said;
// - a quarter or half is its letter and number ("Q3": q three, "3Q25" three
//   q twenty five), a fiscal year "f y" and the year, "YoY" and "QoQ" year
//   or quarter over year or quarter; a form, a plan or a model named by a
//   number is said in pairs ("1099" ten ninety nine, "Form 990" nine ninety,
//   "401(k)" four oh one k), its letters spelled ("10-K": ten k), plural
//   on its last word ("W-2s": w twos).

#include "nimbrel/tests/support/EnglishClasses.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace EnglishMoneyMeasuresClassesTests {

using namespace nimbrel::testing::englishClasses;

// 1234567 → "1,234,567".
std::string grouped(long long n) {
    // Needs n to be zero or more, because a minus sign would be counted as a digit and -123 would
    // come out as "-,123". The sweep in money() passes 1 to 99999.
    std::string digitsOf = std::to_string(n);
    // Commas go in from the right, since an insert moves only the characters after it and the
    // places still to come stay valid. 1234567 has seven digits, so the commas go in at 4
    // ("1234,567") and at 1 ("1,234,567"), and -2 ends the loop. The test is "> 0" so that 123,
    // whose first place is 0, gets no comma in front. The size is cast to int before 3 is taken
    // away because an unsigned size of one or two would wrap round to a huge number.
    for (int at = static_cast<int>(digitsOf.size()) - 3; at > 0; at -= 3) digitsOf.insert(static_cast<std::size_t>(at), ",");
    return digitsOf;
}

// How one currency is written and how it is said. The tables in money() fill it by position, so
// moving a member means changing each of them. The spoken names may hold choices in braces, which
// amount() copies into the expected words untouched.
struct Currency {
    // The spacing belongs to the string: "USD " carries its own space and "$" has none, since
    // money() puts the number straight after it.
    const char* before;  // sign written before the amount, or empty
    // Carries its own leading space where one is written, as in " USD". In the tables of money()
    // exactly one of before and after is filled.
    const char* after;   // sign written after it, or empty
    const char* one;
    // Said for zero as well as for two and more. A currency with one form for both, such as the
    // yen, repeats it here.
    const char* many;
    // money() also tests this member to decide whether an amount may have cents, so it has to be
    // empty together with centMany. An empty choice inside braces means something else:
    // "{penny|p|}" is a real minor unit whose name the listener may or may not hear, as in "one
    // pound fifty".
    const char* centOne;  // empty: no minor unit said
    const char* centMany;
};

// "five dollars {and |}ninety nine cents"; under one the cents alone.
std::string amount(const Currency& c, long long whole, int cents) {
    // Stays empty until something is said, and the step for the cents relies on that to know
    // whether a whole part came first.
    std::string said;
    // The whole part is dropped only when it is zero and there are cents to say: 0 and 99 gives
    // just "ninety nine cents", while 0 and 0 must still say something and gives "zero dollars".
    // Only exactly 1 takes the singular.
    if (whole > 0 || cents == 0) said = cardinal(whole) + " " + (whole == 1 ? c.one : c.many);
    // A currency with no minor unit must come here with zero cents. With any other number the
    // expected words would hold a count followed by an empty name and a stray space.
    if (cents > 0) {
        // The singular goes by the cents alone, whatever the whole part is: 5 and 1 gives "five
        // dollars {and |}one cent".
        const std::string minor = cardinal(cents) + " " + (cents == 1 ? c.centOne : c.centMany);
        // The optional "and" carries its own trailing space inside the braces, so leaving it out
        // does not leave two spaces. It is added only after a whole part; otherwise 0.50 would
        // begin with "and".
        said += said.empty() ? minor : " {and |}" + minor;
    }
    return said;
}

// tenths must be a single digit, because it is said as a count: 12 and 5 gives "twelve point
// five", but 25 would give "point twenty five" where the hand rows want "point two five". Both
// sweeps that call it draw tenths from 1 to 9, so ".0" does not come up through here.
std::string decimal(int whole, int tenths) { return cardinal(whole) + " point " + cardinal(tenths); }

// ---- The classes.

std::vector<Case> money() {
    // The cases are gathered in four groups: 84 plain amounts, 12 short scales, 18 turns of two
    // cases each, and 127 hand rows. That makes 259, and the floor for "money" is 258 because one
    // of them, "Tickets are $5-10 each.", is listed in knownDisagreements().
    std::vector<Case> out;
    // Each of these is one way of writing a currency, not one currency: the euro and the dollar
    // code appear twice, with the mark before the amount and after it, and the two must be heard
    // alike.
    const Currency dollar{"$", "", "dollar", "dollars", "cent", "cents"};
    // The last, empty choice in the names of the pence accepts "two pounds fifty" with no unit.
    // The dollar has no such choice, so its cents must be named.
    const Currency pound{"\xC2\xA3", "", "pound", "pounds", "{penny|p|}", "{pence|p|}"};
    const Currency euro{"\xE2\x82\xAC", "", "euro", "euros", "{cent|euro cent}", "{cents|euro cents}"};
    const Currency euroAfter{"", " \xE2\x82\xAC", "euro", "euros", "cent", "cents"};
    // Both minor names are empty, which keeps the sweep from writing cents for it. The yen also
    // has no separate plural.
    const Currency yen{"\xC2\xA5", "", "yen", "yen", "", ""};
    const Currency usd{"USD ", "", "dollar", "dollars", "cent", "cents"};
    const Currency usdAfter{"", " USD", "dollar", "dollars", "cent", "cents"};
    // Pointers to the locals above, which outlive each use because the array does not leave this
    // function. With seven entries and four frames, 84 turns give each currency twelve cases and
    // each pairing of currency and frame three.
    const Currency* const currencies[] = {&dollar, &pound, &euro, &euroAfter, &yen, &usd, &usdAfter};
    // The written frame and the spoken one stand side by side and each holds one "{}". A frame
    // without it would make find() return npos and replace() throw. The spoken frames are already
    // in lower case, with the full stop kept.
    const char* const frames[][2] = {{"It costs {} now.", "it costs {} now."},
                                     {"We paid {} for it.", "we paid {} for it."},
                                     {"The fee is {} a year.", "the fee is {} a year."},
                                     {"Send {} today.", "send {} today."}};
    // The standard fixes the output of this engine for a given seed, and the draws are reduced
    // with % rather than a library distribution, whose results may differ between implementations,
    // so the cases are the same everywhere. The same engine feeds the three loops below, so a draw
    // added or removed early changes the numbers in all later cases.
    std::mt19937_64 rng(20261220);
    for (int k = 0; k < 84; ++k) {
        const Currency& c = *currencies[k % std::size(currencies)];
        // Picks the number of digits first, so short amounts turn up as often as long ones. One
        // even draw up to 99999 would give almost only amounts of four and five digits.
        const int size = static_cast<int>(rng() % 4);
        // The four ranges are 1 to 9, 10 to 99, 100 to 999 and 1000 to 99999, and only the last
        // needs a comma. Whichever is chosen takes one draw. None can give zero, so the forms
        // under one are covered by the hand rows.
        long long whole = size == 0 ? 1 + static_cast<long long>(rng() % 9)
                        : size == 1 ? 10 + static_cast<long long>(rng() % 90)
                        : size == 2 ? 100 + static_cast<long long>(rng() % 900)
                                    : 1000 + static_cast<long long>(rng() % 99000);
        // Forces the singular, which random amounts would seldom reach. The multiples of 13 below
        // 84 are 0, 13, 26, 39, 52, 65 and 78, and modulo 7 they land once on each currency. The
        // draw above has already been made, so the override does not shift the sequence.
        if (k % 13 == 0) whole = 1;
        // The test on the name comes first and stops the evaluation, so the yen takes no draw here
        // and can have no cents. Swapping the two sides would change the cases after the first yen
        // amount.
        const bool hasCents = std::string(c.centOne).size() > 0 && rng() % 2 == 0;
        // Starts at 1, so the sweep does not write ".00"; that form, in which no cents are said,
        // is left to hand rows such as "$2.00".
        int cents = hasCents ? 1 + static_cast<int>(rng() % 99) : 0;
        // Gives the singular of the minor unit a regular place. Only a case that already has cents
        // is changed, so the yen at k = 11 stays whole. At k = 0 both overrides can meet, and the
        // amount is then 1.01.
        if (k % 11 == 0 && hasCents) cents = 1;
        std::string written = c.before + grouped(whole);
        // Five cents must be written ".05". Without the padding it would read ".5", which the hand
        // row for "$5.5" treats as fifty cents or as a decimal.
        if (hasCents) written += "." + std::string(cents < 10 ? "0" : "") + std::to_string(cents);
        written += c.after;
        const auto& frame = frames[k % std::size(frames)];
        std::string w = frame[0], s = frame[1];
        // Both frames are copied first because the text is replaced in place. The spoken amount
        // may bring braces of its own, but the place is found before the amount goes in, so they
        // cannot be mistaken for it.
        w.replace(w.find("{}"), 2, written);
        s.replace(s.find("{}"), 2, amount(c, whole, cents));
        // The first member is the class, and its spelling has to match the key in both floor maps
        // at the end.
        out.push_back({"money", w, s});
    }
    // Scales written short.
    for (int k = 0; k < 12; ++k) {
        // The two draws are separate declarators and so happen in this order. The whole part is at
        // least 1 and the tenths at least 1, so each amount is above one and takes the plural
        // name.
        const int whole = 1 + static_cast<int>(rng() % 99), tenths = 1 + static_cast<int>(rng() % 9);
        // The scale changes every turn and the sign every third, so six turns cover both scales
        // with both signs: the pound comes at 0 with "m" and at 3 with "bn".
        const bool billions = k % 2;
        const std::string sign = k % 3 == 0 ? "\xC2\xA3" : "$";
        const std::string name = sign == "$" ? "dollars" : "pounds";
        // For example, 3 and 2 with an odd k and a dollar sign give "$3.2bn", said "three point
        // two billion dollars": the currency is written first but said after the scale.
        out.push_back({"money", "They raised " + sign + std::to_string(whole) + "." + std::to_string(tenths) + (billions ? "bn" : "m") + " last year.",
                       "they raised " + decimal(whole, tenths) + (billions ? " billion " : " million ") + name + " last year."});
    }
    // Before the noun it prices, the currency in the singular; a range
    // names it once at its end or after each amount.
    const std::pair<const char*, const char*> signs[] = {{"$", "dollar"}, {"\xC2\xA3", "pound"}, {"\xE2\x82\xAC", "euro"}};
    // Four nouns against three signs, so the first twelve turns cover each pairing once and the
    // last six repeat the first six.
    const char* const nouns[] = {"fine", "fee", "gift card", "ticket"};
    for (int k = 0; k < 18; ++k) {
        const auto& [sign, name] = signs[k % std::size(signs)];
        // The low end starts at 2 so that its plural in the range below is right; a 1 there would
        // need "dollar". The high end is always at least one more, so a range goes upward.
        const int low = 2 + static_cast<int>(rng() % 200), high = low + 1 + static_cast<int>(rng() % 300);
        const std::string noun = nouns[k % std::size(nouns)];
        // The frame uses "the" because it suits any number, where "a" would have to become "an"
        // before eight, eleven, eighteen or eighty. The sign is turned into a std::string because
        // a string literal and a plain pointer cannot be added together.
        out.push_back({"money", "It was the " + std::string(sign) + std::to_string(low) + " " + noun + ".",
                       "it was the " + cardinal(low) + " " + name + " " + noun + "."});
        // With 50 and 80 the words are "fifty {dollars |}to eighty dollars": the first name may be
        // left out, the second may not. Adding "s" is enough because dollar, pound and euro all
        // form their plural that way.
        out.push_back({"money", "Prices are " + std::string(sign) + std::to_string(low) + "-" + std::to_string(high) + " now.",
                       "prices are " + cardinal(low) + " {" + name + "s |}to " + cardinal(high) + " " + name + "s now."});
    }
    // A literal is split after a sign's bytes when a digit or a letter from a to f follows,
    // because a hexadecimal escape takes in as many such characters as it can: written in one
    // piece, the "1" of "1.50" would become part of the escape. Before a space or "$" no split is
    // needed. A row's written text is also the key used by knownDisagreements(), so a row listed
    // there must be changed in both places.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"It costs $5.", "it costs five dollars."},
             {"It is $5.99 today.", "it is five dollars {and |}ninety nine cents today."},
             {"The app is $0.99 now.", "the app is ninety nine cents now."},
             {"The bill was $1,250.00 in all.", "the bill was one thousand two hundred fifty dollars in all."},
             {"They raised $1.5m last year.", "they raised one point five million dollars last year."},
             {"It sold for $3.2bn in May.", "it sold for three point two billion dollars in may."},
             {"She earns $20k a year.", "she earns twenty {thousand dollars|k} a year."},
             {"The firm is worth $2B now.", "the firm is worth two billion dollars now."},
             {"It costs US$40 there.", "it costs forty {u s |}dollars there."},
             {"A coffee is \xC2\xA3" "1.50 here.", "a coffee is one pound {fifty|{and |}fifty {pence|p}} here."},
             {"He paid \xC2\xA3" "3m for it.", "he paid three million pounds for it."},
             {"A stamp is 50p now.", "a stamp is fifty {pence|p} now."},
             {"It is \xE2\x82\xAC" "20 a head.", "it is twenty euros a head."},
             {"It is 20 \xE2\x82\xAC a head.", "it is twenty euros a head."},
             {"It costs \xE2\x82\xAC" "1,5 there.", "it costs {one point five euros|one euro fifty{ cents|}} there."},
             {"It costs \xE2\x82\xAC" "2,50 there.", "it costs two euros {and |}fifty {cents|euro cents|} there."},
             {"A meal is \xC2\xA5" "1,000 there.", "a meal is one thousand yen there."},
             {"Gum is 99\xC2\xA2 now.", "gum is ninety nine cents now."},
             {"The fee is USD 1,200 a year.", "the fee is one thousand two hundred {u s |}dollars a year."},
             {"The fee is 1,200 USD a year.", "the fee is one thousand two hundred {u s |}dollars a year."},
             {"The fee is CAD 50 a month.", "the fee is fifty canadian dollars a month."},
             {"Tickets are $5-10 each.", "tickets are five to ten dollars each."},
             {"Tickets are $5 to $10 each.", "tickets are five dollars to ten dollars each."},
             {"The balance is -$20 now.", "the balance is minus twenty dollars now."},
             {"The loss was ($45) in May.", "the loss was forty five dollars in may."},
             {"It is $5/month for all.", "it is five dollars {a|per} month for all."},
             {"We pay $10/hr for it.", "we pay ten dollars {an|per} hour for it."},
             {"It costs 5 dollars.", "it costs five dollars."},
             {"He gave me a $5 bill.", "he gave me a five dollar bill."},
             {"It costs $1 now.", "it costs one dollar now."},
             {"It costs 1\xC2\xA2 now.", "it costs one cent now."},
             {"It costs \xC2\xA3" "1 now.", "it costs one pound now."},
             {"It costs 2p now.", "it costs two {pence|p} now."},
             {"It costs 1p now.", "it costs one {penny|p} now."},
             {"It is $1.01 now.", "it is one dollar {and |}one cent now."},
             {"It was a $20 fine.", "it was a twenty dollar fine."},
             {"It is a \xC2\xA3" "10 note.", "it is a ten pound note."},
             {"It cost \xE2\x82\xAC" "1 in all.", "it cost one euro in all."},
             {"It costs $0.05 each.", "it costs five cents each."},
             {"It costs $2.00 each.", "it costs two dollars each."},
             {"We spent $3.5 million on it.", "we spent three point five million dollars on it."},
             {"The bid was $2.5k in all.", "the bid was two point five {thousand dollars|k} in all."},
             {"It is worth $1,000,000 now.", "it is worth one million dollars now."},
             {"They raised $12.5M in May.", "they raised twelve point five million dollars in may."},
             {"It costs $0.50 each.", "it costs fifty cents each."},
             {"It costs \xC2\xA3" "0.75 each.", "it costs seventy five {pence|p} each."},
             {"It costs \xE2\x82\xAC" "0.99 each.", "it costs ninety nine {cents|euro cents} each."},
             {"It costs $1.00 each.", "it costs one dollar each."},
             {"It costs \xC2\xA3" "2.05 each.", "it costs two pounds {and |}five {pence|p|} each."},
             {"It was a $1.5m deal.", "it was a one point five million dollar deal."},
             {"It sold for US$1.2bn last year.", "it sold for one point two billion {u s |}dollars last year."},
             {"It cost \xE2\x82\xAC" "3bn in all.", "it cost three billion euros in all."},
             {"A room is \xC2\xA5" "500 a night.", "a room is five hundred yen a night."},
             {"A room is JPY 1,000 a night.", "a room is one thousand yen a night."},
             {"The fee is CHF 20 a month.", "the fee is twenty swiss francs a month."},
             {"The fee is A$50 a month.", "the fee is fifty australian dollars a month."},
             {"The fee is INR 500 a month.", "the fee is five hundred rupees a month."},
             {"The debt is $2tn now.", "the debt is two trillion dollars now."},
             {"Tickets are $5-$10 each.", "tickets are five {dollars |}to ten dollars each."},
             {"Tickets are $10\xE2\x80\x93$20 each.", "tickets are ten {dollars |}to twenty dollars each."},
             {"It is \xC2\xA3" "5.99/month for all.", "it is five pounds {and |}ninety nine {pence |p |}{a|per} month for all."},
             {"The bill was $1,250.50 in all.", "the bill was one thousand two hundred fifty dollars {and |}fifty cents in all."},
             {"The fee is USD1,200 a year.", "the fee is one thousand two hundred {u s |}dollars a year."},
             {"They raised EUR 1.5m last year.", "they raised one point five million euros last year."},
             {"The balance is -\xC2\xA3" "5 now.", "the balance is minus five pounds now."},
             {"The loss was (\xC2\xA3" "1.2m) last year.", "the loss was one point two million pounds last year."},
             {"She earns \xE2\x82\xAC" "20k a year.", "she earns twenty {thousand euros|k} a year."},
             {"It costs $5.5 now.", "it costs {five point five dollars|five dollars {and |}fifty cents} now."},
             {"It costs $.99 now.", "it costs ninety nine cents now."},
             {"It costs $ 20 now.", "it costs twenty dollars now."},
             {"It costs $1 million now.", "it costs one million dollars now."},
             {"It costs $1.2 billion now.", "it costs one point two billion dollars now."},
             {"It costs \xC2\xA3" "1,000,000 now.", "it costs one million pounds now."},
             {"It costs \xE2\x82\xAC" "2.5bn now.", "it costs two point five billion euros now."},
             {"It is $19.99/mo for all.", "it is nineteen dollars {and |}ninety nine cents {a|per} month for all."},
             {"It costs USD 2.5bn now.", "it costs two point five billion {u s |}dollars now."},
             {"It costs US $40 there.", "it costs forty {u s |}dollars there."},
             {"It costs $40 USD there.", "it costs forty {u s |}dollars there."},
             {"It costs $1-2 million now.", "it costs one to two million dollars now."},
             {"It costs $1.5-2m now.", "it costs one point five to two million dollars now."},
             {"The balance is -\xC2\xA3" "5.50 now.", "the balance is minus five pounds {and |}fifty {pence|p|} now."},
             {"It rose +$3 today.", "it rose plus three dollars today."},
             {"It costs ~$50 now.", "it costs about fifty dollars now."},
             {"It costs 5\xC2\xA2 now.", "it costs five cents now."},
             {"It is $2,500/yr for all.", "it is two thousand five hundred dollars {a|per} year for all."},
             {"It is \xC2\xA3" "30/hour for all.", "it is thirty pounds {an|per} hour for all."},
             {"It costs $0.01 now.", "it costs one cent now."},
             {"It costs \xE2\x82\xAC" "0.01 now.", "it costs one {cent|euro cent} now."},
             {"It costs \xC2\xA3" "0.01 now.", "it costs one {penny|p} now."},
             {"It costs $100.10 now.", "it costs one hundred dollars {and |}ten cents now."},
             {"It costs \xC2\xA5" "1 now.", "it costs one yen now."},
             {"It costs \xE2\x82\xB9" "500 now.", "it costs five hundred rupees now."},
             {"It costs 10$ now.", "it costs ten dollars now."},
             {"It costs $5,000-$10,000 now.", "it costs five thousand {dollars |}to ten thousand dollars now."},
             {"It is 5 USD/month for all.", "it is five dollars {a|per} month for all."},
             {"It is \xE2\x82\xAC" "49/mo for all.", "it is forty nine euros {a|per} month for all."},
             {"It is \xE2\x82\xAC" "1.99/min for all.", "it is one euro {and |}ninety nine cents {a|per} minute for all."},
             {"It is USD 5/hr for all.", "it is five dollars {an|per} hour for all."},
             {"It costs $0 now.", "it costs zero dollars now."},
             {"It costs \xC2\xA3" "0.00 now.", "it costs zero pounds now."},
             {"It costs $100bn now.", "it costs one hundred billion dollars now."},
             {"It costs $3.50 USD now.", "it costs three dollars {and |}fifty cents now."},
             {"It costs \xC2\xA3" "12.99 GBP now.", "it costs twelve pounds {and |}ninety nine {pence |p |}now."},
             {"It is a 5 USD fee.", "it is a five dollar fee."},
             {"It is a US$5 fee.", "it is a five dollar fee."},
             {"It costs $5bn-$6bn now.", "it costs five {billion dollars |}to six billion dollars now."},
             {"It costs USD 10-20 now.", "it costs ten to twenty {u s |}dollars now."},
             {"It costs EUR 5.50 now.", "it costs five euros {and |}fifty cents now."},
             {"It costs 1.50 EUR now.", "it costs one euro {and |}fifty cents now."},
             {"It costs 20 GBP now.", "it costs twenty pounds now."},
             {"It costs GBP 1 now.", "it costs one pound now."},
             {"It is a USD 5 fee.", "it is a five dollar fee."},
             {"It costs \xE2\x82\xAC" "5 million now.", "it costs five million euros now."},
             {"It costs $1.25m now.", "it costs one point two five million dollars now."},
             {"It costs $999,999.99 now.", "it costs nine hundred ninety nine thousand nine hundred ninety nine dollars {and |}ninety nine cents now."},
             // The sign after the amount, the decimal comma, and a code's cents.
             {"It costs 20\xE2\x82\xAC now.", "it costs twenty euros now."},
             {"It is a 20 \xE2\x82\xAC note.", "it is a twenty euro note."},
             {"Pay 1,50 \xE2\x82\xAC now.", "pay one euro {and |}fifty cents now."},
             {"Pay 1.234,56 \xE2\x82\xAC now.", "pay one thousand two hundred thirty four euros {and |}fifty six cents now."},
             {"It costs 1,500 \xE2\x82\xAC there.", "it costs one thousand five hundred euros there."},
             {"It costs \xE2\x82\xAC" "1,500 there.", "it costs one thousand five hundred euros there."},
             {"Pay GBP 3.50 now.", "pay three pounds {and |}fifty {pence|p|} now."},
             {"It is USD 0.99 now.", "it is ninety nine cents now."},
             {"It is 1.01 USD now.", "it is one dollar {and |}one cent now."},
             {"It is 5 $ now.", "it is five dollars now."},
             {"Use a 2p coin.", "use a two {pence|p} coin."},
             {"It costs 99p now.", "it costs ninety nine {pence|p} now."},
         }) {
        // In these rows a minus before the sign is said, while brackets round a loss are not:
        // "-$20" has "minus" and "($45)" is just forty five dollars. A code beside its own sign
        // adds nothing that must be heard, so "$3.50 USD" reads like "$3.50".
        out.push_back({"money", written, said});
    }
    return out;
}

// A unit as written, then its name in the singular and the plural, filled by position in the two
// tables of measures(). British and American spellings sit in braces, so either is accepted.
struct Unit {
    // The space before the unit, or the hyphen, comes from the frame and not from this string,
    // which lets one table serve "5 kg" and another "5-kg".
    const char* written;
    // Used after exactly 1, and also after any number when the measure stands before a noun ("a
    // five kilogram bag"), so it cannot be worked out from the number alone.
    const char* one;
    const char* many;
};

// Builds 88 single measures, 24 ranges and hyphenated measures, and 112 hand rows. The 224 cases
// equal the class's floor, so each of them is expected to agree.
std::vector<Case> measures() {
    std::vector<Case> out;
    // There are 22 units and 88 turns, so each unit comes up four times. The names are stored in
    // full because no one rule gives the plural: "feet" is irregular, "hertz" does not change, and
    // "miles per hour" changes in its first word.
    const Unit units[] = {{"kg", "kilogram", "kilograms"},  {"km", "{kilometer|kilometre}", "{kilometers|kilometres}"}, {"mi", "mile", "miles"},
                          {"ft", "foot", "feet"},           {"oz", "ounce", "ounces"},         {"lb", "pound", "pounds"},
                          {"L", "{liter|litre}", "{liters|litres}"},         {"ml", "{milliliter|millilitre}", "{milliliters|millilitres}"}, {"mph", "{mile|miles} per hour", "miles per hour"},
                          {"km/h", "{kilometer|kilometers|kilometre|kilometres} per hour", "{kilometers|kilometres} per hour"}, {"Hz", "hertz", "hertz"},
                          {"GB", "gigabyte", "gigabytes"},  {"MB", "megabyte", "megabytes"}, {"TB", "terabyte", "terabytes"},
                          {"GHz", "gigahertz", "gigahertz"}, {"W", "watt", "watts"},          {"V", "volt", "volts"},
                          {"mg", "milligram", "milligrams"}, {"cm", "{centimeter|centimetre}", "{centimeters|centimetres}"}, {"mm", "{millimeter|millimetre}", "{millimeters|millimetres}"},
                          {"g", "gram", "grams"},            {"kW", "kilowatt", "kilowatts"}};
    // The seed differs from that of money(), and the engine is local, so a change to the draws in
    // one class leaves the numbers of the others as they were.
    std::mt19937_64 rng(20261221);
    for (int k = 0; k < 88; ++k) {
        const Unit& u = units[k % std::size(units)];
        // Chosen evenly from four: the number one, a decimal, a count up to 99, and a count up to
        // 999.
        const int shape = static_cast<int>(rng() % 4);
        std::string number, said;
        // Tells apart a true singular from a number that only begins with 1: it stays false for
        // 1.5, which is plural.
        bool one = false;
        // Every seventeenth turn is forced to the singular whatever was drawn: k = 0, 17, 34, 51,
        // 68 and 85. This branch takes no further draws while the decimal takes two and the count
        // one, so a change to the condition alters the numbers that follow.
        if (shape == 0 || k % 17 == 0) {
            number = "1";
            one = true;
            said = "one";
        } else if (shape == 1) {
            // The whole part may be 0, and 0.5 is then expected as "zero point five" with the zero
            // said; the hand rows also allow it to be left out. The tenths are a single digit, as
            // decimal() needs.
            const int whole = static_cast<int>(rng() % 20), tenths = 1 + static_cast<int>(rng() % 9);
            number = std::to_string(whole) + "." + std::to_string(tenths);
            said = decimal(whole, tenths);
        } else {
            // Both ranges start at 2, giving 2 to 99 or 2 to 999, so a count here always takes the
            // plural and one is left to the first branch.
            const int n = 2 + static_cast<int>(rng() % (shape == 2 ? 98 : 998));
            number = std::to_string(n);
            said = cardinal(n);
        }
        // Before a noun after an article the unit is singular, as in "a 5 kg bag".
        if (k % 4 == 3 && !one) {
            // A forced or drawn 1 does not come here, so the singular name is tested after a
            // number that would otherwise call for the plural: "the 20 W model" is "the twenty
            // watt model". With 22 units, k and the unit's place are odd or even together, so this
            // frame goes to units at odd places in the table.
            out.push_back({"measure", "It is the " + number + " " + u.written + " model.", "it is the " + said + " " + u.one + " model."});
        } else {
            // The frame has no noun after the measure, so here the number alone decides: "1 ft" is
            // "one foot" and "0.5 ft" is "zero point five feet".
            out.push_back({"measure", "It reads " + number + " " + u.written + " now.", "it reads " + said + " " + (one ? u.one : u.many) + " now."});
        }
    }
    // Ranges with the unit after the second number, and a measure joined to
    // its noun by a hyphen, in the singular.
    const Unit joined[] = {{"kg", "kilogram", "kilograms"}, {"km", "{kilometer|kilometre}", "{kilometers|kilometres}"},
                           {"lb", "pound", "pounds"},       {"mm", "{millimeter|millimetre}", "{millimeters|millimetres}"},
                           {"oz", "ounce", "ounces"},       {"cm", "{centimeter|centimetre}", "{centimeters|centimetres}"}};
    // Each of the six units gets four turns. As six is even, the units at odd places (km, mm, cm)
    // always take the range and those at even places (kg, lb, oz) the hyphen; adding or removing
    // one unit would mix them.
    for (int k = 0; k < 24; ++k) {
        const Unit& u = joined[k % std::size(joined)];
        // low may be 1, but high is at least 2, so the unit after the second number is always
        // plural: "1-3 km" is "one to three kilometers". Both are drawn on each turn, even where
        // only high is used, so the two forms take the same number of draws.
        const int low = 1 + static_cast<int>(rng() % 50), high = low + 1 + static_cast<int>(rng() % 50);
        if (k % 2) {
            out.push_back({"measure", "Add " + std::to_string(low) + "-" + std::to_string(high) + " " + u.written + " of it.",
                           "add " + cardinal(low) + " to " + cardinal(high) + " " + u.many + " of it."});
        } else {
            // The hyphen makes the measure describe the noun, so the singular is expected even
            // though the number is 2 or more: "12-kg pack" is "twelve kilogram pack".
            out.push_back({"measure", "Buy the " + std::to_string(high) + "-" + u.written + " pack.",
                           "buy the " + cardinal(high) + " " + u.one + " pack."});
        }
    }
    // Several rows come in pairs that differ by one sign. A quote mark after a number is feet or
    // inches, but quotes on both sides, as in '6', are not said. A full stop after "in", "ft" or
    // "lb" belongs to the short form and makes no pause. Zero and 1.0 take the plural, while "1/2
    // lb" may take either.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"The bag is 1 kg.", "the bag is one kilogram."},
             {"Add 2.5 kg of rice.", "add two point five kilograms of rice."},
             {"We ran 5 km today.", "we ran five {kilometers|kilometres} today."},
             {"It is 1 mile away.", "it is one mile away."},
             {"He is 3 ft 2 in tall.", "he is three {feet {and |}two inches|foot two{ inches|}} tall."},
             {"He is 6'2\" tall.", "he is six {feet {and |}two inches|foot two{ inches|}} tall."},
             {"The wall is 5 ft.", "the wall is five feet."},
             {"Add 12 oz of milk.", "add twelve ounces of milk."},
             {"Buy 1.5 L of water.", "buy one point five {liters|litres} of water."},
             {"Add 500 ml of stock.", "add five hundred {milliliters|millilitres} of stock."},
             {"Drive at 30 mph here.", "drive at thirty miles per hour here."},
             {"It hit 100 km/h fast.", "it hit one hundred {kilometers|kilometres} per hour fast."},
             {"Mains run at 60 Hz here.", "mains run at sixty hertz here."},
             {"It has 2 GB of memory.", "it has two gigabytes of memory."},
             {"The file is 500 MB now.", "the file is five hundred megabytes now."},
             {"Buy a 1 TB drive.", "buy a one terabyte drive."},
             {"It runs at 3.5 GHz now.", "it runs at three point five gigahertz now."},
             {"Use a 100 W bulb.", "use a one hundred watt bulb."},
             {"It runs on 220 V here.", "it runs on two hundred twenty volts here."},
             {"Take 10 mg daily.", "take ten milligrams daily."},
             {"We did a 10-mile run.", "we did a ten mile run."},
             {"Add 2-3 kg of salt.", "add two to three kilograms of salt."},
             {"Cut a 5 x 10 cm strip.", "cut a five by ten {centimeter|centimeters|centimetre|centimetres} strip."},
             {"The room is 20 m\xC2\xB2 in all.", "the room is twenty square {meters|metres} in all."},
             {"It is 1 sq ft in all.", "it is one square foot in all."},
             {"The gap is 0.5 mm now.", "the gap is {zero |}point five {millimeters|millimetres} now."},
             {"Sales rose 25% this year.", "sales rose twenty five percent this year."},
             {"Rates rose 2.5% this year.", "rates rose two point five percent this year."},
             {"It weighs 1 lb now.", "it weighs one pound now."},
             {"It weighs 2 lbs now.", "it weighs two pounds now."},
             {"It is a 2 kg bag.", "it is a two kilogram bag."},
             {"Run 1 km first.", "run one {kilometer|kilometre} first."},
             {"The lot is 1,200 sq ft.", "the lot is one thousand two hundred square feet."},
             {"Use 1 L of milk.", "use one {liter|litre} of milk."},
             {"It is 5-10 km away.", "it is five to ten {kilometers|kilometres} away."},
             {"It draws 1 W idle.", "it draws one watt idle."},
             {"The room is 20m\xC2\xB2 in all.", "the room is twenty square {meters|metres} in all."},
             {"It hit 5km/h today.", "it hit five {kilometers|kilometres} per hour today."},
             {"It weighs 10kg now.", "it weighs ten kilograms now."},
             {"It weighs 1kg now.", "it weighs one kilogram now."},
             {"Buy 2.5L of milk.", "buy two point five {liters|litres} of milk."},
             {"Add 500ml of milk.", "add five hundred {milliliters|millilitres} of milk."},
             {"It has 16GB now.", "it has sixteen gigabytes now."},
             {"Buy a 16GB phone.", "buy a sixteen gigabyte phone."},
             {"It runs at 3.2GHz now.", "it runs at three point two gigahertz now."},
             {"Build a 6' fence.", "build a six {foot|feet} fence."},
             {"He is 6\xE2\x80\xB2 tall.", "he is six feet tall."},
             {"She said '6' twice.", "she said six twice."},
             {"It is 5-6 ft tall.", "it is five to six feet tall."},
             {"It is 5 to 6 ft tall.", "it is five to six feet tall."},
             {"Add 1-2 L of water.", "add one to two {liters|litres} of water."},
             {"Lay a 2 x 2 ft tile.", "lay a two by two {foot|feet} tile."},
             {"Add 0.75 L of water.", "add {zero |}point seven five {liters|litres} of water."},
             {"Add 1/2 lb of butter.", "add {one|a} half {pound|pounds} of butter."},
             {"Add 2\xC2\xBD kg of flour.", "add two and a half kilograms of flour."},
             {"It is 1 ft long.", "it is one foot long."},
             {"It is 1 in. long.", "it is one inch long."},
             {"It is 1 oz in all.", "it is one ounce in all."},
             {"It is 1 mi away.", "it is one mile away."},
             {"It is 1 yd long.", "it is one yard long."},
             {"It is 0 kg now.", "it is zero kilograms now."},
             {"It is 1.0 kg now.", "it is one point zero kilograms now."},
             {"It is 10 ft 6 in tall.", "it is ten {feet {and |}six inches|foot six{ inches|}} tall."},
             {"He is 5'6\" tall.", "he is five {feet {and |}six inches|foot six{ inches|}} tall."},
             {"Drive at 5 MPH here.", "drive at five miles per hour here."},
             {"Buy an 8 GB card.", "buy an eight gigabyte card."},
             {"Buy an 11 kg bag.", "buy an eleven kilogram bag."},
             {"It takes 1 \xC2\xB5s now.", "it takes one microsecond now."},
             {"It hums at 3 kHz now.", "it hums at three kilohertz now."},
             {"Buy 5 lb. of rice.", "buy five pounds of rice."},
             {"It pumps 5 L/min now.", "it pumps five {liters|litres} per minute now."},
             {"It is 1 m\xC2\xB2 in all.", "it is one square {meter|metre} in all."},
             {"It is 2 cm\xC2\xB3 in all.", "it is two cubic {centimeters|centimetres} in all."},
             {"It is 3 sq mi in all.", "it is three square miles in all."},
             {"Cut a 2 x 4 m sheet.", "cut a two by four {meter|metre|meters|metres} sheet."},
             {"He is 5 ft 11 in tall.", "he is five {feet {and |}eleven inches|foot eleven{ inches|}} tall."},
             {"He is 3 ft. 2 in. tall.", "he is three {feet {and |}two inches|foot two{ inches|}} tall."},
             {"The board is 12\" wide.", "the board is twelve inches wide."},
             {"Order a 12\" pizza.", "order a twelve inch pizza."},
             {"The pole is 1.5 m tall.", "the pole is one point five {meters|metres} tall."},
             {"The gap is 0.25 in. wide.", "the gap is {zero |}point two five inches wide."},
             {"The lake is 100 sq km in all.", "the lake is one hundred square {kilometers|kilometres} in all."},
             {"Add 50 mL of water.", "add fifty {milliliters|millilitres} of water."},
             {"Add 8 fl oz of water.", "add eight fluid ounces of water."},
             {"We did a 5 km run.", "we did a five {kilometer|kilometre} run."},
             {"She won a 100 m sprint.", "she won a one hundred {meter|metre} sprint."},
             {"The baby is 5 lbs 3 oz now.", "the baby is five pounds {and |}three ounces now."},
             {"The screen is 3.5 in. wide.", "the screen is three point five inches wide."},
             {"The flat is 10 sq m in all.", "the flat is ten square {meters|metres} in all."},
             {"The flat is 500 sq. ft. in all.", "the flat is five hundred square feet in all."},
             {"Cut it 5 cm x 10 cm now.", "cut it five {centimeters|centimetres} by ten {centimeters|centimetres} now."},
             {"It falls at 9.8 m/s now.", "it falls at nine point eight {meters|metres} per second now."},
             {"He is 2 m tall.", "he is two {meters|metres} tall."},
             {"She ran 100 m today.", "she ran one hundred {meters|metres} today."},
             {"It copies at 10 MB/s now.", "it copies at ten megabytes per second now."},
             {"It uses 5 kWh a day.", "it uses five kilowatt hours a day."},
             {"It is 75 dB at most.", "it is seventy five decibels at most."},
             {"The plant makes 5 MW now.", "the plant makes five megawatts now."},
             {"The cell is 2 \xC2\xB5m wide.", "the cell is two {micrometers|micrometres|microns} wide."},
             {"We drove 1,000 km in all.", "we drove one thousand {kilometers|kilometres} in all."},
             {"Buy 2 gal of milk.", "buy two gallons of milk."},
             {"Buy a 5-lb bag.", "buy a five pound bag."},
             {"Build a 3-ft wall.", "build a three foot wall."},
             {"The park is 10 km\xC2\xB2 in all.", "the park is ten square {kilometers|kilometres} in all."},
             {"The farm is 1 ha in all.", "the farm is one hectare in all."},
             {"She won the 50 m race.", "she won the fifty {meter|metre} race."},
             {"Add 5\xE2\x80\x93" "10 kg of sand.", "add five to ten {kilograms|kilogrammes} of sand."},
             {"Rates rose 3.5 % this year.", "rates rose three point five percent this year."},
             {"Rates rose 0.5% this year.", "rates rose {zero |}point five percent this year."},
             {"The tank holds 3 m\xC2\xB3 of water.", "the tank holds three cubic {meters|metres} of water."},
             {"The plot is 1 km\xC2\xB2 in all.", "the plot is one square {kilometer|kilometre} in all."},
             {"The desk is 12 ft\xC2\xB2 in all.", "the desk is twelve square feet in all."},
         }) {
        // Where a size such as "5 x 10 cm" stands before its noun, the rows take the unit in the
        // singular or the plural. When each side carries its own unit, as in "5 cm x 10 cm", both
        // are said and both are plural.
        out.push_back({"measure", written, said});
    }
    return out;
}

// Gives 82 hand rows, 12 postal codes and 8 order numbers. Of these 102 cases, two have entries in
// knownDisagreements(), one for both normalisers and one for the shared one only, which is why the
// two floors are 100 and 101.
std::vector<Case> addressesAndCodes() {
    std::vector<Case> out;
    // The word before a number settles how it is read. 1234 is "twelve thirty four" before a
    // street, but after "Flight" it may also be four digits. After "#", 42 is a count, 48213 is
    // digits, and 1001 may be either. Leading zeros are kept in "02139" and "#00123", which a
    // reading as a count would lose.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"He lived at 221B Baker St. for years.", "he lived at two {hundred |}twenty one b baker street for years."},
             {"Send it to 1600 Pennsylvania Ave. NW today.", "send it to sixteen hundred pennsylvania avenue northwest today."},
             {"She lives in Apt. 4B now.", "she lives in apartment four b now."},
             {"Come to Suite 200 at noon.", "come to suite two hundred at noon."},
             {"It is in Unit 12 now.", "it is in unit twelve now."},
             {"Write to P.O. Box 123 today.", "write to p o box {one two three|one twenty three|one hundred twenty three} today."},
             {"Mail it to New York, NY 10001 today.", "mail it to new york, {n y|new york} one zero zero zero one today."},
             {"Mail it to Beverly Hills, CA 90210-1234 today.",
              "mail it to beverly hills, {c a|california} nine zero two one zero one two three four today."},
             {"Send it to SW1A 1AA now.", "send it to s w one a one a a now."},
             {"We drove \"Route 66\" west.", "we drove route sixty six west."},
             {"Take I-95 north.", "take i ninety five north."},
             {"Take Hwy 101 south.", "take highway {one oh one|one hundred one} south."},
             {"Walk up 5th Ave. to the park.", "walk up fifth avenue to the park."},
             {"Meet me on 42nd St. at noon.", "meet me on forty second street at noon."},
             {"I am on Flight BA 287 tonight.", "i am on flight b a {two eighty seven|two eight seven} tonight."},
             {"Go to Gate B12 now.", "go to gate b twelve now."},
             {"I am in Seat 14C today.", "i am in seat fourteen c today."},
             {"Come to Room 305 at ten.", "come to room {three oh five|three hundred five} at ten."},
             {"Your order #48213 shipped.", "your order number four eight two one three shipped."},
             {"See ticket INC-20431 for it.", "see ticket i n c two zero four three one for it."},
             {"Scan SKU 8842-X first.", "scan s k u eight eight four two x first."},
             {"She lives at 12 Elm St. now.", "she lives at twelve elm street now."},
             {"It is at 350 Fifth Ave. now.", "it is at three {hundred |}fifty fifth avenue now."},
             {"It is at 10 Downing St. now.", "it is at ten downing street now."},
             {"It is on 3rd Ave. now.", "it is on third avenue now."},
             {"Take I-5 south.", "take i five south."},
             {"Go to Gate 23 now.", "go to gate twenty three now."},
             {"Ask for Suite 1200 upstairs.", "ask for suite twelve hundred upstairs."},
             {"It is at 2250 Elm Street now.", "it is at twenty two fifty elm street now."},
             {"Walk up 5th Ave to the park.", "walk up fifth avenue to the park."},
             {"It is on E 42nd St now.", "it is on east forty second street now."},
             {"It is on W. 57th St. now.", "it is on west fifty seventh street now."},
             {"It is on N 3rd Ave. now.", "it is on north third avenue now."},
             {"Mail it to Washington, DC 20500 today.", "mail it to washington, d c two zero five zero zero today."},
             {"Mail it to Ottawa, ON K1A 0B1 today.", "mail it to ottawa, {o n|ontario} k one a zero b one today."},
             {"Send it to London W1A 1AA now.", "send it to london w one a one a a now."},
             {"Go to Gate C-14 now.", "go to gate c fourteen now."},
             {"It is at 1 Main St. now.", "it is at one main street now."},
             {"It is at 742 Evergreen Terrace now.", "it is at seven {hundred |}forty two evergreen terrace now."},
             {"Come to Ste. 100 at noon.", "come to suite one hundred at noon."},
             {"It is in Unit 7A now.", "it is in unit seven a now."},
             {"Write to P.O. Box 9 today.", "write to p o box nine today."},
             {"The zip code is 02139.", "the zip code is zero two one three nine."},
             {"Mail it to Boston, MA 02139 today.", "mail it to boston, {m a|massachusetts} zero two one three nine today."},
             {"Send it to EC2R 8AH now.", "send it to e c two r eight a h now."},
             {"Mail it to M5V 3L9 today.", "mail it to m five v three l nine today."},
             {"Take I-80 west.", "take i eighty west."},
             {"Go to Gate A1 now.", "go to gate a one now."},
             {"I am on Flight 1234 now.", "i am on flight {twelve thirty four|one two three four} now."},
             {"I am in Seat 1A today.", "i am in seat one a today."},
             {"Come to Room 101 now.", "come to room {one oh one|one hundred one} now."},
             {"Your order #1001 shipped.", "your order number {one zero zero one|one thousand one|ten oh one} shipped."},
             {"See ticket #42 for it.", "see ticket number forty two for it."},
             {"She lives in Apt 5C now.", "she lives in apartment five c now."},
             {"Come to Ste 200 at noon.", "come to suite two hundred at noon."},
             {"She lives in Apt #12 now.", "she lives in apartment number twelve now."},
             {"It is in Unit #5 now.", "it is in unit number five now."},
             {"It is at 12 Oak Pl. now.", "it is at twelve oak place now."},
             {"It is at 1234 N. Main St. now.", "it is at twelve thirty four north main street now."},
             {"It is on SW 8th St. now.", "it is on southwest eighth street now."},
             {"I am on Flight AA100 now.", "i am on flight a a {one hundred|one zero zero|one oh oh} now."},
             {"Go to Gate 42B now.", "go to gate forty two b now."},
             {"Come to Room 12B now.", "come to room twelve b now."},
             {"Your order #A1234 shipped.", "your order number a one two three four shipped."},
             {"See case #00123 for it.", "see case number zero zero one two three for it."},
             {"Come to Ste. 1200 at noon.", "come to suite twelve hundred at noon."},
             {"It is in Unit 4B now.", "it is in unit four b now."},
             {"It is in Bldg. 7 now.", "it is in building seven now."},
             {"Take Route 1 north.", "take route one north."},
             {"Take I-405 north.", "take i four oh five north."},
             {"Take I-280 west.", "take i two eighty west."},
             {"Take US-101 south.", "take u s one oh one south."},
             {"It is in Bldg 7 now.", "it is in building seven now."},
             {"Take Hwy. 1 north.", "take highway one north."},
             {"Take the M25 north.", "take the m twenty five north."},
             {"I am in Seat 22A today.", "i am in seat twenty two a today."},
             {"Quote Order No. 12345 now.", "quote order number one two three four five now."},
             {"Mail it to K1A 0B1 today.", "mail it to k one a zero b one today."},
             {"Write to PO Box 4410 today.", "write to p o box four four one zero today."},
             {"It is at 1005 Main St. now.", "it is at ten oh five main street now."},
             {"It is at 12 Main St NE now.", "it is at twelve main street northeast now."},
             {"Go to 400 Oak Blvd. SE today.", "go to four {hundred |}oak boulevard southeast today."},
         }) {
        // A capital beside a number is spelled on its own, before it or after it: "B12" is "b
        // twelve" and "14C" is "fourteen c". "St." and "Ave." inside a sentence are words written
        // short, so no pause is expected after them.
        out.push_back({"address and code", written, said});
    }
    // Postal codes and ZIP+4 after a state, digit by digit.
    std::mt19937_64 rng(20261222);
    // The written state and its accepted readings, either the two letters spelled or the name in
    // full.
    const char* const states[][2] = {{"TX", "{t x|texas}"}, {"CA", "{c a|california}"}, {"NY", "{n y|new york}"}, {"WA", "{w a|washington}"}};
    // Three cases for each state. As there are four states, an odd k always means California or
    // Washington, so those two carry the longer code and the other two the plain one.
    for (int k = 0; k < 12; ++k) {
        // The first digit is 1 to 9 and the other four are 0 to 9. Codes that start with a zero
        // are covered by the Boston hand row instead.
        std::string zip(1, static_cast<char>('1' + rng() % 9));
        while (zip.size() < 5) zip += static_cast<char>('0' + rng() % 10);
        // Built on each turn, even when it is not written, so each turn takes nine draws and the
        // later codes do not depend on which cases show it. It may start with a zero.
        std::string plus;
        while (plus.size() < 4) plus += static_cast<char>('0' + rng() % 10);
        const auto& state = states[k % std::size(states)];
        const bool four = k % 2;
        // The hyphen is written but not said; only a space parts the two groups. With an odd k,
        // 78759 and 1234 are written "78759-1234" and heard as nine digits in a row.
        out.push_back({"address and code", std::string("Ship it to Austin, ") + state[0] + " " + zip + (four ? "-" + plus : "") + " today.",
                       std::string("ship it to austin, ") + state[1] + " " + digits(zip) + (four ? " " + digits(plus) : "") + " today."});
    }
    // Order and ticket numbers read back.
    for (int k = 0; k < 8; ++k) {
        // The length goes 5, 6, 7 and round again. At five digits or more the only reading
        // accepted is digit by digit; the shorter numbers, which may also be heard as counts, are
        // left to the hand rows. A first digit of 1 to 9 rules out leading zeros.
        std::string n(1, static_cast<char>('1' + rng() % 9));
        while (n.size() < static_cast<std::size_t>(5 + k % 3)) n += static_cast<char>('0' + rng() % 10);
        // "#" is expected as the word "number", so it is in the spoken frame and only the digits
        // themselves go through digits().
        out.push_back({"address and code", "Your order #" + n + " is ready.", "your order number " + digits(n) + " is ready."});
    }
    return out;
}

// Gives 16 quarters, 8 fiscal years and 52 hand rows: 76 cases, the same as the floor, so each is
// expected to agree. There is no random draw here, as the sets of quarters and years are small
// enough to list.
std::vector<Case> reportForms() {
    std::vector<Case> out;
    // Each quarter is paired with three full years and then, once, with the short form that puts
    // the number before the letter. The order written is the order heard: "Q3" is "q three", while
    // "3Q25" is "three q twenty five".
    for (int q = 1; q <= 4; ++q) {
        for (const int y : {2019, 2024, 2026}) {
            // The year goes through year() and not cardinal(), because as a count 2024 would be
            // "two thousand twenty four" where "twenty twenty four" is expected.
            out.push_back({"quarter and fiscal", "Sales in Q" + std::to_string(q) + " " + std::to_string(y) + " rose.",
                           "sales in q " + cardinal(q) + " " + year(y) + " rose."});
        }
        // Sits outside the loop over the years because its year is fixed at 25; inside it the same
        // case would be added three times.
        out.push_back({"quarter and fiscal", "Results for " + std::to_string(q) + "Q25 are out.",
                       "results for " + cardinal(q) + " q twenty five are out."});
    }
    // Each year is written twice, in full and by its last two digits, and the two are heard
    // differently: "f y twenty twenty six" for FY2026 and "f y twenty six" for FY26.
    for (const int y : {2019, 2024, 2026, 2030}) {
        out.push_back({"quarter and fiscal", "Plans for FY" + std::to_string(y) + " are set.", "plans for f y " + year(y) + " are set."});
        // y % 100 is printed without padding, so a year added to the list must end in 10 or more:
        // 2026 gives "FY26", but 2005 would give "FY5".
        out.push_back({"quarter and fiscal", "Plans for FY" + std::to_string(y % 100) + " are set.",
                       "plans for f y " + cardinal(y % 100) + " are set."});
    }
    // The same digits are read by what stands round them. A form's number goes in pairs (1099 is
    // "ten ninety nine"), a plural falls on the last word ("747s" is "seven forty sevens"), and
    // the brackets in "401(k)" and "501(c)(3)" are not said. A slash between two periods may be
    // "or", "slash" or nothing, but in "24/7" it is silent.
    for (const auto& [written, said] : std::vector<std::pair<std::string, std::string>>{
             {"It grew in Q3 again.", "it grew in q three again."},
             {"It grew in Q3 2026 again.", "it grew in q three twenty twenty six again."},
             {"The FY2026 plan is set.", "the f y twenty twenty six plan is set."},
             {"The FY26 plan is set.", "the f y twenty six plan is set."},
             {"Sales fell in H1 this year.", "sales fell in h one this year."},
             {"Sales fell in 1H26 again.", "sales fell in {one h|h one} twenty six again."},
             {"Revenue was up 8% YoY.", "revenue was up eight percent year over year."},
             {"Results for 3Q25 are out.", "results for three q twenty five are out."},
             {"Revenue was up 12% QoQ.", "revenue was up twelve percent quarter over quarter."},
             {"File the 10-K by March.", "file the ten k by march."},
             {"Put it in your 401(k) now.", "put it in your four oh one k now."},
             {"Send me your W-2 today.", "send me your w two today."},
             {"Support is open 24/7 now.", "support is open twenty four seven now."},
             {"It is a 9-to-5 job.", "it is a nine to five job."},
             {"File a 1099 for each one.", "file a ten ninety nine for each one."},
             {"Send the 1099 form today.", "send the ten ninety nine form today."},
             {"She filed a W-9 too.", "she filed a w nine too."},
             {"Send the 10-Q by May.", "send the ten q by may."},
             {"Sales fell in H2 again.", "sales fell in h two again."},
             {"Save it in a 403(b) now.", "save it in a four oh three b now."},
             {"Sales in Q1 '26 rose.", "sales in q one twenty six rose."},
             {"Results for 1Q26 are out.", "results for one q twenty six are out."},
             {"Plans for FY24 are set.", "plans for f y twenty four are set."},
             {"It grew in H1/H2 again.", "it grew in h one {or |slash |}h two again."},
             {"Sales in H2 2026 rose.", "sales in h two twenty twenty six rose."},
             {"Plans for FY 26 are set.", "plans for f y twenty six are set."},
             {"Send me the W-2s today.", "send me the w twos today."},
             {"Send me the 1099s today.", "send me the ten ninety nines today."},
             {"The 747s landed late.", "the seven forty sevens landed late."},
             {"Two F-16s flew over.", "two f sixteens flew over."},
             {"Bring the I-9 form today.", "bring the i nine form today."},
             {"Plans for FY2026 Q3 are set.", "plans for f y twenty twenty six q three are set."},
             {"Targets for Q4 FY26 are set.", "targets for q four f y twenty six are set."},
             {"Plans for FY 2026 are set.", "plans for f y twenty twenty six are set."},
             {"Sales in H1 2026 rose.", "sales in h one twenty twenty six rose."},
             {"Revenue was up 3% MoM.", "revenue was up three percent month over month."},
             {"File the 8-K today.", "file the eight k today."},
             {"File an S-1 soon.", "file an s one soon."},
             {"Send me your W-4 today.", "send me your w four today."},
             {"Bring your I-9 today.", "bring your i nine today."},
             {"Put it in your 401k now.", "put it in your four oh one k now."},
             {"Plans for CY2025 are set.", "plans for c y twenty twenty five are set."},
             {"It grew in Q3/Q4 again.", "it grew in q three {or |slash |}q four again."},
             {"Plans for FY2026-27 are set.", "plans for f y twenty twenty six {to |}twenty seven are set."},
             {"Sales in Q2 '26 rose.", "sales in q two twenty six rose."},
             {"File Form 990 by May.", "file form nine ninety by may."},
             {"File Form 1040 by April.", "file form ten forty by april."},
             {"Pay the 1040-ES now.", "pay the ten forty e s now."},
             {"It is a 501(c)(3) charity.", "it is a five oh one c three charity."},
             {"I filed a 1040.", "i filed a ten forty."},
             {"Use the 1040 forms today.", "use the ten forty forms today."},
             {"Results for 2H25 are out.", "results for two h twenty five are out."},
         }) {
        // Two of the rows, "1Q26" and "3Q25", use the same frame as the sweep above, and the
        // second repeats one of its cases exactly. Both copies count towards the class's floor.
        out.push_back({"quarter and fiscal", written, said});
    }
    return out;
}

// ---- Disagreements, by reason.

std::map<std::string, Known> knownDisagreements() {
    // Keyed by the written sentence, which must match its row to the last character, full stop
    // included. Each entry holds the kind of disagreement, its reason and the words read instead.
    // A fourth value names the one normaliser it applies to; an entry without it stands for both,
    // which is why the suite row lowers both floors and the "Ste." row only the shared one.
    std::map<std::string, Known> known;
    // The currency said after each amount of a range, as "$5 to $10" is.
    known["Tickets are $5-10 each."] = {Why::bothHeard, "the currency of a range said after both amounts",
                                        "tickets are five dollars to ten dollars each."};
    // A round four-digit number after a word naming a place in a building is
    // a count (see the decisions on "Room 204").
    known["Ask for Suite 1200 upstairs."] = {Why::bothHeard, "a suite's round number said as a count",
                                             "ask for suite one thousand two hundred upstairs."};
    // The shared normaliser counts a suite's number written short as it
    // counts one written whole; Orbenne reads four digits in pairs.
    known["Come to Ste. 1200 at noon."] = {Why::bothHeard, "a suite's round number said as a count",
                                           "come to suite one thousand two hundred at noon.", "shared"};
    // An entry belongs here only while the reading differs from its row. When one is added or
    // removed, the floor of its class moves by one in each map it applies to.
    return known;
}

// Agreement each class keeps, for each normaliser.
const std::map<std::string, std::size_t> kSharedFloors{
    {"money", 258}, {"measure", 224}, {"address and code", 100}, {"quarter and fiscal", 76}, {"in Orbenne's lexicon", 661}};
// Each floor is the number of cases in its class less the entries listed for that normaliser: 259
// - 1, 224, 102 - 1 and 76. The two maps differ only for addresses, by the "Ste. 1200" row. The
// last figure, 661, is the sum of all cases in the four classes. No floor has slack, so removing a
// row that agrees means lowering its class's figure and the 661 in both maps.
const std::map<std::string, std::size_t> kOrbenneFloors{
    {"money", 258}, {"measure", 224}, {"address and code", 101}, {"quarter and fiscal", 76}, {"in Orbenne's lexicon", 661}};

// Gathers the cases of the four classes into one list and hands them over in a single call, so one
// run checks both normalisers against the same expected words.
TEST(EnglishMoneyMeasuresClasses, BothNormalisersReadEachClassAsAListenerExpects) {
    std::vector<Case> all;
    // The functions can stand in one braced list only because they share a signature; one with a
    // parameter would leave the type of the list undeducible. A new class has to be added here and
    // given a floor under the same name in both maps.
    for (auto make : {money, measures, addressesAndCodes, reportForms}) {
        // The vector returned by make() lives until the inner loop ends, so its cases can be moved
        // out of it instead of copied.
        for (auto& c : make()) all.push_back(std::move(c));
    }
    // The third argument holds the shared normaliser's floors, and the pointer gives the other one
    // floors of its own. The invitations test leaves the pointer out, since there one map serves
    // both, so swapping the maps here would ask the shared normaliser for one address more than it
    // reads as expected.
    expectClasses(all, knownDisagreements(), kSharedFloors, &kOrbenneFloors);
}

}  // namespace EnglishMoneyMeasuresClassesTests
