/*
 * Holds the writing rules sent to the model, detects LaTeX in its answers and turns LaTeX into
 * readable text. Detection looks for explicit delimiters first, then judges what stands between
 * pairs of single dollars. Conversion runs in stages on one string: delimiters, symbols,
 * fractions, roots, and last the leftover braces. The stages depend on that order, because the
 * regular expressions need the braces that the last one removes. The compiled patterns are shared
 * by all calls.
 */
#include "core/MathText.hpp"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <utility>

namespace orvanta::MathStyle {

// The doubled backslashes reach the model as single ones. The dollar delimiters requested here are
// among those containsMath() and plain() handle, so a change of notation has to be made in both
// places.
extern const std::string_view promptBlock =
    "# Style de rédaction (prioritaire sur tout style précédent)\n"
    "- Phrases courtes et complètes. Jamais de tirets, d'astérisques, de puces ni de numérotation pour "
    "présenter une réponse ; pas de markdown, pas de bloc de code.\n"
    "- Toute expression mathématique s'écrit en LaTeX : `$...$` dans une phrase, `$$...$$` pour une "
    "formule seule. Exemples : $\\frac{a}{b}$, $\\sqrt{x^2+1}$, $\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$, "
    "$\\int_0^1 x^2\\,dx = \\frac{1}{3}$.\n"
    "- N'écris jamais une formule en texte brut (pas de « x^2 », « sqrt(x) », « a/b », « 1/2 »). Les "
    "unités vont dans \\text{} : $12{,}5\\ \\text{m/s}$.\n"
    "- Pour les maths : le résultat d'abord (formule ou valeur), puis au plus une courte phrase de "
    "méthode. Jusqu'à 3 lignes sont autorisées pour un calcul.\n"
    "- Le symbole $ est réservé au LaTeX : écris les montants avec « dollars » ou « USD ».";

namespace {

// Commands that make a $…$ pair math.
constexpr std::array<std::string_view, 26> kCommands = {
    "\\frac", "\\sqrt",  "\\sum",     "\\int",     "\\lim",   "\\cdot",  "\\times", "\\alpha", "\\beta",
    "\\pi",   "\\infty", "\\leq",     "\\geq",     "\\neq",   "\\approx", "\\mathbb", "\\text{", "\\partial",
    "\\nabla", "\\binom", "\\vec",    "\\log",     "\\ln",    "\\sin",   "\\cos",   "\\tan"};

constexpr std::array<std::string_view, 6> kDelimiters = {"$$", "\\(", "\\)", "\\[", "\\]", "$"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kReplacements = {{
    {"\\cdot", "·"},
    {"\\times", "×"},
    {"\\leq", "≤"},
    {"\\geq", "≥"},
    {"\\neq", "≠"},
    {"\\approx", "≈"},
    {"\\infty", "∞"},
    {"\\pi", "π"},
    {"\\alpha", "α"},
    {"\\beta", "β"},
    {"\\sum", "Σ"},
    {"\\int", "∫"},
    {"\\,", " "},
    {"\\ ", " "},
    {"\\text{", "{"},
}};

constexpr std::size_t kMaxInnerCharacters = 400;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Goes through the text once and does not search inserted text again. `from` must not be empty: an
// empty match would not advance `start`, and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// User-perceived characters (grapheme clusters).
std::size_t characterCount(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator, code points stand in for grapheme clusters; the count can then
    // only be equal or higher.
    if (U_FAILURE(status)) return static_cast<std::size_t>(text.countChar32());
    it->setText(text);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

// Also true for empty text. A line break is a control character, not a space separator, so it
// makes the result false.
bool isBlankOnlySpacesAndTabs(const icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (c != U'\t' && u_charType(c) != U_SPACE_SEPARATOR) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

bool innerIsMath(std::string_view inner) {
    const auto unicode = toUnicode(inner);
    if (isBlankOnlySpacesAndTabs(unicode)) return false;
    // A long stretch between two dollars is prose between two amounts, not a formula.
    if (inner.size() > kMaxInnerCharacters && characterCount(unicode) > kMaxInnerCharacters) return false;
    for (auto command : kCommands) {
        if (contains(inner, command)) return true;
    }
    // Without a known command, one of these signs is enough: "x^2" is math, " et 10" is not.
    return inner.find_first_of("^_{=") != std::string_view::npos;
}

// A compiled pattern with its replacement. If compiling or matching fails, apply() returns the
// text unchanged, so the conversion goes on without that rewrite.
class Rewriter {
public:
    Rewriter(const char16_t* pattern, std::string_view replacement) : replacement_(toUnicode(replacement)) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error{};
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), error, status));
        if (U_FAILURE(status)) pattern_.reset();
    }

    icu::UnicodeString apply(const icu::UnicodeString& text) const {
        if (!pattern_) return text;
        UErrorCode status = U_ZERO_ERROR;
        // The matcher holds the state of one search, so each call makes its own and the shared
        // pattern stays unchanged.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
        if (U_FAILURE(status)) return text;
        auto result = matcher->replaceAll(replacement_, status);
        return U_SUCCESS(status) ? result : text;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
    icu::UnicodeString replacement_;
};

// The groups accept no braces, so a match is an innermost fraction: "\frac{a}{b}" becomes
// "(a)/(b)". The parentheses keep "\frac{a+1}{2}" readable as "(a+1)/(2)".
const Rewriter& fractions() {
    static const Rewriter rewriter(uR"(\\frac\{([^{}]*)\}\{([^{}]*)\})", "($1)/($2)");
    return rewriter;
}

const Rewriter& roots() {
    static const Rewriter rewriter(uR"(\\sqrt\{([^{}]*)\})", "√($1)");
    return rewriter;
}

}  // namespace

bool containsMath(std::string_view text) {
    if (contains(text, "\\(") && contains(text, "\\)")) return true;
    if (contains(text, "\\[") && contains(text, "\\]")) return true;
    if (contains(text, "$$")) return true;

    // "$$" was handled above, so two dollars found here have at least one byte between them. In
    // "5$ et 10$" the inner text is " et 10", which is rejected, and the search ends with no math
    // found.
    std::size_t from = 0;
    while (true) {
        const auto open = text.find('$', from);
        if (open == std::string_view::npos) return false;
        const auto close = text.find('$', open + 1);
        if (close == std::string_view::npos) return false;
        if (innerIsMath(text.substr(open + 1, close - open - 1))) return true;
        from = close + 1;
    }
}

std::string plain(std::string_view text) {
    std::string out(text);
    for (auto delimiter : kDelimiters) replaceAll(out, delimiter, "");
    for (const auto& [from, to] : kReplacements) replaceAll(out, from, to);

    // Fractions go first: "\sqrt{\frac{a}{b}}" becomes "\sqrt{(a)/(b)}", which the root pattern
    // can then match, giving "√((a)/(b))". In the other order the inner braces would block the
    // root.
    auto unicode = roots().apply(fractions().apply(toUnicode(out)));
    out.clear();
    unicode.toUTF8String(out);

    // Bytes of multi-byte UTF-8 characters are all above 0x7F, so removing braces byte by byte
    // cannot damage one.
    std::erase_if(out, [](char c) { return c == '{' || c == '}'; });
    return out;
}

}  // namespace orvanta::MathStyle
