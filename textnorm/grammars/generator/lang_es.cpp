// Spanish: cardinals (grouped with "."), ordinals ("1º", "2.ª", "1er"),
// decimals ("3,14"), money ("5,50 €", "$20") and dates ("5 de enero de
// 2024", "05/01/2024").

#include "common.hpp"

namespace textnorm::grammars {

namespace {

// Builds the Spanish tagging and speaking transducers. The string helpers deal with the irregular
// parts of the language: joined twenties, two forms of one hundred, and the shortening of "uno".
// build() wraps them into readers, tags each kind of number with named fields, then defines how
// those fields are spoken. Shortening happens at two points: inside numbers while they are
// spelled, and before a currency only at speaking time, because the tagged number keeps its full
// form.
class Spanish {
public:
    explicit Spanish(const std::filesystem::path& dir)
        : numbers_(Table::read(dir / "numbers.tsv")),
          ordinals_(Table::read(dir / "ordinals.tsv")),
          months_(Table::read(dir / "months.tsv")),
          currencies_(read_currencies(dir / "currencies.tsv")) {}

    // Keys are not only digits: "and" and "100+" are rows as well. Column 1 is the usual form;
    // column 2 is read for the plural of 1000000.
    std::string word(const std::string& key, std::size_t column = 1) const { return numbers_.at(key, column); }
    std::string word(std::uint64_t n) const { return word(std::to_string(n)); }

    std::string below_hundred(std::uint64_t r) const {
        // The table needs a row for each number up to 29. From 30 on the parts are joined: 35
        // becomes the rows 30, "and" and 5, and a round 30 stands alone.
        if (r < 30) return word(r);
        return word(r / 10 * 10) + (r % 10 != 0 ? " " + word("and") + " " + word(r % 10) : std::string());
    }

    std::string below_thousand(std::uint64_t n) const {
        const std::uint64_t hundreds = n / 100, rest = n % 100;
        // Zero gives an empty string, which the callers must handle before adding spaces.
        if (hundreds == 0) return rest == 0 ? std::string() : below_hundred(rest);
        // One hundred has two forms: row 100 when it stands alone, row "100+" when something
        // follows, as in 101. The other hundreds have a row each, so 250 is row 200 plus fifty.
        if (hundreds == 1) return rest == 0 ? word(100) : word("100+") + " " + below_hundred(rest);
        return word(hundreds * 100) + (rest != 0 ? " " + below_hundred(rest) : std::string());
    }

    // "uno" shortens before a noun or a scale word: "un millón", "veintiún mil".
    static std::string apocope(const std::string& s) {
        auto ends = [&](const std::string& end) {
            // The length test comes first because the subtraction would wrap around for a string
            // shorter than the ending.
            return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
        };
        // Must precede the "uno" test, which also matches "veintiuno" and would yield "veintiun"
        // without the accent.
        if (ends("veintiuno")) return s.substr(0, s.size() - 3) + "ún";
        if (ends("uno")) return s.substr(0, s.size() - 1);
        return s;
    }

    std::string thousands(std::uint64_t n) const {
        // One thousand is the bare scale word, with no "un" before it. Zero must not reach this
        // method, as it would give a scale word with nothing to count.
        return n == 1 ? word(1000) : apocope(below_thousand(n)) + " " + word(1000);
    }

    Fst number() const {
        // Whole strings are needed here, not a byte set, because the two no-break spaces take
        // several bytes in UTF-8. An ordinary space does not group digits.
        const Fst sep = erase(opt(any_of({".", "\u00A0", "\u202F"})));
        const Words units_words = [this](std::uint64_t n) { return below_thousand(n); };
        const Words thousand_words = [this](std::uint64_t n) { return thousands(n); };
        // Builds a group after the first: three digits, with a leading space of its own, and
        // silent for 000.
        auto inner = [&](const Words& words) {
            return cat({sep, padded(3, [&words](std::uint64_t n) { return n == 0 ? std::string() : " " + words(n); })});
        };
        const Fst units = inner(units_words);
        const Fst below_million = uni({leading(3, units_words), cat({leading(3, thousand_words), units})});
        // The count of millions, itself up to 999,999: "un millón", "mil millones".
        const Fst millions = uni({
            leading(3,
                    [this](std::uint64_t n) {
                        // The singular comes from column 1 and the plural from column 2. The count
                        // is shortened, so 21 gives "veintiún millones".
                        return n == 1 ? "un " + word("1000000", 1)
                                      : apocope(below_thousand(n)) + " " + word("1000000", 2);
                    }),
            cat({leading(3, thousand_words), sep,
                 padded(3,
                        [this](std::uint64_t n) {
                            // The word for millions is spoken even when this group is 000, since
                            // the thousands before it still count them: 1000 millions is "mil
                            // millones". The count is at least 1000 here, so the plural always
                            // fits.
                            return (n == 0 ? std::string() : " " + apocope(below_thousand(n))) + " " +
                                   word("1000000", 2);
                        })}),
        });
        // The last branch needs six digits after the millions. "2.000.005" takes "dos millones",
        // nothing for the thousands, then " cinco".
        return optimize(uni({
            cross("0", word(0)),
            below_million,
            cat({millions, inner(thousand_words), units}),
        }));
    }

    std::string ordinal(std::uint64_t n, bool feminine) const {
        std::vector<std::string> words;
        // Rounds down to the hundred: 345 looks up "300" and leaves 45.
        if (n >= 100) words.push_back(ordinals_.at(std::to_string(n / 100 * 100)));
        const std::uint64_t rest = n % 100;
        // Numbers up to 20 and round tens have rows of their own. Others are split, so 45 uses the
        // rows 40 and 5.
        if (rest > 0 && (rest <= 20 || rest % 10 == 0))
            words.push_back(ordinals_.at(std::to_string(rest)));
        else if (rest > 0) {
            words.push_back(ordinals_.at(std::to_string(rest / 10 * 10)));
            words.push_back(ordinals_.at(std::to_string(rest % 10)));
        }
        std::string out;
        for (std::string w : words) {
            // Each word agrees in gender, not just the last: "vigésimo primero" becomes "vigésima
            // primera".
            if (feminine && !w.empty() && w.back() == 'o') w.back() = 'a';
            if (!out.empty()) out += " ";
            out += w;
        }
        return out;
    }

    LanguageGrammars build() const {
        const Fst reader = number();

        // The short forms sit under the keys "1+" and "3+". Only 1 and 3 themselves are listed, so
        // "21er" is not read.
        std::vector<std::pair<std::string, std::string>> ordinals{{"1er", ordinals_.at("1+")},
                                                                  {"1.er", ordinals_.at("1+")},
                                                                  {"3er", ordinals_.at("3+")},
                                                                  {"3.er", ordinals_.at("3+")}};
        // Enumerates the whole range: 999 numbers with six marks each, plus the four entries
        // above, make 5998 strings. Ordinals of 1000 and more are not covered.
        for (std::uint64_t n = 1; n <= 999; ++n) {
            const std::string digits = std::to_string(n);
            // The degree sign is accepted as a masculine mark too, so "20°" reads as an ordinal.
            for (const char* mark : {"º", ".º", "°", ".°"}) ordinals.emplace_back(digits + mark, ordinal(n, false));
            for (const char* mark : {"ª", ".ª"}) ordinals.emplace_back(digits + mark, ordinal(n, true));
        }
        const Fst ordinal_tok = block("ordinal", field("integer", string_map(ordinals)));

        std::vector<std::string> digit_words;
        for (int k = 0; k < 10; ++k) digit_words.push_back(word(static_cast<std::uint64_t>(k)));
        // Up to three digits are read as one number, so "3,14" ends in "catorce". The 0.5 cost
        // keeps the digit-by-digit reading as a fallback for "05" or longer fractions.
        const Fst fraction = uni({leading(3, [this](std::uint64_t n) { return below_thousand(n); }),
                                  weight(digit_by_digit(digit_words, " "), 0.5f)});
        const Fst decimal = decimal_class(reader, ",", fraction);
        const Fst minor = number_map(
            1, 99, [this](std::uint64_t n) { return below_thousand(n); }, 2);
        const Fst money = money_class(currencies_, MoneyReaders{reader, minor, ","});

        std::vector<std::pair<std::string, std::string>> month_names, month_numbers;
        for (const Row& row : months_.rows()) {
            // The loop starts at column 1, so the spoken name is also an accepted spelling, next
            // to the variants after it.
            for (std::size_t k = 1; k < row.size(); ++k) month_names.emplace_back(row[k], row[1]);
            const std::uint64_t m = std::stoull(row[0]);
            month_numbers.emplace_back(std::to_string(m), row[1]);
            if (m < 10) month_numbers.emplace_back("0" + std::to_string(m), row[1]);
        }
        std::vector<std::pair<std::string, std::string>> days;
        for (std::uint64_t n = 1; n <= 31; ++n) {
            // The first of the month is an ordinal, the other days are cardinals.
            const std::string spoken = n == 1 ? ordinals_.at("1") : below_thousand(n);
            days.emplace_back(std::to_string(n), spoken);
            if (n < 10) days.emplace_back("0" + std::to_string(n), spoken);
        }
        const Fst day = string_map(days);
        // Requires exactly four digits without a separator, so "2.024" is a number but not a year.
        // The year is spoken as an ordinary cardinal.
        const Fst year = only(repeat(digit(), 4, 4), reader);
        // The written "de" is dropped here and put back by verbal_date, so dates with slashes get
        // it as well.
        const Fst of = cat({gap(), erase(acc("de")), gap()});
        // Day first: "05/01/2024" is the fifth of January.
        const Fst date =
            block("date", uni({
                              cat({field("day", day), of, field("month", string_map(month_names)),
                                   opt(cat({of, field("year", year)}))}),
                              cat({field("day", day), del("/"), ins(" "), field("month", string_map(month_numbers)),
                                   del("/"), ins(" "), field("year", year)}),
                          }));

        const Fst classes =
            uni({token(cardinal_class(reader)), token(ordinal_tok), token(decimal), token(money), token(date)});
        const Fst classify = optimize(spaced_sentence(classes, byte_in(ASCII_PUNCTUATION)));

        // Before a unit "uno" is "un" and "veintiuno" "veintiún".
        const Fst ends_uno = cat({value(), acc("uno")});
        // Does the work of apocope() on tagged text. The three cases exclude one another: no final
        // "uno", final "veintiuno", and any other final "uno". Without the "veinti" exclusion in
        // the last one, "veintiuno" could also come out as "veintiun".
        const Fst amount = uni({
            only(minus(value(), ends_uno), value()),
            cat({value(), cross("veintiuno", "veintiún")}),
            cat({only(minus(value(), cat({value(), acc("veinti")})), value()), cross("uno", "un")}),
        });
        const Fst verbal_date =
            vblock("date", cat({vtext("day"), ins(" de "), vtext("month"), opt(cat({ins(" de "), vtext("year")}))}));
        // `amount` is given for both parts of a price, so euros and cents are both shortened.
        // Plain cardinals keep "uno".
        const Fst verbalize = verbalizer(uni({
            vcardinal("menos", " "),
            vdecimal("menos", "coma", " "),
            vordinal(),
            vmoney(currencies_, MoneySpeech{" ", " con ", amount, amount, {word(1)}, {word(1)}}),
            verbal_date,
        }));
        // There is no third pass over the spoken text, as the shortening is already done above.
        return LanguageGrammars{classify, verbalize, std::nullopt};
    }

private:
    // Keyed by digits or by a special name, with a second form in column 2 for some rows.
    Table numbers_;
    // Keyed by digits, with "1+" and "3+" for the short forms.
    Table ordinals_;
    Table months_;
    std::vector<Currency> currencies_;
};

}  // namespace

LanguageGrammars build_es(const std::filesystem::path& data) { return Spanish(data).build(); }

}  // namespace textnorm::grammars
