/*
 * Turns successive partial texts into committed text plus a replaceable tail, and reports the
 * changes to a callback. The state sits in a shared Core behind one mutex. Public calls that
 * change the texts lock it, cancel the pending timer, edit the texts, build an update and pass it
 * to deliver, which takes a delivery lock before it releases the state lock and calls out. Timers
 * carry the generation they were started under and hold the Core weakly, so one that wakes late
 * finds itself outdated and leaves. Text is split into ICU grapheme clusters, with offsets counted
 * in bytes.
 */
#include "nimbrel/ASR/Shared/PunctuationCommitLayer.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/Concurrency/Debouncer.hpp"

namespace nimbrel {

namespace punctuationCommitText {

// Walks the user-perceived characters of a UTF-8 text by byte offsets, from
// either end, so finding the last mark or the last character stays near the
// end of a long committed text.
class GraphemeCursor {
public:
    // Borrows `text` without copying it, so its bytes must outlive the cursor. ICU counts
    // positions in a UTF-8 UText in bytes, which is why the offsets can cut the string_view
    // directly.
    explicit GraphemeCursor(std::string_view text) : text_(text) {
        UErrorCode status = U_ZERO_ERROR;
        utext_ = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
        iterator().setText(utext_, status);
        if (U_FAILURE(status)) throw std::runtime_error("cannot split text into characters");
    }
    ~GraphemeCursor() { utext_close(utext_); }
    GraphemeCursor(const GraphemeCursor&) = delete;
    GraphemeCursor& operator=(const GraphemeCursor&) = delete;

    std::size_t last() { return static_cast<std::size_t>(iterator().last()); }
    // The boundary before `offset` (itself a boundary), or nothing at the start.
    std::optional<std::size_t> before(std::size_t offset) {
        const std::int32_t b = iterator().preceding(static_cast<std::int32_t>(offset));
        if (b == icu::BreakIterator::DONE) return std::nullopt;
        return static_cast<std::size_t>(b);
    }
    // The boundary after `offset`, or the end of the text.
    std::size_t after(std::size_t offset) {
        const std::int32_t b = iterator().following(static_cast<std::int32_t>(offset));
        return b == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(b);
    }

private:
    // One iterator per thread, since building one is costly and an ICU break iterator must not be
    // used by two threads at once. Each new cursor points it at its own text, so a cursor is
    // usable only until the next one is made on the same thread: finish with it before calling a
    // helper that makes another, such as endsWithWhitespace.
    static icu::BreakIterator& iterator() {
        thread_local std::unique_ptr<icu::BreakIterator> shared = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> it(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status) || !it) throw std::runtime_error("character break rules unavailable");
            return it;
        }();
        return *shared;
    }

    std::string_view text_;
    UText* utext_ = nullptr;
};

// Whether a character counts as whitespace: its first scalar has the White_Space property.
bool isWhitespace(std::string_view character) {
    // `character` must not be empty. U8_NEXT yields a negative value for ill-formed bytes, which
    // then do not count as whitespace. "\r\n" is one character and is judged by its CR.
    std::int32_t i = 0;
    UChar32 scalar = 0;
    U8_NEXT(character.data(), i, static_cast<std::int32_t>(character.size()), scalar);
    return scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE);
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("NFC normalisation unavailable");
    const icu::UnicodeString normalized = normalizer->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))), status);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Characters are compared up to canonical equivalence: the marks are kept in NFC.
bool isMark(const std::set<std::string>& marks, std::string_view character) {
    if (marks.contains(std::string(character))) return true;
    // ASCII is already in NFC, so a miss above is final for it and the costlier normalising is
    // skipped. Other characters get a second try: "e" plus U+0301 becomes U+00E9 and matches a
    // mark stored that way.
    return !isAscii(character) && marks.contains(nfc(character));
}

bool endsWithWhitespace(std::string_view text) {
    if (text.empty()) return false;
    GraphemeCursor cursor(text);
    const std::size_t end = cursor.last();
    const std::size_t start = cursor.before(end).value_or(0);
    return isWhitespace(text.substr(start, end - start));
}

std::set<std::string> validatedMarks(const std::set<std::string>& marks) {
    std::set<std::string> out;
    for (const std::string& mark : marks) {
        bool single = false;
        if (!mark.empty()) {
            GraphemeCursor cursor(mark);
            // The first boundary after 0 must be the end of the mark: "?!" has one at 1 but a size
            // of 2, so it is refused.
            single = cursor.after(0) == mark.size();
        }
        if (!single) throw std::invalid_argument("a punctuation mark must be exactly one character: \"" + mark + "\"");
        out.insert(nfc(mark));
    }
    return out;
}

double validatedTimeout(double seconds) {
    // The timer counts whole nanoseconds in 64 bits.
    constexpr double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;
    // The limit is about 9.22e9 seconds; beyond it the Core constructor's cast of seconds times
    // 1e9 to a 64-bit integer would overflow. Zero is allowed, NaN is not.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= limit)
        throw std::invalid_argument("debounce timeout must be a finite, non-negative number of seconds");
    return seconds;
}

}  // namespace punctuationCommitText

namespace pct = punctuationCommitText;
using orvanta::platform::Clock;
using orvanta::platform::Debouncer;
using orvanta::platform::MainQueue;

// Members are initialised in declaration order, so debounceTimeout must stay above debounceTask,
// whose delay is computed from it. The Core has to be owned by a shared_ptr for weak_from_this to
// work in the timer.
struct PunctuationCommitLayer::Core : std::enable_shared_from_this<Core> {
    Core(double timeout, std::set<std::string> marks, bool commitOnTimeoutFlag, MainQueue& queue, const Clock& clockRef)
        : debounceTimeout(pct::validatedTimeout(timeout)),
          punctuationMarks(pct::validatedMarks(marks)),
          commitOnTimeout(commitOnTimeoutFlag),
          clock(clockRef),
          lastUpdateTime(clockRef.now()),
          debounceTask(queue, std::chrono::nanoseconds(static_cast<std::int64_t>(debounceTimeout * 1e9))) {}

    const double debounceTimeout;
    const std::set<std::string> punctuationMarks;
    const bool commitOnTimeout;
    const Clock& clock;

    std::mutex mutex;  // guards everything below
    std::string committedText;
    std::string ghostText;
    std::chrono::system_clock::time_point lastUpdateTime;
    Debouncer debounceTask;
    std::uint64_t debounceGeneration = 0;
    UpdateCallback updateCallback;

    // Taken before the state lock is released and held through the callback,
    // so updates arrive in the order they were made.
    std::mutex deliveryMutex;

    // Call with `mutex` held. A timer that has already woken may be waiting for the mutex, and
    // then the changed generation is what stops it: if it captured 7 and a call moves the count to
    // 8, debounceFired sees the difference and returns.
    void invalidateDebounce() {
        debounceTask.cancel();
        ++debounceGeneration;  // wraps
    }

    void startDebounceTimer() {
        invalidateDebounce();
        const std::uint64_t generation = debounceGeneration;
        if (!commitOnTimeout) return;  // such a timer would never commit
        // The weak reference lets the layer be destroyed while a timer is pending; lock() then
        // gives null and nothing runs.
        debounceTask.schedule([weak = weak_from_this(), generation] {
            if (auto core = weak.lock()) core->debounceFired(generation);
        });
    }

    // Appends the ghost text to the committed text; false when there was none.
    bool commitGhostText() {
        if (ghostText.empty()) return false;
        // Joins with a space unless the committed text is empty or already ends in whitespace:
        // "good" and "morning" become "good morning", while after "Hi. " the ghost is appended
        // directly.
        if (!committedText.empty() && !pct::endsWithWhitespace(committedText)) committedText += ' ';
        committedText += ghostText;
        ghostText.clear();
        return true;
    }

    CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason, std::chrono::system_clock::time_point when) const {
        return CommitLayerUpdate{committedText, ghostText, committedText + ghostText, std::move(reason), when};
    }

    // Releases `lock` and hands the update to the callback, if one is set.
    void deliver(std::unique_lock<std::mutex>& lock, const CommitLayerUpdate& update) {
        // Copied under the state lock, so setUpdateCallback can replace the member while this copy
        // runs.
        UpdateCallback callback = updateCallback;
        if (!callback) {
            lock.unlock();
            return;
        }
        // While a callback runs, a second update waits here still holding the state lock, which
        // stalls the other calls too. A callback that itself called processPartialText would wait
        // for a lock its own thread holds.
        std::unique_lock delivery(deliveryMutex);
        lock.unlock();
        callback(update);
    }

    void debounceFired(std::uint64_t generation) {
        std::unique_lock lock(mutex);
        if (generation != debounceGeneration) return;
        // With no ghost text a timeout sends no update, unlike commitOnRequest, which reports even
        // when nothing was committed.
        if (!commitGhostText()) return;
        const CommitLayerUpdate update = makeUpdate(commitReason::DebounceTimeout{}, clock.now());
        deliver(lock, update);
    }

    // Serves processEOU and manualCommit, which differ only in the reason. A callback, if set, has
    // already returned when the caller gets the update.
    CommitLayerUpdate commitOnRequest(CommitReason reason) {
        std::unique_lock lock(mutex);
        invalidateDebounce();
        const auto now = clock.now();
        lastUpdateTime = now;
        commitGhostText();
        CommitLayerUpdate update = makeUpdate(std::move(reason), now);
        deliver(lock, update);
        return update;
    }
};

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, MainQueue& timerQueue, const Clock& clock)
    : core_(std::make_shared<Core>(debounceTimeout, std::move(punctuationMarks), commitOnTimeout, timerQueue, clock)) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    // A timer already woken holds the core for a moment: make it stale.
    std::lock_guard lock(core_->mutex);
    // The guard ends with this body, before core_ is released, so the mutex still exists when it
    // is unlocked.
    core_->invalidateDebounce();
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view text) {
    Core& core = *core_;
    std::unique_lock lock(core.mutex);
    // New input makes the pending timer obsolete even when this text turns out to hold a mark and
    // starts no other.
    core.invalidateDebounce();
    const auto now = core.clock.now();
    core.lastUpdateTime = now;

    // The last mark of the text, searching from its end.
    pct::GraphemeCursor cursor(text);
    std::optional<std::pair<std::size_t, std::size_t>> mark;
    // Steps back one character at a time, so the work grows with the distance to the last mark.
    // For an empty text last() is 0: the loop is skipped and the ghost becomes empty.
    for (std::size_t end = cursor.last(); end > 0;) {
        const std::size_t start = cursor.before(end).value_or(0);
        if (pct::isMark(core.punctuationMarks, text.substr(start, end - start))) {
            mark.emplace(start, end);
            break;
        }
        end = start;
    }

    std::optional<CommitReason> reason;
    if (mark) {
        const auto [markStart, markEnd] = *mark;
        // Whitespace after the mark is committed with it, so the ghost starts at the next other
        // character. With "." as a mark, "Hi. How" has its mark at [2, 3); ghostStart moves to 4,
        // committing "Hi. " and leaving "How".
        std::size_t ghostStart = markEnd;
        while (ghostStart < text.size()) {
            const std::size_t next = cursor.after(ghostStart);
            if (!pct::isWhitespace(text.substr(ghostStart, next - ghostStart))) break;
            ghostStart = next;
        }
        core.committedText.append(text.substr(0, ghostStart));
        // Without whitespace after the mark a space is added, so "Hi." is committed as "Hi. " and
        // later text does not stick to it.
        if (ghostStart == markEnd) core.committedText += ' ';
        core.ghostText.assign(text.substr(ghostStart));
        // Quotes the mark as the text spelled it, which may differ from the NFC form in
        // punctuationMarks.
        reason = commitReason::Punctuation{std::string(text.substr(markStart, markEnd - markStart))};
        // No timer: the ghost after a mark waits for the next call.
    } else {
        core.ghostText.assign(text);
        core.startDebounceTimer();
    }

    CommitLayerUpdate update = core.makeUpdate(std::move(reason), now);
    core.deliver(lock, update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return core_->commitOnRequest(commitReason::EndOfUtterance{}); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return core_->commitOnRequest(commitReason::ManualCommit{}); }

void PunctuationCommitLayer::reset() {
    Core& core = *core_;
    std::unique_lock lock(core.mutex);
    core.invalidateDebounce();
    core.committedText.clear();
    core.ghostText.clear();
    const auto now = core.clock.now();
    core.lastUpdateTime = now;
    // The missing reason marks an update in which nothing was committed.
    core.deliver(lock, core.makeUpdate(std::nullopt, now));
}

// An update already on its way may still reach the previous callback after this returns, since
// deliver runs its own copy.
void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(core_->mutex);
    core_->updateCallback = std::move(callback);
}

}  // namespace nimbrel
