// Chinese: cardinals with 万 and 亿 and the zeros of speech ("一千零五",
// "一亿零五千"; commas may group the digits by three), ordinals ("第1"),
// decimals ("3.14"), money ("¥5.50" is 五元五角, "123元", "$5") and dates
// ("2024年1月5日", "2024-01-05", the year read digit by digit). Words are
// written without spaces.

#include "common.hpp"

namespace textnorm::grammars {

namespace {

class Chinese {
public:
    explicit Chinese(const std::filesystem::path& dir)
        : numbers_(Table::read(dir / "numbers.tsv")), currencies_(read_currencies(dir / "currencies.tsv")) {}

    std::string word(const std::string& key) const { return numbers_.at(key); }
    std::string word(std::uint64_t n) const { return word(std::to_string(n)); }

    // 1..9999 with 零 for a gap between digits; `first` when the group opens
    // the number, where 10-19 drop their 一 (十二, but 一百一十二).
    std::string group(std::uint64_t n, bool first) const {
        std::string out;
        bool started = false, gap = false;
        for (std::uint64_t place : {1000, 100, 10, 1}) {
            const std::uint64_t d = n / place % 10;
            if (d == 0) {
                gap = started;
                continue;
            }
            if (gap) out += word(0);
            gap = false;
            if (!(place == 10 && d == 1 && !started && first)) out += word(d);
            if (place > 1) out += word(place);
            started = true;
        }
        return out;
    }

    // Reading a group digit by digit. Before a group's first non-zero digit
    // nothing is said (`waiting`), or one 零 is owed (`owing`: a gap before
    // the group); after it, a zero digit leaves one 零 owed for the next
    // non-zero digit.
    enum class State { waiting, owing, said };

    Fst digits_from(std::uint64_t place, State state, bool first) const {
        if (place == 0) return acc("");
        std::vector<std::pair<std::string, std::string>> nonzero;
        for (std::uint64_t d = 1; d <= 9; ++d) {
            std::string out = state == State::owing ? word(0) : std::string();
            if (!(place == 10 && d == 1 && state == State::waiting && first)) out += word(d);
            if (place > 1) out += word(place);
            nonzero.emplace_back(std::to_string(d), out);
        }
        const State after_zero = state == State::waiting ? State::waiting : State::owing;
        return uni({cat({del("0"), digits_from(place / 10, after_zero, first)}),
                    cat({string_map(nonzero), digits_from(place / 10, State::said, first)})});
    }

    // A group that opens the number: 1 to 4 digits, no leading zero.
    Fst leading_group() const {
        std::vector<Fst> lengths;
        for (std::uint64_t place = 1000; place >= 1; place /= 10) {
            lengths.push_back(
                only(cat({byte_in("123456789"), star(digit())}), digits_from(place, State::waiting, true)));
        }
        return optimize(uni(lengths));
    }

    // Four digits after a higher group: 零 for leading zeros (万零五).
    Fst inner_group() const {
        return optimize(
            uni({cat({del("0"), digits_from(100, State::owing, false)}),
                 only(cat({byte_in("123456789"), star(digit())}), digits_from(1000, State::waiting, false))}));
    }

    Fst number() const {
        const Fst lead = leading_group();
        const Fst units = inner_group();
        const Fst nonzero4 = minus(repeat(digit(), 4, 4), acc("0000"));
        const Fst plain = optimize(uni({
            cross("0", word(0)),
            lead,
            cat({lead, ins(word(10000)), units}),
            cat({lead, ins(word(100000000)),
                 uni({
                     // No ten-thousands: one 零 stands for the gap.
                     cat({del("0000"), digits_from(1000, State::owing, false)}),
                     cat({only(nonzero4, units), ins(word(10000)), units}),
                 })}),
        }));
        return grouped(plain, {","});
    }

    LanguageGrammars build() const {
        const Fst reader = number();
        const Fst ordinal = block("ordinal", cat({del("第"), field("integer", reader)}));
        std::vector<std::string> digit_words;
        for (int k = 0; k < 10; ++k) digit_words.push_back(word(static_cast<std::uint64_t>(k)));
        const Fst decimal = decimal_class(reader, ".", digit_by_digit(digit_words, ""));

        // Yuan amounts say their tenths and hundredths as 角 and 分.
        auto jiao_fen = [this](std::uint64_t n, bool alone) {
            std::string out;
            if (n / 10 != 0)
                out += word(n / 10) + word("jiao");
            else if (!alone)
                out += word(0);
            if (n % 10 != 0) out += word(n % 10) + word("fen");
            return out;
        };
        std::vector<Currency> yuan, others;
        for (const Currency& c : currencies_) (c.minor_one.empty() ? yuan : others).push_back(c);
        const Fst jiao = number_map(
            1, 99, [&](std::uint64_t n) { return jiao_fen(n, false); }, 2);
        const Fst jiao_alone = number_map(
            1, 99, [&](std::uint64_t n) { return jiao_fen(n, true); }, 2);
        const Fst cents = number_map(
            1, 99, [this](std::uint64_t n) { return group(n, true); }, 2);
        const Fst money = uni({
            money_class(yuan, MoneyReaders{reader, jiao, ".", jiao_alone}),
            money_class(others, MoneyReaders{reader, cents, "."}),
        });

        auto numbers = [this](std::uint64_t lo, std::uint64_t hi) {
            std::vector<std::pair<std::string, std::string>> pairs;
            for (std::uint64_t n = lo; n <= hi; ++n) {
                pairs.emplace_back(std::to_string(n), group(n, true));
                if (n < 10) pairs.emplace_back("0" + std::to_string(n), group(n, true));
            }
            return string_map(pairs);
        };
        const Fst year = field("year", cat({digit_by_digit(digit_words, "")}));
        const Fst year4 = field("year", only(repeat(digit(), 4, 4), digit_by_digit(digit_words, "")));
        const Fst month = field("month", numbers(1, 12));
        const Fst day = field("day", numbers(1, 31));
        const Fst date =
            block("date", uni({
                              cat({year, del("年"), ins(" "), month, del("月"), opt(cat({ins(" "), day, del("日")}))}),
                              cat({month, del("月"), ins(" "), day, del("日")}),
                              cat({year4, del("/"), ins(" "), month, del("/"), ins(" "), day}),
                              cat({year4, del("-"), ins(" "), month, del("-"), ins(" "), day}),
                          }));

        const Fst classes = uni({token(cardinal_class(reader)), token(ordinal), token(decimal),
                                 token(money, CLASS_COST - 0.1f), token(date, CLASS_COST - 0.2f)});
        const Fst classify = optimize(unspaced_sentence(classes));

        const Fst verbal_ordinal = vblock("ordinal", cat({ins("第"), vtext("integer")}));
        const Fst verbalize = verbalizer(uni({
            vcardinal("负", ""),
            vdecimal("负", "点", ""),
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

LanguageGrammars build_zh(const std::filesystem::path& data) { return Chinese(data).build(); }

}  // namespace textnorm::grammars
