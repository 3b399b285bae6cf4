// English: cardinals (to 999,999,999,999, grouped with commas), ordinals
// ("21st"), decimals, money ("$5.50"), dates ("January 5, 2024", "5 January
// 2024", "01/05/2024", "2024-01-05") and times ("5pm", "5:30 p.m.", "17:45").

#include "common.hpp"

namespace textnorm::grammars {

namespace {

// Builds three transducers for English: one tags written numbers, dates, money and times, one
// turns the tagged fields into speech, and one repairs the article before a number. Small string
// helpers spell single values from the tables, and build() feeds them to the range and map
// builders to get transducers. number() is the shared core: cardinals, ordinals, decimals, money
// and the cardinal years all reuse its reader. The field names written by the tagging side must
// match those the speaking side asks for, so change both together.
class English {
public:
    explicit English(const std::filesystem::path& dir)
        : numbers_(Table::read(dir / "numbers.tsv")),
          ordinals_(Table::read(dir / "ordinals.tsv")),
          months_(Table::read(dir / "months.tsv")),
          currencies_(read_currencies(dir / "currencies.tsv")) {}

    // Looks up one table row and composes nothing, so n must have a row of its own, such as 7, 40,
    // 100 or 1000000.
    std::string word(std::uint64_t n) const { return numbers_.at(std::to_string(n)); }

    // 1..999 ("one hundred twenty three"); 0 gives "".
    std::string below_thousand(std::uint64_t n) const {
        std::string out;
        // The space goes in only between words, so 0 stays an empty string and no result starts or
        // ends with a space. The callers add their own separators and rely on this.
        auto add = [&](const std::string& w) {
            if (!out.empty()) out += ' ';
            out += w;
        };
        // Needs n below 1000, since n / 100 is looked up as a single digit word. For 345 this adds
        // the words for 3 and 100, then leaves 45 for the code below.
        if (n >= 100) {
            add(word(n / 100));
            add(word(100));
        }
        const std::uint64_t rest = n % 100;
        // Numbers below 20 have their own words. From 20 on, 45 splits into the rows 40 and 5, and
        // a round 40 stops after the tens.
        if (rest >= 20) {
            add(word(rest / 10 * 10));
            if (rest % 10 != 0) add(word(rest % 10));
        } else if (rest > 0) {
            add(word(rest));
        }
        return out;
    }

    std::string ordinal_word(const std::string& w) const {
        // The table comes first so that irregular forms win over the spelling rules below. A word
        // not listed there gets "ieth" for a final y (twenty, twentieth) or else a plain "th".
        if (ordinals_.has(w)) return ordinals_.at(w);
        if (!w.empty() && w.back() == 'y') return w.substr(0, w.size() - 1) + "ieth";
        return w + "th";
    }

    // The last word of a cardinal made ordinal.
    std::string ordinal(const std::string& cardinal) const {
        // Only the text after the last space changes: "twenty one" keeps "twenty " and passes
        // "one" on. A single word is converted whole.
        const std::size_t space = cardinal.rfind(' ');
        if (space == std::string::npos) return ordinal_word(cardinal);
        return cardinal.substr(0, space + 1) + ordinal_word(cardinal.substr(space + 1));
    }

    static std::string ordinal_suffix(std::uint64_t n) {
        // The teens must be tested before the last digit: 11 and 111 take "th", while 21 falls
        // through to the switch and takes "st".
        if (n % 100 >= 11 && n % 100 <= 13) return "th";
        switch (n % 10) {
            case 1:
                return "st";
            case 2:
                return "nd";
            case 3:
                return "rd";
            default:
                return "th";
        }
    }

    // Digits, 0..10^12-1, to words; groups of three may be set off by commas.
    Fst number() const {
        // Each comma is optional on its own, so "1000000", "1,000,000" and "1,000000" all read
        // alike.
        const Fst comma = erase(opt(acc(",")));
        // The first group carries no leading space, and its scale word is left out for scale 1,
        // the units.
        auto lead = [&](std::uint64_t scale) {
            return leading(3, [&, scale](std::uint64_t n) {
                return below_thousand(n) + (scale > 1 ? " " + word(scale) : std::string());
            });
        };
        // Later groups need all three digits and bring their own leading space. A group of 000
        // says nothing, not even its scale, so "1,000,005" gives "one million" and then " five".
        auto inner = [&](std::uint64_t scale) {
            return cat({comma, padded(3, [&, scale](std::uint64_t n) {
                            if (n == 0) return std::string();
                            return " " + below_thousand(n) + (scale > 1 ? " " + word(scale) : std::string());
                        })});
        };
        const Fst units = inner(1), thousands = inner(1000), millions = inner(1000000);
        // One branch for each count of groups, from one to four, which sets the limit of twelve
        // digits. Zero needs its own branch because below_thousand(0) is empty.
        return optimize(uni({
            cross("0", word(0)),
            lead(1),
            cat({lead(1000), units}),
            cat({lead(1000000), thousands, units}),
            cat({lead(1000000000), millions, thousands, units}),
        }));
    }

    // Cardinal words to ordinal words: the last word changes.
    Fst ordinalize() const {
        // The transducer counterpart of ordinal(): the optional prefix copies everything up to a
        // space, and the map must take the word that remains. Building it from numbers_ covers
        // whatever word can end a cardinal.
        std::vector<std::pair<std::string, std::string>> last;
        for (const Row& row : numbers_.rows()) last.emplace_back(row[1], ordinal_word(row[1]));
        return optimize(cat({opt(cat({star(byte_not_in("")), acc(" ")})), string_map(last)}));
    }

    LanguageGrammars build() const {
        // `said` reads a single table row while `below` composes words, so `said` fits only ranges
        // whose numbers each have a row, such as 1 to 12.
        const Words said = [this](std::uint64_t n) { return word(n); };
        const Words below = [this](std::uint64_t n) { return below_thousand(n); };
        const Fst reader = number();
        const Fst d = digit();

        // Ordinals: the suffix must agree with the number ("1st", "11th", "1,002nd").
        const Fst written = star(byte_in("0123456789,"));
        // What precedes a final 1, 2 or 3 is either nothing or ends in a digit other than 1. That
        // admits "21st" and "1,002nd" but refuses "11st".
        const Fst not_teen = opt(cat({written, byte_in("023456789")}));
        // Checks only the ending. Whether the digits and commas form a proper number is left to
        // the reader in the composition below.
        const Fst agreeing = uni({
            cat({not_teen, acc("1st")}),
            cat({not_teen, acc("2nd")}),
            cat({not_teen, acc("3rd")}),
            cat({written, byte_in("0456789"), acc("th")}),
            cat({written, acc("1"), byte_in("123"), acc("th")}),
        });
        // For "21st" the reader gives "twenty one", ordinalize() makes it "twenty first", and the
        // suffix is dropped. The deletion takes any of the four suffixes, so the agreement check
        // has to come from `agreeing`.
        const Fst ordinal_reader =
            optimize(only(agreeing, cat({compose(reader, ordinalize()), del_any({"st", "nd", "rd", "th"})})));
        const Fst ordinal_tok = block("ordinal", field("integer", ordinal_reader));

        const Fst cardinal_tok = cardinal_class(reader);
        std::vector<std::string> digit_words;
        // The position in the vector is the digit's value, so the order must stay 0 to 9.
        for (int k = 0; k < 10; ++k) digit_words.push_back(word(static_cast<std::uint64_t>(k)));
        const Fst decimal = decimal_class(reader, ".", digit_by_digit(digit_words, " "));

        // Cents are read as a two-digit number, so "$5.05" gives "five" for the cents, not a
        // digit-by-digit reading.
        const Fst money = money_class(currencies_, MoneyReaders{reader, number_map(1, 99, below, 2), "."});

        // Dates.
        std::vector<std::pair<std::string, std::string>> month_names, month_numbers;
        for (const Row& row : months_.rows()) {
            // Column 1 is the spoken name and is also accepted as input. Further columns are other
            // spellings that map to it.
            for (std::size_t k = 1; k < row.size(); ++k) month_names.emplace_back(row[k], row[1]);
            // Going through an integer normalizes the key, so the forms with and without a zero
            // are made here whatever the table holds. std::stoull throws if the column does not
            // start with a number.
            const std::uint64_t m = std::stoull(row[0]);
            month_numbers.emplace_back(std::to_string(m), row[1]);
            if (m < 10) month_numbers.emplace_back("0" + std::to_string(m), row[1]);
        }
        const Fst month_name = string_map(month_names);
        const Fst month_number = string_map(month_numbers);
        std::vector<std::pair<std::string, std::string>> day_numbers, day_written;
        // Two maps with the same spoken ordinals: day_numbers takes "5" and "05" for all-digit
        // dates, day_written takes "5" and "5th" beside a month name.
        for (std::uint64_t n = 1; n <= 31; ++n) {
            const std::string spoken = ordinal(below_thousand(n));
            day_numbers.emplace_back(std::to_string(n), spoken);
            if (n < 10) day_numbers.emplace_back("0" + std::to_string(n), spoken);
            day_written.emplace_back(std::to_string(n), spoken);
            day_written.emplace_back(std::to_string(n) + ordinal_suffix(n), spoken);
        }
        const Fst day_number = string_map(day_numbers);
        const Fst day = string_map(day_written);
        // Years 1000-2999 in pairs ("nineteen oh five", "nineteen hundred"),
        // but "two thousand", "two thousand five" as cardinals.
        std::vector<std::string> cardinal_years{"1000", "2000"};
        for (int y = 2001; y <= 2009; ++y) cardinal_years.push_back(std::to_string(y));
        // Two digits, then two more: 1900 takes the "hundred" branch, 1905 the "oh" branch, and
        // 1924 joins "nineteen" and "twenty four".
        const Fst pairs = cat({number_map(10, 29, below), uni({
                                                              cross("00", " " + word(100)),
                                                              cat({del("0"), ins(" oh "), number_map(1, 9, said)}),
                                                              cat({ins(" "), number_map(10, 99, below)}),
                                                          })});
        // The listed years are taken out of the pairs and sent to the cardinal reader, so 2005 has
        // one reading and never becomes "twenty oh five".
        const Fst year_reader =
            optimize(uni({only(minus(pairs, any_of(cardinal_years)), pairs), only(any_of(cardinal_years), reader)}));
        const Fst comma_gap = cat({erase(opt(acc(","))), gap()});
        // Where a slash or hyphen is deleted, a space is inserted to keep the fields apart.
        // "01/05/2024" therefore yields month "January", day "fifth" and the year as three
        // separate fields.
        const Fst date =
            block("date", uni({
                              // January 5, 2024 / Jan 5th / January 2024
                              cat({field("month", month_name), gap(), field("day", day),
                                   opt(cat({comma_gap, field("year", year_reader)}))}),
                              cat({field("month", month_name), gap(), field("year", year_reader)}),
                              // 5 January 2024 / 5th of January
                              cat({field("day", day), gap(), erase(opt(acc("of "))), field("month", month_name),
                                   opt(cat({comma_gap, field("year", year_reader)}))}),
                              // 01/05/2024 (month first)
                              cat({field("month", month_number), del("/"), ins(" "), field("day", day_number), del("/"),
                                   ins(" "), field("year", year_reader)}),
                              // 2024-01-05: written year first; the verbalizer puts the month first
                              cat({field("year", year_reader), del("-"), ins(" "), field("month", month_number),
                                   del("-"), ins(" "), field("day", day_number)}),
                          }));

        // Times.
        const Fst hour12 = uni({number_map(1, 12, said), number_map(1, 9, said, 2)});
        // Zero is handled apart because below_thousand(0) is empty, which would leave the hour
        // blank. The second map adds the forms "00" to "09".
        const Fst hour24 =
            uni({number_map(0, 23, [this](std::uint64_t n) { return n == 0 ? word(0) : below_thousand(n); }),
                 number_map(0, 9, said, 2)});
        // "05" is spoken "oh five". "00" is not in the range, so whole hours have to go through
        // the ":00" branches.
        const Fst minutes = number_map(
            1, 59, [this](std::uint64_t n) { return n < 10 ? "oh " + word(n) : below_thousand(n); }, 2);
        const Fst meridiem = uni({
            cross("am", "AM"),
            cross("AM", "AM"),
            cross("a.m.", "AM"),
            cross("A.M.", "AM"),
            cross("Am", "AM"),
            cross("pm", "PM"),
            cross("PM", "PM"),
            cross("p.m.", "PM"),
            cross("P.M.", "PM"),
            cross("Pm", "PM"),
        });
        // An optional space is erased and one is always inserted, so "5pm" and "5 pm" tag
        // identically.
        const Fst suffix = cat({erase(opt(acc(" "))), ins(" "), field("suffix", meridiem)});
        // Splits the 24 hours in two: 1 to 12 here, 0 and 13 to 23 in night_hours. The lists must
        // not overlap, or a whole hour would get two readings.
        const Fst day_hours = only(uni({any_of({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}),
                                        any_of({"01", "02", "03", "04", "05", "06", "07", "08", "09"})}),
                                   hour24);
        const Fst night_hours =
            only(any_of({"0", "00", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23"}), hour24);
        // "5:00" leaves out the minutes, which later yields "o'clock". "17:00" stores the word
        // "hundred" as its minutes and so comes out as "seventeen hundred".
        const Fst whole_hour24 = uni({
            cat({field("hours", day_hours), del(":00")}),
            cat({field("hours", night_hours), del(":00"), ins(" "), fixed_field("minutes", "hundred")}),
        });
        // A bare hour matches no branch: it needs a suffix or a colon part, so a lone "5" is not a
        // time.
        const Fst time =
            block("time", uni({
                              cat({field("hours", hour12), suffix}),
                              cat({field("hours", hour12), del(":00"), suffix}),
                              cat({field("hours", hour12), del(":"), ins(" "), field("minutes", minutes), suffix}),
                              whole_hour24,
                              cat({field("hours", hour24), del(":"), ins(" "), field("minutes", minutes)}),
                          }));

        const Fst classes = uni({
            token(cardinal_tok),
            token(ordinal_tok),
            token(decimal),
            token(money),
            token(date),
            token(time),
        });
        const Fst classify = optimize(spaced_sentence(classes, byte_in(ASCII_PUNCTUATION)));

        // Month first allows the day to be absent, as in "January 2024". The "the fifth of
        // January" form needs a day.
        const Fst verbal_date = vblock(
            "date",
            uni({
                cat({vtext("month"), opt(cat({ins(" "), vtext("day")})), opt(cat({ins(" "), vtext("year")}))}),
                cat({ins("the "), vtext("day"), ins(" of "), vtext("month"), opt(cat({ins(" "), vtext("year")}))}),
            }));
        const Fst suffix_out = cat({ins(" "), vtext("suffix")});
        // Exactly one ending follows the hours. "o'clock" is used only when there are neither
        // minutes nor a suffix.
        const Fst verbal_time =
            vblock("time", cat({vtext("hours"), uni({
                                                    cat({ins(" "), vtext("minutes"), opt(suffix_out)}),
                                                    suffix_out,
                                                    ins(" o'clock"),
                                                })}));
        const Fst verbalize =
            verbalizer(uni({vcardinal("minus", " "), vdecimal("minus", "point", " "), vordinal(),
                            vmoney(currencies_, MoneySpeech{" ", " ", value(), value(), {word(1)}, {word(1)}}),
                            verbal_date, verbal_time}));

        // "a eight" → "an eight": the article before a spoken number that
        // starts with a vowel sound.
        const Fst vowel_number = any_of({"eight", "eleven"});
        // Both cases are listed so that a capital at the start of a sentence survives. The number
        // is matched as a prefix, so "a eighteen" and "a eighty" change too.
        const Fst article = uni({cross("a ", "an "), cross("A ", "An ")});
        // The negative weight makes the rewrite cheaper than copying the same text unchanged,
        // which would otherwise be an equally good path.
        const Fst at_start = weight(cat({article, vowel_number}), -1.0f);
        // The space in front proves that "a" is a whole word, so the end of "banana eight" is left
        // alone. The start of the text has no such space and needs at_start.
        const Fst inside = weight(cat({acc(" "), article, vowel_number}), -1.0f);
        const Fst post = optimize(cat({opt(at_start), copy_with_rules(inside)}));

        return LanguageGrammars{classify, verbalize, post};
    }

private:
    // Keyed by the number in digits; column 1 holds the word.
    Table numbers_;
    // Keyed by the cardinal word, not by digits, and holds the forms the spelling rules cannot
    // produce.
    Table ordinals_;
    Table months_;
    std::vector<Currency> currencies_;
};

}  // namespace

// The temporary lives until build() returns, which covers the lambdas that capture `this`. The
// returned grammars outlive it and must not refer back to its tables.
LanguageGrammars build_en(const std::filesystem::path& data) { return English(data).build(); }

}  // namespace textnorm::grammars
