// Hindi: cardinals (Indian grouping: "12,34,567" is twelve lakh…, to 99
// crore; Devanagari or ASCII digits), ordinals ("1ला", "5वाँ"), decimals,
// money ("₹50", "Rs. 5.50") and dates ("5 जनवरी 2024", "05/01/2024"). The
// post-processing grammar closes the space before the danda.

#include "common.hpp"

namespace textnorm::grammars {

namespace {

// Holds the Hindi tables read from one data directory and builds the grammars from them. The
// number rules are written for ASCII digits and then wrapped by any_digits, so each rule exists
// once for both scripts. The classify and verbalize halves in build have to agree on field names
// and field order, because verbalize reads the tokens that classify writes.
class Hindi {
public:
    explicit Hindi(const std::filesystem::path& dir)
        : numbers_(Table::read(dir / "numbers.tsv")),
          ordinals_(Table::read(dir / "ordinals.tsv")),
          endings_(Table::read(dir / "endings.tsv")),
          months_(Table::read(dir / "months.tsv")),
          currencies_(read_currencies(dir / "currencies.tsv")) {}

    // Looks a number up by its decimal digits, so the table needs a row for each of 0 to 99 and
    // for 100, 1000, 100000 and 10000000. No number below 100 is put together from tens and units.
    std::string word(std::uint64_t n) const { return numbers_.at(std::to_string(n)); }

    // Gives an empty string for 0, which is why the units reader tests for 000 before it adds its
    // space. 105 becomes the words for 1, 100 and 5, and 100 ends after its hundred without a
    // trailing space.
    std::string below_thousand(std::uint64_t n) const {
        const std::uint64_t hundreds = n / 100, rest = n % 100;
        std::string out;
        if (hundreds > 0) out = word(hundreds) + " " + word(100);
        if (rest > 0) out += (out.empty() ? "" : " ") + word(rest);
        return out;
    }

    // Devanagari digits read as ASCII ones, so every reader takes both.
    static Fst any_digits(const Fst& ascii_reader) {
        static const char* const DEVANAGARI[] = {"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"};
        // Any byte passes; a Devanagari digit may also become its ASCII twin
        // (its raw bytes lead nowhere in an ASCII reader).
        std::vector<std::pair<std::string, std::string>> digits;
        for (int d = 0; d < 10; ++d) digits.emplace_back(DEVANAGARI[d], std::to_string(d));
        // Composition hands the rewritten bytes to the reader, so a mixed "1२" reaches it as "12",
        // while commas and ending letters go through unchanged.
        return optimize(compose(star(uni({byte_not_in(""), string_map(digits)})), ascii_reader));
    }

    // Digits, 0..99,99,99,999, to words; "," may set off the Indian groups.
    Fst number() const {
        const Fst sep = erase(opt(acc(",")));
        // A zero group is read but says nothing, not even its unit, so "1,00,005" is spoken as 1
        // lakh and 5. Each later group brings its own leading space, so a silent group leaves no
        // double space behind.
        auto scaled = [this](std::uint64_t unit) {
            return [this, unit](std::uint64_t n) { return n == 0 ? std::string() : " " + word(n) + " " + word(unit); };
        };
        const Fst units =
            cat({sep, padded(3, [this](std::uint64_t n) { return n == 0 ? std::string() : " " + below_thousand(n); })});
        const Fst thousand = cat({sep, padded(2, scaled(1000))});
        const Fst lakh = cat({sep, padded(2, scaled(100000))});
        auto lead = [this](std::uint64_t unit) {
            return leading(2, [this, unit](std::uint64_t n) { return word(n) + " " + word(unit); });
        };
        // In the branches with a unit, one or two digits stand in front and full groups follow.
        // "12,34,567" takes the lakh branch: 12 with the lakh word, 34 with the thousand word,
        // then 567 as 5, 100 and 67. Zero has its own branch, since below_thousand has no word for
        // it.
        return optimize(uni({
            cross("0", word(0)),
            leading(3, [this](std::uint64_t n) { return below_thousand(n); }),
            cat({lead(1000), units}),
            cat({lead(100000), thousand, units}),
            cat({lead(10000000), lakh, thousand, units}),
        }));
    }

    LanguageGrammars build() const {
        const Words said = [this](std::uint64_t n) { return word(n); };
        // Kept apart from `reader` because the ordinal and year rules below filter on ASCII
        // digits, which has to happen before any_digits is applied.
        const Fst plain = number();
        const Fst reader = any_digits(plain);

        std::vector<std::pair<std::string, std::string>> fixed;
        for (const Row& row : ordinals_.rows()) fixed.emplace_back(row[0], row[1]);
        std::vector<std::string> endings;
        for (const Row& row : endings_.rows()) endings.push_back(row[0]);
        // An ordinal comes either whole from the table or as a cardinal followed by a listed
        // ending. The numbers 0, 1, 2, 3, 4 and 6 are kept out of the second way, so 6 is never
        // joined to a regular ending, while 16 still is.
        const Fst ordinal =
            block("ordinal",
                  field("integer",
                        uni({
                            any_digits(string_map(fixed)),
                            cat({any_digits(reads_other_than(plain, {"0", "1", "2", "3", "4", "6"})), any_of(endings)}),
                        })));

        std::vector<std::string> digit_words;
        for (int k = 0; k < 10; ++k) digit_words.push_back(word(static_cast<std::uint64_t>(k)));
        const Fst decimal = decimal_class(reader, ".", any_digits(digit_by_digit(digit_words, " ")));
        // The width of 2 keeps the place value: "5.50" has 50 hundredths and "5.05" has 5.
        const Fst minor = any_digits(number_map(
            1, 99, [this](std::uint64_t n) { return word(n); }, 2));
        const Fst money = money_class(currencies_, MoneyReaders{reader, minor, "."});

        std::vector<std::pair<std::string, std::string>> month_names, month_numbers;
        for (const Row& row : months_.rows()) {
            // Column 1 is the spoken form and is also accepted as input; further columns are other
            // spellings that lead to the same word.
            for (std::size_t k = 1; k < row.size(); ++k) month_names.emplace_back(row[k], row[1]);
            const std::uint64_t m = std::stoull(row[0]);
            month_numbers.emplace_back(std::to_string(m), row[1]);
            // Padded months are separate entries, so "5/1/2024" and "05/01/2024" give the same
            // month.
            if (m < 10) month_numbers.emplace_back("0" + std::to_string(m), row[1]);
        }
        std::vector<std::pair<std::string, std::string>> days;
        for (std::uint64_t n = 1; n <= 31; ++n) {
            days.emplace_back(std::to_string(n), word(n));
            if (n < 10) days.emplace_back("0" + std::to_string(n), word(n));
        }
        const Fst day = any_digits(string_map(days));
        // Years 1100-1999 count hundreds ("उन्नीस सौ नब्बे"); the others are cardinals.
        const Fst centuries = cat({number_map(11, 19, [this](std::uint64_t n) { return word(n) + " " + word(100); }),
                                   uni({del("00"), cat({ins(" "), number_map(1, 99, said, 2)})})});
        // A year is four digits without a comma. 1990 goes through `centuries` as 19, 100 and 90,
        // and 1900 stops at the hundred. 1000 to 1099 and 2000 to 2999 use the cardinal reader,
        // where the digit pattern shuts out the commas that `plain` would take.
        const Fst year_reader = any_digits(
            uni({centuries,
                 only(uni({cat({acc("10"), digit(), digit()}), cat({acc("2"), digit(), digit(), digit()})}), plain)}));
        const Fst month_number = any_digits(string_map(month_numbers));
        // All three forms write day, month, year, the order in which verbal_date reads them. The
        // year may be missing only after a month name, and both separators of a numeric date must
        // be the same.
        const Fst date = block("date", uni({
                                           cat({field("day", day), gap(), field("month", string_map(month_names)),
                                                opt(cat({gap(), field("year", year_reader)}))}),
                                           cat({field("day", day), del("/"), ins(" "), field("month", month_number),
                                                del("/"), ins(" "), field("year", year_reader)}),
                                           cat({field("day", day), del("-"), ins(" "), field("month", month_number),
                                                del("-"), ins(" "), field("year", year_reader)}),
                                       }));

        const Fst classes =
            uni({token(cardinal_class(reader)), token(ordinal), token(decimal), token(money), token(date)});
        // The danda is several bytes long in UTF-8, so it is accepted as a string beside the
        // single-byte set.
        const Fst marks = uni({byte_in(ASCII_PUNCTUATION), acc("।")});
        const Fst classify = optimize(spaced_sentence(classes, marks));

        // The space before the year sits inside the optional part, so a date without a year does
        // not end in a space.
        const Fst verbal_date =
            vblock("date", cat({vtext("day"), ins(" "), vtext("month"), opt(cat({ins(" "), vtext("year")}))}));
        const Fst verbalize = verbalizer(uni({
            vcardinal("ऋण", " "),
            vdecimal("ऋण", "दशमलव", " "),
            vordinal(),
            vmoney(currencies_, MoneySpeech{" ", " ", value(), value(), {word(1)}, {word(1)}}),
            verbal_date,
        }));
        // The danda closes up to the word before it, as a full stop does.
        const Fst post = copy_with_rules(weight(cross(" ।", "।"), -1.0f));
        return LanguageGrammars{classify, verbalize, post};
    }

private:
    Table numbers_;
    Table ordinals_;
    Table endings_;
    Table months_;
    std::vector<Currency> currencies_;
};

}  // namespace

LanguageGrammars build_hi(const std::filesystem::path& data) { return Hindi(data).build(); }

}  // namespace textnorm::grammars
