// The conversion driver: normalised text cut into tokens, tokens into clause
// items and punctuation, items grouped into clauses at clause punctuation,
// and the clause pronunciations joined with the kept marks.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace nimbrel {

namespace orbennePhonemize {

// Something besides stress marks and blanks.
bool heardPhonemes(std::string_view pronunciation) {
    // oovPron can return bare stress marks for letters it has no name for, so a non-empty string
    // doesn't show that a word can be read.
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(pronunciation))
        if (c != U'ˈ' && c != U'ˌ' && c != U' ') return true;
    return false;
}

// Spoken in place of a "." or "!" that has no space on either side, as in "a.b".
constexpr std::string_view gluedDot = "dˈɑːt";
constexpr std::string_view gluedBang = "ˈɛkskləmˌeɪʃən";
constexpr std::string_view ellipsis = "…";

bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDecimalDigit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// A letter in the wide sense: the letter and mark categories.
bool isLetter(char32_t c) {
    if (c < 0x80) return isAsciiLetter(c);
    // Marks are included so that a token made of a combining mark becomes a word item, not
    // punctuation.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isQuoteOrBracket(std::string_view p) {
    return p == "\"" || p == "'" || p == "(" || p == ")" || p == "[" || p == "]" || p == "«" || p == "»";
}

bool isClauseMark(std::string_view p) {
    if (p == ellipsis) return true;
    // Non-ASCII marks take several bytes and stop here; the ellipsis is let through above, and
    // phonemizePiece turns long dashes into ";" before asking.
    if (p.size() != 1) return false;
    return OrbenneG2p::contains(OrbenneG2p::clausePunct, static_cast<char32_t>(static_cast<unsigned char>(p[0])));
}

// A token turned into either a clause item or a punctuation mark.
struct Element {
    // Either `item` is set or `punctuation` holds the mark, not both.
    std::optional<OrbenneG2p::Item> item;
    std::string punctuation;
    // Counted in characters from the start of the text, not bytes, with `end` one past the last.
    // Two elements touch when one's `end` equals the next one's `start`.
    std::size_t start = 0;
    std::size_t end = 0;
};

// Takes the tokens by value so that their texts can be moved out.
std::vector<Element> elementsOf(std::vector<OrbenneG2p::RawToken> tokens) {
    std::vector<Element> elements;
    elements.reserve(tokens.size());
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        OrbenneG2p::RawToken& token = tokens[t];
        const char32_t first = kokoroText::firstScalar(token.text);
        if (isLetter(first)) {
            std::vector<std::string> parts{std::move(token.text)};
            std::size_t end = token.end;
            // The hyphen must touch a letter token on both sides. "well-to-do" arrives as five
            // tokens and leaves as one Hyph of three parts, with `t` on the last token used; "well
            // - known" stays apart, and so does "top-10", as a digit follows.
            while (t + 2 < tokens.size() && tokens[t + 1].text == "-" && tokens[t + 1].start == end &&
                   tokens[t + 2].start == tokens[t + 1].end && isLetter(kokoroText::firstScalar(tokens[t + 2].text))) {
                parts.push_back(tokens[t + 2].text);
                end = tokens[t + 2].end;
                t += 2;
            }
            Element element;
            element.start = token.start;
            element.end = end;
            if (parts.size() > 1) {
                element.item = OrbenneG2p::Hyph{std::move(parts)};
            } else {
                element.item = OrbenneG2p::Word{std::move(parts.front())};
            }
            elements.push_back(std::move(element));
        } else if (isDecimalDigit(first)) {
            elements.push_back({OrbenneG2p::Word{std::move(token.text)}, {}, token.start, token.end});
        } else {
            elements.push_back({std::nullopt, std::move(token.text), token.start, token.end});
        }
    }
    return elements;
}

}  // namespace orbennePhonemize

// Two positions advance together: `at` in bytes for cutting the text and `index` in characters for
// the token bounds. "don't 42" gives "don't" at 0 to 5 and "42" at 6 to 8.
std::vector<OrbenneG2p::RawToken> OrbenneG2p::rawTokens(std::string_view text) {
    using namespace orbennePhonemize;
    std::vector<RawToken> tokens;
    const char* data = text.data();
    const auto length = static_cast<std::int32_t>(text.size());
    // The scalar at `at`, moving past it; an ill-formed sequence reads as U+FFFD.
    const auto next = [&](std::int32_t& at) {
        UChar32 scalar = 0;
        U8_NEXT(data, at, length, scalar);
        return scalar < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(scalar);
    };
    const auto extend = [&](std::int32_t& at, std::size_t& index, auto&& belongs) {
        while (at < length) {
            // Reads ahead on a copy, so the first character that doesn't belong is left for the
            // next token.
            std::int32_t probe = at;
            if (!belongs(next(probe))) break;
            at = probe;
            ++index;
        }
    };
    std::int32_t at = 0;
    std::size_t index = 0;
    while (at < length) {
        const std::int32_t begin = at;
        // Whitespace takes an index too, although it makes no token; that gap is how later steps
        // tell "a.b" from "a. b".
        const std::size_t start = index++;
        const char32_t c = next(at);
        if (orvanta::platform::isUnicodeWhitespace(c)) continue;
        if (isAsciiLetter(c)) {
            // Just ASCII letters run on. Any other letter is a token by itself, so "café" is cut
            // into "caf" and "é".
            extend(at, index, [](char32_t d) { return isAsciiLetter(d) || d == U'\''; });
        } else if (isDecimalDigit(c)) {
            extend(at, index, isDecimalDigit);
        }
        // Ill-formed bytes are replaced, not copied, which keeps the token valid UTF-8.
        std::string token = c == 0xFFFD ? std::string("\uFFFD") : std::string(text.substr(begin, at - begin));
        tokens.push_back({std::move(token), start, index});
    }
    return tokens;
}

std::string OrbenneG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(OrbenneEnglishNormalizer::normalize(text));
}

// Pieces are converted independently, so neither grammatical context nor an open clause carries
// over from one to the next.
std::string OrbenneG2p::phonemizeNormalized(std::string_view text, std::vector<std::string>* unreadWords) const {
    return nimbrel::kokoroText::phonemizeInPieces(
        text, maxPieceBytes, [this](std::string_view piece, std::vector<std::string>* unread) { return phonemizePiece(piece, unread); },
        unreadWords, false);
}

std::string OrbenneG2p::phonemizePiece(std::string_view text, std::vector<std::string>* unreadWords) const {
    using namespace orbennePhonemize;
    std::vector<Element> elements = elementsOf(rawTokens(text));
    // Has to run before the main loop, which moves the words out of `elements`.
    if (unreadWords) {
        // Letters of another script come one word each: glued ones are named together.
        unreadWords->clear();
        std::string pending;
        std::size_t pendingEnd = 0;
        std::unordered_set<std::string> noted;
        const auto flush = [&] {
            // Each unread run is reported once, in order of first appearance.
            if (!pending.empty() && noted.insert(pending).second) unreadWords->push_back(pending);
            pending.clear();
        };
        for (const Element& element : elements) {
            const auto* word = element.item ? std::get_if<Word>(&*element.item) : nullptr;
            if (word == nullptr || lookup(word->text) != nullptr || heardPhonemes(oovPron(word->text))) {
                flush();
                continue;
            }
            // Unread neighbours with a space between them are reported as separate words.
            if (!pending.empty() && element.start != pendingEnd) flush();
            pending += word->text;
            pendingEnd = element.end;
        }
        flush();
    }

    std::vector<Item> items;
    // Kept parallel to `items`: whatever adds to one must add to the other, or analyzeClause sees
    // its breaks at the wrong words.
    std::vector<bool> breakBefore;
    bool pendingBreak = false;
    bool clauseInitial = true;
    std::string output;

    // Safe to call with no items, as happens between two marks in a row or at the end of the text;
    // then just the state is reset.
    const auto closeClause = [&] {
        if (!items.empty()) {
            std::string joined;
            for (auto& unit : phonemizeClause(items, clauseInitial, breakBefore)) {
                if (unit.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += unit;
            }
            output += joined;
        }
        items.clear();
        breakBefore.clear();
        pendingBreak = false;
        clauseInitial = true;
    };

    for (std::size_t i = 0; i < elements.size(); ++i) {
        Element& element = elements[i];
        if (element.item) {
            items.push_back(std::move(*element.item));
            breakBefore.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        std::string_view p = element.punctuation;
        // Read as ";", a long dash also escapes the glued cases below, so "yes—no" still parts the
        // clauses.
        if (p == "—" || p == "–") p = ";";
        if (isClauseMark(p)) {
            const bool glued = i > 0 && i + 1 < elements.size() && elements[i - 1].end == element.start &&
                               elements[i + 1].start == element.end;
            if (glued && (p == "." || p == "!")) {
                // A literal keeps the clause open: "3.5" stays one clause of three items, so the
                // words around it still share their context.
                items.push_back(Literal{std::string(p == "." ? gluedDot : gluedBang)});
                breakBefore.push_back(false);
            } else if (glued && p == ",") {
                // a comma inside a token run ("a,b") is read through
            } else if (glued && p == "?") {
                // Ends the clause without writing the mark.
                closeClause();
            } else {
                closeClause();
                // An ellipsis ends the clause but is not written out.
                if (p != ellipsis) {
                    output += p;
                    if (p == "," || p == ";" || p == ":") output += ' ';
                }
            }
        } else if (isQuoteOrBracket(p)) {
            // Holds until the next word, where it bars a phrase from matching across the quote or
            // bracket. Before the first item there is nothing to part from.
            if (!items.empty()) pendingBreak = true;
        }
    }
    // The text may end without a clause mark.
    closeClause();

    std::string collapsed;
    collapsed.reserve(output.size());
    for (const char c : output) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    // A closing "," or ";" leaves a space behind it, which is trimmed here; output of nothing but
    // blanks becomes an empty string.
    const auto first = collapsed.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = collapsed.find_last_not_of(" \t");
    return collapsed.substr(first, last - first + 1);
}

}  // namespace nimbrel
