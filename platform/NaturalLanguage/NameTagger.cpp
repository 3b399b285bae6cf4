/*
 * Builds the process-wide dictionary tagger on demand and implements a scripted one that finds
 * registered names by plain substring search. Names and words are stored as UTF-16, so matches
 * come out in the code units of the searched text. Registration, tagging and the call log share
 * one mutex, and a name must be added before the call that should find it.
 */
#include "platform/NaturalLanguage/NameTagger.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace orvanta::platform {
namespace {

std::u16string toUtf16(std::string_view utf8) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

// One half of a surrogate pair cannot be classified alone, so both halves count as word units: a
// name directly followed by an emoji is not a whole word.
bool isWordUnit(char16_t unit) { return u_isalnum(unit) || U16_IS_SURROGATE(unit); }

}  // namespace

const NameTagger& NameTagger::shared() {
    static const DictionaryNameTagger tagger(DictionaryNameTagger::systemWordLists());
    return tagger;
}

std::vector<TextRange> FakeNameTagger::findPersonalNames(std::u16string_view text, std::string_view language,
                                                         Memory*) const {
    std::function<void()> hook;
    std::vector<std::u16string> names;
    {
        std::lock_guard lock(mutex_);
        tagged_.emplace_back(toUtf8(text), std::string(language));
        // Hook and names are copied so the hook runs unlocked; it may then call addName() or
        // taggedTexts(), which take the same non-recursive mutex. Names it adds count from the
        // next call.
        hook = onTag_;
        names = names_;
    }
    if (hook) hook();

    std::vector<TextRange> found;
    for (const auto& name : names) {
        // An empty name would match at every position with length 0.
        if (name.empty()) continue;
        for (std::size_t at = text.find(name); at != std::u16string_view::npos; at = text.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if (at > 0 && isWordUnit(text[at - 1])) continue;
            if (end < text.size() && isWordUnit(text[end])) continue;
            found.push_back({at, name.size()});
        }
    }
    // Longest name first at one place, then no overlaps, in text order.
    std::sort(found.begin(), found.end(), [](const TextRange& a, const TextRange& b) {
        return a.location != b.location ? a.location < b.location : a.length > b.length;
    });
    std::vector<TextRange> result;
    std::size_t covered = 0;
    // With "Jean", "Dupont" and "Jean Dupont" registered, the text "Jean Dupont" sorts to (0,11),
    // (0,4), (5,6). The first sets covered to 11, so the other two are dropped, as are duplicates.
    for (const auto& r : found) {
        if (!result.empty() && r.location < covered) continue;
        result.push_back(r);
        covered = r.location + r.length;
    }
    return result;
}

std::optional<LexicalClass> FakeNameTagger::findLexicalClass(std::u16string_view text, std::size_t location,
                                                             std::string_view, Memory*) const {
    if (location >= text.size()) return std::nullopt;
    std::size_t end = location;
    while (end < text.size() && isWordUnit(text[end])) ++end;
    if (end == location) return std::nullopt;
    std::lock_guard lock(mutex_);
    // The map's transparent comparator takes the view directly, without building a string.
    auto it = classes_.find(text.substr(location, end - location));
    if (it == classes_.end()) return std::nullopt;
    return it->second;
}

void FakeNameTagger::addName(std::string name) {
    std::lock_guard lock(mutex_);
    names_.push_back(toUtf16(name));
}

void FakeNameTagger::setLexicalClass(std::string word, LexicalClass lexicalClass) {
    std::lock_guard lock(mutex_);
    classes_.insert_or_assign(toUtf16(word), lexicalClass);
}

void FakeNameTagger::setOnTag(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onTag_ = std::move(hook);
}

std::vector<std::pair<std::string, std::string>> FakeNameTagger::taggedTexts() const {
    std::lock_guard lock(mutex_);
    return tagged_;
}

}  // namespace orvanta::platform
