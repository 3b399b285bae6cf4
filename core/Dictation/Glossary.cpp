/*
 * Turns lines of vocabulary fixes into heard/written pairs and rewrites dictated text with them
 * through ICU regular expressions. The user's lines are parsed and appended to a fixed list.
 * Applying a glossary compiles one pattern per pair, or takes the set cached from the last call,
 * then runs the patterns in order, each on the output of the one before. Both forms are escaped
 * first, so neither can act as regex syntax. The cache is shared between threads and guarded by a
 * mutex.
 */
#include "core/Dictation/Glossary.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "core/Dictation/DictationText.hpp"
#include "core/SecurityKit/Utf8.hpp"

namespace orvanta::Glossary {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    // Malformed bytes become U+FFFD here, so a round trip through this function does not preserve
    // invalid input.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Every character of `heard` as a literal: letters and digits as they are
// (so case-insensitive matching still folds them), anything else as \x{…}.
icu::UnicodeString literalPattern(std::string_view heard) {
    // "c++" becomes c\x{2B}\x{2B}. The walk goes by code point, so a character stored as a
    // surrogate pair is escaped as one.
    const icu::UnicodeString source = fromUtf8(heard);
    icu::UnicodeString out;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        i += U16_LENGTH(c);
        if (u_isalnum(c)) {
            out.append(c);
        } else {
            // The longest escape, \x{10FFFF}, takes 10 characters and a terminator, which fits the
            // buffer.
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\x{%X}", static_cast<unsigned>(c));
            out.append(icu::UnicodeString(escaped, -1, icu::UnicodeString::kInvariant));
        }
    }
    return out;
}

// `written` as a replacement inserted as typed: "$" and "\" lose their meaning.
icu::UnicodeString literalReplacement(std::string_view written) {
    const icu::UnicodeString source = fromUtf8(written);
    icu::UnicodeString out;
    for (int32_t i = 0; i < source.length(); ++i) {
        const char16_t unit = source.charAt(i);
        // "$5" becomes "\$5"; unescaped, ICU would read it as a reference to a capture group.
        if (unit == u'$' || unit == u'\\') out.append(u'\\');
        out.append(unit);
    }
    return out;
}

// One glossary's patterns, compiled once: building an ICU pattern costs
// milliseconds, and every live utterance and partial applies the glossary.
// The last glossary seen is kept for every thread (it changes only with the
// settings); a compiled pattern is immutable and its matchers are per call.
struct CompiledGlossary {
    std::vector<GlossaryPair> pairs;
    // Runs parallel to `pairs`: the same index means the same pair.
    std::vector<std::unique_ptr<icu::RegexPattern>> patterns;  // null: the pair does nothing
};

std::shared_ptr<const CompiledGlossary> compiled(const std::vector<GlossaryPair>& glossary) {
    static std::mutex mutex;
    static std::shared_ptr<const CompiledGlossary> last;
    {
        std::lock_guard lock(mutex);
        // Compared by content and order, so an edited glossary misses the cache. The shared
        // pointer keeps a set alive for its caller even after another thread replaces `last`.
        if (last && last->pairs == glossary) return last;
    }
    // Compiled outside the lock so other threads aren't held up. Two threads may build the same
    // set at once; each uses its own and the last to finish stays cached.
    auto cache = std::make_shared<CompiledGlossary>();
    cache->pairs = glossary;
    for (const GlossaryPair& pair : glossary) {
        std::unique_ptr<icu::RegexPattern> pattern;
        if (!pair.heard.empty()) {
            // The lookarounds consume nothing and test only the neighbours: "crm" matches in
            // "crm," but not in "crm2". A plain \b would fail after a form that ends in
            // punctuation, such as "c++" before a space.
            const icu::UnicodeString text = icu::UnicodeString(u"(?<![\\p{L}\\p{N}])") + literalPattern(pair.heard) +
                                            icu::UnicodeString(u"(?![\\p{L}\\p{N}])");
            UErrorCode status = U_ZERO_ERROR;
            UParseError error{};
            pattern.reset(icu::RegexPattern::compile(text, UREGEX_CASE_INSENSITIVE, error, status));
            if (U_FAILURE(status)) pattern.reset();
        }
        // Pushed even when null, or the later patterns would shift onto the wrong pairs.
        cache->patterns.push_back(std::move(pattern));
    }
    std::lock_guard lock(mutex);
    last = cache;
    return cache;
}

}  // namespace

const std::vector<GlossaryPair>& builtIn() {
    static const std::vector<GlossaryPair> pairs{
        {"hub spot", "HubSpot"},   {"hubpot", "HubSpot"},       {"hubspote", "HubSpot"},
        {"sales force", "Salesforce"}, {"pipe drive", "Pipedrive"}, {"pipedrive", "Pipedrive"},
        {"zappier", "Zapier"},     {"linkedin", "LinkedIn"},    {"linked in", "LinkedIn"},
        {"crm", "CRM"},            {"rgpd", "RGPD"},            {"orva", "Orva"},
    };
    return pairs;
}

bool isBuiltInSpelling(std::string_view written) {
    const auto& pairs = builtIn();
    // An exact comparison, letter case included: "HubSpot" is found, "hubspot" is not.
    return std::any_of(pairs.begin(), pairs.end(), [written](const GlossaryPair& p) { return p.written == written; });
}

std::vector<GlossaryPair> parse(std::string_view text) {
    std::vector<GlossaryPair> pairs;
    auto takeLine = [&pairs](std::string_view raw) {
        const std::string_view line = DictationText::trimWhiteSpace(raw);
        if (line.empty() || line.front() == '#') return;
        // The first "=" splits the line, so "a = b = c" gives heard "a" and written "b = c".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            pairs.push_back({std::string(line), std::string(line)});
            return;
        }
        const std::string_view heard = DictationText::trimWhiteSpace(line.substr(0, equals));
        const std::string_view written = DictationText::trimWhiteSpace(line.substr(equals + 1));
        if (heard.empty() || written.empty()) return;
        pairs.push_back({std::string(heard), std::string(written)});
    };

    std::size_t lineStart = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t scalarStart = pos;
        const char32_t scalar = Utf8::next(text, pos);
        if (!DictationText::isLineBreak(scalar)) continue;
        // Empty lines are skipped here, which also handles CR LF: the CR ends the line and the LF
        // then ends an empty one.
        if (scalarStart > lineStart) takeLine(text.substr(lineStart, scalarStart - lineStart));
        lineStart = pos;
    }
    if (text.size() > lineStart) takeLine(text.substr(lineStart));
    return pairs;
}

std::vector<GlossaryPair> merged(std::string_view text) {
    // Built-in pairs run first, so the user's have the last word: with "hubspot = Hub Spot", the
    // text "hub spot" becomes "HubSpot" and then "Hub Spot".
    std::vector<GlossaryPair> pairs = builtIn();
    std::vector<GlossaryPair> user = parse(text);
    pairs.insert(pairs.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
    return pairs;
}

std::string apply(std::string_view to, const std::vector<GlossaryPair>& glossary) {
    if (to.empty() || glossary.empty()) return std::string(to);

    icu::UnicodeString current = fromUtf8(to);
    bool changed = false;
    const auto patterns = compiled(glossary);
    for (std::size_t i = 0; i < glossary.size(); ++i) {
        if (!patterns->patterns[i]) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(patterns->patterns[i]->matcher(current, status));
        if (U_FAILURE(status) || !matcher) continue;
        if (!matcher->find()) continue;
        icu::UnicodeString replaced = matcher->replaceAll(literalReplacement(glossary[i].written), status);
        if (U_FAILURE(status)) continue;
        // The matcher reads `current` in place, so the result is built apart and moved in only
        // once the replacement has succeeded.
        current = std::move(replaced);
        changed = true;
    }
    // Untouched text comes back byte for byte, even when it was not valid UTF-8.
    if (!changed) return std::string(to);
    std::string out;
    current.toUTF8String(out);
    return out;
}

}  // namespace orvanta::Glossary
