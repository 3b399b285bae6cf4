#pragma once

// The pseudonymiser's shared catalogue and UTF-16 text helpers. Used by the
// pseudonymiser's own sources only; ICU stays behind the .cpp files.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Pseudonymizer.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"

namespace orvanta::pseudonymizer {

// ---- UTF-16 text (positions and lengths in code units) -----------------------

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view text);
// Appends the UTF-8 form of `text` to `out`.
void appendUtf8(std::string& out, std::u16string_view text);

// Letters (category L), numeric characters (category N), the Uppercase
// property, and white space with line breaks (the White_Space property).
bool isLetter(char32_t c);
bool isNumeric(char32_t c);
bool isUppercase(char32_t c);
bool isWhitespace(char32_t c);

// The code point starting at `index` (a lone surrogate as itself).
char32_t codePointAt(std::u16string_view text, std::size_t index);
// The first code point, or 0 for an empty text.
char32_t firstScalar(std::u16string_view text);
// The number of user-perceived characters (grapheme clusters).
std::size_t characterCount(std::u16string_view text);

std::u16string lowercased(std::u16string_view text);
std::u16string uppercased(std::u16string_view text);

// Case-, diacritic- and width-insensitive form, "’" as "'", pieces between
// separators joined by one space.
std::u16string fold(std::u16string_view text);

// Whitespace runs as one space, then , ; : . ( ) [ ] « » " trimmed at both ends.
std::u16string clean(std::u16string_view text);
// The pieces between whitespace and line breaks.
std::vector<std::u16string> words(std::u16string_view text);
// `text` without the characters of `set` at both ends.
std::u16string_view trimmed(std::u16string_view text, std::u16string_view set);

// `text` with every regular-expression metacharacter escaped.
std::u16string escapedPattern(std::u16string_view text);

// ---- regular expressions -----------------------------------------------------

// One match: the range of every group, start -1 when the group took no part.
struct RegexMatch {
    std::vector<std::pair<int32_t, int32_t>> groups;  // [start, end)
    bool has(std::size_t group) const { return group < groups.size() && groups[group].first >= 0; }
    int32_t start(std::size_t group) const { return groups[group].first; }
    int32_t end(std::size_t group) const { return groups[group].second; }
};

// A cheap necessary condition for a match of one pattern to start at a
// position. It must hold wherever the pattern can match, so that trying the
// pattern only where it holds finds exactly what a whole-text search finds.
// Characters outside ASCII always pass: case-insensitive patterns match some
// of them as ASCII letters ("ſ", the Kelvin sign...).
struct StartRule {
    // ASCII characters a match may start with (nothing set: any).
    std::bitset<128> first;
    // ASCII characters that rule a start out when they come just before it
    // (the pattern's leading look-behind).
    std::bitset<128> notAfter;
    // When not empty, the first two characters, ASCII-lower-cased, must be one
    // of the pairs set here (indexed first * 128 + second); the pattern's
    // matches are at least two characters long. 1 lets any continuation
    // through; n > 1 asks for one of the tails tails[n - 2] next. A second
    // character outside ASCII is "*" (so every keyword whose second
    // character is outside ASCII must be listed with "*"), unless it
    // case-folds to an ASCII letter of a pair, which lets it through.
    std::vector<std::uint16_t> pairs;
    // What must follow some of those pairs: ASCII-lower-cased, "_" standing
    // for a space or tab and "*" for a character outside ASCII (a text
    // character outside ASCII always passes).
    std::vector<std::vector<std::string>> tails;
    // Outside ASCII only a numeric character may start a match.
    bool numericFirst = false;
    // ASCII characters allowed at each position after the first, as long as
    // the text stays ASCII (a character outside ASCII passes the rest):
    // the fixed shape every match starts with.
    std::vector<std::bitset<128>> following;
    // When `after` is set: the word a match starts with (ASCII letters, '-'
    // and, with `dotsInWord`, '.') is followed, past any blanks, by one of
    // these ASCII characters, or holds one of `inside` after its first
    // character (a keyword may end just before it). A character outside
    // ASCII passes.
    std::bitset<128> after;
    std::bitset<128> inside;
    bool dotsInWord = true;
    // With `pairs`: a match starting outside ASCII starts with one of these,
    // or with a character that case-folds to one of the ASCII letters of `first`.
    std::u16string nonAsciiInitials;
    // When set: after one of those initials comes one of these ASCII
    // characters, or a character outside ASCII.
    std::bitset<128> afterInitial;
    // Replaces the rules above but `first` and `notAfter` when set, and
    // `notAfter` holds only past where the search resumed (`from`).
    bool (*custom)(std::u16string_view text, std::size_t at, std::size_t from) = nullptr;

    // Starts at ASCII characters of `chars`, and not after those of `before`.
    static StartRule startingWith(std::string_view chars, std::string_view before);
    // The same for a match that starts with a digit (or a sign among `chars`).
    static StartRule startingWithNumber(std::string_view chars, std::string_view before);
    // Starts with one of the ASCII `prefixes` (any case; space separated; two
    // characters or more, spelled as for `tails`).
    static StartRule keywords(std::string_view prefixes, std::string_view before);
    // This rule, with the next character of a match among the ASCII `chars`.
    StartRule then(std::string_view chars) const;
    // This rule, with the next `count` characters among the ASCII `chars`.
    StartRule then(std::string_view chars, std::size_t count) const;
    // This rule, with the word a match starts with followed as `after` and `inside` say.
    StartRule followedBy(std::string_view afterChars, std::string_view insideChars = "", bool dots = true) const;
    // This rule, with matches also starting with one of `initials` (outside
    // ASCII), followed by one of `next` when that is in ASCII (empty: any).
    StartRule alsoStartingWith(std::u16string_view initials, std::string_view next = "") const;

    bool active() const {
        return custom != nullptr || first.any() || notAfter.any() || !pairs.empty() || !following.empty() ||
               numericFirst;
    }
    bool mayStartAt(std::u16string_view text, std::size_t at, std::size_t from) const;
    // Whether a match may start with `c`, a character outside ASCII, whatever
    // stands around it (a custom rule: always).
    bool mayStartWith(char32_t c) const;
    // Whether a match may start with the ASCII `c` followed by the ASCII
    // `next`, whatever stands around them (a custom rule: always).
    bool mayStartWith(char16_t c, char16_t next) const;
};

class StartScan;

// A compiled ICU pattern; immutable, shared by every thread.
class IcuRegex {
public:
    IcuRegex() = default;  // matches nothing
    // `pattern` is UTF-8 in ICU syntax. A pattern that does not compile
    // gives a regex that matches nothing and reports !compiled(). With an
    // active `start` rule, matching tries the pattern only where the rule holds.
    static IcuRegex compile(std::string_view pattern, bool caseInsensitive = false, StartRule start = {});
    static IcuRegex compile(std::u16string_view pattern, bool caseInsensitive = false, StartRule start = {});

    bool compiled() const { return impl_ != nullptr; }

    // Every match over the whole text, left to right. Throws
    // PseudonymizerError when the engine fails while matching, and when the
    // pass takes far more steps than the text's length warrants (a pattern
    // backtracking on hostile input): the caller then fails closed.
    void forEachMatch(std::u16string_view text, const std::function<void(const RegexMatch&)>& onMatch) const;
    // The same, visiting only the positions `scan` found for this pattern
    // (a scan of this very text); a pattern the scan left out searches alone.
    void forEachMatch(std::u16string_view text, const StartScan& scan,
                      const std::function<void(const RegexMatch&)>& onMatch) const;
    // The same matches by ICU's own search at every position, ignoring the
    // start rule (the reference the rules are checked against).
    void forEachMatchEverywhere(std::u16string_view text,
                                const std::function<void(const RegexMatch&)>& onMatch) const;

private:
    friend class StartPlan;
    friend class StartScan;
    struct Impl;
    class Pass;  // one ruled search over a text
    std::shared_ptr<const Impl> impl_;
};

// The start rules of several patterns (up to 64) put together once, so that
// one pass over a text finds where each of them may start (a StartScan).
class StartPlan {
public:
    StartPlan() = default;
    explicit StartPlan(const std::vector<const IcuRegex*>& regexes);

private:
    friend class StartScan;
    std::vector<const IcuRegex::Impl*> rules_;
    // Bit r: rule r may start at this ASCII unit; may not start after it.
    std::array<std::uint64_t, 128> startMask_{}, afterMask_{};
    // Bit r: rule r may start with this ASCII unit followed by that one (first * 128 + second).
    std::vector<std::uint64_t> pairMask_;
    // Bit r: rule r may start with this unit from U+0080 to U+07FF (accented Latin letters above all).
    std::vector<std::uint64_t> nonAsciiMask_;
};

// The positions of one text where each of several patterns may start, by
// the tests of their start rules on a character and its neighbours, found in
// one pass: each pattern then visits its own few positions instead of
// scanning the whole text again.
class StartScan {
public:
    // `regexes` are patterns of `plan`; the others are left out.
    StartScan(std::u16string_view text, const StartPlan& plan, const std::vector<const IcuRegex*>& regexes);

    // The positions found for `regex`, in order; null when it was not scanned.
    const std::vector<std::uint32_t>* startsOf(const IcuRegex& regex) const;

private:
    std::vector<const IcuRegex::Impl*> scanned_;
    std::vector<std::vector<std::uint32_t>> starts_;
};

// ---- the catalogue -------------------------------------------------------------

struct Refined {
    std::u16string key;
    int32_t keep = 0;  // UTF-16 units masked from the start of the group
};

struct Detector {
    IcuRegex regex;
    std::size_t group = 0;
    int rank = 0;
    Pseudonymizer::Kind kind = Pseudonymizer::Kind::numero;
    std::function<std::optional<Refined>(std::u16string_view)> refine;
    std::vector<std::u16string> needles;  // lower case
    // Reject a match whose group stops just before a digit: the engine cut
    // the number short to get past the pattern's "not followed by a
    // currency" test, so the number is really an amount.
    bool rejectCutNumbers = false;
};

struct Patterns {
    std::vector<Detector> detectors;
    IcuRegex bracketed;
    IcuRegex bare;
    IcuRegex civility;
    IcuRegex relation;
    // Runs of capitalised words shaped like a name, for the discovery that
    // goes on without the tagger once its time is up.
    IcuRegex capitalisedRun;
    // The detectors', the civility's and the relation's start rules together.
    StartPlan startPlan;

    // Folded words.
    std::unordered_set<std::string> titles;
    std::unordered_set<std::string> particles;
    std::unordered_set<std::string> legalWords;
    std::unordered_set<std::string> commonWordNames;
    std::unordered_set<std::string> stopWords;
    std::vector<platform::LexicalClass> rejectedLexical;
    // Unmasking labels: folded, upper case, letters only.
    std::unordered_map<std::string, Pseudonymizer::Kind> labelAliases;

    // Names of the patterns that did not compile; masking refuses to run
    // while this is not empty.
    std::vector<std::string> failedPatterns;

    static const Patterns& shared();

    static bool mod97(std::u16string_view text);
    static bool luhn(std::u16string_view digits);
};

// The characters of `text` that are numeric, in order.
std::u16string digits(std::u16string_view text);
// The letters and numeric characters of `text`, upper-cased.
std::u16string alnumUpper(std::u16string_view text);

// The refine rules of the catalogue.
std::optional<Refined> refineIban(std::u16string_view match);
std::optional<Refined> refineCard(std::u16string_view match);
std::optional<Refined> refinePhone(std::u16string_view match);
std::optional<Refined> refineReference(std::u16string_view group);
std::optional<Refined> refineAmount(std::u16string_view match);

}  // namespace orvanta::pseudonymizer

namespace orvanta {

// One replacement candidate inside a text.
struct Pseudonymizer::Span {
    int32_t location = 0;  // UTF-16 units
    int32_t length = 0;
    Kind kind = Kind::numero;
    std::string key;      // identifies equal items
    std::string surface;  // the range as written
    int rank = 0;         // lower wins
    std::optional<std::size_t> entity;  // set for name-variant matches
};

}  // namespace orvanta
