// French: cardinals (grouped with spaces or "."), ordinals ("1er", "2e",
// "21ème"), decimals ("3,14"), money ("5,50 €") and dates ("1er janvier 2024",
// "05/01/2024").

#include "common.hpp"

namespace textnorm::grammars {

namespace {

// Builds the French tagging and speaking transducers. The helpers spell numbers with the irregular
// seventies to nineties and carry a flag that decides whether "cent" and "vingt" take an s.
// number() turns them into a reader, and ordinals are made by rewriting the last word of what it
// reads. build() tags each kind of number with named fields and then speaks the same fields, so
// the names on both sides must agree.
class French {
public:
    explicit French(const std::filesystem::path& dir)
        : numbers_(Table::read(dir / "numbers.tsv")),
          ordinals_(Table::read(dir / "ordinals.tsv")),
          months_(Table::read(dir / "months.tsv")),
          currencies_(read_currencies(dir / "currencies.tsv")) {}

    // Besides digits, the key may be "and". Column 2 holds the plural of the large scale words.
    std::string word(const std::string& key, std::size_t column = 1) const { return numbers_.at(key, column); }
    std::string word(std::uint64_t n) const { return word(std::to_string(n)); }

    // 1..99; `plural` lets "quatre-vingts" keep its s when nothing follows.
    std::string below_hundred(std::uint64_t r, bool plural) const {
        // Up to 16 each number has its own row. 17 to 19 are built from ten plus a unit, so 17 is
        // "dix-sept".
        if (r <= 16) return word(r);
        if (r < 20) return word(10) + "-" + word(r - 10);
        if (r < 70) {
            const std::uint64_t tens = r / 10 * 10, unit = r % 10;
            if (unit == 0) return word(tens);
            // A unit of 1 is joined with the "and" word and spaces, other units with a hyphen: 21
            // is "vingt et un", 22 "vingt-deux".
            if (unit == 1) return word(tens) + " " + word("and") + " " + word(1);
            return word(tens) + "-" + word(unit);
        }
        if (r < 80) {
            // The seventies count on from sixty, so 71 pairs 60 with 11 and needs the "and" word.
            // 77 calls back with 17 and gives "soixante-dix-sept".
            if (r == 71) return word(60) + " " + word("and") + " " + word(11);
            return word(60) + "-" + below_hundred(r - 60, plural);
        }
        // The row for 80 holds the form without s. The s is added only for exactly 80 with
        // `plural` set.
        if (r == 80) return word(80) + (plural ? "s" : "");
        // The rest is 1 to 19, always joined with a hyphen: 81 and 91 take no "and" word.
        return word(80) + "-" + below_hundred(r - 80, plural);
    }

    // 1..999; `plural` is false before "mille", where "cent" and "vingt" stay bare.
    std::string below_thousand(std::uint64_t n, bool plural) const {
        const std::uint64_t hundreds = n / 100, rest = n % 100;
        std::string out;
        // A single hundred is spoken without "un" in front.
        if (hundreds == 1) out = word(100);
        // The s needs a round hundred and `plural`: 200 takes it, while 205 and the 200 of 200 000
        // do not.
        if (hundreds > 1) out = word(hundreds) + " " + word(100) + (rest == 0 && plural ? "s" : "");
        if (rest > 0) {
            if (!out.empty()) out += " ";
            // The flag is passed on, so 280 ends in "quatre-vingts" but 280 000 keeps
            // "quatre-vingt" before "mille".
            out += below_hundred(rest, plural);
        }
        return out;
    }

    std::string thousands(std::uint64_t n) const {
        // One thousand is just "mille". n must not be 0, which would leave only a space before the
        // scale word.
        return n == 1 ? word(1000) : below_thousand(n, false) + " " + word(1000);
    }

    std::string scale(std::uint64_t n, std::uint64_t unit) const {
        // The flag is true here, unlike in thousands(), so the s stays: "quatre-vingts millions".
        // Only n == 1 takes the singular column, and it keeps its "un".
        return below_thousand(n, true) + " " + word(std::to_string(unit), n == 1 ? 1 : 2);
    }

    Fst number() const {
        // An ordinary space also groups digits, so "12 345" can be read as one number. Each
        // separator is optional.
        const Fst sep = erase(opt(any_of({" ", "\u00A0", "\u202F", "."})));
        // A group of 000 is silent along with its scale word; otherwise the group brings its own
        // leading space.
        auto inner = [&](const Words& words) {
            return cat({sep, padded(3, [&words](std::uint64_t n) { return n == 0 ? std::string() : " " + words(n); })});
        };
        const Words units_words = [this](std::uint64_t n) { return below_thousand(n, true); };
        const Words thousand_words = [this](std::uint64_t n) { return thousands(n); };
        const Words million_words = [this](std::uint64_t n) { return scale(n, 1000000); };
        const Fst units = inner(units_words), thousand = inner(thousand_words), million = inner(million_words);
        // The branches differ in the scale of the first group, up to 999 milliards. "1 000 005"
        // gives "un million", nothing for the thousands, then " cinq".
        return optimize(uni({
            cross("0", word(0)),
            leading(3, units_words),
            cat({leading(3, thousand_words), units}),
            cat({leading(3, million_words), thousand, units}),
            cat({leading(3, [this](std::uint64_t n) { return scale(n, 1000000000); }), million, thousand, units}),
        }));
    }

    LanguageGrammars build() const {
        const Fst reader = number();

        // Ordinals: the last word (after a space or hyphen) changes.
        std::vector<std::pair<std::string, std::string>> last;
        // Column 0 is the last word of a cardinal and column 1 its ordinal. There is no spelling
        // rule to fall back on, so a word that is missing from the table has no ordinal.
        for (const Row& row : ordinals_.rows()) last.emplace_back(row[0], row[1]);
        // The hyphen counts as a word break too: "vingt-deux" keeps "vingt-" and only "deux" is
        // rewritten.
        const Fst ordinalize = cat({opt(cat({star(byte_not_in("")), byte_in(" -")})), string_map(last)});
        // Leaves out 0 and 1. The number 1 is read only through the spellings listed below, while
        // "21e" still passes through here.
        const Fst ordinal_words = compose(reads_other_than(reader, {"0", "1"}), ordinalize);
        // "2nd" and "2d" give "second", whereas "2e" goes through the general branch and gives
        // "deuxième". The fixed entries also carry the gender, which the general branch does not
        // mark.
        const Fst ordinal =
            block("ordinal", field("integer", uni({
                                                  cross("1er", "premier"),
                                                  cross("1re", "première"),
                                                  cross("1ère", "première"),
                                                  cross("2nd", "second"),
                                                  cross("2nde", "seconde"),
                                                  cross("2d", "second"),
                                                  cross("2de", "seconde"),
                                                  cat({ordinal_words, del_any({"e", "è", "ème", "eme", "ᵉ"})}),
                                              })));

        std::vector<std::string> digit_words;
        // Indexed by the digit itself, so the order 0 to 9 matters.
        for (int k = 0; k < 10; ++k) digit_words.push_back(word(static_cast<std::uint64_t>(k)));
        // "3,14" is "trois virgule quatorze"; a fraction with a leading zero
        // or more than three digits is read digit by digit.
        const Fst fraction = uni({leading(3, [this](std::uint64_t n) { return below_thousand(n, true); }),
                                  weight(digit_by_digit(digit_words, " "), 0.5f)});
        const Fst decimal = decimal_class(reader, ",", fraction);
        // Cents run from 1 to 99 and are read as one number: "5,50" ends in "cinquante".
        const Fst minor = number_map(
            1, 99, [this](std::uint64_t n) { return below_thousand(n, true); }, 2);
        const Fst money = money_class(currencies_, MoneyReaders{reader, minor, ","});

        std::vector<std::pair<std::string, std::string>> month_names, month_numbers;
        for (const Row& row : months_.rows()) {
            // All columns from 1 on are accepted as spellings, and each maps to the name in column
            // 1.
            for (std::size_t k = 1; k < row.size(); ++k) month_names.emplace_back(row[k], row[1]);
            const std::uint64_t m = std::stoull(row[0]);
            month_numbers.emplace_back(std::to_string(m), row[1]);
            // Months below 10 get a second key with a zero, so "5/1/2024" and "05/01/2024" both
            // work.
            if (m < 10) month_numbers.emplace_back("0" + std::to_string(m), row[1]);
        }
        // Starts with "1er", the one day with an ordinal mark. The loop adds "1" and "01" for the
        // same word.
        std::vector<std::pair<std::string, std::string>> days{{"1er", "premier"}};
        for (std::uint64_t n = 1; n <= 31; ++n) {
            const std::string spoken = n == 1 ? std::string("premier") : below_thousand(n, true);
            days.emplace_back(std::to_string(n), spoken);
            if (n < 10) days.emplace_back("0" + std::to_string(n), spoken);
        }
        const Fst day = string_map(days);
        // Four plain digits only, read as a cardinal. The grouping that the reader would allow, as
        // in "2 024", is kept out of dates.
        const Fst year = only(repeat(digit(), 4, 4), reader);
        // The day comes first in both forms, and the year is optional only beside a month name.
        const Fst date =
            block("date", uni({
                              cat({field("day", day), gap(), field("month", string_map(month_names)),
                                   opt(cat({gap(), field("year", year)}))}),
                              cat({field("day", day), del("/"), ins(" "), field("month", string_map(month_numbers)),
                                   del("/"), ins(" "), field("year", year)}),
                          }));

        const Fst classes =
            uni({token(cardinal_class(reader)), token(ordinal), token(decimal), token(money), token(date)});
        const Fst classify = optimize(spaced_sentence(classes, byte_in(ASCII_PUNCTUATION)));

        const Fst verbal_date =
            vblock("date", cat({vtext("day"), ins(" "), vtext("month"), opt(cat({ins(" "), vtext("year")}))}));
        // Amounts are spoken exactly as tagged, with no rewriting before the currency name.
        const Fst verbalize = verbalizer(uni({
            vcardinal("moins", " "),
            vdecimal("moins", "virgule", " "),
            vordinal(),
            vmoney(currencies_, MoneySpeech{" ", " ", value(), value(), {word(1)}, {word(1)}}),
            verbal_date,
        }));
        return LanguageGrammars{classify, verbalize, std::nullopt};
    }

private:
    // Keyed by digits or "and"; column 2 is used for the plural scale words.
    Table numbers_;
    // Keyed by cardinal words, since ordinals are made from the words already read and not from
    // digits.
    Table ordinals_;
    Table months_;
    std::vector<Currency> currencies_;
};

}  // namespace

// The tables are needed only while build() runs and go away with the temporary object.
LanguageGrammars build_fr(const std::filesystem::path& data) { return French(data).build(); }

}  // namespace textnorm::grammars
