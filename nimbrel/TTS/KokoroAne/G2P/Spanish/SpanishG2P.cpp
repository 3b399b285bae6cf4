#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel::SpanishG2P {

namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& unstressedWords() {
    static const WordSet words{"de", "la", "el",  "en",  "que",   "y",  "los", "a",   "las", "se",  "del", "con",
                               "su", "por", "o",  "al",  "sus",   "si", "lo",  "le",  "sin", "tras", "e",  "quien",
                               "u",  "nos", "mis", "me", "te",    "mi", "tu",  "tus", "les", "os"};
    return words;
}

const WordSet& secondaryWords() {
    static const WordSet words{"para",   "como",  "entre",    "pero",    "cuando",   "sobre",    "desde",
                               "hacia",  "hasta", "quienes",  "bajo",    "aunque",   "donde",    "mientras",
                               "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
    return words;
}

const WordSet& pauseMarks() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const WordSet& attachLeft() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return marks;
}

const WordSet& attachRight() {
    static const WordSet marks{"¿", "¡", "(", "«", "“"};
    return marks;
}

const std::unordered_map<std::string_view, std::string_view>& letterNames() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"a", "a"},     {"b", "be"},   {"c", "ce"},   {"d", "de"},        {"e", "e"},     {"f", "efe"},
        {"g", "ge"},    {"h", "ache"}, {"i", "i"},    {"j", "jota"},      {"k", "ka"},    {"l", "ele"},
        {"m", "eme"},   {"n", "ene"},  {"ñ", "eñe"},  {"o", "o"},         {"p", "pe"},    {"q", "cu"},
        {"r", "ere"},   {"s", "ese"},  {"t", "te"},   {"u", "u"},         {"v", "uve"},   {"w", "uvedoble"},
        {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"},
    };
    return table;
}

const WordSet& vowelLetters() {
    static const WordSet letters{"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
    return letters;
}

enum class ItemKind { word, acronym, punctuation };

struct Item {
    ItemKind kind = ItemKind::word;
    std::string text;
    Stress stress = Stress::primary;
};

struct Piece {
    bool isWord = false;
    std::string text;
};

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string join(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& piece : pieces) {
        // A word that gave nothing adds no second space.
        if (piece.text.empty()) continue;
        if (piece.isWord) {
            out += piece.text;
            out += ' ';
        } else if (attachLeft().contains(piece.text)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += piece.text;
            out += ' ';
        } else if (attachRight().contains(piece.text)) {
            out += piece.text;
        } else {
            out += piece.text;
            out += ' ';
        }
    }
    const auto first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of(" \t");
    return out.substr(first, last - first + 1);
}

const std::string* entry(const std::unordered_map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Points join thousands, decimals or a version; one comma marks the decimals,
// and nothing joins after it.
bool spanishMark(std::string_view mark, bool& comma) {
    if (comma) return false;
    if (mark == ",") comma = true;
    return true;
}

constexpr digitWords::NumberMarks spanishMarks{spanishMark, true};

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
    const std::vector<std::string_view> chars = kokoroText::characters(text);
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < chars.size();) {
        const std::string_view c = chars[i];
        if (kokoroText::isLetter(c) || digitWords::isDigitCharacter(c)) {
            const std::size_t j = digitWords::wordEnd(chars, i, spanishMarks);
            std::string word;
            for (std::size_t k = i; k < j; ++k) word += chars[k];
            tokens.push_back({std::move(word), true});
            i = j;
            continue;
        }
        // Other digits ("²", "½") stand as words of their own: nothing reads
        // them, so they are reported rather than lost.
        if (!kokoroText::isWhitespace(c) && c != "_") tokens.push_back({std::string(c), kokoroText::isNumeric(c)});
        ++i;
    }
    return tokens;
}

bool isAcronym(std::string_view word) {
    if (kokoroText::uppercased(word) != word) return false;
    const std::string lower = kokoroText::lowercased(word);
    if (lower == word) return false;
    const std::vector<std::string_view> chars = kokoroText::characters(lower);
    for (std::string_view c : chars) {
        if (!letterNames().contains(c)) return false;
    }
    if (chars.size() == 1) return std::string_view("aeiouy").find(chars[0]) == std::string_view::npos;
    if (chars.size() < 2 || chars.size() > 5) return false;
    for (std::string_view c : chars) {
        if (vowelLetters().contains(c) || c == "y") return false;
    }
    return true;
}

std::string spell(std::string_view word) {
    const std::string lower = kokoroText::lowercased(word);
    std::vector<std::string> names;
    for (std::string_view c : kokoroText::characters(lower)) {
        if (const auto name = letterNames().find(c); name != letterNames().end()) {
            names.push_back(phonemizeWord(name->second, Stress::primary));
        }
    }
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        out += k + 1 == names.size() ? names[k] : replacingAll(names[k], "ˈ", "ˌ");
    }
    return out;
}

std::string phonemize(std::string_view input, const KokoroAneLexicon& lexicon, std::vector<std::string>* unreadWords) {
    std::vector<std::string> unread;
    std::string text = kokoroText::composed(input);
    text = replacingAll(std::move(text), "«", "“");
    text = replacingAll(std::move(text), "»", "”");
    text = replacingAll(std::move(text), "'", " ");
    // Words holding digits are said as the words they stand for.
    std::vector<Token> tokens;
    for (Token& token : tokenize(text)) {
        if (!token.isWord || std::none_of(token.text.begin(), token.text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            tokens.push_back(std::move(token));
            continue;
        }
        for (NumberPiece& piece : readDigits(token.text)) tokens.push_back({std::move(piece.text), true, piece.spelled});
    }

    std::vector<Item> items;
    items.reserve(tokens.size());
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::primary});
            continue;
        }
        std::string lw = kokoroText::lowercased(token.text);
        Stress stress = unstressedWords().contains(lw)  ? Stress::none
                        : secondaryWords().contains(lw) ? Stress::secondary
                                                        : Stress::primary;
        if (stress != Stress::primary) {
            const std::string_view next = t + 1 < tokens.size() ? std::string_view(tokens[t + 1].text) : ".";
            if (pauseMarks().contains(next)) stress = Stress::primary;
        }
        const bool spelled = token.spelled || isAcronym(token.text);
        items.push_back({spelled ? ItemKind::acronym : ItemKind::word, std::move(lw), stress});
    }

    std::vector<Piece> pieces;
    pieces.reserve(items.size());
    bool afterPause = true;
    std::optional<char32_t> previousPhone;
    for (const Item& item : items) {
        if (item.kind == ItemKind::punctuation) {
            pieces.push_back({false, item.text});
            if (pauseMarks().contains(item.text)) {
                afterPause = true;
                previousPhone.reset();
            }
            continue;
        }
        std::string phonemes;
        bool fromLexicon = false;
        if (item.kind == ItemKind::acronym) {
            phonemes = spell(item.text);
        } else {
            const std::string* found = nullptr;
            if (item.stress == Stress::primary) {
                found = entry(lexicon.caseSensitive, item.text);
                if (found == nullptr) found = entry(lexicon.lower, kokoroText::lowercased(item.text));
            }
            if (found != nullptr) {
                phonemes = *found;
                fromLexicon = true;
            } else {
                phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
            }
        }
        if (stripStress(phonemes).empty() &&
            std::find(unread.begin(), unread.end(), item.text) == unread.end()) {
            unread.push_back(item.text);  // no letter the rules know
        }
        std::string out = applyAllophones(phonemes, afterPause ? std::nullopt : previousPhone, fromLexicon);
        const std::u32string bare = kokoroText::scalars(stripStress(out));
        if (!afterPause && !pieces.empty() && pieces.back().isWord && !bare.empty()) {
            std::string& prev = pieces.back().text;
            const char32_t f = bare.front();
            if (prev.ends_with('n') && (f == U'p' || f == U'b')) {
                prev.back() = 'm';
            } else if (prev.ends_with('n') && (f == U'ɡ' || f == U'x')) {
                prev.pop_back();
                prev += "ŋ";
            } else if (prev.ends_with('d') && std::u32string_view(U"aeiou").find(f) != std::u32string_view::npos) {
                prev.pop_back();
                prev += "ð";
            }
        }
        pieces.push_back({true, std::move(out)});
        if (!bare.empty()) {
            previousPhone = bare.back();
            afterPause = false;
        }
    }
    if (unreadWords) *unreadWords = std::move(unread);
    return join(pieces);
}

}  // namespace nimbrel::SpanishG2P
