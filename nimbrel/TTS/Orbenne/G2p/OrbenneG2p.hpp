#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace nimbrel {

// English grapheme-to-phoneme conversion of the Orbenne synthesiser: a
// pronunciation lexicon with context variants per word, multi-word phrases,
// homographs steered by the words around them, and letter names for spelling.
// Immutable once built; share it freely between threads.
class OrbenneG2p {
public:
    // Hashing that lets the tables be probed with a string_view.
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    template <typename Value>
    using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;
    using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

    // One lexicon row: the default pronunciation and its context variants.
    struct Row {
        std::string mid;                   // inside a clause
        std::optional<std::string> final;  // the word ends its clause
        std::optional<std::string> unstr;  // reduced form, no primary stress after it
        std::optional<std::string> vowel;  // the next word begins with a vowel phone
        std::optional<std::string> pause;  // a pause or break follows
        std::optional<std::string> start;  // the word begins its clause
        std::optional<std::string> rvar;   // the next word begins with "ɹ"
        bool operator==(const Row&) const = default;
    };

    // One multi-word entry, keyed by its lower-case words joined with single spaces.
    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        bool atEndOnly = false;  // the start forms apply only when the phrase also ends its clause
        std::vector<std::string> flagWords;
        bool operator==(const PhraseEntry&) const = default;
    };

    // One item of a clause.
    struct Word {
        std::string text;  // letters and apostrophes, or digits, or a single other letter
        bool operator==(const Word&) const = default;
    };
    struct Hyph {
        std::vector<std::string> parts;  // the parts of a hyphenated compound, in order
        bool operator==(const Hyph&) const = default;
    };
    struct Literal {
        std::string text;  // a fixed pronunciation put in by the clause builder
        bool operator==(const Literal&) const = default;
    };
    using Item = std::variant<Word, Hyph, Literal>;

    // Character sets shared by the conversion steps.
    static constexpr std::u32string_view clausePunct = U",.!?;:";
    static constexpr std::u32string_view vowelScalars = U"aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ";
    static constexpr std::u32string_view stressMarks = U"ˈˌ";
    static constexpr std::u32string_view voiceless = U"ptkfθsʃ";
    static constexpr std::u32string_view sibilant = U"szʃʒ";
    static constexpr bool contains(std::u32string_view set, char32_t c) noexcept {
        return set.find(c) != std::u32string_view::npos;
    }
    static constexpr std::string_view primaryStress = "ˈ";
    static constexpr std::string_view secondaryStress = "ˌ";

    // The resource files, in the package's resource folder.
    static constexpr std::string_view lexiconResource = "orbenne_en_us_lexicon.tsv.zz";
    static constexpr std::string_view auxResource = "orbenne_en_us_g2p_aux.json";

    // The tables, read-only once built.
    StringMap<Row> entries;  // headword as written in the file -> row
    StringMap<PhraseEntry> phrases;
    std::size_t maxPhraseLength = 1;
    StringMap<StringMap<std::string>> homographs;  // lower-case word -> context key -> pronunciation
    StringSet verbf;
    StringSet verbsf;
    StringSet nounf;
    StringSet pastf;
    StringSet verbextend;
    StringSet pauseWords;
    StringSet allcapsWords;
    StringMap<std::string> letters;  // lower-case letter -> letter name

    // From the package's resource folder; throws OrbenneError::tokenizerFailed
    // "bundled G2P resources missing" when either file is not there.
    OrbenneG2p();
    // From the two files: the raw-DEFLATE lexicon and the auxiliary JSON.
    // File errors pass through; bad contents throw OrbenneError::tokenizerFailed.
    OrbenneG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);
    // From the lexicon's decompressed text and the auxiliary JSON text (what
    // the files hold); the same validation as the file form.
    static OrbenneG2p fromText(std::string_view lexiconText, std::string_view auxJson);

    // The row of a word: "’" folded to "'", then the word as written, then its
    // lower-case form. Null when neither is in the lexicon.
    const Row* lookup(std::string_view word) const;

    // Raw English text to one phoneme string (normalised first).
    std::string phonemize(std::string_view text) const;
    // Normalised text to one phoneme string. A word outside the lexicon whose
    // letters have no names (another script) comes out as stress marks only;
    // `unreadWords`, when given, receives each such word once, in order.
    // Text past `maxPieceBytes` is read in pieces cut after a sentence end
    // (else a blank; a word is never cut), so that a call's working memory
    // stays bounded.
    std::string phonemizeNormalized(std::string_view text, std::vector<std::string>* unreadWords = nullptr) const;
    static constexpr std::size_t maxPieceBytes = 4096;

    // Steps of the conversion, shared by its source files and reachable by tests.

    // A token of the normalised text and its half-open range in Unicode scalars.
    struct RawToken {
        std::string text;
        std::size_t start = 0;
        std::size_t end = 0;
        bool operator==(const RawToken&) const = default;
    };
    static std::vector<RawToken> rawTokens(std::string_view text);

    enum class UnitKind { phrase, word, hyph, literal };
    // A run of clause items read as one: a phrase (two or more words) or one item.
    struct Unit {
        UnitKind kind = UnitKind::word;
        const PhraseEntry* phrase = nullptr;  // into `phrases`, for a phrase unit
        std::size_t start = 0;
        std::size_t length = 1;
    };

    // Countdowns steering the homograph reading of the next words.
    struct Counters {
        int verb = 0;
        int verbS = 0;
        int noun = 0;
        int past = 0;
        // "verb", "past" or "noun" (static texts), or none.
        std::optional<std::string_view> homographKey(std::string_view token) const;
    };

    // The clause analysis: units, the homograph key of each and where pauses fall.
    struct ClauseAnalysis {
        std::vector<Unit> units;
        std::vector<std::optional<std::string_view>> keys;
        std::vector<bool> pauseBefore;
    };
    ClauseAnalysis analyzeClause(const std::vector<Item>& items, bool clauseInitial,
                                 const std::vector<bool>& breakBefore) const;
    // One pronunciation per unit of the clause, in order (some may be empty).
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;

    struct WordChoice {
        std::string pronunciation;
        bool reduced = false;  // the reduced form was taken
    };
    WordChoice selectWord(std::string_view word, std::optional<std::string_view> flag, bool atEnd, bool atStart,
                          std::optional<char32_t> nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
    std::string selectHyph(const std::vector<std::string>& parts, std::optional<std::string_view> flag, bool atEnd,
                           bool atStart, std::optional<char32_t> nextFirstPhone, bool nextIsBreak,
                           bool stressedAfter) const;
    // The first character of a pronunciation that is not a stress mark.
    static std::optional<char32_t> firstPhone(std::string_view pronunciation);

    // Words absent from the lexicon: plural and possessive forms of known
    // words, capitals spelled, mixed case split into known parts.
    std::string oovPron(std::string_view word) const;
    // The plural or possessive ending added to a pronunciation.
    static std::string suffixS(std::string_view pronunciation);
    // The word's letters read as letter names, the last one stressed.
    std::string spellLetters(std::string_view word) const;
    // A letter name with `mark` put before its first vowel.
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    // A word split at case changes (‹HTMLParser› → ‹HTML›, ‹Parser›).
    static std::vector<std::string> camelParts(std::string_view word);

private:
    // One piece of normalised text, read whole.
    std::string phonemizePiece(std::string_view text, std::vector<std::string>* unreadWords) const;
    OrbenneG2p(StringMap<Row> entries, std::string_view auxJson);
};

}  // namespace nimbrel
