/*
 * Text helpers of the rescorer: they normalise text for fuzzy comparison, adjust capitals, place
 * words in a base text and trim them to byte ranges. Comparison goes through
 * normalizeForSimilarity, which feeds lower-cased code points to NormalizedWriter; the form
 * builders and the vocabulary set keep its non-empty results. Placement goes through Characters,
 * whose offsets turn character indices into UTF-8 byte offsets, and ends in lexicalRange, which
 * refuses a word with an unsuitable first or last character. Ranges are half-open and share one
 * type for two units: lexicalUTF8Range takes character indices and returns byte offsets, while
 * substring takes byte offsets.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/EditDistance.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerPassSupport.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

namespace nimbrel {
namespace rescorertext {

namespace vt = vocabularytext;
using IndexRange = VocabularyRescorer::IndexRange;

constexpr std::string_view wordBoundaryMarker = "\xE2\x96\x81";  // U+2581

// The character sets of lexical trimming: members are single code points.
constexpr std::array<char32_t, 6> leadingQuotationWrappers{U'\u0022', U'\u201C', U'\u00AB', U'\u2039', U'\u300C', U'\u300E'};
// The straight double quote is in both wrapper sets because it can open or close a quotation.
constexpr std::array<char32_t, 6> trailingQuotationWrappers{U'\u0022', U'\u201D', U'\u00BB', U'\u203A', U'\u300D', U'\u300F'};
constexpr std::array<char32_t, 7> trailingSentencePunctuation{U'\u002E', U'\u002C', U'\u003B', U'\u2026',
                                                              U'\u3002', U'\u3001', U'\uFF1B'};
// Characters that may begin or end a term although they are neither letters nor numbers. The full
// stop counts here as well as in the trailing set: lexicalRange strips it at the end, but keeps it
// at the front of a word such as ".net".
constexpr std::array<char32_t, 14> technicalPunctuation{U'\u0023', U'\u002E', U'\u0040', U'\u0025', U'\u0026',
                                                        U'\u002A', U'\u002F', U'\u005C', U'\u005F', U'\u002D',
                                                        U'\u0060', U'\u0027', U'\u2019', U'\u005E'};

// The code point of a one-scalar character, else nothing.
std::optional<char32_t> soleScalar(std::string_view character) {
    if (character.empty()) return std::nullopt;
    std::size_t index = 0;
    UChar32 scalar = 0;
    U8_NEXT(character.data(), index, character.size(), scalar);
    // A negative scalar means ill-formed UTF-8. An index short of the end means more code points
    // follow, so a quote with a combining mark is not taken for a bare quote.
    if (scalar < 0 || index != character.size()) return std::nullopt;
    return static_cast<char32_t>(scalar);
}

template <std::size_t N>
bool isMember(const std::array<char32_t, N>& set, std::string_view character) {
    const auto scalar = soleScalar(character);
    return scalar && std::find(set.begin(), set.end(), *scalar) != set.end();
}

bool isLetterOrNumber(std::string_view character) {
    // The first code point decides for the whole character, so a letter followed by combining
    // marks still counts as a letter.
    const char32_t first = vt::firstScalar(character);
    return !character.empty() && (vt::isAlphabetic(first) || vt::hasNumericType(first));
}

std::string uppercased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the mapping independent of the machine's language settings; under
    // Turkish rules "i" would become a dotted capital.
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool isUppercaseCharacter(std::string_view character) {
    const std::string text(character);
    // Both tests are needed: a digit or a caseless letter equals its own upper-case form, and it
    // is the failed lower-case change that rules it out.
    return vt::lowercased(character) != text && uppercased(character) == text;
}

bool isLowercaseCharacter(std::string_view character) {
    const std::string text(character);
    return uppercased(character) != text && vt::lowercased(character) == text;
}

// Keeps letters, combining marks, numbers, the apostrophe and the hyphen. ASCII is settled by
// plain comparisons, without a lookup of Unicode properties.
bool keepsForSimilarity(char32_t scalar) {
    if (scalar < 0x80)
        return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z') || (scalar >= U'0' && scalar <= U'9') ||
               scalar == U'\'' || scalar == U'-';
    constexpr auto kept = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & kept) != 0 || scalar == U'\'' || scalar == U'-';
}

// The walk of normalisation over lower-cased code points.
struct NormalizedWriter {
    std::string out;
    // Starts as true so that leading white space writes nothing. A dropped character leaves the
    // flag alone, so "a & b" becomes "a b": the space after "&" still sees the one before it.
    bool lastWasSpace = true;

    void add(char32_t scalar) {
        if (keepsForSimilarity(scalar)) {
            vt::appendScalar(out, scalar);
            lastWasSpace = false;
        } else if (scalar == U' ' || scalar == U'\t' || scalar == U'\n') {
            if (!lastWasSpace) out.push_back(' ');
            lastWasSpace = true;
        }
        // Anything else is dropped without standing for a separator.
    }

    // Strips the trailing space and moves the buffer out, so a writer serves for one text.
    std::string finish() {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return std::move(out);
    }
};

// A text split into characters, with the UTF-8 offset of each character
// boundary (one more offset than characters).
struct Characters {
    // Views into the text given to the constructor, which must outlive this object.
    std::vector<std::string_view> pieces;
    std::vector<std::size_t> offsets;

    explicit Characters(std::string_view text) : pieces(vt::graphemes(text)) {
        offsets.reserve(pieces.size() + 1);
        std::size_t offset = 0;
        for (const auto piece : pieces) {
            offsets.push_back(offset);
            offset += piece.size();
        }
        // The closing offset equals the text's byte length, so an exclusive upper bound of count()
        // can be looked up too. Empty text gives the single offset 0.
        offsets.push_back(offset);
    }
    std::int64_t count() const { return static_cast<std::int64_t>(pieces.size()); }
    // The character index whose boundary is at `byteOffset`, if any.
    std::optional<std::int64_t> indexAt(std::size_t byteOffset) const {
        // Offsets ascend, which the binary search relies on. An offset inside a character finds
        // the next boundary instead and is refused by the comparison below.
        const auto found = std::lower_bound(offsets.begin(), offsets.end(), byteOffset);
        if (found == offsets.end() || *found != byteOffset) return std::nullopt;
        return static_cast<std::int64_t>(found - offsets.begin());
    }
};

// Takes character indices and returns byte offsets, after stripping opening quotes in front and
// closing quotes and sentence punctuation behind. For the text "Foo", with its quotes and a comma
// after them, the range 0 to 6 shrinks to 1 to 4. An exclamation mark is neither stripped nor a
// safe boundary, so a word ending in one gives nothing.
std::optional<IndexRange> lexicalRange(const Characters& text, std::int64_t lower, std::int64_t upper) {
    if (lower >= upper || lower < 0 || upper > text.count()) return std::nullopt;
    const auto at = [&](std::int64_t index) { return text.pieces[static_cast<std::size_t>(index)]; };
    while (isMember(leadingQuotationWrappers, at(lower))) {
        ++lower;
        if (lower == upper) return std::nullopt;
    }
    // Quotes and punctuation are tested together on each turn, so they come off in whatever order
    // they are mixed. The range holds at least one character here, which keeps the index of the
    // last one valid.
    while (true) {
        const std::int64_t last = upper - 1;
        if (!isMember(trailingQuotationWrappers, at(last)) && !isMember(trailingSentencePunctuation, at(last))) break;
        if (lower >= last) return std::nullopt;
        upper = last;
    }
    if (!VocabularyRescorer::isSafeLexicalBoundary(at(lower)) || !VocabularyRescorer::isSafeLexicalBoundary(at(upper - 1)))
        return std::nullopt;
    return IndexRange{static_cast<std::int64_t>(text.offsets[static_cast<std::size_t>(lower)]),
                      static_cast<std::int64_t>(text.offsets[static_cast<std::size_t>(upper)])};
}

// The bytes of the first character when it is the word-boundary marker or a
// space, else 0 (a combining mark after either makes another character).
std::size_t boundaryMarkerLength(std::string_view tokenText) {
    const std::size_t length = tokenText.starts_with(' ') ? 1 : tokenText.starts_with(wordBoundaryMarker) ? wordBoundaryMarker.size() : 0;
    // An ASCII byte after the marker cannot join its character, so the costlier split into
    // graphemes is left to a non-ASCII follower.
    if (length == 0 || tokenText.size() == length || static_cast<unsigned char>(tokenText[length]) < 0x80) return length;
    return vt::graphemes(tokenText).front().size() == length ? length : 0;
}

}  // namespace rescorertext

bool isWordBoundary(std::string_view tokenText) { return rescorertext::boundaryMarkerLength(tokenText) > 0; }

// Removes one marker at most and returns a view into the caller's storage. Text without a marker
// comes back whole.
std::string_view stripWordBoundaryPrefix(std::string_view tokenText) {
    return tokenText.substr(rescorertext::boundaryMarkerLength(tokenText));
}

float stringSimilarity(std::string_view a, std::string_view b) {
    const auto measured = editdistance::measure(a, b, true);
    // Avoids dividing by zero when there is nothing to compare; such texts count as identical.
    // Otherwise a distance of 1 over a longer length of 5 gives 0.8.
    if (measured.longerLength < 1) return 1.0f;
    return 1.0f - static_cast<float>(measured.distance) / static_cast<float>(measured.longerLength);
}

// Gives the lower-cased, space-collapsed form on which texts are compared. The result may be
// empty, for instance when the input is all punctuation, and callers must expect that.
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    rescorertext::NormalizedWriter writer;
    writer.out.reserve(text.size());
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII needs no decoding: each byte is a code point, and adding the distance between "A" and
    // "a" lowers it.
    if (ascii) {
        for (const char c : text) writer.add(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        return writer.finish();
    }
    // Capital sigma lowers by its neighbours: the whole text goes through
    // the full mapping. Elsewhere the per-code-point mapping is the same,
    // U+0130 aside, which lowers to two code points.
    if (text.find("\xCE\xA3") != std::string_view::npos) {
        for (const char32_t scalar : rescorertext::vt::scalars(rescorertext::vt::lowercased(text))) writer.add(scalar);
        return writer.finish();
    }
    std::size_t index = 0;
    while (index < text.size()) {
        UChar32 scalar = 0;
        U8_NEXT(text.data(), index, text.size(), scalar);
        if (scalar < 0) continue;  // U+FFFD would be dropped as a symbol
        // The simple mapping below returns one code point, so the two-part result is written by
        // hand. The combining dot is a mark and therefore survives the filter.
        if (scalar == 0x130) {
            writer.add(U'i');
            writer.add(U'\u0307');
            continue;
        }
        writer.add(static_cast<char32_t>(u_tolower(scalar)));
    }
    return writer.finish();
}

// Lists the distinct normalised spellings of a term. The canonical text goes first, so an alias
// that normalises to the same string is dropped and the surviving form carries no alias.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(std::string_view canonicalTerm,
                                                                                      const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    const auto consider = [&](std::string_view text, std::optional<std::string> alias) {
        auto normalized = normalizeForSimilarity(text);
        if (normalized.empty() || seen.contains(normalized)) return;
        seen.insert(normalized);
        // Counted before the string is moved into the form.
        const auto words = rescorer_detail::wordCount(normalized);
        forms.push_back(NormalizedForm{std::move(normalized), words, std::move(alias)});
    };
    consider(canonicalTerm, std::nullopt);
    for (const auto& alias : aliases) consider(alias, alias);
    return forms;
}

// Pools the aliases of the vocabulary entries that share this term's lower-cased text, then adds
// the term's own. If the term is itself in the vocabulary its aliases occur twice, and
// normalizedForms drops the repeats.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& forTerm) const {
    std::vector<std::string> aliases;
    for (const auto& term : vocabulary.terms)
        if (term.textLowercased == forTerm.textLowercased && term.aliases)
            aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    if (forTerm.aliases) aliases.insert(aliases.end(), forTerm.aliases->begin(), forTerm.aliases->end());
    return normalizedForms(forTerm.text, aliases);
}

std::set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::set<std::string> set;
    const auto add = [&set](std::string_view text) {
        auto normalized = normalizeForSimilarity(text);
        if (!normalized.empty()) set.insert(std::move(normalized));
    };
    for (const auto& term : vocabulary.terms) {
        add(term.text);
        if (term.aliases)
            for (const auto& alias : *term.aliases) add(alias);
    }
    return set;
}

// Raises the first character of the replacement when the original starts with a capital and the
// replacement with a small letter: "Cat" and "dog" give "Dog". It never lowers a letter, and the
// rest of the replacement stays as it is.
std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement) const {
    if (original.empty() || replacement.empty()) return std::string(replacement);
    const auto originalFirst = vocabularytext::graphemes(original).front();
    if (!rescorertext::isUppercaseCharacter(originalFirst)) return std::string(replacement);
    const auto replacementFirst = vocabularytext::graphemes(replacement).front();
    if (!rescorertext::isLowercaseCharacter(replacementFirst)) return std::string(replacement);
    // The split is at the end of the first character, not the first byte, so a multi-byte letter
    // is replaced whole.
    return rescorertext::uppercased(replacementFirst) + std::string(replacement.substr(replacementFirst.size()));
}

// Cuts by byte offsets, but refuses a range that is negative, reversed, past the end or that
// splits a character. Equal bounds on a character boundary give an empty string, not a missing
// one.
std::optional<std::string> VocabularyRescorer::substring(std::string_view in, IndexRange utf8Range) {
    const auto lower = utf8Range.lowerBound, upper = utf8Range.upperBound;
    if (lower < 0 || upper < lower || upper > static_cast<std::int64_t>(in.size())) return std::nullopt;
    const rescorertext::Characters characters(in);
    if (!characters.indexAt(static_cast<std::size_t>(lower)) || !characters.indexAt(static_cast<std::size_t>(upper)))
        return std::nullopt;
    return std::string(in.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower)));
}

// Tells whether a character may stand at either end of a trimmed word. Beyond letters, numbers and
// technical punctuation, it accepts mathematical and currency symbols, so "c++" keeps its plus
// signs.
bool VocabularyRescorer::isSafeLexicalBoundary(std::string_view character) {
    if (rescorertext::isLetterOrNumber(character)) return true;
    if (rescorertext::isMember(rescorertext::technicalPunctuation, character)) return true;
    bool sawNonMark = false;
    for (const char32_t scalar : vocabularytext::scalars(character)) {
        const auto type = u_charType(static_cast<UChar32>(scalar));
        if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
        if (type != U_MATH_SYMBOL && type != U_CURRENCY_SYMBOL) return false;
        sawNonMark = true;
    }
    // False if nothing but marks was found, since a mark needs a base character to count.
    return sawNonMark;
}

std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::lexicalUTF8Range(IndexRange forCharacters, std::string_view in) {
    // Turns away empty and reversed ranges before the text is split; lexicalRange checks the
    // remaining bounds.
    if (forCharacters.lowerBound >= forCharacters.upperBound) return std::nullopt;
    return rescorertext::lexicalRange(rescorertext::Characters(in), forCharacters.lowerBound, forCharacters.upperBound);
}

// Finds where each base word lies in the base text by a depth-first search, and answers only if
// exactly one placement exists. What is skipped between or around words may not contain a letter
// or number. For "Hi, yo." and the words "Hi" and "yo", the ranges are 0 to 2 and 4 to 6. The
// result has one entry per word; they are all absent if a word is empty, or if no placement or
// more than one is found.
std::vector<std::optional<VocabularyRescorer::IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    std::string_view baseText, const std::vector<std::string>& baseWords) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    if (baseWords.empty()) return {};
    const Ranges absent(baseWords.size());
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& word) { return word.empty(); })) return absent;

    const rescorertext::Characters text(baseText);
    const std::int64_t end = text.count();
    const auto wordTotal = static_cast<std::int64_t>(baseWords.size());
    // limits[p]: the first letter or number at or after p, else the end.
    std::vector<std::int64_t> limits(static_cast<std::size_t>(end) + 1, end);
    // Filled from the back so that each entry can reuse the one after it. The extra last entry
    // stays at the end, for a cursor that has used up the text.
    for (std::int64_t p = end - 1; p >= 0; --p) {
        const auto index = static_cast<std::size_t>(p);
        limits[index] = rescorertext::isLetterOrNumber(text.pieces[index]) ? p : limits[index + 1];
    }
    const auto limitOf = [&](std::int64_t position) { return limits[static_cast<std::size_t>(position)]; };

    struct State {
        std::int64_t wordIndex = 0;
        std::int64_t cursor = 0;
    };
    // One level of the search. The next field is the start to try next for the current word,
    // running from the cursor up to and including the limit; it is empty once the limit has been
    // tried.
    struct Frame {
        State state;
        std::int64_t limit = 0;
        std::optional<std::int64_t> next;
        std::int64_t alignmentsAtEntry = 0;
    };
    // The cursor runs from 0 to end, so multiplying by end + 1 keeps the keys distinct: with end
    // 7, word 1 at cursor 2 gives 10.
    const auto key = [end](State state) {
        return static_cast<std::uint64_t>(state.wordIndex) * static_cast<std::uint64_t>(end + 1) +
               static_cast<std::uint64_t>(state.cursor);
    };
    // The word placed at a character position: the character where it ends,
    // when it ends on a character boundary.
    const auto match = [&](const std::string& word, std::int64_t position) -> std::optional<std::int64_t> {
        const std::size_t start = text.offsets[static_cast<std::size_t>(position)];
        // The comparison is exact, case included. The boundary lookup then refuses a word that
        // stops inside a character, such as a plain "e" before a combining accent.
        if (baseText.substr(start).starts_with(word)) return text.indexAt(start + word.size());
        return std::nullopt;
    };

    std::unordered_set<std::uint64_t> dead;
    std::vector<Frame> stack{Frame{State{0, 0}, limitOf(0), std::int64_t{0}, 0}};
    // The path has one entry fewer than the stack, because the root frame places no word.
    std::vector<IndexRange> path, firstPath;
    std::int64_t alignments = 0;
    // Dead states keep the search polynomial; the budget caps what is left
    // (long runs of punctuation that short words can land anywhere in).
    // Running out means no single placement was established.
    const std::int64_t budget = 1'000'000 + 32 * (end + wordTotal);
    std::int64_t steps = 0;
    while (!stack.empty()) {
        if (++steps > budget) return absent;
        Frame& top = stack.back();
        if (top.state.wordIndex == wordTotal) {
            // With all words placed, the alignment counts only if no letter or number is left
            // over. The path is copied now because backtracking takes it apart.
            if (top.limit == end && ++alignments == 1) firstPath = path;
            stack.pop_back();
            path.pop_back();
            // Two placements already prove ambiguity. For "- - a" and the words "-" and "a", the
            // hyphen fits at 0 or at 2, so the search stops without ranges.
            if (alignments >= 2) return absent;
            continue;
        }
        if (!top.next || *top.next >= end) {
            // An unchanged count means that nothing below this state succeeded, so it need not be
            // explored again. A state that did succeed is not marked: reaching it by another path
            // must yield the second alignment.
            if (alignments == top.alignmentsAtEntry) dead.insert(key(top.state));
            stack.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        const std::int64_t position = *top.next;
        // Advanced before the match is tried, so the frame resumes at the following start after
        // backtracking.
        top.next = position < top.limit ? std::optional<std::int64_t>(position + 1) : std::nullopt;
        const auto matchEnd = match(baseWords[static_cast<std::size_t>(top.state.wordIndex)], position);
        if (!matchEnd) continue;
        const State state{top.state.wordIndex + 1, *matchEnd};
        if (dead.contains(key(state))) continue;
        path.push_back(IndexRange{position, *matchEnd});
        stack.push_back(Frame{state, limitOf(*matchEnd), *matchEnd, alignments});  // `top` is invalid from here
    }
    if (alignments != 1) return absent;
    Ranges ranges;
    ranges.reserve(firstPath.size());
    // A word that was placed can still lack a range of its own, if trimming leaves nothing or an
    // end is not a safe boundary. The other words keep theirs.
    for (const auto& range : firstPath) ranges.push_back(rescorertext::lexicalRange(text, range.lowerBound, range.upperBound));
    return ranges;
}

// Words of a normalised text: runs of characters between single spaces.
std::int64_t rescorer_detail::wordCount(std::string_view normalized) {
    std::int64_t count = 0;
    bool inWord = false;
    // Counts the change from space to non-space, so empty text gives 0 and "a b" gives 2.
    // Comparing bytes is enough, because no byte of a multi-byte UTF-8 sequence equals a space.
    for (const char c : normalized) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

}  // namespace nimbrel
