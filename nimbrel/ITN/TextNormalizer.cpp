/*
 * Passes text to the normalisation library and copies back its answer, or returns the input when
 * the library gives null. The spoken-to-written sentence calls take a longer path through
 * protectedSentence(): mask() swaps ordinary uses of words such as "dash" for placeholder
 * characters, the library runs on the masked text, and the words are then put back. Custom rules
 * go straight to the library and are not kept in the object.
 */
#include "nimbrel/ITN/TextNormalizer.hpp"

#include "platform/Foundation/Ascii.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"
#include "textnorm.h"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace nimbrel {

namespace {

// Strings from the library go back through its own free function, which unique_ptr skips for null.
struct LibraryString {
    void operator()(char* s) const noexcept { textnorm_free_string(s); }
};
using OwnedLibraryString = std::unique_ptr<char, LibraryString>;

// The library's result, released at once; nothing when it gave none.
std::optional<std::string> takeLibraryResult(char* raw) {
    const OwnedLibraryString owned(raw);
    if (!owned) return std::nullopt;
    return std::string(owned.get());
}

// Entries must be lower case: mask() lower-cases a piece before the lookup, so "Dash" matches
// while "dash," with its comma does not.
const std::set<std::string, std::less<>>& ambiguousWords() {
    static const std::set<std::string, std::less<>> words{"period", "dash", "colon", "pipe", "slash",
                                                          "dot",    "plus", "hash",  "percent"};
    return words;
}

std::string utf8OfCodePoint(char32_t c) {
    std::string out;
    orvanta::platform::appendUtf8(out, c);
    return out;
}

std::u16string utf16Of(std::string_view utf8) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    return std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()), static_cast<std::size_t>(unicode.length()));
}

// A word the tagger gives no class compares unequal to all four, so it stays unprotected.
bool isContentWord(std::optional<orvanta::platform::LexicalClass> c) {
    using orvanta::platform::LexicalClass;
    return c == LexicalClass::noun || c == LexicalClass::verb || c == LexicalClass::adjective || c == LexicalClass::adverb;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

std::string TextNormalizer::normalize(const std::string& text) const {
    return takeLibraryResult(textnorm_normalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::tnNormalize(const std::string& text) const {
    return takeLibraryResult(textnorm_tn_normalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::tnNormalizeSentence(const std::string& text) const {
    return takeLibraryResult(textnorm_tn_normalize_sentence(text.c_str())).value_or(text);
}

// `call` returns a string the library allocated, or null. On null the caller gets the original
// text, not the masked one, so no placeholder leaks out.
template <typename Call>
std::string TextNormalizer::protectedSentence(const std::string& text, Call call) const {
    const auto masked = mask(text);
    auto result = takeLibraryResult(call(masked.text.c_str()));
    if (!result) return text;
    for (const auto& [placeholder, word] : masked.restore) replaceAll(*result, placeholder, word);
    return *result;
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    return protectedSentence(text, [](const char* t) { return textnorm_normalize_sentence(t); });
}

std::string TextNormalizer::normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const {
    return protectedSentence(
        text, [maxSpanTokens](const char* t) { return textnorm_normalize_sentence_with_options(t, 0, maxSpanTokens, 0); });
}

TextNormalizer::Masked TextNormalizer::mask(const std::string& text) const {
    std::vector<std::string> pieces;
    // Runs of spaces give no empty pieces. For "a dash" the ends are 1 and 6; start then becomes
    // 7, past the size of 6, and the loop stops.
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto isAmbiguous = [](const std::string& piece) {
        return ambiguousWords().contains(orvanta::platform::asciiLowercased(piece));
    };
    if (std::none_of(pieces.begin(), pieces.end(), isAmbiguous)) return {text, {}};

    // Reached only when a protected word is present, so other text never asks for the shared
    // tagger.
    const auto& tagger = tagger_ ? *tagger_ : orvanta::platform::NameTagger::shared();
    const auto utf16 = utf16Of(text);
    Masked masked;
    char32_t next = 0xE000;
    for (auto& piece : pieces) {
        if (!isAmbiguous(piece) || pieces.size() < 2 || next >= 0x110000) continue;
        const auto at = text.find(piece);
        if (at == std::string::npos) continue;
        // The tagger is given a UTF-16 offset while find() counts bytes: in "é dash" the word
        // starts at byte 3 but at unit 2.
        const auto location = utf16Of(std::string_view(text).substr(0, at)).size();
        if (!isContentWord(tagger.lexicalClass(utf16, location, "en"))) continue;
        auto placeholder = utf8OfCodePoint(next++);
        masked.restore.emplace(placeholder, piece);
        piece = std::move(placeholder);
    }
    // Rejoining puts one space between pieces, so repeated, leading and trailing spaces do not
    // survive masking.
    for (std::size_t i = 0; i < pieces.size(); ++i) masked.text += (i ? " " : "") + pieces[i];
    return masked;
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    textnorm_add_rule(spoken.c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const { return textnorm_remove_rule(spoken.c_str()) != 0; }

void TextNormalizer::clearRules() const { textnorm_clear_rules(); }

std::int64_t TextNormalizer::ruleCount() const { return static_cast<std::int64_t>(textnorm_rule_count()); }

std::optional<std::string> TextNormalizer::version() const {
    const char* v = textnorm_version();
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace nimbrel
