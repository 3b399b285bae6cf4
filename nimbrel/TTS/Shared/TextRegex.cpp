/*
 * Runs ICU regular expressions directly over UTF-8 bytes and reports matches as byte ranges and
 * views of the caller's text. Each search takes the calling thread's matcher for this pattern,
 * opens the text, resets the matcher to it and searches. Before the text closes, a guard points
 * the matcher elsewhere, whether the search returns or throws. During a search only a time-out
 * becomes an exception.
 */
#include "nimbrel/TTS/Shared/TextRegex.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace nimbrel {

struct TextRegex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    bool bounded = false;
};

namespace {

// Ids are handed out once and never reused, so a pattern built later cannot pick up a matcher that
// a thread made for an earlier one.
std::atomic<std::size_t> nextId{0};

// In ICU's time steps (each some thousands of engine steps, about a
// millisecond): far above what a tokenizer pattern needs on the longest word.
constexpr int32_t workLimit = 1000;

// UTF-8 text seen by ICU without a copy; closed when it goes out of scope.
class Utf8Text {
public:
    explicit Utf8Text(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
        ok_ = U_SUCCESS(status);
    }
    ~Utf8Text() { utext_close(&text_); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    UText* get() { return ok_ ? &text_ : nullptr; }

private:
    UText text_ = UTEXT_INITIALIZER;
    bool ok_ = false;
};

// Matchers hold per-search state, so each thread has its own, made once per
// pattern and reset for every text.
icu::RegexMatcher* threadMatcher(const icu::RegexPattern& pattern, bool bounded, std::size_t id) {
    // Indexed by pattern id: on a thread with no slots yet, id 5 makes six, five of them left
    // empty until their patterns are used here. No lock is needed, as the list belongs to this
    // thread alone.
    thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
    if (id >= matchers.size()) matchers.resize(id + 1);
    if (!matchers[id]) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> made(pattern.matcher(status));
        if (U_FAILURE(status)) return nullptr;
        if (bounded) made->setTimeLimit(workLimit, status);
        if (U_FAILURE(status)) return nullptr;
        matchers[id] = std::move(made);
    }
    return matchers[id].get();
}

void throwIfOverLimit(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT) throw TextRegex::WorkLimitExceeded("regular expression search exceeded its work limit");
}

// Detaches the matcher from a text about to be closed.
struct Detach {
    icu::RegexMatcher* matcher;
    ~Detach() {
        // The matcher refers to the string it is reset to rather than copying it, so this one is
        // static and outlives the call.
        static const icu::UnicodeString nothing;
        matcher->reset(nothing);
    }
};

std::string_view slice(std::string_view text, int64_t begin, int64_t end) {
    // ICU gives -1 for a group that took no part: with (a)|(b) on the text b, group 1 becomes an
    // empty view and group 2 is b.
    if (begin < 0 || end < begin || static_cast<std::size_t>(end) > text.size()) return {};
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

TextRegex::TextRegex(const char* pattern, std::uint32_t options) : compiled_(new Compiled), id_(nextId++) {
    uint32_t flags = 0;
    if (options & multiline) flags |= UREGEX_MULTILINE;
    if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    compiled_->bounded = (options & boundedWork) != 0;
    UErrorCode status = U_ZERO_ERROR;
    compiled_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, status));
    if (U_FAILURE(status)) {
        // The destructor does not run for an object whose constructor throws, so the pattern's
        // holder is freed here.
        delete compiled_;
        throw std::invalid_argument(std::string("bad regular expression: ") + pattern);
    }
}

TextRegex::~TextRegex() { delete compiled_; }

std::vector<TextRegex::Match> TextRegex::findAll(std::string_view text) const {
    std::vector<Match> matches;
    icu::RegexMatcher* matcher = threadMatcher(*compiled_->pattern, compiled_->bounded, id_);
    Utf8Text input(text);
    if (matcher == nullptr || input.get() == nullptr) return matches;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(input.get());
    // Must be declared after input: destructors run in reverse order, so the matcher lets go of
    // the text before it is closed.
    const Detach detach{matcher};
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        // Native indexes of a UTF-8 UText are bytes: finding a in éa gives begin 2 and end 3, as é
        // takes two bytes.
        match.begin = static_cast<std::size_t>(matcher->start64(status));
        match.end = static_cast<std::size_t>(matcher->end64(status));
        match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            match.groups.push_back(slice(text, matcher->start64(g, status), matcher->end64(g, status)));
        }
        if (U_FAILURE(status)) break;
        matches.push_back(std::move(match));
    }
    // A time-out discards the matches gathered so far, while other failures return them.
    throwIfOverLimit(status);
    return matches;
}

bool TextRegex::findFirst(std::string_view text, Match& match) const { return matchOnce(text, match, false); }

bool TextRegex::matchesWhole(std::string_view text, Match& match) const { return matchOnce(text, match, true); }

bool TextRegex::matchOnce(std::string_view text, Match& match, bool whole) const {
    icu::RegexMatcher* matcher = threadMatcher(*compiled_->pattern, compiled_->bounded, id_);
    Utf8Text input(text);
    if (matcher == nullptr || input.get() == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(input.get());
    const Detach detach{matcher};
    const bool found = whole ? matcher->matches(status) : matcher->find(status);
    throwIfOverLimit(status);
    if (!found || U_FAILURE(status)) return false;
    match.begin = static_cast<std::size_t>(matcher->start64(status));
    match.end = static_cast<std::size_t>(matcher->end64(status));
    // The caller may pass the same Match again, so old groups go first. When nothing is found,
    // match is left as it was.
    match.groups.clear();
    for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
        match.groups.push_back(slice(text, matcher->start64(g, status), matcher->end64(g, status)));
    }
    return U_SUCCESS(status);
}

bool TextRegex::matchesWhole(std::string_view text) const {
    icu::RegexMatcher* matcher = threadMatcher(*compiled_->pattern, compiled_->bounded, id_);
    Utf8Text input(text);
    if (matcher == nullptr || input.get() == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(input.get());
    const Detach detach{matcher};
    const bool whole = matcher->matches(status);
    throwIfOverLimit(status);
    return U_SUCCESS(status) && whole;
}

}  // namespace nimbrel
