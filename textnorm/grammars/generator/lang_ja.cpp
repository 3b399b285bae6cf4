// Japanese: cardinals in kanji with 万 and 億 (to 9999億9999万9999; commas
// may group the digits by three), ordinals ("第1", "1番目"), decimals
// ("3.14"), money ("123円", "¥123", "$5.50") and dates ("2024年1月5日",
// "2024/1/5"). Words are written without spaces.

#include "common.hpp"

namespace textnorm::grammars {

namespace {

// Builds the Japanese grammars from a number table and a currency table. Numbers are spelled in
// two ways: `group` makes a string for a known value, and `number` reads digits one place at a
// time. `place` takes its words from `group`, which keeps the two in step.
class Japanese {
public:
    explicit Japanese(const std::filesystem::path& dir)
        : numbers_(Table::read(dir / "numbers.tsv")), currencies_(read_currencies(dir / "currencies.tsv")) {}

    std::string word(std::uint64_t n) const { return numbers_.at(std::to_string(n)); }

    // 1..9999: 千, 百 and 十 without a 一 before them ("百二十三").
    std::string group(std::uint64_t n) const {
        // 1205 gives 千二百五: a digit of 1 adds only its place word, and a zero is skipped without a
        // sound. 0 gives an empty string, which `place` relies on for silent zeros.
        std::string out;
        for (std::uint64_t place : {1000, 100, 10}) {
            const std::uint64_t d = n / place % 10;
            if (d == 0) continue;
            if (d > 1) out += word(d);
            out += word(place);
        }
        if (n % 10 != 0) out += word(n % 10);
        return out;
    }

    // One digit at `place` in a group: its numeral and place, or nothing.
    Fst place(std::uint64_t place_value, bool nonzero) const {
        // With `nonzero` set, 0 is not accepted, which rules out leading zeros. Otherwise 0 is
        // read and says nothing. A 3 at place 100 gives 三百, and a 1 at place 10 gives just 十.
        std::vector<std::pair<std::string, std::string>> pairs;
        for (std::uint64_t d = nonzero ? 1 : 0; d <= 9; ++d)
            pairs.emplace_back(std::to_string(d), group(d * place_value));
        return string_map(pairs);
    }

    Fst number() const {
        const Fst all4 = cat({place(1000, false), place(100, false), place(10, false), place(1, false)});
        const Fst lead = uni({
            cat({place(1000, true), place(100, false), place(10, false), place(1, false)}),
            cat({place(100, true), place(10, false), place(1, false)}),
            cat({place(10, true), place(1, false)}),
            place(1, true),
        });
        // 0000 is deleted with no 万 after it. The second branch has to exclude it, or all4 would
        // read it silently and leave a bare 万. 100000005 thus becomes 一億五.
        const Fst man =
            uni({del("0000"), cat({only(minus(repeat(digit(), 4, 4), acc("0000")), all4), ins(word(10000))})});
        // 123456789 takes the last branch: 1 is 一億, 2345 is 二千三百四十五万 and 6789 is 六千七百八十九. Only the
        // first group may be shorter than four digits.
        const Fst plain = optimize(uni({
            cross("0", word(0)),
            lead,
            cat({lead, ins(word(10000)), all4}),
            cat({lead, ins(word(100000000)), man, all4}),
        }));
        // Commas come every three digits but the spoken groups have four, so in "1,234,567" they
        // fall inside a group. They are therefore handled over the finished digit reader and not
        // between its groups.
        return grouped(plain, {","});
    }

    LanguageGrammars build() const {
        const Fst reader = number();
        const Fst ordinal =
            block("ordinal", uni({
                                 cat({del("第"), field("integer", reader)}),
                                 cat({field("integer", reader), ins(" "), field("suffix", any_of({"番目", "番"}))}),
                             }));
        // Zero in a fraction has its own table row, so it can be worded differently from the
        // cardinal 0.
        const std::vector<std::string> digit_words{
            numbers_.at("digit 0"), word(1), word(2), word(3), word(4), word(5), word(6), word(7), word(8), word(9)};
        const Fst decimal = decimal_class(reader, ".", digit_by_digit(digit_words, ""));
        const Fst minor = number_map(
            1, 99, [this](std::uint64_t n) { return group(n); }, 2);
        const Fst money = money_class(currencies_, MoneyReaders{reader, minor, "."});

        // Numbers below 10 are entered twice, so "5" and "05" read alike; anything outside lo to
        // hi is not read at all.
        auto numbers = [this](std::uint64_t lo, std::uint64_t hi) {
            std::vector<std::pair<std::string, std::string>> pairs;
            for (std::uint64_t n = lo; n <= hi; ++n) {
                pairs.emplace_back(std::to_string(n), group(n));
                if (n < 10) pairs.emplace_back("0" + std::to_string(n), group(n));
            }
            return string_map(pairs);
        };
        // The digit pattern limits the reader to four digits and shuts out its commas. The year is
        // spoken as a cardinal: 2024 is 二千二十四.
        const Fst year = field("year", only(repeat(digit(), 1, 4), reader));
        const Fst month = field("month", numbers(1, 12));
        const Fst day = field("day", numbers(1, 31));
        const Fst date =
            block("date", uni({
                              cat({year, del("年"), ins(" "), month, del("月"), opt(cat({ins(" "), day, del("日")}))}),
                              cat({month, del("月"), ins(" "), day, del("日")}),
                              cat({year, del("/"), ins(" "), month, del("/"), ins(" "), day}),
                              cat({year, del("-"), ins(" "), month, del("-"), ins(" "), day}),
                          }));

        // The small discounts settle ties: a date costs 0.8, money 0.9 and the other classes 1.0
        // for the same stretch of text.
        const Fst classes = uni({token(cardinal_class(reader)), token(ordinal), token(decimal),
                                 token(money, CLASS_COST - 0.1f), token(date, CLASS_COST - 0.2f)});
        const Fst classify = optimize(unspaced_sentence(classes));

        // Classify drops 第 and writes a suffix only for the other form, so an integer standing
        // alone gets its 第 back, and one with a suffix does not.
        const Fst verbal_ordinal =
            vblock("ordinal", uni({cat({ins("第"), vtext("integer")}), cat({vtext("integer"), vtext("suffix")})}));
        const Fst verbalize = verbalizer(uni({
            vcardinal("マイナス", ""),
            vdecimal("マイナス", "点", ""),
            verbal_ordinal,
            vmoney(currencies_, MoneySpeech{"", "", value(), value(), {}, {}}),
            vdate_year_month_day(),
        }));
        return LanguageGrammars{classify, verbalize, std::nullopt};
    }

private:
    Table numbers_;
    std::vector<Currency> currencies_;
};

}  // namespace

LanguageGrammars build_ja(const std::filesystem::path& data) { return Japanese(data).build(); }

}  // namespace textnorm::grammars
