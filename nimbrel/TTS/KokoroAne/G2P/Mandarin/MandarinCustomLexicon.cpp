/*
 * Builds a lexicon from words to pronunciation tokens and finds its longest entry at a position in
 * a list of characters. A file passes through reading, line parsing and token conversion, and the
 * first bad entry throws, so no partly filled lexicon is returned. Keys are stored in canonical
 * form, and lookups canonicalize the same way. The length of the longest key is kept beside the
 * entries and bounds the search, so code that changes the entries must recount afterwards.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace {

[[noreturn]] void lexiconFailure(const std::string& message) {
    throw KokoroAneError(KokoroAneError::InputProcessingFailed{"MandarinCustomLexicon: " + message});
}

// A leading "@" marks the rest as bopomofo, taken as written once each of its characters is found
// in the vocabulary. Anything else must parse as pinyin with a tone digit. The word is passed only
// for the error messages.
MandarinCustomLexicon::Token convertToken(const std::string& word, const std::string& token) {
    if (token.empty()) lexiconFailure("'" + word + "' has an empty token");
    if (token[0] == '@') {
        const std::string rest = token.substr(1);
        if (rest.empty()) lexiconFailure("'" + word + "' has a bare '@' token");
        for (const std::string& c : mandarinCharacters(rest)) {
            if (!MandarinBopomofoMap::vocabularyCharacters().contains(mandarinCanonical(c)))
                lexiconFailure("'" + word + "' bopomofo token contains char '" + c +
                               "' that is not in the v1.1-zh vocab");
        }
        return MandarinCustomLexicon::Token::bopomofo(rest);
    }
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        lexiconFailure("'" + word + "' has invalid pinyin token '" + token +
                       "' (expected base+tone-digit, e.g. 'zi4')");
    // The encoded result is dropped: this is a trial, so that a syllable that parses but has no
    // encoding fails while the lexicon is built.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        lexiconFailure("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
    return MandarinCustomLexicon::Token::syllable(*syllable);
}

// Code points of UTF-8 text with their byte offsets; ill-formed bytes read as U+FFFD.
template <typename Visit>
void forEachLexiconCodePoint(std::string_view text, Visit visit) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        // Moves `at` past at least one byte even on ill-formed input, so the loop ends; a negative
        // `c` marks such input.
        U8_NEXT(text.data(), at, length, c);
        visit(c < 0 ? 0xFFFD : c, static_cast<std::size_t>(start), static_cast<std::size_t>(at));
    }
}

// Trims by code point, so a multi-byte blank such as U+3000 is removed whole. For "  ab " the
// first non-blank starts at 2 and the last ends at 4. A line of blanks leaves `from` at the line's
// size and `to` at 0, which gives an empty view.
std::string_view trimLexiconLine(std::string_view line) {
    std::size_t from = line.size(), to = 0;
    forEachLexiconCodePoint(line, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (u_isblank(c)) return;
        from = std::min(from, start);
        to = end;
    });
    return from >= to ? std::string_view() : line.substr(from, to - from);
}

std::vector<std::string> splitLexiconFields(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    forEachLexiconCodePoint(line, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (u_isUWhiteSpace(c)) {
            // Empty fields are not stored, so a run of white space separates like a single one.
            if (!field.empty()) fields.push_back(std::move(field));
            field.clear();
        } else {
            field.append(line.substr(start, end - start));
        }
    });
    if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

}  // namespace

// Takes tokens as they are, without the checks made on token strings. Words that share a canonical
// form become one entry, and the last in map order wins.
MandarinCustomLexicon::MandarinCustomLexicon(const std::map<std::string, std::vector<Token>>& entries) {
    for (const auto& [word, tokens] : entries) entries_.insert_or_assign(mandarinCanonical(word), tokens);
    recount();
}

// Built on the first call and shared by all callers, so the reference stays valid until the
// program's static objects are destroyed.
const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon none;
    return none;
}

// Counts characters, not bytes, because the search steps through characters. A value left too low
// would hide the longer words from it.
void MandarinCustomLexicon::recount() {
    maxKeyCharCount_ = 0;
    for (const auto& [word, _] : entries_)
        maxKeyCharCount_ = std::max<std::int64_t>(maxKeyCharCount_, static_cast<std::int64_t>(mandarinCharacters(word).size()));
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenStrings(
    const std::map<std::string, std::vector<std::string>>& entries) {
    MandarinCustomLexicon lexicon;
    for (const auto& [word, tokenStrings] : entries) {
        if (word.empty()) lexiconFailure("empty word");
        if (tokenStrings.empty()) lexiconFailure("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        tokens.reserve(tokenStrings.size());
        for (const std::string& token : tokenStrings) tokens.push_back(convertToken(word, token));
        lexicon.entries_.insert_or_assign(mandarinCanonical(word), std::move(tokens));
    }
    lexicon.recount();
    return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::map<std::string, std::vector<std::string>> words;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    // A final newline leaves `at` equal to the size, which gives one more empty line, skipped
    // below; `size() + 1` is what ends the loop. Empty text gives an empty lexicon.
    while (at <= text.size()) {
        const std::size_t feed = text.find('\n', at);
        std::string_view raw = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
        at = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
        // Counted before blank and comment lines are skipped, so that errors name the line as an
        // editor shows it.
        ++lineNumber;
        // Files saved with CR LF line ends are read like LF ones.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = trimLexiconLine(raw);
        // "#" opens a comment only as the first non-blank of a line; further along it is part of a
        // field.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields = splitLexiconFields(line);
        if (fields.size() < 2)
            lexiconFailure("line " + std::to_string(lineNumber) + " has no tokens: '" + std::string(line) + "'");
        // Compared in canonical form, so a composed and a decomposed spelling of one word count as
        // duplicates. A repeat is an error here, whereas the map constructor lets the later one
        // win.
        const std::string key = mandarinCanonical(fields[0]);
        if (words.contains(key))
            lexiconFailure("duplicate word '" + fields[0] + "' on line " + std::to_string(lineNumber));
        words.emplace(key, std::vector<std::string>(fields.begin() + 1, fields.end()));
    }
    return fromTokenStrings(words);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& from) {
    const std::string bytes = orvanta::platform::files::readFile(from);
    // Checked before parsing, which would copy ill-formed bytes into the fields unchanged.
    if (!orvanta::platform::isValidUtf8(bytes)) lexiconFailure("file is not valid UTF-8 at " + from.string());
    return parse(bytes);
}

// On a shared word the tokens of `with` replace this lexicon's. Both sides hold canonical keys
// already, so they are inserted directly, and neither source changes.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& with) const {
    MandarinCustomLexicon out = *this;
    for (const auto& [word, tokens] : with.entries_) out.entries_.insert_or_assign(word, tokens);
    out.recount();
    return out;
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(const std::vector<std::string>& in,
                                                                                std::int64_t from) const {
    if (entries_.empty() || from < 0 || from >= static_cast<std::int64_t>(in.size())) return std::nullopt;
    // Neither the characters left nor the longest key can be exceeded: with 5 characters, `from`
    // at 3 and a longest key of 4, lengths 2 and then 1 are tried.
    const std::int64_t longest = std::min<std::int64_t>(static_cast<std::int64_t>(in.size()) - from, maxKeyCharCount_);
    for (std::int64_t length = longest; length >= 1; --length) {
        // Joined before canonicalizing, so the key is formed from the whole span, as it was when
        // the word was stored. Going from long to short makes the first hit the longest.
        const auto hit = entries_.find(
            mandarinCanonicalJoin(in, static_cast<std::size_t>(from), static_cast<std::size_t>(length)));
        if (hit != entries_.end()) return Match{length, hit->second};
    }
    return std::nullopt;
}

}  // namespace nimbrel
