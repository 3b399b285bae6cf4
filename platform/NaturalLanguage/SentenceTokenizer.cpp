/*
 * Cuts UTF-8 text into sentences with an ICU iterator wrapped in an abbreviation filter, then
 * shifts boundaries past stray closing punctuation. The constructor prepares one prototype, and
 * each split() works on its own clone of it. The returned views point into the caller's bytes,
 * which must outlive them; joined in order they give back the whole input.
 */
#include "platform/NaturalLanguage/SentenceTokenizer.hpp"

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace orvanta::platform {
namespace {

// Titles and abbreviations after which a period never ends a sentence; added
// to ICU's per-language list, which is short for French.
constexpr const char* kNoBreakAfter[] = {
    "M.", "MM.", "Mme.", "Mmes.", "Mlle.", "Mlles.", "Dr.", "Pr.", "cf.",  // French
    "Mr.", "Mrs.", "Ms.", "Prof.", "vs.",                                 // English
};

// Covers characters such as », ” and ). The straight quote is in neither category, since it can
// open as well as close.
bool isClosingPunctuation(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_FINAL_PUNCTUATION || type == U_END_PUNCTUATION;
}

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

}  // namespace

// A break iterator carries its text and position, so the prototype is never iterated itself, only
// cloned.
struct SentenceTokenizer::Impl {
    std::mutex mutex;  // guards cloning of the prototype
    std::unique_ptr<icu::BreakIterator> prototype;
};

SentenceTokenizer::SentenceTokenizer(std::string_view locale) : impl_(std::make_unique<Impl>()) {
    const icu::Locale loc(std::string(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> base(icu::BreakIterator::createSentenceInstance(loc, status));
    if (U_FAILURE(status) || !base) throw std::runtime_error("ICU sentence rules are missing");

    // The filter is optional and has its own status: if it cannot be set up, the plain sentence
    // iterator is used. Only missing sentence rules make the constructor throw.
    UErrorCode filterStatus = U_ZERO_ERROR;
    std::unique_ptr<icu::FilteredBreakIteratorBuilder> builder(
        icu::FilteredBreakIteratorBuilder::createInstance(loc, filterStatus));
    if (U_SUCCESS(filterStatus) && builder) {
        for (const char* abbreviation : kNoBreakAfter)
            builder->suppressBreakAfter(icu::UnicodeString::fromUTF8(abbreviation), filterStatus);
        // ICU calls do nothing once the status holds a failure, so one check covers the whole
        // loop.
        if (U_SUCCESS(filterStatus)) {
            // The wrapper takes ownership of the base iterator, even on failure.
            std::unique_ptr<icu::BreakIterator> filtered(builder->wrapIteratorWithFilter(base.release(), filterStatus));
            if (U_SUCCESS(filterStatus) && filtered) {
                impl_->prototype = std::move(filtered);
                return;
            }
            // The release above left base empty, so the fallback needs a new iterator.
            status = U_ZERO_ERROR;
            base.reset(icu::BreakIterator::createSentenceInstance(loc, status));
            if (U_FAILURE(status) || !base) throw std::runtime_error("ICU sentence rules are missing");
        }
    }
    impl_->prototype = std::move(base);
}

SentenceTokenizer::~SentenceTokenizer() = default;

std::vector<std::string_view> SentenceTokenizer::split(std::string_view utf8) const {
    std::vector<std::string_view> result;
    if (utf8.empty()) return result;

    std::unique_ptr<icu::BreakIterator> it;
    {
        // Only the clone needs the lock; the rest of the call uses local objects, so long texts do
        // not hold up other threads.
        std::lock_guard lock(impl_->mutex);
        it.reset(impl_->prototype->clone());
    }
    if (!it) throw std::runtime_error("cannot copy the sentence iterator");

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
    if (U_FAILURE(status)) throw std::runtime_error("cannot read the text for sentence splitting");
    it->setText(text.get(), status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot split the text into sentences");

    // Boundaries as byte offsets (UText over UTF-8 reports native indices).
    std::vector<int32_t> bounds;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) bounds.push_back(b);
    // From here on bounds starts at 0 and ends at the text length, which lets the loop below read
    // bounds[i + 1] and keeps the last sentence complete.
    if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
    const auto length = static_cast<int32_t>(utf8.size());
    if (bounds.back() != length) bounds.push_back(length);

    // A sentence that opens with closing quotes or brackets followed by a
    // space (French « … ! » style) hands them back to the sentence before.
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    std::vector<int32_t> adjusted{0};
    // Only inner boundaries can move. In "« Oui ! » Puis non." a cut at byte 9, before the
    // two-byte », moves over it to 11 and over the space to 12, where "Puis" starts.
    for (std::size_t i = 1; i + 1 < bounds.size(); ++i) {
        int32_t pos = bounds[i];
        int32_t afterClosers = pos;
        while (afterClosers < length) {
            int32_t next = afterClosers;
            UChar32 c;
            U8_NEXT(bytes, next, length, c);
            // Ill-formed bytes give a negative value and end the scan, so they stay with the
            // following sentence.
            if (c < 0 || !isClosingPunctuation(c)) break;
            afterClosers = next;
        }
        if (afterClosers > pos) {
            int32_t afterSpace = afterClosers;
            // Closers count as spaced at the end of the text too. When a letter follows them
            // directly, the boundary stays where the rules put it.
            bool spaced = afterSpace == length;
            while (afterSpace < length) {
                int32_t next = afterSpace;
                UChar32 c;
                U8_NEXT(bytes, next, length, c);
                if (c < 0 || !u_isUWhiteSpace(c)) break;
                afterSpace = next;
                spaced = true;
            }
            if (spaced) pos = afterSpace;
        }
        // A boundary pushed up to or past the next one is dropped, which merges the piece between
        // into the sentence before. Offsets thus grow strictly and no sentence is empty.
        if (pos < bounds[i + 1] && pos > adjusted.back()) adjusted.push_back(pos);
    }
    adjusted.push_back(length);

    // Each neighbouring pair is one sentence: {0, 12, 21} gives 12 bytes, then 9.
    for (std::size_t i = 0; i + 1 < adjusted.size(); ++i)
        result.push_back(utf8.substr(static_cast<std::size_t>(adjusted[i]),
                                     static_cast<std::size_t>(adjusted[i + 1] - adjusted[i])));
    return result;
}

}  // namespace orvanta::platform
