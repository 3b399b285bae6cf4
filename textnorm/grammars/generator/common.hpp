#pragma once

// Pieces every language's grammars are made of: digit groups, number
// readers with grouping separators, and the cardinal, decimal and money
// classes with their verbalizers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build.hpp"
#include "data.hpp"
#include "tags.hpp"

namespace textnorm::grammars {

struct LanguageGrammars {
    Fst classify;
    Fst verbalize;
    std::optional<Fst> post;
};

using Words = std::function<std::string(std::uint64_t)>;

std::uint64_t power_of_ten(int k);
// Numbers 1..10^k-1 without leading zeros.
Fst leading(int k, const Words& words);
// All k-digit strings, zero-padded (0..10^k-1).
Fst padded(int k, const Words& words);
// k-digit strings other than all zeros.
Fst padded_nonzero(int k, const Words& words);

Fst digit();
Fst digits();

// Reads a number written plain or in groups of three from the right joined
// by one of `separators`, and writes it plain for `plain_reader`.
Fst grouped(const Fst& plain_reader, const std::vector<std::string>& separators);

// A number reader without some plain values.
Fst reads_other_than(const Fst& reader, const std::vector<std::string>& values);

// `cardinal { [negative: "-"] integer: "…" }`.
Fst cardinal_class(const Fst& reader);
// `decimal { [negative: "-"] integer_part: "…" fractional_part: "…" }`.
Fst decimal_class(const Fst& integer_reader, const std::string& mark, const Fst& fraction_reader);

// A currency as the money classes read and speak it.
struct Currency {
    std::vector<std::string> prefixes;  // symbols written before the amount
    std::vector<std::string> suffixes;  // symbols written after it (with or without a space)
    std::string major_one, major_many;
    bool has_minor = false;             // amounts may have two decimals
    std::string minor_one, minor_many;  // may be empty (the minor words come with the amount)
};
// Rows "symbol<TAB>prefix|suffix<TAB>major one<TAB>major many[<TAB>minor one<TAB>minor many]",
// "-" for a word that is not said; rows with the same major words make one currency.
std::vector<Currency> read_currencies(const std::filesystem::path& file);

struct MoneyReaders {
    Fst integer;       // any amount, plain or grouped, to words
    Fst minor;         // two digits "01".."99" to words
    std::string mark;  // the decimal mark
    // The minor amount when there is no major one ("0.05"); `minor` if none.
    std::optional<Fst> minor_alone = std::nullopt;
};
// `money { currency: "$" integer_part: "five" fractional_part: "fifty" preserve_order: true }`:
// the fields in the order they are written; the verbalizer says the units.
Fst money_class(const std::vector<Currency>& currencies, const MoneyReaders& readers);

struct MoneySpeech {
    std::string sep;                          // between words ("" for languages without spaces)
    std::string between_units;                // between the major and the minor amount
    Fst major_amount;                         // the integer words as said before a unit (a copy by default)
    Fst minor_amount;                         // the same for the minor amount
    std::vector<std::string> major_singular;  // integer words that take the singular unit
    std::vector<std::string> minor_singular;
};
Fst vmoney(const std::vector<Currency>& currencies, const MoneySpeech& speech);

// Verbalizers. `sep` joins the words ("" for languages without spaces).
Fst vcardinal(const std::string& minus, const std::string& sep);
Fst vdecimal(const std::string& minus, const std::string& point, const std::string& sep);
Fst vordinal();
// Dates read as written in Chinese and Japanese: [year年]month月[day日].
Fst vdate_year_month_day();
// Any tag value, copied.
Fst value();

// A post-processing grammar that copies any text except where `rules`
// rewrite a span; a rule wins over the copy by the negative weight it
// carries.
Fst copy_with_rules(const Fst& rules);

LanguageGrammars build_de(const std::filesystem::path& data);
LanguageGrammars build_en(const std::filesystem::path& data);
LanguageGrammars build_es(const std::filesystem::path& data);
LanguageGrammars build_fr(const std::filesystem::path& data);
LanguageGrammars build_hi(const std::filesystem::path& data);
LanguageGrammars build_ja(const std::filesystem::path& data);
LanguageGrammars build_zh(const std::filesystem::path& data);

}  // namespace textnorm::grammars
