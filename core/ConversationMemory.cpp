/*
 * Keeps the latest turns of a call verbatim and folds the oldest into a bounded summary, written
 * by a model or, failing that, made of raw text. A job is prepared from a copy of the oldest
 * turns, run without touching the memory, then finished against it. Turns may be added meanwhile,
 * but nothing else may remove them from the front, because finishing removes them by count. Only
 * the reply buffer has a lock; access to the memory itself must be serialised by the caller.
 */
#include "core/ConversationMemory.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/TextUtil.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {
namespace {

constexpr std::size_t kRawSummaryCharacters = 900;
constexpr std::size_t kInterjectionWords = 4;

// The last `count` user-perceived characters of a UTF-8 text.
std::string lastCharacters(std::string_view text, std::size_t count) {
    if (text.size() <= count) return std::string(text);  // never more characters than bytes
    if (count == 0) return {};
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return std::string(text);
    it->setText(u);
    // Starts at the end and steps back one boundary per character: for "abcdef" and 3, from 6 to
    // 5, 4 and 3, which leaves "def".
    int32_t start = it->last();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t previous = it->previous();
        // The byte test above lets through texts with more bytes than characters: "éé" has 4
        // bytes, so for a count of 3 the iterator runs out and the text is returned whole.
        if (previous == icu::BreakIterator::DONE) return std::string(text);
        start = previous;
    }
    std::string out;
    u.tempSubString(start).toUTF8String(out);
    return out;
}

// The sign is tested before the cast, since a negative int would turn into a huge size. 16 asked
// of 10 gives 10, and -1 gives 0, so the iterator arithmetic of the callers stays in range.
std::size_t clampedCount(int n, std::size_t size) {
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), size);
}

// Collects a streamed reply; fragments may come from the backend's thread.
class TextBuffer {
public:
    void append(std::string_view fragment) {
        std::lock_guard lock(lock_);
        s_.append(fragment);
    }
    // Returns a copy made under the lock, so the caller never holds a reference that a late append
    // could change.
    std::string read() const {
        std::lock_guard lock(lock_);
        return s_;
    }

private:
    mutable std::mutex lock_;
    std::string s_;
};

}  // namespace

// Turns are not sorted by date; the walk back in recentContiguousText relies on callers adding
// them in the order they were spoken.
void ConversationMemory::add(Speaker speaker, std::string text, std::chrono::system_clock::time_point date) {
    turns.push_back(Turn{speaker, std::move(text), date});
}

// With the default of 30 the 31st turn makes a summary due; folding 16 then leaves 15, enough for
// the 14 shown verbatim. A negative threshold makes one due as soon as there is a turn.
bool ConversationMemory::needsSummary() const {
    return summarizeWhenOver >= 0 ? turns.size() > static_cast<std::size_t>(summarizeWhenOver) : !turns.empty();
}

std::vector<ConversationMemory::Turn> ConversationMemory::chunkToSummarize() const {
    const std::size_t n = clampedCount(summarizeChunk, turns.size());
    return {turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The old summary is overwritten, not extended, so the new text must already cover it; prepare
// sends it along for that reason.
void ConversationMemory::applySummary(std::string text, int consumed) {
    summary = std::move(text);
    turns.erase(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(clampedCount(consumed, turns.size())));
}

void ConversationMemory::dropOldest(int n) {
    const std::size_t count = clampedCount(n, turns.size());
    // Returning here leaves the summary as it is, instead of adding a separator to it for nothing.
    if (count == 0) return;
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) joined += ' ';
        joined += toRaw(turns[i].speaker);
        joined += ": ";
        joined += turns[i].text;
    }
    // New text goes at the end, so the cut takes the oldest part: a summary of 850 characters, a
    // space and 200 new ones make 1,051, of which the first 151 are lost.
    summary = lastCharacters(summary + " " + joined, kRawSummaryCharacters);
    turns.erase(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string ConversationMemory::recentTranscript() const {
    const std::size_t n = clampedCount(keepRecent, turns.size());
    return render({turns.end() - static_cast<std::ptrdiff_t>(n), turns.end()});
}

std::string ConversationMemory::recentContiguousText(Speaker speaker,
                                                     std::optional<std::chrono::system_clock::time_point> now,
                                                     double maxWindowSeconds, int maxChars) const {
    if (turns.empty()) return {};
    const auto reference = now.value_or(turns.back().date);
    auto lastTaken = reference;
    const auto tooOld = [&](std::chrono::system_clock::time_point later, std::chrono::system_clock::time_point date) {
        return std::chrono::duration<double>(later - date).count() > maxWindowSeconds;
    };

    std::vector<std::string_view> collected;  // newest first
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
        // The second test bounds the run as a whole, not just each pause. With a window of 10 s
        // and a reference at 100 s, a turn at 93 s is taken, but one at 88 s ends the walk: it is
        // 5 s from its neighbour but 12 s from the reference.
        if (tooOld(lastTaken, it->date) || tooOld(reference, it->date)) break;
        if (it->speaker != speaker) {
            // A short interjection of the other side does not break the run.
            if (TextUtil::tokens(it->text).size() < kInterjectionWords) continue;
            break;
        }
        const std::string_view trimmed = platform::text::trimmedWhitespace(it->text);
        if (trimmed.empty()) continue;
        // Holds views rather than copies, so the turns must stay unchanged until the join below.
        collected.push_back(trimmed);
        lastTaken = it->date;
    }

    std::string joined;
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        if (!joined.empty()) joined += ' ';
        joined.append(*it);
    }
    // The cut drops the earliest words and keeps the latest. A `maxChars` of zero or less gives an
    // empty string.
    return lastCharacters(joined, maxChars > 0 ? static_cast<std::size_t>(maxChars) : 0);
}

std::string ConversationMemory::render(const std::vector<Turn>& turns) {
    std::string out;
    for (const Turn& turn : turns) {
        if (!out.empty()) out += '\n';
        out += '[';
        out += toRaw(turn.speaker);
        out += "] ";
        out += promptSafe(turn.text);
    }
    return out;
}

void ConversationMemory::reset() {
    turns.clear();
    summary.clear();
    // Clearing alone would not be enough: a job from before the reset would still find a memory to
    // write its summary into.
    ++generation_;
}

namespace RollingSummary {

std::optional<Job> prepare(const ConversationMemory& memory, std::string model) {
    if (!memory.needsSummary()) return std::nullopt;
    const auto chunk = memory.chunkToSummarize();

    Job job;
    // The real chunk size, not summarizeChunk: if only 10 turns were there, finish must remove 10
    // and spare those added in the meantime.
    job.consumed = static_cast<int>(chunk.size());
    job.generation = memory.generation();
    job.request.model = std::move(model);
    job.request.systemBlocks = {std::string(kSystemPrompt)};
    job.request.trustedBlocks = {true};
    job.request.maxTokens = kMaxTokens;
    // The reply will replace the summary, so whatever the model is not shown here would be lost.
    // The first summary has no such section.
    if (!memory.summary.empty()) job.request.user = "Résumé existant :\n" + memory.summary + "\n\n";
    job.request.user += "Nouveaux échanges à intégrer :\n" + ConversationMemory::render(chunk);
    return job;
}

std::optional<std::string> run(LLMBackend& backend, const Job& job, CostTracker* cost, std::stop_token stop) {
    TextBuffer buffer;
    try {
        const LLMUsage usage =
            backend.stream(job.request, [&buffer](std::string_view fragment) { buffer.append(fragment); }, stop);
        // Reached only when the stream ends normally; a call that throws records no usage.
        if (cost != nullptr) cost->record(backend, job.request.model, usage);
    } catch (const std::exception& error) {
        DebugLog::shared().log("engine", std::string("résumé échoué : ") + error.what());
        return std::nullopt;
    }
    // A reply of white space alone gives an empty string, not nothing; finish folds the turns raw
    // in both cases.
    return std::string(platform::text::trimmedWhitespace(buffer.read()));
}

bool finish(ConversationMemory& memory, const Job& job, const std::optional<std::string>& reply) {
    // Must come before any change: a job made in generation 0 meets generation 1 after a reset,
    // and its count would remove turns of the new call.
    if (job.generation != memory.generation()) return false;
    if (!reply) {
        // Folding raw also brings the count down, so a failing backend is not asked again at once:
        // from 31 turns 15 remain, and 16 more must come before the next summary is due.
        memory.dropOldest(job.consumed);
        return true;
    }
    if (!reply->empty()) {
        memory.applySummary(*reply, job.consumed);
    } else {
        memory.dropOldest(job.consumed);
    }
    // Logs only the length of the summary, not what was said in the call.
    DebugLog::shared().log("engine",
                           "résumé glissant mis à jour (" + std::to_string(Graphemes::count(memory.summary)) + " car.)");
    return true;
}

}  // namespace RollingSummary

}  // namespace orvanta
