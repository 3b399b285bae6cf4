/*
 * Builds the pieces that both grammar sides share. The writing helpers put tag text around what a
 * reader accepts, and the functions beginning with v read such text back, delete it and keep the
 * value, so a change to the spelling on one side needs the matching change on the other. The
 * sentence builders chain tokens together and leave the choice between competing readings to the
 * costs, where the lowest total wins.
 */
#include "tags.hpp"

#include <string>

namespace textnorm::grammars {

Fst gap() { return cat({erase(repeat(byte_in(" "), 1, 3)), ins(" ")}); }

Fst field(std::string_view name, Fst value) {
    return cat({ins(std::string(name) + ": \""), std::move(value), ins("\"")});
}

Fst fixed_field(std::string_view name, std::string_view value) { return field(name, ins(value)); }

Fst block(std::string_view name, Fst body) { return cat({ins(std::string(name) + " { "), std::move(body), ins(" }")}); }

Fst preserve_order() { return ins("preserve_order: true"); }

Fst token(Fst body, float cost) { return weight(cat({ins("tokens { "), std::move(body), ins(" }")}), cost); }

Fst name_token(Fst chars, float cost) { return token(field("name", std::move(chars)), cost); }

Fst spaced_sentence(const Fst& classes, const Fst& punctuation, const Fst* nonfinal) {
    const Fst white = byte_in(WHITE_SPACE);
    const Fst mark = name_token(punctuation, PUNCT_COST);
    // Each mark becomes a token of its own. With a class at the default cost, "(5!" costs 3 as
    // three tokens against 100 as one plain word.
    auto with_marks = [&](const Fst& cls) {
        return cat({star(cat({mark, ins(" ")})), cls, star(cat({ins(" "), mark}))});
    };
    const Fst word = name_token(plus(byte_not_in(WHITE_SPACE)), WORD_COST);
    const Fst any = read_first(uni({word, with_marks(classes)}));
    // Nonfinal tokens are allowed only where a separator follows; the last token is drawn from
    // `any`.
    const Fst before_another = nonfinal != nullptr ? read_first(uni({any, with_marks(*nonfinal)})) : any;
    const Fst separator = cat({erase(plus(white)), ins(" ")});
    return cat({erase(star(white)), star(cat({before_another, separator})), any, erase(star(white))});
}

Fst unspaced_sentence(const Fst& classes) {
    std::string not_word(WHITE_SPACE);
    not_word += DIGITS;
    // Stopping at digits lets a number class begin right after a word. The excluded bytes are
    // ASCII, so the stop never falls inside a multi-byte character.
    const Fst word = name_token(plus(byte_not_in(not_word)), WORD_COST);
    // Digits no class reads stay as they are, at a cost above any other reading.
    const Fst stray = name_token(plus(byte_not_in(WHITE_SPACE)), 10 * WORD_COST);
    std::vector<Fst> to_space;
    for (char c : WHITE_SPACE) to_space.push_back(cross(std::string(1, c), " "));
    const Fst space = name_token(cat({uni(to_space), erase(star(byte_in(WHITE_SPACE)))}), CLASS_COST);
    const Fst white = erase(star(byte_in(WHITE_SPACE)));
    // White space at the ends goes, as in spaced text; a text of white space
    // alone is no sentence.
    const Fst first = read_first(uni({word, stray, classes}));
    // White space at the end could also be read as a space token at a cost of 1, but the closing
    // `white` erases it for nothing and so wins.
    const Fst next = read_first(cat({ins(" "), uni({word, stray, space, classes})}));
    return cat({white, first, star(next), white});
}

Fst vfield(std::string_view name, Fst value) {
    return cat({del_spaces(), del(name), del(":"), del_spaces(), del("\""), std::move(value), del("\"")});
}

Fst vtext(std::string_view name) { return vfield(name, star(value_byte())); }

Fst vblock(std::string_view name, Fst body) {
    return cat({del_spaces(), del(name), del_spaces(), del("{"), std::move(body), del_spaces(), del("}")});
}

Fst vpreserve() { return cat({del_spaces(), del("preserve_order:"), del_spaces(), del("true")}); }

Fst verbalizer(const Fst& classes) {
    // A plain word may itself contain quotes. The whole token must be read, so the quote that
    // closes the value is the last one.
    const Fst word = vfield("name", star(byte_not_in("")));
    return optimize(cat({vblock("tokens", uni({word, classes})), del_spaces()}));
}

Fst digit_by_digit(const std::vector<std::string>& digit_words, std::string_view separator) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t d = 0; d < digit_words.size() && d < 10; ++d)
        pairs.emplace_back(std::to_string(d), digit_words[d]);
    const Fst digit = string_map(pairs);
    // The first digit stands outside the repeat, so separators fall only between words.
    return optimize(cat({digit, repeat(cat({ins(separator), digit}), 0, MAX_SPELLED_DIGITS - 1)}));
}

}  // namespace textnorm::grammars
