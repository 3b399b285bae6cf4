// German: cardinals (compound words below a million, grouped with "."),
// ordinals ("3." before another word, inflected after an article: "am 3."
// → "am dritten"), decimals ("3,14"), money ("5,50 €") and dates ("5. Januar
// 2024", "05.01.2024", "am 5. Januar").

#include "common.hpp"

namespace textnorm::grammars {

namespace {

// Turns the German tables into the two grammars. The string functions run only while the grammars
// are built: number() and build() call them for each listed number, and the results become plain
// transducers.
class German {
public:
    explicit German(const std::filesystem::path& dir)
        : numbers_(Table::read(dir / "numbers.tsv")),
          ordinals_(Table::read(dir / "ordinals.tsv")),
          articles_(Table::read(dir / "articles.tsv")),
          months_(Table::read(dir / "months.tsv")),
          currencies_(read_currencies(dir / "currencies.tsv")) {}

    std::string word(const std::string& key, std::size_t column = 1) const { return numbers_.at(key, column); }
    std::string word(std::uint64_t n) const { return word(std::to_string(n)); }

    // 1..999 as one word; `last` when nothing follows in the compound
    // ("eins" at the end, "ein" before "tausend"). 0 gives "".
    std::string below_thousand(std::uint64_t n, bool last) const {
        // 321 joins the rows 3, 100, "1+", "and" and 20 in this order, as German puts the ones
        // before the tens. A rest of 2 to 19 or a round ten comes straight from the table, and a
        // single hundred takes "1+" for its 1.
        std::string out;
        if (n >= 100) out += (n / 100 == 1 ? word("1+") : word(n / 100)) + word(100);
        const std::uint64_t rest = n % 100;
        if (rest == 1) {
            out += last ? word(1) : word("1+");
        } else if (rest >= 20 && rest % 10 != 0) {
            out += (rest % 10 == 1 ? word("1+") : word(rest % 10)) + word("and") + word(rest / 10 * 10);
        } else if (rest > 0) {
            out += word(rest);
        }
        return out;
    }

    // "eine Million", "zwei Millionen".
    std::string scale(std::uint64_t n, std::uint64_t unit) const {
        // Columns 1 and 2 hold the singular and the plural, column 3 the form of one that goes
        // with the noun. `n` must not be 0, which would give a plural without a number; callers
        // start at 1 or test for it.
        const std::string key = std::to_string(unit);
        if (n == 1) return word(key, 3) + " " + word(key, 1);
        return below_thousand(n, true) + " " + word(key, 2);
    }

    // Digits, 0..10^12-1, to words; groups of three may be set off by ".".
    Fst number() const {
        // Each separator is optional on its own, so "1234.567" is read like "1.234.567".
        const Fst sep = erase(opt(any_of({".", "\u202F"})));
        // Below a million: up to three digits, or a thousands group plus three digits. In "5000"
        // the padded group is 0 and writes "", which leaves just the thousands.
        const Fst compound = uni({
            leading(3, [this](std::uint64_t n) { return below_thousand(n, true); }),
            cat({leading(3, [this](std::uint64_t n) { return below_thousand(n, false) + word(1000); }), sep,
                 padded(3, [this](std::uint64_t n) { return below_thousand(n, true); })}),
        });
        // The six lower digits after a scale word: " " and their compound, or nothing.
        const Fst lower =
            cat({sep, uni({
                          cat({padded_nonzero(
                                   3, [this](std::uint64_t n) { return " " + below_thousand(n, false) + word(1000); }),
                               sep, padded(3, [this](std::uint64_t n) { return below_thousand(n, true); })}),
                          cat({del("000"), sep,
                               padded(3,
                                      [this](std::uint64_t n) {
                                          // The thousands group is zero here, as in "1000005"; the
                                          // branch above excludes that case, so a number has one
                                          // reading. Without the test for 0 a round million would
                                          // end in a space.
                                          return n == 0 ? std::string() : " " + below_thousand(n, true);
                                      })}),
                      })});
        const Fst millions =
            cat({sep, padded(3, [this](std::uint64_t n) { return n == 0 ? std::string() : " " + scale(n, 1000000); })});
        // The alternatives differ in digit count: one to six, seven to nine, ten to twelve. Only a
        // lone "0" may start with zero, so "007" is not read.
        return optimize(uni({
            cross("0", word(0)),
            compound,
            cat({leading(3, [this](std::uint64_t n) { return scale(n, 1000000); }), lower}),
            cat({leading(3, [this](std::uint64_t n) { return scale(n, 1000000000); }), millions, lower}),
        }));
    }

    // The first row whose ending matches wins, so an ending that is the tail of another has to
    // come after it in the file.
    std::string ordinal_stem(const std::string& cardinal) const {
        for (const Row& row : ordinals_.rows()) {
            const std::string& end = row[0];
            if (cardinal.size() >= end.size() && cardinal.compare(cardinal.size() - end.size(), end.size(), end) == 0) {
                return cardinal.substr(0, cardinal.size() - end.size()) + row[1];
            }
        }
        throw std::runtime_error("no ordinal ending for " + cardinal);
    }

    LanguageGrammars build() const {
        const Fst reader = number();

        // Ordinals below a million: the cardinal's ending becomes the stem.
        std::vector<std::pair<std::string, std::string>> endings;
        for (const Row& row : ordinals_.rows()) endings.emplace_back(row[0], row[1]);
        // At most six plain digits become a cardinal; star then copies its front while the endings
        // table rewrites its tail.
        const Fst stem =
            optimize(compose(only(repeat(digit(), 1, 6), reader), cat({star(byte_not_in("")), string_map(endings)})));
        auto ordinal_with = [&](const std::string& inflection) {
            return block("ordinal", field("integer", cat({stem, del("."), ins(inflection)})));
        };
        // After an article the ordinal agrees with it; the article stays a
        // plain word, a little cheaper than on its own.
        const Fst separator = cat({erase(plus(byte_in(WHITE_SPACE))), ins(" ")});
        std::vector<Fst> with_article;
        std::vector<Fst> dates_with_article;

        std::vector<std::pair<std::string, std::string>> month_names, month_numbers;
        for (const Row& row : months_.rows()) {
            // Each spelling from column 1 on is read, and the name in column 1 is spoken.
            for (std::size_t k = 1; k < row.size(); ++k) month_names.emplace_back(row[k], row[1]);
            const std::uint64_t m = std::stoull(row[0]);
            month_numbers.emplace_back(std::to_string(m), row[1]);
            if (m < 10) month_numbers.emplace_back("0" + std::to_string(m), row[1]);
        }
        const Fst month_name = string_map(month_names);
        const Fst month_number = string_map(month_numbers);
        // Both "3" and "03" give the same word, the stem plus `inflection`. The day is not checked
        // against the month.
        auto day = [&](const std::string& inflection) {
            std::vector<std::pair<std::string, std::string>> days;
            for (std::uint64_t n = 1; n <= 31; ++n) {
                const std::string spoken = ordinal_stem(below_thousand(n, true)) + inflection;
                days.emplace_back(std::to_string(n), spoken);
                if (n < 10) days.emplace_back("0" + std::to_string(n), spoken);
            }
            return string_map(days);
        };
        // Years 1100-1999 count hundreds ("neunzehnhundertneunzig"); the others are cardinals.
        const Fst centuries =
            cat({number_map(11, 19, [this](std::uint64_t n) { return below_thousand(n, true) + word(100); }),
                 padded(2, [this](std::uint64_t n) { return below_thousand(n, true); })});
        // Reads four digits from 1000 to 2999: those starting with "11" to "19" go through
        // centuries, those with "10" or "2" through the cardinal reader, so no year is covered
        // twice. The digit patterns keep out grouped numbers such as "2.024".
        const Fst year_reader = optimize(
            uni({centuries,
                 only(uni({cat({acc("10"), digit(), digit()}), cat({acc("2"), digit(), digit(), digit()})}), reader)}));
        auto date_with = [&](const std::string& inflection) {
            const Fst d = field("day", day(inflection));
            const Fst y = cat({gap(), field("year", year_reader)});
            // A month name may stand without a year, but the numeric form needs one: "05.01.2024"
            // is a date, "05.01." is not.
            return block("date", uni({
                                     cat({d, del("."), gap(), field("month", month_name), opt(y)}),
                                     cat({d, del("."), ins(" "), field("month", month_number), del("."), ins(" "),
                                          field("year", year_reader)}),
                                 }));
        };

        // The second column of the articles table names the ending an article asks for. Each
        // ending gets its own ordinals and dates, so an article cannot pair with the wrong one.
        for (const std::string& inflection : {std::string("e"), std::string("en")}) {
            std::vector<std::string> words;
            for (const Row& row : articles_.rows()) {
                if (row[1] == inflection) words.push_back(row[0]);
            }
            const Fst article = name_token(any_of(words), WORD_COST - 0.5f);
            with_article.push_back(cat({article, separator, token(ordinal_with(inflection))}));
            dates_with_article.push_back(cat({article, separator, token(date_with(inflection))}));
        }
        // Kept apart from the other classes, because "3." is an ordinal before another word, while
        // at the end of a sentence its dot may be the full stop.
        const Fst nonfinal = uni({token(ordinal_with("e")), uni(with_article)});

        std::vector<std::string> digit_words;
        for (int k = 0; k < 10; ++k) digit_words.push_back(word(static_cast<std::uint64_t>(k)));
        const Fst decimal = decimal_class(reader, ",", digit_by_digit(digit_words, " "));
        // Two digits are required, so "05" is five; "00" is left out because money_class drops it
        // itself.
        const Fst minor = number_map(
            1, 99, [this](std::uint64_t n) { return below_thousand(n, true); }, 2);
        const Fst money = money_class(currencies_, MoneyReaders{reader, minor, ","});

        const Fst classes = uni({
            token(cardinal_class(reader)),
            token(decimal),
            token(money),
            token(date_with("er")),
            uni(dates_with_article),
        });
        const Fst classify = optimize(spaced_sentence(classes, byte_in(ASCII_PUNCTUATION), &nonfinal));

        // "eins" before a unit is "ein" (ein Euro, ein Cent).
        const Fst amount = uni({cross("eins", "ein"), only(minus(value(), acc("eins")), value())});
        const Fst verbal_date =
            vblock("date", cat({vtext("day"), ins(" "), vtext("month"), opt(cat({ins(" "), vtext("year")}))}));
        // The singular lists are compared with the field before `amount` changes it, so "eins"
        // first selects the singular unit and then becomes "ein". A longer word such as
        // "hunderteins" is copied unchanged and takes the plural.
        const Fst verbalize = verbalizer(uni({
            vcardinal("minus", " "),
            vdecimal("minus", "Komma", " "),
            vordinal(),
            vmoney(currencies_, MoneySpeech{" ", " ", amount, amount, {word(1)}, {word(1)}}),
            verbal_date,
        }));
        return LanguageGrammars{classify, verbalize, std::nullopt};
    }

private:
    // Keyed by number, plus the rows "1+" (one inside a compound) and "and".
    Table numbers_;
    Table ordinals_;
    Table articles_;
    Table months_;
    std::vector<Currency> currencies_;
};

}  // namespace

LanguageGrammars build_de(const std::filesystem::path& data) { return German(data).build(); }

}  // namespace textnorm::grammars
