/*
 * Assembles the parts that the language grammars share. Number readers are enumerated from a word
 * function, the class builders wrap readers in tagged fields, and the verbalizers read such fields
 * back and write what is said. The two sides depend on each other: a verbalizer has to expect the
 * field names and the order that its class writes. Currency rows are loaded into a list that
 * money_class and vmoney both take.
 */
#include "common.hpp"

#include <map>
#include <sstream>
#include <stdexcept>

namespace textnorm::grammars {

// Fits 64 bits up to k = 19; for k = 0 the result is 1.
std::uint64_t power_of_ten(int k) {
    std::uint64_t p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    return p;
}

Fst leading(int k, const Words& words) { return number_map(1, power_of_ten(k) - 1, words); }

Fst padded(int k, const Words& words) { return number_map(0, power_of_ten(k) - 1, words, k); }

Fst padded_nonzero(int k, const Words& words) { return number_map(1, power_of_ten(k) - 1, words, k); }

Fst digit() { return byte_in(DIGITS); }

Fst digits() { return plus(digit()); }

Fst grouped(const Fst& plain_reader, const std::vector<std::string>& separators) {
    std::vector<Fst> marks;
    for (const std::string& s : separators) marks.push_back(del(s));
    const Fst d = digit();
    // One to three digits, then one or more marks, each followed by exactly three digits: with ","
    // as separator "1,234,567" is written as "1234567". The mark is chosen group by group, so
    // different separators may mix. With no separators this branch accepts nothing and only plain
    // digits remain.
    const Fst groups = cat({d, opt(d), opt(d), plus(cat({uni(marks), d, d, d}))});
    return optimize(compose(uni({digits(), groups}), plain_reader));
}

Fst reads_other_than(const Fst& reader, const std::vector<std::string>& values) {
    // The values are compared with the text as read, marks included: listing "2024" does not keep
    // out "2,024".
    return only(minus(reader, any_of(values)), reader);
}

Fst cardinal_class(const Fst& reader) {
    return block("cardinal", cat({opt(cat({field("negative", acc("-")), ins(" ")})), field("integer", reader)}));
}

Fst decimal_class(const Fst& integer_reader, const std::string& mark, const Fst& fraction_reader) {
    return block("decimal",
                 cat({opt(cat({field("negative", acc("-")), ins(" ")})), field("integer_part", integer_reader),
                      del(mark), ins(" "), field("fractional_part", fraction_reader)}));
}

std::vector<Currency> read_currencies(const std::filesystem::path& file) {
    const Table table = Table::read(file);
    std::vector<Currency> out;
    std::map<std::string, std::size_t> by_major;
    auto said = [](const std::string& w) { return w == "-" ? std::string() : w; };
    for (const Row& row : table.rows()) {
        if (row.size() < 4) throw std::runtime_error(file.string() + ": short row " + row.front());
        // Keyed on the raw major word. The first row of a currency sets its words; later rows with
        // that key only add symbols.
        const auto found = by_major.find(row[2]);
        if (found == by_major.end()) {
            Currency c;
            c.major_one = said(row[2]);
            c.major_many = said(row[3]);
            if (row.size() >= 6) {
                c.has_minor = true;
                c.minor_one = said(row[4]);
                c.minor_many = said(row[5]);
            }
            // Stores an index, since push_back may move the elements. It is taken before the push
            // and so is the place of the new element.
            by_major.emplace(row[2], out.size());
            out.push_back(c);
        }
        Currency& c = out[by_major.at(row[2])];
        if (row[1] == "prefix")
            c.prefixes.push_back(row[0]);
        else if (row[1] == "suffix")
            c.suffixes.push_back(row[0]);
        else
            throw std::runtime_error(file.string() + ": position must be prefix or suffix");
    }
    return out;
}

Fst money_class(const std::vector<Currency>& currencies, const MoneyReaders& r) {
    const Fst integer = field("integer_part", r.integer);
    // With "." as the mark, "5" and "5.00" give the integer field alone, "5.50" gives both fields
    // at cost 0.1, and "0.50" gives the fraction alone at no extra cost, which beats the reading
    // with a zero integer part.
    const Fst fraction = field("fractional_part", r.minor);
    // "$0.50" is fifty cents, not zero dollars fifty cents: the form with
    // both parts costs a little more.
    const Fst with_minor = uni({
        integer,
        cat({integer, del(r.mark), del("00")}),
        weight(cat({integer, del(r.mark), ins(" "), fraction}), 0.1f),
        cat({del("0"), del(r.mark), field("fractional_part", r.minor_alone ? *r.minor_alone : r.minor)}),
    });
    const Fst gap = erase(opt(any_of({" ", "\u00A0", "\u202F"})));
    // Symbols are sorted by side and by minor units, so a currency without minor units is not read
    // with decimals.
    std::vector<Fst> prefix_minor, prefix_whole, suffix_minor, suffix_whole;
    for (const Currency& c : currencies) {
        for (const std::string& s : c.prefixes)
            (c.has_minor ? prefix_minor : prefix_whole).push_back(field("currency", acc(s)));
        for (const std::string& s : c.suffixes)
            (c.has_minor ? suffix_minor : suffix_whole).push_back(field("currency", acc(s)));
    }
    std::vector<Fst> forms;
    if (!prefix_minor.empty()) forms.push_back(cat({uni(prefix_minor), gap, ins(" "), with_minor}));
    if (!prefix_whole.empty()) forms.push_back(cat({uni(prefix_whole), gap, ins(" "), integer}));
    if (!suffix_minor.empty()) forms.push_back(cat({with_minor, gap, ins(" "), uni(suffix_minor)}));
    if (!suffix_whole.empty()) forms.push_back(cat({integer, gap, ins(" "), uni(suffix_whole)}));
    return block("money", cat({uni(forms), ins(" "), preserve_order()}));
}

Fst value() { return star(value_byte()); }

Fst vmoney(const std::vector<Currency>& currencies, const MoneySpeech& s) {
    auto amount = [&](const char* name, const Fst& words, const std::vector<std::string>& singular,
                      const std::string& one, const std::string& many) {
        // The separator comes with the unit, so a unit that is not said leaves no separator
        // behind.
        auto unit = [&](const std::string& w) { return w.empty() ? acc("") : ins(s.sep + w); };
        if (singular.empty()) return cat({vfield(name, words), unit(many)});
        // The values are split into two sets that do not overlap, so an amount gets one unit: a
        // listed value takes `one`, everything else takes `many`. The test sees the field's value
        // before `words` rewrites it.
        const Fst singular_values = any_of(singular);
        return uni({cat({vfield(name, compose(singular_values, words)), unit(one)}),
                    cat({vfield(name, only(minus(value(), singular_values), words)), unit(many)})});
    };
    std::vector<Fst> all;
    for (const Currency& c : currencies) {
        const Fst major = amount("integer_part", s.major_amount, s.major_singular, c.major_one, c.major_many);
        std::vector<Fst> forms{major};
        if (c.has_minor) {
            const Fst minor = amount("fractional_part", s.minor_amount, s.minor_singular, c.minor_one, c.minor_many);
            forms.push_back(cat({major, ins(s.between_units), minor}));
            forms.push_back(minor);
        }
        std::vector<std::string> symbols = c.prefixes;
        symbols.insert(symbols.end(), c.suffixes.begin(), c.suffixes.end());
        std::vector<Fst> marks;
        // The symbol is read but not spoken; it selects the currency and with it the unit words.
        for (const std::string& symbol : symbols) marks.push_back(vfield("currency", del(symbol)));
        const Fst said = uni(forms);
        const Fst mark = uni(marks);
        // The symbol is read before or after the amount, as it was written.
        all.push_back(uni({cat({mark, said}), cat({said, mark})}));
    }
    return vblock("money", cat({uni(all), vpreserve()}));
}

Fst vcardinal(const std::string& minus, const std::string& sep) {
    return vblock("cardinal", cat({opt(cat({vfield("negative", cross("-", minus)), ins(sep)})), vtext("integer")}));
}

Fst vdecimal(const std::string& minus, const std::string& point, const std::string& sep) {
    return vblock("decimal", cat({opt(cat({vfield("negative", cross("-", minus)), ins(sep)})), vtext("integer_part"),
                                  ins(sep + point + sep), vtext("fractional_part")}));
}

Fst vordinal() { return vblock("ordinal", vtext("integer")); }

Fst vdate_year_month_day() {
    return vblock("date", cat({opt(cat({vtext("year"), ins("年")})), vtext("month"), ins("月"),
                               opt(cat({vtext("day"), ins("日")}))}));
}

// At each position either one byte is copied or a rule takes its whole span; optimize keeps both
// readings when they differ in output or weight.
Fst copy_with_rules(const Fst& rules) { return optimize(star(uni({byte_not_in(""), rules}))); }

}  // namespace textnorm::grammars
